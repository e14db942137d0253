// --lines: every line a value of its own, in every encoding; line ends, empty lines and the
// prefixes of database dumps kept; a bad record stops the run with its line number and nothing
// written; and the warning that whole-input mode gives text that looks like one value a line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tool/cli/process_fixture.h"
#include "transform/keystream/run_time_constants.h"

namespace process_test {
namespace {

// Splits at "\n", keeping a last line without one; nothing after a final "\n".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

std::string Unwrapped(std::string text) {
    std::erase(text, '\n');
    return text;
}

// Each line's result is what the tool makes of that value alone as a whole input, and the
// host's transform of it: lengths around the vector paths' steps, and one past what a value
// keeps in memory (1 MiB), which goes through a temporary file.
TEST_F(ToolTest, EachLineIsTheWholeInputModeOfThatValueAlone) {
    std::vector<std::string> values;
    for (size_t size : {0, 1, 2, 3, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 200, 1057})
        values.push_back(Sample(size + 3).substr(3));
    values.push_back(Sample(3 << 20 | 5));
    std::string column;
    for (const std::string& value : values) column += HexOf(value) + "\n";
    Write("column.hex", column);

    const ToolResult result = Run(
        {.args = {"encrypt", "--lines", "--from-hex", "--hex", "column.hex", "-o", "column.enc"},
         .environment = {KEY_ENV}});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> lines = Lines(Read("column.enc"));
    ASSERT_EQ(lines.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE("value of " + std::to_string(values[i].size()) + " bytes");
        EXPECT_TRUE(lines[i] == HexOf(Crypt(KEY, values[i])));
        const ToolResult alone = Run({.args = {"encrypt", "--from-hex", "--hex"},
                                      .environment = {KEY_ENV},
                                      .input = HexOf(values[i])});
        ASSERT_EQ(alone.status, 0) << alone.err;
        EXPECT_TRUE(lines[i] == Unwrapped(alone.out));
    }
}

TEST_F(ToolTest, LinesRoundTripInEveryEncodingAndKeepTheirEnds) {
    const std::vector<std::string> values = {"Hello", "", "a value of some length, with spaces",
                                             Sample(100), "x"};
    for (const bool crlf : {false, true}) {
        std::string plainHex;
        for (const std::string& value : values) plainHex += HexOf(value) + (crlf ? "\r\n" : "\n");
        for (const std::string encoding : {"--hex", "--base64"}) {
            SCOPED_TRACE(encoding + (crlf ? " CRLF" : " LF"));
            // Hex in, out in the encoding, and from it back to hex.
            ToolResult forth = Run({.args = {"encrypt", "--lines", "--from-hex", encoding},
                                    .environment = {KEY_ENV},
                                    .input = plainHex});
            ASSERT_EQ(forth.status, 0) << forth.err;
            EXPECT_EQ(Lines(forth.out).size(), values.size());
            EXPECT_EQ(forth.out.find("\r\n") != std::string::npos, crlf);
            const std::string back = encoding == "--hex" ? "--from-hex" : "--from-base64";
            ToolResult there = Run({.args = {"decrypt", "--lines", back, "--hex"},
                                    .environment = {KEY_ENV},
                                    .input = forth.out});
            ASSERT_EQ(there.status, 0) << there.err;
            EXPECT_EQ(there.out, plainHex);
        }
    }
    // Raw values out, each on its line (text: raw output refuses a line break in a value).
    std::string encrypted;
    const std::vector<std::string> texts = {"Hello", "", "with spaces, and a comma", "x"};
    for (const std::string& value : texts) encrypted += HexOf(Crypt(KEY, value)) + "\n";
    const ToolResult raw = Run({.args = {"decrypt", "--lines", "--from-hex"},
                                .environment = {KEY_ENV},
                                .input = encrypted + HexOf(Crypt(KEY, "no line end"))});
    ASSERT_EQ(raw.status, 0) << raw.err;
    std::string expected;
    for (const std::string& value : texts) expected += value + "\n";
    EXPECT_TRUE(raw.out == expected + "no line end");

    // In place, as a file of its own.
    Write("column", encrypted);
    const ToolResult inPlace = Run(
        {.args = {"decrypt", "--lines", "--from-hex", "-i", "column"}, .environment = {KEY_ENV}});
    ASSERT_EQ(inPlace.status, 0) << inPlace.err;
    EXPECT_EQ(Read("column"), expected);
    EXPECT_EQ(Files(), std::vector<std::string>{"column"});
}

TEST_F(ToolTest, LinesTakeTheHexPrefixesOfDatabaseDumpsAndKeepThemInHex) {
    const std::string a = HexOf(Crypt(KEY, "alpha")), b = HexOf(Crypt(KEY, "beta")),
                      c = HexOf(Crypt(KEY, "gamma"));
    const std::string column = "\\x" + a + "\n0x" + b + "\r\n0X" + c + "\n" + a + "\n\\x\n";
    ToolResult result = Run({.args = {"decrypt", "--lines", "--from-hex", "--hex"},
                             .environment = {KEY_ENV},
                             .input = column});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "\\x" + HexOf("alpha") + "\n0x" + HexOf("beta") + "\r\n0X" +
                              HexOf("gamma") + "\n" + HexOf("alpha") + "\n\\x\n");
    result = Run(
        {.args = {"decrypt", "--lines", "--from-hex"}, .environment = {KEY_ENV}, .input = column});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "alpha\nbeta\r\ngamma\nalpha\n\n");
}

