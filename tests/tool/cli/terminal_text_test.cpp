#include "tool/cli/terminal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TerminalText, OnlyPlainTextMayGoToATerminal) {
    const struct {
        std::string bytes;
        bool plain;
    } cases[] = {
        {"", true},
        {"Hello, world\n", true},
        {"tab\tand\r\n", true},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true},  // é € and an emoji
        {std::string("a\0b", 3), false},
        {"\x1b[2J", false},  // an escape sequence
        {"\x07", false},     // bell
        {"\x7f", false},     // delete
        {"\xc2\x9b"
         "2J",
         false},                      // the 8-bit escape sequence introducer
        {"\xc3", false},              // cut short
        {"\xe2\x82", false},          // cut short
        {"\xc0\xaf", false},          // overlong
        {"\xe0\x80\xaf", false},      // overlong
        {"\xed\xa0\x80", false},      // surrogate
        {"\xf4\x90\x80\x80", false},  // past U+10FFFF
        {"\xff", false},
        {"\x80", false},  // a continuation byte alone
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            IsPlainText(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size()),
            c.plain)
            << testing::PrintToString(c.bytes);
    }
}

}  // namespace
