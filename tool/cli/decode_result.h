// What decoding hex or base64 text found: the decoded length, or where and why it stopped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tool/cli/data_format.h"

enum DecodeError {
    DECODE_OK = 0,
    DECODE_BAD_CHARACTER,  // `byte` at `offset` belongs to no digit alphabet
    DECODE_ODD_DIGITS,     // hex: the digit at `offset` has no partner
    DECODE_TRUNCATED,      // base64: the text ends one character into a group, at `offset`
    DECODE_BAD_PADDING,    // base64: an '=' at `offset` where no padding may stand
    DECODE_AFTER_PADDING,  // base64: something other than space at `offset` after the padding
};

struct DecodeResult {
    DecodeError error;
    size_t length;    // decoded bytes, when error is DECODE_OK
    uint64_t offset;  // in the encoded text
    unsigned char byte;
};

// One line for the user, e.g. "invalid hex input: offset 17 holds 'g', not a hex digit".
std::string DescribeDecodeError(DataFormat format, const DecodeResult& result);

inline bool IsTextSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