// A bad record anywhere stops the run: standard output receives nothing, even after more than
// the tool holds in memory, and a file or the input itself stays as it was.
TEST_F(ToolTest, ABadLineStopsTheRunWithItsNumberAndNothingIsWritten) {
    // Good lines that decrypt to text, so that raw output takes them too.
    std::string good;
    for (int i = 0; i < 4; ++i) good += HexOf(Crypt(KEY, "good value " + std::to_string(i))) + "\n";
    std::string many;
    while (many.size() < (20u << 20)) many += HexOf(Sample(40)) + "\n";
    const std::string hexZero = HexOf("ab") + "00" + HexOf("cd");
    // A zero byte that stays zero (there the key's byte and the keystream's agree) in text
    // that decrypts to no line break.
    const size_t zeroOut = Crypt(KEY, std::string(2000, '\0')).find('\0');
    ASSERT_NE(zeroOut, std::string::npos);
    std::string zeroText(2000, 'a');
    zeroText[zeroOut] = '\0';
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        std::string says;
    } cases[] = {
        {"bad digit",
         {"--from-hex", "--hex"},
         good + "41g2\n" + good,
         "line 5: invalid hex input: offset 2 holds 'g'"},
        {"odd digits",
         {"--from-hex"},
         good + "\\x414\r\n",
         "line 5: invalid hex input: odd number"},
        {"bad base64",
         {"--from-base64", "--hex"},
         "QUJD\nQU-D\n",
         "line 2: invalid base64 input: offset 2 holds '-'"},
        {"zero byte",
         {"--from-hex", "--hex"},
         good + hexZero + "\n",
         "line 5: the value holds a zero byte at offset 2"},
        {"line break out",
         {"--from-hex"},
         good + HexOf(Crypt(KEY, "a\nb")) + "\n",
         "line 5: the result holds a line break at offset 1"},
        {"zero out",
         {"--from-hex", "--allow-zero-bytes"},
         good + HexOf(Crypt(KEY, zeroText)) + "\n",
         "line 5: the result holds a zero byte at offset " + std::to_string(zeroOut)},
        {"after 20 MiB",
         {"--from-hex", "--hex"},
         many + "zz\n",
         "invalid hex input: offset 0 holds 'z'"},
    };
    Write("old", "previous content");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write("column", c.input);
        for (const std::vector<std::string>& target :
             {std::vector<std::string>{}, {"-o", "old"}, {"-o", "new"}, {"-i", "column"}}) {
            std::vector<std::string> args = {"decrypt", "--lines"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            args.insert(args.end(), target.begin(), target.end());
            if (target.empty() || target[0] != "-i") args.push_back("column");
            const ToolResult result = Run({.args = args, .environment = {KEY_ENV}});
            EXPECT_EQ(result.status, REFUSED) << testing::PrintToString(target);
            EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
            EXPECT_EQ(result.out, "");
            EXPECT_TRUE(Read("column") == c.input);
            EXPECT_EQ(Read("old"), "previous content");
            EXPECT_EQ(Files(), (std::vector<std::string>{"column", "old"}));
        }
    }
    // The message says how far the run had come, and what became of the output.
    Write("column", good + "41g2\n" + good);
    ToolResult result = Run({.args = {"decrypt", "--lines", "--from-hex", "--hex", "column"},
                             .environment = {KEY_ENV}});
    EXPECT_NE(result.err.find("'column', line 5: invalid hex input: offset 2 holds 'g', not a "
                              "hex digit; 4 records before it were good; nothing was written to "
                              "standard output"),
              std::string::npos)
        << result.err;
    result = Run({.args = {"decrypt", "--lines", "--from-hex", "--hex", "-i", "column"},
                  .environment = {KEY_ENV}});
    EXPECT_NE(result.err.find("good; 'column' was left as it was"), std::string::npos)
        << result.err;
}

