#include "tools/hex_codec.h"

size_t EncodeHex(const unsigned char* data, size_t size, char* text) {
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < size; ++i) {
        text[2 * i] = kDigits[data[i] >> 4];
        text[2 * i + 1] = kDigits[data[i] & 15];
    }
    return 2 * size;
}

static int HexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

DecodeResult DecodeHexInPlace(unsigned char* text, size_t size) {
    // Each output byte takes two input digits, so writing never overtakes reading.
    size_t out = 0;
    int high = -1;
    size_t highAt = 0;
    for (size_t i = 0; i < size; ++i) {
        const unsigned char c = text[i];
        if (IsTextSpace(c)) continue;
        const int value = HexValue(c);
        if (value < 0) return DecodeResult{DECODE_BAD_CHARACTER, 0, i, c};
        if (high < 0) {
            high = value;
            highAt = i;
        } else {
            text[out++] = static_cast<unsigned char>(high << 4 | value);
            high = -1;
        }
    }
    if (high >= 0) return DecodeResult{DECODE_ODD_DIGITS, 0, highAt, text[highAt]};
    return DecodeResult{DECODE_OK, out, 0, 0};
}
