// Where the key comes from (a file, the environment, the command line) and how much of it counts.
#include <gtest/gtest.h>

#include <string>

#include "tests/tool/cli/process_fixture.h"

namespace process_test {
namespace {

TEST_F(ToolTest, KeyFromAFileLosesOneLineBreakAndMatchesTheEnvironmentKey) {
    const std::string plain = "Account 1234, balance 5678";
    const struct {
        std::string content;
        std::string key;
    } cases[] = {
        {KEY, KEY},
        {KEY + "\n", KEY},
        {KEY + "\r\n", KEY},
        {KEY + "\n\n", KEY + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.content));
        Write("key", c.content);
        const ToolResult result = Run({.args = {"encrypt", "--key-file", "key"}, .input = plain});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(result.out == Crypt(c.key, plain));
    }

    const ToolResult fromEnvironment =
        Run({.args = {"encrypt"}, .environment = {KEY_ENV}, .input = plain});
    EXPECT_EQ(fromEnvironment.status, 0);
    EXPECT_TRUE(fromEnvironment.out == Crypt(KEY, plain));

    // A key file wins over the environment.
    Write("key", "another key\n");
    const ToolResult both =
        Run({.args = {"encrypt", "--key-file=key"}, .environment = {KEY_ENV}, .input = plain});
    EXPECT_EQ(both.status, 0);
    EXPECT_TRUE(both.out == Crypt("another key", plain));
}

TEST_F(ToolTest, OnlyTheFirst1024KeyBytesCountAsInTheHost) {
    std::string longKey(3000, 'x');
    for (size_t i = 0; i < longKey.size(); ++i) longKey[i] = static_cast<char>('!' + i % 90);
    const std::string plain = Sample(4096);
    Write("long", longKey);
    Write("cut", longKey.substr(0, 1024) + "a different tail");
    const ToolResult full =
        Run({.args = {"encrypt", "--key-file", "long"}, .input = plain}, longKey.substr(0, 64));
    const ToolResult cut =
        Run({.args = {"encrypt", "--key-file", "cut"}, .input = plain}, longKey.substr(0, 64));
    ASSERT_EQ(full.status, 0) << full.err;
    ASSERT_EQ(cut.status, 0) << cut.err;
    EXPECT_TRUE(full.out == Crypt(longKey.substr(0, 1024), plain));
    EXPECT_TRUE(cut.out == full.out);
}

TEST_F(ToolTest, KeyOnTheCommandLineWorksButDrawsAWarning) {
    const ToolResult result = Run({.args = {"encrypt", "--key", KEY}, .input = "some text"});
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.out == Crypt(KEY, "some text"));
    EXPECT_NE(result.err.find("warning"), std::string::npos);
    EXPECT_NE(result.err.find("other users"), std::string::npos);
}

}  // namespace
}  // namespace process_test
