// The tool at a terminal: binary output is never written to one, and a key typed there is not
// echoed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tool/cli/process_fixture.h"

namespace process_test {
namespace {

TEST_F(ToolTest, BinaryOutputIsNeverWrittenToATerminal) {
#ifdef _WIN32
    GTEST_SKIP() << NO_CONSOLE;
#else
    const std::string text = "Dear diary, nothing happened.\n";
    const std::string encrypted = Crypt(KEY, text);
    const std::string binary = Sample(300);
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string shows;
    } cases[] = {
        {"binary refused", {"encrypt"}, binary, USAGE, ""},
        {"plain text shown", {"decrypt"}, encrypted, 0, "Dear diary, nothing happened."},
        {"hex shown", {"encrypt", "--hex"}, "abc", 0, "\n"},
        {"binary refused through /dev/tty", {"encrypt", "-o", "/dev/tty"}, binary, USAGE, ""},
        {"binary refused through /dev/stdout", {"encrypt", "-o", "/dev/stdout"}, binary, USAGE, ""},
        {"lines: binary refused",
         {"decrypt", "--lines", "--from-hex"},
         HexOf(Crypt(KEY, "fine")) + "\n" + HexOf(Crypt(KEY, "\x1b[2J\x1b]0;owned\x07")) + "\n",
         USAGE,
         ""},
        {"lines: plain text shown",
         {"decrypt", "--lines", "--from-hex"},
         HexOf(Crypt(KEY, "Dear diary,")) + "\n" + HexOf(Crypt(KEY, "nothing happened.")) + "\n",
         0,
         "Dear diary,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolResult result = Run({.args = c.args,
                                       .environment = {KEY_ENV},
                                       .input = c.input,
                                       .terminal = true,
                                       .stdoutOnTerminal = true});
        EXPECT_EQ(result.status, c.status) << result.err;
        if (c.status == USAGE) {
            EXPECT_NE(result.err.find("is a terminal"), std::string::npos) << result.err;
            EXPECT_EQ(result.terminal, "");
        } else {
            EXPECT_NE(result.terminal.find(c.shows), std::string::npos) << result.terminal;
        }
    }
#endif
}

TEST_F(ToolTest, KeyTypedAtTheTerminalIsNotEchoedAndEncryptAsksTwice) {
#ifdef _WIN32
    GTEST_SKIP() << NO_CONSOLE;
#else
    const std::string plain = "Meet at noon";
    const ToolResult decrypt = Run({.args = {"decrypt"},
                                    .input = Crypt(KEY, plain),
                                    .terminal = true,
                                    .replies = {{"key: ", KEY + "\n"}}});
    EXPECT_EQ(decrypt.status, 0) << decrypt.err;
    EXPECT_EQ(decrypt.out, plain);
    EXPECT_NE(decrypt.terminal.find("key: "), std::string::npos);

    const ToolResult encrypt =
        Run({.args = {"encrypt"},
             .input = plain,
             .terminal = true,
             .replies = {{"key: ", KEY + "\n"}, {"key again: ", KEY + "\n"}}});
    EXPECT_EQ(encrypt.status, 0) << encrypt.err;
    EXPECT_TRUE(encrypt.out == Crypt(KEY, plain));

    const ToolResult mistyped =
        Run({.args = {"encrypt"},
             .input = plain,
             .terminal = true,
             .replies = {{"key: ", KEY + "\n"}, {"key again: ", "Correct horse 43\n"}}});
    EXPECT_EQ(mistyped.status, USAGE);
    EXPECT_NE(mistyped.err.find("differ"), std::string::npos) << mistyped.err;
    EXPECT_EQ(mistyped.out, "");
#endif
}

}  // namespace
}  // namespace process_test
