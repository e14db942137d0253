// Splits text into lines as it is read, in pieces of any size: each line is one value. A line
// ends at "\n"; a "\r" just before it belongs to the line's end ("\r\n"), not to the value, so
// that a file written on Windows keeps its line ends. Text after the last "\n" is a last line
// without an end; nothing after a final "\n" is no line.
#pragma once

#include <cstddef>

// How a line ended.
enum LineEnd { LINE_OPEN = 0, LINE_LF = 1, LINE_CRLF = 2, LINE_AT_END = 3 };

struct LineSplitter {
    bool heldCr;  // the piece before ended with "\r", which the next byte decides
};
constexpr LineSplitter LINE_SPLITTER_START = {false};

// One step: `content` bytes of the current line's value, at `text` or, for a "\r" held from the
// piece before, elsewhere; `used` bytes of `text` were consumed; `end` says whether the line
// ended (LINE_OPEN: more of it follows in the next piece).
struct LineStep {
    const unsigned char* content;
    size_t contentSize;
    size_t used;
    LineEnd end;
};

// `atEnd`: no text follows this piece. At the end of the text, after a last line, a step says
// LINE_AT_END with nothing used.
LineStep NextLinePiece(LineSplitter* splitter, const unsigned char* text, size_t size, bool atEnd);

// The bytes that end a line: "\n", "\r\n", or none.
const char* LineEndText(LineEnd end);
size_t LineEndSize(LineEnd end);
