// The line splitter, fed the same text in pieces of every size: where a piece ends must never
// change the lines found.
#include "tool/cli/line_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const unsigned char* Bytes(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

// Each line as "value|end", the end as "LF", "CRLF" or "-" (the text's end).
std::vector<std::string> Split(const std::string& text, size_t pieceSize) {
    std::vector<std::string> lines;
    LineSplitter splitter = LINE_SPLITTER_START;
    std::string value;
    bool inLine = false;
    size_t at = 0;
    for (int guard = 0; guard < 100000; ++guard) {
        const size_t pieceEnd = std::min(text.size(), (at / pieceSize + 1) * pieceSize);
        const bool atEnd = at == text.size();
        const LineStep step = NextLinePiece(&splitter, Bytes(text) + at, pieceEnd - at, atEnd);
        at += step.used;
        if (!inLine && step.end == LINE_AT_END && step.contentSize == 0) return lines;
        inLine = true;
        value.append(reinterpret_cast<const char*>(step.content), step.contentSize);
        if (step.end == LINE_OPEN) continue;
        lines.push_back(value + "|" +
                        (step.end == LINE_LF     ? "LF"
                         : step.end == LINE_CRLF ? "CRLF"
                                                 : "-"));
        value.clear();
        inLine = false;
        if (step.end == LINE_AT_END) return lines;
    }
    ADD_FAILURE() << "the splitter makes no progress";
    return lines;
}

TEST(LineSplitter, FindsTheSameLinesWhereverThePiecesEnd) {
    const struct {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"\n", {"|LF"}},
        {"\r\n", {"|CRLF"}},
        {"one", {"one|-"}},
        {"one\ntwo\n", {"one|LF", "two|LF"}},
        {"one\ntwo", {"one|LF", "two|-"}},
        {"one\r\ntwo\r\n", {"one|CRLF", "two|CRLF"}},
        {"mixed\r\nends\nkept\r\n", {"mixed|CRLF", "ends|LF", "kept|CRLF"}},
        {"\n\nempty\n\n", {"|LF", "|LF", "empty|LF", "|LF"}},
        // A "\r" that ends no line is part of the value, also at a piece's end or the text's.
        {"a\rb\n", {"a\rb|LF"}},
        {"a\r\r\n", {"a\r|CRLF"}},
        {"end\r", {"end\r|-"}},
        {"\r", {"\r|-"}},
        {"\r\r", {"\r\r|-"}},
    };
    for (const auto& c : cases) {
        for (size_t piece = 1; piece <= c.text.size() + 1; ++piece)
            EXPECT_EQ(Split(c.text, piece), c.lines)
                << testing::PrintToString(c.text) << " in pieces of " << piece;
    }
}

}  // namespace
