#include "tools/base64_codec.h"

static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

size_t EncodeBase64(const unsigned char* data, size_t size, char* text) {
    size_t out = 0;
    size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const unsigned group = unsigned{data[i]} << 16 | unsigned{data[i + 1]} << 8 | data[i + 2];
        text[out++] = kAlphabet[group >> 18];
        text[out++] = kAlphabet[(group >> 12) & 63];
        text[out++] = kAlphabet[(group >> 6) & 63];
        text[out++] = kAlphabet[group & 63];
    }
    if (i < size) {
        const bool two = i + 1 < size;
        const unsigned group = unsigned{data[i]} << 16 | (two ? unsigned{data[i + 1]} << 8 : 0u);
        text[out++] = kAlphabet[group >> 18];
        text[out++] = kAlphabet[(group >> 12) & 63];
        text[out++] = two ? kAlphabet[(group >> 6) & 63] : '=';
        text[out++] = '=';
    }
    return out;
}

static int Base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

DecodeResult DecodeBase64InPlace(unsigned char* text, size_t size) {
    // Four characters make at most three bytes, so writing never overtakes reading.
    size_t out = 0;
    unsigned group = 0;
    int count = 0;  // characters in the current group
    size_t lastAt = 0;
    size_t i = 0;
    for (; i < size; ++i) {
        const unsigned char c = text[i];
        if (IsTextSpace(c)) continue;
        if (c == '=') break;
        const int value = Base64Value(c);
        if (value < 0) return DecodeResult{DECODE_BAD_CHARACTER, 0, i, c};
        group = group << 6 | static_cast<unsigned>(value);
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