TEST_F(ToolTest, AnEmptyInputHasNoLinesAndAnEmptyLineStaysOne) {
    const struct {
        std::string input, out;
    } cases[] = {{"", ""},
                 {"\n", "\n"},
                 {"\r\n\r\n", "\r\n\r\n"},
                 {"\n" + HexOf(Crypt(KEY, "AB")) + "\n\n", "\nAB\n\n"}};
    for (const auto& c : cases) {
        const ToolResult result = Run({.args = {"decrypt", "--lines", "--from-hex"},
                                       .environment = {KEY_ENV},
                                       .input = c.input});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, c.out);
    }
}

// Whole-input mode reads hex or base64 of several lines as one value, as always; when the
// lines are not the tool's own wrapping it says so, and names --lines.
TEST_F(ToolTest, HexOfOneValueALineDrawsAWarningThatNamesLines) {
    std::string ownHex, ownBase64;
    {
        const ToolResult hex =
            Run({.args = {"encrypt", "--hex"}, .environment = {KEY_ENV}, .input = Sample(500)});
        const ToolResult base64 =
            Run({.args = {"encrypt", "--base64"}, .environment = {KEY_ENV}, .input = Sample(500)});
        ownHex = hex.out;
        ownBase64 = base64.out;
    }
    const struct {
        const char* format;
        std::string input;
        bool warns;
    } cases[] = {
        {"--from-hex", HexOf("one") + "\n" + HexOf("two") + "\n", true},
        {"--from-base64", "b25l\ndHdv\n", true},
        {"--from-hex", ownHex, false},
        {"--from-base64", ownBase64, false},
        {"--from-hex", HexOf("one value"), false},
    };
    for (const auto& c : cases) {
        const ToolResult result = Run(
            {.args = {"decrypt", c.format, "--hex"}, .environment = {KEY_ENV}, .input = c.input});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err.find("--lines") != std::string::npos, c.warns) << result.err;
    }
}

// Under another installation's constants or one key's profile, each line is its own run too;
// a value longer than the profile settles is warned of once, or refused with its line.
TEST_F(ToolTest, LinesUnderAnotherInstallationsConstantsAndAProfile) {
    const KeystreamConstants theirs = {4096, 3, 4093};
    auto encrypt = [&](std::string data) {
        CryptBufferWith(theirs, KEY.c_str(), reinterpret_cast<unsigned char*>(data.data()),
                        static_cast<int32_t>(data.size()));
        return data;
    };
    const std::vector<std::string> values = {"short", std::string(80, 'l'), "mid length value",
                                             std::string(120, 'L')};
    std::string column, plain;
    for (const std::string& value : values) {
        column += HexOf(encrypt(value)) + "\n";
        plain += value + "\n";
    }
    Write("column", column);
    Write("theirs", "WEIGHT_FLOOR=4096\nSEED_DIVISOR=3\nSTREAM_MODULUS=4093\n");
    Write("profile", "hostcrypt key profile\nSTREAM_MODULUS=4093\nSEED=" +
                         std::to_string(SeedRestWith(theirs, KEY.c_str()) + 1) +
                         "\nCERTAIN_LENGTH=50\n");

    ToolResult result =
        Run({.args = {"decrypt", "--lines", "--from-hex", "--constants", "theirs", "column"},
             .environment = {KEY_ENV}});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, plain);
    EXPECT_EQ(result.err, "");

    result = Run({.args = {"decrypt", "--lines", "--from-hex", "--profile", "profile", "column"},
                  .environment = {KEY_ENV}});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, plain);
    EXPECT_NE(result.err.find("warning: 2 values (the first at line 2) are longer than the "
                              "profile 'profile' settles (50 bytes)"),
              std::string::npos)
        << result.err;

    result = Run({.args = {"decrypt", "--lines", "--from-hex", "--profile", "profile",
                           "--require-certain", "column"},
                  .environment = {KEY_ENV}});
    EXPECT_EQ(result.status, REFUSED);
    EXPECT_NE(result.err.find("line 2: the value holds 80 bytes, and the profile 'profile' "
                              "settles values of up to 50 bytes only"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.out, "");
}

}  // namespace
}  // namespace process_test
