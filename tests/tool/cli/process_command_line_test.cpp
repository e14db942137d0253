// The command line: what the tool says of itself, and the distinct status and message of each
// command line, key or encoded input it cannot use.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tool/cli/process_fixture.h"

namespace process_test {
namespace {

TEST_F(ToolTest, VersionShowsTheConstantsThatMustAgreeBetweenInstallations) {
    const ToolResult result = Run({.args = {"version"}});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out,
              "hostcrypt " HOSTCRYPT_VERSION_TEXT "\nWEIGHT_FLOOR=" + std::to_string(WEIGHT_FLOOR) +
                  "\nSEED_DIVISOR=" + std::to_string(SEED_DIVISOR) +
                  "\nSTREAM_MODULUS=" + std::to_string(STREAM_MODULUS) + "\n");
    EXPECT_EQ(result.err, "");
}

TEST_F(ToolTest, HelpSaysTheWholeInputIsOneRunAndHowKeysAreRead) {
    const ToolResult result = Run({.args = {"--help"}});
    EXPECT_EQ(result.status, 0);
    for (const char* says :
         {"one run", "not both", "--key-file", "HOSTCRYPT_KEY", "\\r\\n", "1024", "--in-place",
          "--from-base64", "Exit status", "--lines", "--column NAME|N", "counted from 1"})
        EXPECT_NE(result.out.find(says), std::string::npos) << says;
}

TEST_F(ToolTest, UnusableKeysAndBadCommandLinesFailWithDistinctStatuses) {
    Write("plain", "some text");
    Write("shortkey", "ab\n");
    Write("zerokey", std::string("ab\0cdef", 7));
    Write("bad.hex", "41 4g");
    Write("bad.b64", "QUJD\nRA=x");
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> environment;
        int status;
        std::string says;
    } cases[] = {
        {{}, {}, USAGE, "no command"},
        {{"frobnicate"}, {}, USAGE, "unknown command 'frobnicate'"},
        {{"encrypt", "--bogus", "plain"}, {KEY_ENV}, USAGE, "unknown option '--bogus'"},
        {{"encrypt", "--in-place"}, {KEY_ENV}, USAGE, "--in-place needs an input file"},
        {{"encrypt", "-i", "plain", "-o", "x"}, {KEY_ENV}, USAGE, "exclude each other"},
        {{"encrypt", "--hex", "--base64", "plain"}, {KEY_ENV}, USAGE, "choose one"},
        {{"encrypt", "plain", "other"}, {KEY_ENV}, USAGE, "more than one input"},
        {{"encrypt", "plain", "--key-file"}, {}, USAGE, "needs a value"},
        {{"encrypt", "--hex=yes", "plain"}, {KEY_ENV}, USAGE, "takes no value"},
        {{"version", "extra"}, {}, USAGE, "takes no arguments"},
        {{"encrypt", "plain"}, {}, USAGE, "no key"},
        {{"encrypt", "plain"}, {"HOSTCRYPT_KEY=ab"}, USAGE, "has 2 characters"},
        {{"encrypt", "plain"}, {"HOSTCRYPT_KEY="}, USAGE, "needs at least 3"},
        {{"encrypt", "--key-file", "shortkey", "plain"}, {}, USAGE, "needs at least 3"},
        {{"encrypt", "--key-file", "zerokey", "plain"}, {}, USAGE, "zero byte at offset 2"},
        {{"encrypt", "--key-file", "nokey", "plain"},
         {},
         INPUT_OUTPUT,
         "cannot read key file 'nokey'"},
        {{"encrypt", "missing"}, {KEY_ENV}, INPUT_OUTPUT, "cannot read 'missing'"},
        {{"encrypt", "mis\x1b[2Jsing\n"},
         {KEY_ENV},
         INPUT_OUTPUT,
         "cannot read 'mis\\x1b[2Jsing\\x0a'"},
        {{"encrypt", "--key-file", "/dev/urandom", "plain"},
         {},
         USAGE,
         "key file '/dev/urandom' holds more than 65536 bytes"},
        {{"encrypt", "--key-file", "shortkey", "--key", KEY, "plain"},
         {},
         USAGE,
         "--key-file and --key exclude each other"},
        {{"encrypt", "."}, {KEY_ENV}, INPUT_OUTPUT, "cannot read '.'"},
        {{"decrypt", "--from-hex", "bad.hex"},
         {KEY_ENV},
         REFUSED,
         "'bad.hex': invalid hex input: offset 4 holds 'g'"},
        {{"decrypt", "--from-base64", "bad.b64"},
         {KEY_ENV},
         REFUSED,
         "'bad.b64': invalid base64 input: offset 8 holds 'x' after the closing '='"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ToolResult result = Run({.args = c.args, .environment = c.environment});
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(Files(),
                  (std::vector<std::string>{"bad.b64", "bad.hex", "plain", "shortkey", "zerokey"}));
    }
}

}  // namespace
}  // namespace process_test
