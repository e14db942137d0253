// A strict reader of CSV text (RFC 4180), fed in pieces of any size as it is read: fields
// separated by a delimiter, rows ended by "\n" or "\r\n", a field in double quotes holding
// delimiters, line breaks and doubled quotes ("" for "). Anything else is refused where it
// stands: a quote inside an unquoted field, text after a closing quote, a "\r" that ends no line,
// a quote never closed.
#pragma once

#include <cstddef>
#include <cstdint>

// How a field ended.
enum CsvEnd {
    CSV_OPEN = 0,       // more of the field follows in the next piece
    CSV_DELIMITER = 1,  // another field of the row follows
    CSV_LF = 2,         // the row ended with "\n"
    CSV_CRLF = 3,       // the row ended with "\r\n"
    CSV_AT_END = 4,     // the text ended after this field, without a line end
    CSV_NO_FIELD = 5,   // the text ended where a row would begin: no field at all
    CSV_FAILED = 6,     // malformed; see CsvStep::problem
};

enum CsvProblem {
    CSV_FINE = 0,
    CSV_QUOTE_IN_UNQUOTED,  // a '"' inside a field that does not begin with one
    CSV_TEXT_AFTER_QUOTE,   // something other than a delimiter or a line end after a closing '"'
    CSV_UNCLOSED_QUOTE,     // the text ends inside a quoted field
    CSV_LONE_CR,            // a "\r" outside quotes that is not followed by "\n"
};

struct CsvReader {
    unsigned char delimiter;
    int state;                   // where in a field the next byte falls (csv_reader.cpp)
    bool quoted;                 // the current field began with '"'
    uint64_t line;               // the line the next byte is on, from 1
    uint64_t fieldLine;          // the line the current field began on
    unsigned char special[256];  // bytes that stop an unquoted field
};

void StartCsvReader(CsvReader* reader, unsigned char delimiter);

// One step: `content` bytes of the current field's value (without its quotes, a doubled quote
// given once), within `text`; `used` bytes of `text` consumed, the field's delimiter or line
// end included. On CSV_FAILED, `problemAt` is the offset in `text` where the fault was seen.
struct CsvStep {
    const unsigned char* content;
    size_t contentSize;
    size_t used;
    CsvEnd end;
    CsvProblem problem;
    size_t problemAt;
};

// `atEnd`: no text follows this piece.
CsvStep NextCsvPiece(CsvReader* reader, const unsigned char* text, size_t size, bool atEnd);

// What ended a field, as it stood in the text: the delimiter, "\n", "\r\n" or nothing.
size_t CsvEndText(CsvEnd end, unsigned char delimiter, unsigned char* out);

// A sentence for a problem ("a quote inside a field that does not begin with one").
const char* CsvProblemText(CsvProblem problem);
