// Base64 text (standard alphabet, '=' padding) for data that must pass through text channels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tool/cli/decode_result.h"

// Writes 4 * ceil(size / 3) characters, padded with '=', to `text`; returns their number.
size_t EncodeBase64(const unsigned char* data, size_t size, char* text);

// Where decoding stands between pieces of a text read in pieces.
struct Base64Decoder {
    unsigned group;      // bits of the characters of the group so far
    int count;           // characters in the group
    int padNeeded;       // after the first '=': how many more may follow; -1 before it
    uint64_t lastAt;     // offset of the group's last character
    unsigned char last;  // and that character
    uint64_t padAt;      // offset of the first '='
    uint64_t offset;     // of the next piece in the whole text
};
constexpr Base64Decoder BASE64_DECODER_START = {0, 0, -1, 0, 0, 0, 0};

// Decodes the next `size` characters into `out` (room for size / 4 * 3 + 3 bytes; `text`
// itself only for a whole text in one piece); `length` in the result counts the bytes written.
// `last`: the text ends with this piece. Offsets in errors count from the start of the text.
DecodeResult DecodeBase64Piece(Base64Decoder* decoder, const unsigned char* text, size_t size,
                               unsigned char* out, bool last);

// Decodes base64 in place; white space anywhere is skipped and the closing padding may be left
// out, but padding that is there must be right. The decoded bytes start at `text`.
DecodeResult DecodeBase64InPlace(unsigned char* text, size_t size);
