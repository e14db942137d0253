// Writing a transformed cell back into CSV text (RFC 4180). A cell is written in double quotes
// when it was quoted in the input or when its new bytes need them (a delimiter, a '"', "\r" or
// "\n"); inside quotes a '"' is doubled. A zero byte is refused: CSV readers take it for the
// end of the text.
#pragma once

#include <cstddef>

// Whether a cell holding these bytes must be quoted.
bool CsvCellNeedsQuotes(const unsigned char* data, size_t size, unsigned char delimiter);

// Writes the bytes with every '"' doubled (without the surrounding quotes) to `out`, which has
// room for 2 * size; returns the number written.
size_t DoubleCsvQuotes(const unsigned char* data, size_t size, unsigned char* out);
