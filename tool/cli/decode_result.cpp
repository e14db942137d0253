#include "tool/cli/decode_result.h"

#include <cstdio>

static std::string ShowByte(unsigned char byte) {
    char text[16];
    if (byte > 0x20 && byte < 0x7f) {
        std::snprintf(text, sizeof text, "'%c'", byte);
    } else {
        std::snprintf(text, sizeof text, "byte 0x%02x", byte);
    }
    return text;
}

std::string DescribeDecodeError(DataFormat format, const DecodeResult& result) {
    const bool hex = format == FORMAT_HEX;
    std::string text = hex ? "invalid hex input: " : "invalid base64 input: ";
    const std::string at = std::to_string(result.offset);
    switch (result.error) {
        case DECODE_OK:
            return "";
        case DECODE_BAD_CHARACTER:
            text += "offset " + at + " holds " + ShowByte(result.byte) +
                    (hex ? ", not a hex digit" : ", not a base64 character");
            if (!hex && (result.byte == '-' || result.byte == '_'))
                text += " (the URL-safe alphabet is not accepted)";
            return text;
        case DECODE_ODD_DIGITS:
            return text + "odd number of hex digits; the last one, at offset " + at +
                   ", has no partner";
        case DECODE_TRUNCATED:
            return text + "the text ends in the middle of a group (a lone character at offset " +
                   at + ")";
        case DECODE_BAD_PADDING:
            return text + "misplaced '=' padding at offset " + at;
        case DECODE_AFTER_PADDING:
            return text + "offset " + at + " holds " + ShowByte(result.byte) +
                   " after the closing '=' padding";
    }
    return text;
}
