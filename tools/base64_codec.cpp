#include "tools/base64_codec.h"

static constexpr char ALPHABET[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Writes four characters for every three bytes begun and returns their count, without a
// terminator; empty input writes nothing. "Man" is 0x4D616E, which splits into 19, 22, 5, 46:
// "TWFu".
size_t EncodeBase64(const unsigned char* data, size_t size, char* text) {
    size_t out = 0;
    size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const unsigned group = unsigned{data[i]} << 16 | unsigned{data[i + 1]} << 8 | data[i + 2];
        text[out++] = ALPHABET[group >> 18];
        text[out++] = ALPHABET[(group >> 12) & 63];
        text[out++] = ALPHABET[(group >> 6) & 63];
        text[out++] = ALPHABET[group & 63];
    }
    // One or two bytes are left, and the missing ones count as zero bits. "M" alone gives
    // 0x4D0000, digits 19 and 16, then two pads: "TQ==".
    if (i < size) {
        const bool two = i + 1 < size;
        const unsigned group = unsigned{data[i]} << 16 | (two ? unsigned{data[i + 1]} << 8 : 0u);
        text[out++] = ALPHABET[group >> 18];
        text[out++] = ALPHABET[(group >> 12) & 63];
        text[out++] = two ? ALPHABET[(group >> 6) & 63] : '=';
        text[out++] = '=';
    }
    return out;
}

// Character classes for decoding: 0 to 63 digit values, then these.
constexpr unsigned char SPACE = 64, PAD = 65, INVALID = 66;

struct Base64Table {
    unsigned char value[256];
    constexpr Base64Table() : value() {
        // Everything starts out invalid, so the steps below need only name the accepted
        // characters.
        for (unsigned char& v : value) v = INVALID;
        for (int i = 0; i < 64; ++i)
            value[static_cast<unsigned char>(ALPHABET[i])] = static_cast<unsigned char>(i);
        for (unsigned char c : {' ', '\t', '\n', '\r', '\v', '\f'}) value[c] = SPACE;
        value[static_cast<unsigned char>('=')] = PAD;
    }
};
constexpr Base64Table TABLE;

DecodeResult DecodeBase64InPlace(unsigned char* text, size_t size) {
    // Four characters make at most three bytes, so writing never overtakes reading.
    size_t out = 0;
    unsigned group = 0;
    int count = 0;  // characters in the current group
    size_t lastAt = 0;
    size_t i = 0;
    for (; i < size; ++i) {
        const unsigned char c = text[i];
        const unsigned char value = TABLE.value[c];
        if (value >= 64) {
            if (value == SPACE) continue;
            if (value == PAD) break;
            return DecodeResult{DECODE_BAD_CHARACTER, 0, i, c};
        }
        group = group << 6 | value;
        lastAt = i;
        if (++count == 4) {
            text[out++] = static_cast<unsigned char>(group >> 16);
            text[out++] = static_cast<unsigned char>(group >> 8);
            text[out++] = static_cast<unsigned char>(group);
            group = 0;
            count = 0;
        }
    }
    if (count == 1) return DecodeResult{DECODE_TRUNCATED, 0, lastAt, text[lastAt]};
    if (i < size) {
        // Padding: it may only complete a group of two or three characters, exactly.
        if (count == 0) return DecodeResult{DECODE_BAD_PADDING, 0, i, text[i]};
        const size_t padAt = i;
        int needed = 4 - count;
        for (; i < size; ++i) {
            const unsigned char c = text[i];
            if (IsTextSpace(c)) continue;
            if (c == '=' && needed > 0) {
                --needed;
                continue;
            }
            if (c == '=') return DecodeResult{DECODE_BAD_PADDING, 0, i, c};
            return DecodeResult{DECODE_AFTER_PADDING, 0, i, c};
        }
        if (needed > 0) return DecodeResult{DECODE_BAD_PADDING, 0, padAt, text[padAt]};
    }
    if (count == 2) {
        text[out++] = static_cast<unsigned char>(group >> 4);
    } else if (count == 3) {
        text[out++] = static_cast<unsigned char>(group >> 10);
        text[out++] = static_cast<unsigned char>(group >> 2);
    }
    return DecodeResult{DECODE_OK, out, 0, 0};
}
