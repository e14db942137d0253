// Whether hex or base64 text is laid out as this tool writes it (lines of 64 digits or 76
// characters, the last one shorter) or otherwise: text of several lines laid out otherwise is
// most likely one value per line, which a run over the whole input would take for one value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tool/cli/line_splitter.h"

// Every line is looked at within the first WRAP_CHECKED_BYTES of the text, where a column of
// values shows itself at once; beyond them only the line that ends last in each piece is
// measured, so that long text of the tool's own costs next to nothing more to read.
constexpr uint64_t WRAP_CHECKED_BYTES = uint64_t{1} << 20;

struct WrapCheck {
    LineSplitter splitter;
    size_t width;          // of every line but the last
    uint64_t seen;         // bytes of text so far
    uint64_t lines;        // lines ended so far (beyond the bytes looked at, at least)
    uint64_t length;       // of the line being read, so far
    bool cr;               // the last byte seen is "\r"
    bool ended;            // a line ended, and none has begun since
    uint64_t endedLength;  // its length, without its line end
    bool misfit;           // a line before the last one that is not the tool's own
};

void StartWrapCheck(WrapCheck* check, size_t width);
// The text in pieces as read; `atEnd` with the last (it may be empty).
void ObserveWrap(WrapCheck* check, const unsigned char* text, size_t size, bool atEnd);
// After the last piece: several lines, laid out otherwise.
bool LooksLikeOneValuePerLine(const WrapCheck& check);
