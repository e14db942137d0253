#include "tool/cli/terminal_text.h"

bool IsPlainText(const unsigned char* data, size_t size) {
    size_t i = 0;
    while (i < size) {
        const unsigned char c = data[i];
        if (c < 0x80) {
            if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f) return false;
            ++i;
            continue;
        }
        // Lead byte: sequence length and the range of its first continuation byte, which rules
        // out overlong forms, surrogates and values past U+10FFFF.
        size_t length;
        unsigned char low = 0x80, high = 0xbf;
        if (c >= 0xc2 && c <= 0xdf) {
            length = 2;
        } else if (c >= 0xe0 && c <= 0xef) {
            length = 3;
            if (c == 0xe0) low = 0xa0;
            if (c == 0xed) high = 0x9f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            length = 4;
            if (c == 0xf0) low = 0x90;
            if (c == 0xf4) high = 0x8f;
        } else {
            return false;
        }
        if (size - i < length) return false;
        if (data[i + 1] < low || data[i + 1] > high) return false;
        for (size_t k = 2; k < length; ++k) {
            if (data[i + k] < 0x80 || data[i + k] > 0xbf) return false;
        }
        // U+0080 to U+009F: the 8-bit control characters.
        if (c == 0xc2 && data[i + 1] < 0xa0) return false;
        i += length;
    }
    return true;
}
