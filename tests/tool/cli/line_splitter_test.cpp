// The line splitter and the check for this tool's own wrapping, fed the same text in pieces of
// every size: where a piece ends must never change the lines found.
#include "tool/cli/line_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool/cli/wrap_check.h"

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

// The check's verdict on the text, fed in pieces of `piece` bytes.
bool LooksLikeOneValuePerLine(const std::string& text, size_t piece) {
    WrapCheck check;
    StartWrapCheck(&check, 64);
    for (size_t at = 0; at < text.size(); at += piece)
        ObserveWrap(&check, Bytes(text) + at, std::min(piece, text.size() - at), false);
    ObserveWrap(&check, Bytes(text) + text.size(), 0, true);
    return LooksLikeOneValuePerLine(check);
}

TEST(WrapCheck, TellsThisToolsOwnWrappingFromOneValuePerLine) {
    const std::string full(64, 'a');
    const struct {
        std::string text;
        bool oneValuePerLine;
    } cases[] = {
        {"", false},
        {"abcd", false},
        {"abcd\n", false},
        {full + "\n" + full + "\nab\n", false},
        {full + "\r\n" + full + "\r\nab\r\n", false},
        {full + "\n" + full + "\n", false},
        {full + "\n" + full + "\n\n", false},  // a blank last line
        {"abcd\nef\n", true},
        {full + "\nab\n" + full + "\n", true},
        {full + "\n" + full + "a\n", true},  // the last line too long
        {"ab\n" + full + "\n", true},
        {full + "\n\n" + full + "\n", true},
    };
    for (const auto& c : cases) {
        for (size_t piece : {size_t{1}, size_t{3}, size_t{64}, c.text.size() + 1}) {
            EXPECT_EQ(LooksLikeOneValuePerLine(c.text, piece), c.oneValuePerLine)
                << testing::PrintToString(c.text) << " in pieces of " << piece;
        }
    }
}

// Past the first MiB only the last line of each piece is measured: the verdicts stay those of
// every line, whatever the pieces, for text of the tool's own and for a column of values.
TEST(WrapCheck, PastTheFirstMibTheVerdictsStayThoseOfEveryLine) {
    const std::string full(64, 'a');
    std::string own, ownCrlf;
    while (own.size() < 3 * WRAP_CHECKED_BYTES) {
        own += full + "\n";
        ownCrlf += full + "\r\n";
    }
    std::string column;
    while (column.size() < 3 * WRAP_CHECKED_BYTES) column += "abcdef\n";
    const struct {
        std::string text;
        bool oneValuePerLine;
    } cases[] = {
        {own + "ab\n", false},
        {own + "ab", false},
        {own, false},
        {ownCrlf + "ab\r\n", false},
        {ownCrlf, false},
        {own + full + "a\n", true},
        {own + full + "a", true},
        {ownCrlf + full + "a\r\n", true},
        {column, true},
        {"ab\n" + own, true},
    };
    for (const auto& c : cases) {
        for (size_t piece : {size_t{7}, size_t{65}, size_t{4096}, size_t{262144}}) {
            EXPECT_EQ(LooksLikeOneValuePerLine(c.text, piece), c.oneValuePerLine)
                << c.text.size() << " bytes in pieces of " << piece;
        }
    }
}

}  // namespace
