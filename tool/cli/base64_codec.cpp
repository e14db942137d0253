#include "tool/cli/base64_codec.h"

static constexpr char ALPHABET[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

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
        for (unsigned char& v : value) v = INVALID;
        for (int i = 0; i < 64; ++i)
            value[static_cast<unsigned char>(ALPHABET[i])] = static_cast<unsigned char>(i);
        for (unsigned char c : {' ', '\t', '\n', '\r', '\v', '\f'}) value[c] = SPACE;
        value[static_cast<unsigned char>('=')] = PAD;
    }
};
constexpr Base64Table TABLE;

DecodeResult DecodeBase64Piece(Base64Decoder* d, const unsigned char* text, size_t size,
                               unsigned char* out, bool last) {
    size_t put = 0;
    for (size_t i = 0; i < size; ++i) {
        const unsigned char c = text[i];
        const uint64_t at = d->offset + i;
        if (d->padNeeded >= 0) {
            // After the first '=': only the rest of the padding and space.
            if (IsTextSpace(c)) continue;
            if (c == '=' && d->padNeeded > 0) {
                --d->padNeeded;
                continue;
            }
            d->offset += size;
            if (c == '=') return DecodeResult{DECODE_BAD_PADDING, 0, at, c};
            return DecodeResult{DECODE_AFTER_PADDING, 0, at, c};
        }
        const unsigned char value = TABLE.value[c];
        if (value >= 64) {
            if (value == SPACE) continue;
            if (value == PAD) {
                // Padding may only complete a group of two or three characters, exactly.
                if (d->count < 2) {
                    d->offset += size;
                    if (d->count == 1) return DecodeResult{DECODE_TRUNCATED, 0, d->lastAt, d->last};
                    return DecodeResult{DECODE_BAD_PADDING, 0, at, c};
                }
                d->padAt = at;
                d->padNeeded = 4 - d->count - 1;
                continue;
            }
            d->offset += size;
            return DecodeResult{DECODE_BAD_CHARACTER, 0, at, c};
        }
        d->group = d->group << 6 | value;
        d->lastAt = at;
        d->last = c;
        if (++d->count == 4) {
            out[put++] = static_cast<unsigned char>(d->group >> 16);
            out[put++] = static_cast<unsigned char>(d->group >> 8);
            out[put++] = static_cast<unsigned char>(d->group);
            d->group = 0;
            d->count = 0;
        }
    }
    d->offset += size;
    if (!last) return DecodeResult{DECODE_OK, put, 0, 0};
    if (d->count == 1) return DecodeResult{DECODE_TRUNCATED, 0, d->lastAt, d->last};
    if (d->padNeeded > 0) return DecodeResult{DECODE_BAD_PADDING, 0, d->padAt, '='};
    if (d->count == 2) {
        out[put++] = static_cast<unsigned char>(d->group >> 4);
    } else if (d->count == 3) {
        out[put++] = static_cast<unsigned char>(d->group >> 10);
        out[put++] = static_cast<unsigned char>(d->group >> 2);
    }
    d->count = 0;
    return DecodeResult{DECODE_OK, put, 0, 0};
}

DecodeResult DecodeBase64InPlace(unsigned char* text, size_t size) {
    // Four characters make at most three bytes, so writing never overtakes reading.
    Base64Decoder decoder = BASE64_DECODER_START;
    return DecodeBase64Piece(&decoder, text, size, text, true);
}
