// Hex text for data that must pass through text-only channels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tool/cli/decode_result.h"

// Writes 2 * size lower-case digits to `text`; returns their number.
size_t EncodeHex(const unsigned char* data, size_t size, char* text);

// Where decoding stands between pieces of a text read in pieces.
struct HexDecoder {
    int high;         // the first digit of a byte whose second is still to come, or -1
    uint64_t highAt;  // its offset
    uint64_t offset;  // of the next piece in the whole text
};
constexpr HexDecoder HEX_DECODER_START = {-1, 0, 0};

// Decodes the next `size` characters of the text into `out` (room for size / 2 + 1 bytes; may
// be `text` itself); `length` in the result counts the bytes written. `last`: the text ends
// with this piece. Offsets in errors count from the start of the whole text.
DecodeResult DecodeHexPiece(HexDecoder* decoder, const unsigned char* text, size_t size,
                            unsigned char* out, bool last);

// Decodes hex digits (either case) in place; white space anywhere is skipped. The decoded bytes
// start at `text`.
DecodeResult DecodeHexInPlace(unsigned char* text, size_t size);
