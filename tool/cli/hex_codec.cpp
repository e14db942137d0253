#include "tool/cli/hex_codec.h"

#include <cstring>

namespace {

// The two digits of every byte, so that a byte takes one look-up and one two-byte store.
struct HexPairs {
    char pair[256][2];
    constexpr HexPairs() : pair() {
        const char digits[] = "0123456789abcdef";
        for (int i = 0; i < 256; ++i) {
            pair[i][0] = digits[i >> 4];
            pair[i][1] = digits[i & 15];
        }
    }
};
constexpr HexPairs PAIRS;

}  // namespace

size_t EncodeHex(const unsigned char* data, size_t size, char* text) {
    size_t i = 0;
    // Eight bytes are read at once, before any digit is stored: the text may lie anywhere, so
    // reading byte by byte would wait on each store before it.
    for (; i + 8 <= size; i += 8) {
        uint64_t group;
        std::memcpy(&group, data + i, 8);
        unsigned char bytes[8];
        std::memcpy(bytes, &group, 8);
        for (int j = 0; j < 8; ++j) std::memcpy(text + 2 * (i + j), PAIRS.pair[bytes[j]], 2);
    }
    for (; i < size; ++i) std::memcpy(text + 2 * i, PAIRS.pair[data[i]], 2);
    return 2 * size;
}

// Character classes for decoding: 0 to 15 digit values, then these.
constexpr unsigned char SPACE = 16, INVALID = 17;

struct HexTable {
    unsigned char value[256];
    constexpr HexTable() : value() {
        for (unsigned char& v : value) v = INVALID;
        for (int i = 0; i < 10; ++i) value['0' + i] = static_cast<unsigned char>(i);
        for (int i = 0; i < 6; ++i) {
            value['a' + i] = static_cast<unsigned char>(10 + i);
            value['A' + i] = static_cast<unsigned char>(10 + i);
        }
        for (unsigned char c : {' ', '\t', '\n', '\r', '\v', '\f'}) value[c] = SPACE;
    }
};
constexpr HexTable TABLE;

DecodeResult DecodeHexPiece(HexDecoder* decoder, const unsigned char* text, size_t size,
                            unsigned char* out, bool last) {
    // Each output byte takes two input digits, so writing into the text never overtakes reading.
    size_t put = 0;
    int high = decoder->high;
    size_t i = 0;
    // Pairs of digits without space between them, the common case, take one test a pair; the
    // loop below takes over at anything else.
    if (high < 0) {
        for (; i + 2 <= size; i += 2) {
            const unsigned first = TABLE.value[text[i]];
            const unsigned second = TABLE.value[text[i + 1]];
            if ((first | second) >= 16) break;
            out[put++] = static_cast<unsigned char>(first << 4 | second);
        }
    }
    for (; i < size; ++i) {
        const unsigned char c = text[i];
        const unsigned char value = TABLE.value[c];
        if (value >= 16) {
            if (value == SPACE) continue;
            return DecodeResult{DECODE_BAD_CHARACTER, 0, decoder->offset + i, c};
        }
        if (high < 0) {
            high = value;
            decoder->highAt = decoder->offset + i;
        } else {
            out[put++] = static_cast<unsigned char>(high << 4 | value);
            high = -1;
        }
    }
    decoder->high = high;
    decoder->offset += size;
    if (last && high >= 0) {
        static const char DIGITS[] = "0123456789abcdef";
        return DecodeResult{DECODE_ODD_DIGITS, 0, decoder->highAt,
                            static_cast<unsigned char>(DIGITS[high])};
    }
    return DecodeResult{DECODE_OK, put, 0, 0};
}

DecodeResult DecodeHexInPlace(unsigned char* text, size_t size) {
    HexDecoder decoder = HEX_DECODER_START;
    return DecodeHexPiece(&decoder, text, size, text, true);
}
