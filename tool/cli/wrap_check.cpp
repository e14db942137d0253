#include "tool/cli/wrap_check.h"

#include <cstring>

namespace {

// A line has ended: the one before it, if any, was not the last.
void LineEnded(WrapCheck* check, uint64_t length) {
    if (check->ended && check->endedLength != check->width) check->misfit = true;
    check->ended = true;
    check->endedLength = length;
    ++check->lines;
}

// Each line's length, through the line splitter.
void LookAtLines(WrapCheck* check, const unsigned char* text, size_t size, bool atEnd) {
    for (;;) {
        const LineStep step = NextLinePiece(&check->splitter, text, size, atEnd);
        text += step.used;
        size -= step.used;
        if (step.end == LINE_AT_END && step.contentSize == 0 && check->length == 0) return;
        check->length += step.contentSize;
        if (step.end == LINE_OPEN) {
            if (size == 0 && !atEnd) return;
            continue;
        }
        LineEnded(check, check->length);
        check->length = 0;
        if (step.end == LINE_AT_END) return;
    }
}

// The last "\n" in `size` bytes at `text`, or null: eight bytes at a time from the end, so
// that a long line costs little to pass.
const unsigned char* FindLastLineFeed(const unsigned char* text, size_t size) {
    constexpr uint64_t ONES = 0x0101010101010101u;
    constexpr uint64_t FEEDS = ONES * '\n';
    while (size >= 8) {
        uint64_t word;
        std::memcpy(&word, text + size - 8, 8);
        const uint64_t x = word ^ FEEDS;
        if (((x - ONES) & ~x & (ONES << 7)) != 0) break;  // a "\n" among these eight
        size -= 8;
    }
    while (size > 0) {
        --size;
        if (text[size] == '\n') return text + size;
    }
    return nullptr;
}

// Past the bytes looked at line by line: only the line that ended last is measured, since it
// may be the last of the text; the lines before it are taken for the tool's own.
void MeasureLastLine(WrapCheck* check, const unsigned char* text, size_t size) {
    const unsigned char* last = FindLastLineFeed(text, size);
    if (last == nullptr) {
        check->length += size;
    } else {
        const auto upTo = static_cast<size_t>(last - text);
        const unsigned char* before = FindLastLineFeed(text, upTo);
        // A line that began in an earlier piece carries its length from there.
        uint64_t length =
            before != nullptr ? static_cast<uint64_t>(last - before - 1) : check->length + upTo;
        const bool cr = upTo > 0 ? text[upTo - 1] == '\r' : check->cr;
        if (cr && length > 0) --length;
        if (before != nullptr) LineEnded(check, check->width);
        LineEnded(check, length);
        check->length = size - upTo - 1;
    }
    if (size > 0) check->cr = text[size - 1] == '\r';
}

}  // namespace

void StartWrapCheck(WrapCheck* check, size_t width) {
    *check = WrapCheck{LINE_SPLITTER_START, width, 0, 0, 0, false, false, 0, false};
}

void ObserveWrap(WrapCheck* check, const unsigned char* text, size_t size, bool atEnd) {
    // Line by line until the bytes looked at are passed and no "\r" is held over a piece's end.
    if (check->seen < WRAP_CHECKED_BYTES || check->splitter.heldCr) {
        LookAtLines(check, text, size, atEnd);
    } else {
        if (size > 0) MeasureLastLine(check, text, size);
        if (atEnd && check->length > 0) {
            LineEnded(check, check->length);  // a last line without a line end
            check->length = 0;
        }
    }
    check->seen += size;
}

bool LooksLikeOneValuePerLine(const WrapCheck& check) {
    const bool lastTooLong = check.ended && check.endedLength > check.width;
    return check.lines >= 2 && (check.misfit || lastTooLong);
}
