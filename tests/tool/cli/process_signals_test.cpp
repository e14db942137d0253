// Signals: one that ends the tool gives the terminal its echo back and leaves the target as it
// was; one after the target is replaced leaves the outcome a success; a stop at the key prompt
// keeps echo off.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "tests/tool/cli/process_fixture.h"

namespace process_test {
namespace {

TEST_F(ToolTest, EchoStaysOffAcrossASuspendAtTheKeyPrompt) {
#ifdef _WIN32
    GTEST_SKIP() << NO_CONSOLE;
#else
    const std::string plain = "Meet at noon";
    // Run() checks that the key never shows on the terminal.
    const ToolResult result = Run({.args = {"decrypt"},
                                   .input = Crypt(KEY, plain),
                                   .terminal = true,
                                   .replies = {{"key: ", KEY + "\n", SIGTSTP}}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, plain);
    EXPECT_TRUE(result.echoAtEnd);
#endif
}

TEST_F(ToolTest, AnEndingSignalAtTheKeyPromptGivesTheTerminalItsEchoBack) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX signals; Ctrl-C at the key prompt is tested by console.*";
#else
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM}) {
        SCOPED_TRACE(signal);
        const ToolResult result = Run({.args = {"decrypt"},
                                       .input = "data",
                                       .terminal = true,
                                       .replies = {{"key: ", "", signal}}});
        EXPECT_EQ(result.signal, signal);
        EXPECT_TRUE(result.echoAtEnd);
    }
#endif
}

TEST_F(ToolTest, AnEndingSignalWhileWorkingLeavesTheTargetAsItWasAndNoTemporaryFile) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX signals; Windows has Ctrl-C events, sent only through a console";
#else
    Write("old", "previous content");
    for (const int signal :
         {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGKILL}) {
        SCOPED_TRACE(signal);
        // The tool has opened its output and waits for the rest of its input.
        const ToolResult result = Run({.args = {"encrypt", "-o", "old"},
                                       .environment = {KEY_ENV},
                                       .input = Sample(1 << 20),
                                       .holdInput = true,
                                       .signal = signal});
        EXPECT_EQ(result.signal, signal) << result.err;
        EXPECT_EQ(Read("old"), "previous content");
        EXPECT_EQ(Files(), std::vector<std::string>{"old"});
    }
#endif
}

TEST_F(ToolTest, ASignalOnceTheTargetIsReplacedLeavesTheOutcomeASuccess) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX signals; Windows has Ctrl-C events, sent only through a console";
#else
    const std::string plain = Sample(4 << 20);
    const std::string encrypted = Crypt(KEY, plain);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        Write("doc", plain);
        // Sent the moment the rename puts the new file in place, while the tool still syncs
        // the folder: a script that sees a failure would transform the file a second time.
        const ToolResult result = Run({.args = {"encrypt", "-i", "doc"},
                                       .environment = {KEY_ENV},
                                       .signalOnRename = "doc",
                                       .signal = SIGTERM});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(Read("doc") == encrypted);
        EXPECT_EQ(Files(), std::vector<std::string>{"doc"});
    }
#endif
}

}  // namespace
}  // namespace process_test
