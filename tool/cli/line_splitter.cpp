#include "tool/cli/line_splitter.h"

#include <cstring>

namespace {

const unsigned char CARRIAGE_RETURN[] = {'\r'};

}  // namespace

LineStep NextLinePiece(LineSplitter* splitter, const unsigned char* text, size_t size, bool atEnd) {
    if (splitter->heldCr) {
        if (size > 0 && text[0] == '\n') {
            splitter->heldCr = false;
            return LineStep{nullptr, 0, 1, LINE_CRLF};
        }
        if (size == 0 && !atEnd) return LineStep{nullptr, 0, 0, LINE_OPEN};
        // A "\r" not followed by "\n" is part of the value.
        splitter->heldCr = false;
        return LineStep{CARRIAGE_RETURN, 1, 0, LINE_OPEN};
    }
    const void* found = size > 0 ? std::memchr(text, '\n', size) : nullptr;
    if (found != nullptr) {
        const auto at = static_cast<size_t>(static_cast<const unsigned char*>(found) - text);
        if (at > 0 && text[at - 1] == '\r') return LineStep{text, at - 1, at + 1, LINE_CRLF};
        return LineStep{text, at, at + 1, LINE_LF};
    }
    if (atEnd) return LineStep{text, size, size, LINE_AT_END};
    if (size > 0 && text[size - 1] == '\r') {
        splitter->heldCr = true;
        return LineStep{text, size - 1, size, LINE_OPEN};
    }
    return LineStep{text, size, size, LINE_OPEN};
}

const char* LineEndText(LineEnd end) {
    return end == LINE_CRLF ? "\r\n" : end == LINE_LF ? "\n" : "";
}

size_t LineEndSize(LineEnd end) {
    return end == LINE_CRLF ? 2 : end == LINE_LF ? 1 : 0;
}
