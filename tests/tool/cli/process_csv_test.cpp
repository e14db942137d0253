// --csv: the chosen columns of a table transformed cell by cell, every other byte kept as it
// was (header, quotes, delimiters, line ends, a byte-order mark); malformed tables refused with
// the line and column; a cell that CSV cannot carry refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tool/cli/process_fixture.h"

namespace process_test {
namespace {

// A cell as CSV writes it in quotes.
std::string Quoted(const std::string& value) {
    std::string text = "\"";
    for (const char c : value) text += c == '"' ? std::string("\"\"") : std::string(1, c);
    return text + "\"";
}

const std::string BOM = "\xef\xbb\xbf";

// An export as spreadsheets and databases write it: a byte-order mark, "\r\n", a quoted
// header, quoted cells holding delimiters, quotes and line breaks, empty cells.
struct Export {
    std::vector<std::string> secrets = {"pa\"ss", "hunter2", "", "two\r\nlines, and a comma",
                                        "plain"};
    std::vector<std::string> notes = {"n1", "", "n\"3", "n4", "n5"};

    // The table with the secret and note columns as `secret` and `note` make them.
    template <class Secret, class Note>
    std::string Table(Secret secret, Note note) const {
        std::string text = BOM + "id,\"name\",secret,note\r\n";
        const char* names[] = {"\"Smith, J\"", "Doe", "\"O\"\"Brien\"", "", "\"multi\nline\""};
        for (size_t i = 0; i < secrets.size(); ++i)
            text +=
                std::to_string(i + 1) + "," + names[i] + "," + secret(i) + "," + note(i) + "\r\n";
        return text;
    }
};

TEST_F(ToolTest, CsvColumnsAreTransformedCellByCellAndEveryOtherByteKept) {
    const Export e;
    // The plain table quotes a secret cell only where its bytes need it, and one that does not.
    auto plainSecret = [&](size_t i) {
        return i == 4 || e.secrets[i].find_first_of("\",\r\n") != std::string::npos
                   ? Quoted(e.secrets[i])
                   : e.secrets[i];
    };
    auto plainNote = [&](size_t i) {
        return e.notes[i].find('"') != std::string::npos ? Quoted(e.notes[i]) : e.notes[i];
    };
    const std::string plain = e.Table(plainSecret, plainNote);
    // Encrypted to hex: a cell that was quoted stays quoted; hex needs no quotes of its own.
    auto hexSecret = [&](size_t i) {
        const std::string hex = HexOf(Crypt(KEY, e.secrets[i]));
        return plainSecret(i)[0] == '"' ? "\"" + hex + "\"" : hex;
    };
    auto hexNote = [&](size_t i) {
        const std::string hex = HexOf(Crypt(KEY, e.notes[i]));
        return plainNote(i)[0] == '"' ? "\"" + hex + "\"" : hex;
    };
    const std::string encrypted = e.Table(hexSecret, hexNote);
    Write("export.csv", plain);

    // By name and by number (counted from 1), in either order.
    for (const std::vector<std::string>& columns :
         {std::vector<std::string>{"--column", "secret", "--column", "note"},
          {"--column", "4", "--column", "3"},
          {"--column=note", "--column=3"}}) {
        SCOPED_TRACE(testing::PrintToString(columns));
        std::vector<std::string> args = {"encrypt",    "--csv", "--hex",
                                         "export.csv", "-o",    "export.enc"};
        args.insert(args.end(), columns.begin(), columns.end());
        const ToolResult result = Run({.args = args, .environment = {KEY_ENV}});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(Read("export.enc"), encrypted);
    }
    // And back: raw cells quoted where their bytes need it or where they were, so that the
    // table comes back byte for byte.
    const ToolResult back = Run({.args = {"decrypt", "--csv", "--from-hex", "--column", "secret",
                                          "--column", "note", "export.enc"},
                                 .environment = {KEY_ENV}});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.out, plain);
}

// Each cell's result is what the tool makes of that value alone as a whole input; a cell past
// what a value keeps in memory (1 MiB) takes a temporary file, and its quoting is decided by
// bytes near its end.
TEST_F(ToolTest, EachCsvCellIsTheWholeInputModeOfThatValueAlone) {
    std::string longValue = std::string(3 << 20, 'v') + ", and a comma near the end";
    const std::vector<std::string> values = {"",         "x",          "short value",
                                             Sample(50), Sample(1500), longValue};
    std::string table = "key,value\n";
    for (size_t i = 0; i < values.size(); ++i)
        table += "k" + std::to_string(i) + "," + HexOf(Crypt(KEY, values[i])) + "\n";
    Write("table.csv", table);
    const ToolResult result =
        Run({.args = {"decrypt", "--csv", "--column", "value", "--from-hex", "--hex", "table.csv"},
             .environment = {KEY_ENV}});
    ASSERT_EQ(result.status, 0) << result.err;
    std::string expected = "key,value\n";
    for (size_t i = 0; i < values.size(); ++i) {
        const ToolResult alone = Run({.args = {"decrypt", "--from-hex", "--hex"},
                                      .environment = {KEY_ENV},
                                      .input = HexOf(Crypt(KEY, values[i]))});
        ASSERT_EQ(alone.status, 0) << alone.err;
        std::string hex = alone.out;
        std::erase(hex, '\n');
        EXPECT_TRUE(hex == HexOf(values[i])) << i;
        expected += "k" + std::to_string(i) + "," + hex + "\n";
    }
    EXPECT_TRUE(result.out == expected);

    // Raw: the long value holds a comma, so its cell is quoted although its hex was not.
    const ToolResult raw =
        Run({.args = {"decrypt", "--csv", "--column", "2", "--from-hex", "table.csv"},
             .environment = {KEY_ENV}});
    ASSERT_EQ(raw.status, 0) << raw.err;
    const std::string lastRow = "k5," + Quoted(longValue) + "\n";
    ASSERT_GT(raw.out.size(), lastRow.size());
    EXPECT_TRUE(raw.out.substr(raw.out.size() - lastRow.size()) == lastRow);
}

TEST_F(ToolTest, CsvTakesOtherDelimitersAndTablesWithoutAHeader) {
    const std::string a = HexOf(Crypt(KEY, "alpha")), b = HexOf(Crypt(KEY, "be;ta"));
    const struct {
        std::vector<std::string> args;
        std::string input, out;
    } cases[] = {
        {{"--delimiter", ";", "--column", "s"},
         "id;s\n1;" + a + "\n2;" + b + "\n",
         "id;s\n1;alpha\n2;\"be;ta\"\n"},
        {{"--delimiter", "tab", "--column", "2"}, "id\ts\n1\t" + a + "\n", "id\ts\n1\talpha\n"},
        {{"--delimiter", "\t", "--column", "2"}, "id\ts\n1\t" + b + "\n", "id\ts\n1\tbe;ta\n"},
        {{"--no-header", "--column", "1"}, a + ",x\n" + b + ",y", "alpha,x\nbe;ta,y"},
        {{"--column", "s"}, "id,s\n", "id,s\n"},  // a header alone
        {{"--no-header", "--column", "1"}, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::vector<std::string> args = {"decrypt", "--csv", "--from-hex"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolResult result = Run({.args = args, .environment = {KEY_ENV}, .input = c.input});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, c.out);
    }
}

// A malformed table, a column it does not have, or a cell that cannot be read or written stops
// the run, saying where; nothing is written.
TEST_F(ToolTest, ABadTableOrCellStopsTheRunSayingTheLineAndColumn) {
    const std::string a = HexOf(Crypt(KEY, "alpha"));
    const std::string zeros(2000, '\0');
    const size_t zeroOut = Crypt(KEY, zeros).find('\0');
    ASSERT_NE(zeroOut, std::string::npos);
    const struct {
        std::string input;
        std::vector<std::string> args;
        int status;
        std::string says;
    } cases[] = {
        {"id,s\n\"1," + a + "\n2,x\n",
         {},
         REFUSED,
         "line 2, column 1 ('id'): the text ends inside a quoted field"},
        {"id,s\n1,ab\"c\n", {}, REFUSED, "line 2, column 2 ('s'): a '\"' inside a field"},
        {"id,s\n\"1\"x," + a + "\n",
         {},
         REFUSED,
         "line 2, column 1 ('id'): text after the closing '\"'"},
        {"id,s\n1," + a + "\r2,x\n", {}, REFUSED, "line 2, column 2 ('s'): a carriage return"},
        {"id,s\n1," + a + "\n2\n",
         {},
         REFUSED,
         "line 3, column 2 ('s'): the row has 1 field, and the header has 2"},
        {"id,s\n1," + a + ",extra\n",
         {},
         REFUSED,
         "line 2, column 3: the row has more fields than the header's 2"},
        {"id,s\n1," + a + "\n2,4g\n",
         {},
         REFUSED,
         "line 3, column 2 ('s'): invalid hex input: offset 1 holds 'g', not a hex digit; 1 "
         "record before it was good"},
        {"id,s\n\"1\n2\",0x" + a + "\n3,00\n",
         {},
         REFUSED,
         "line 4, column 2 ('s'): the value holds a zero byte at offset 0"},
        {"id,s\n1," + HexOf(zeros) + "\n",
         {"--allow-zero-bytes"},
         REFUSED,
         "line 2, column 2 ('s'): the result holds a zero byte at offset " +
             std::to_string(zeroOut) + ", which CSV cannot carry"},
        {"", {}, REFUSED, "is empty: it has no header row"},
        {BOM, {}, REFUSED, "is empty: it has no header row"},
        {"id,secret\n1,x\n",
         {},
         USAGE,
         "--column 's' names no column of the header (the "
         "header: 'id', 'secret')"},
        {"id,s,s\n1,x,y\n", {}, USAGE, "names more than one column"},
        {"id,s\n", {"--column", "3"}, USAGE, "--column 3 is not in the table: its header"},
        {"id,s\n", {"--column", "2"}, USAGE, "column 2 is given twice"},
    };
    Write("old", "previous content");
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        Write("table.csv", c.input);
        std::vector<std::string> args = {"decrypt", "--csv",      "--column",
                                         "s",       "--from-hex", "table.csv"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        for (const bool toFile : {false, true}) {
            std::vector<std::string> run = args;
            if (toFile) run.insert(run.end(), {"-o", "old"});
            const ToolResult result = Run({.args = run, .environment = {KEY_ENV}});
            EXPECT_EQ(result.status, c.status) << result.err;
            EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(Read("old"), "previous content");
            EXPECT_EQ(Files(), (std::vector<std::string>{"old", "table.csv"}));
        }
    }
}

TEST_F(ToolTest, RecordOptionsThatDoNotFitTogetherAreUsageErrors) {
    Write("t", "a\n");
    const struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"--column", "a"}, "--column needs --csv"},
        {{"--lines", "--column", "a"}, "--column needs --csv"},
        {{"--delimiter", ";"}, "--delimiter needs --csv"},
        {{"--no-header"}, "--no-header needs --csv"},
        {{"--csv"}, "--csv needs the columns to transform"},
        {{"--csv", "--lines", "--column", "a"}, "--lines and --csv exclude each other"},
        {{"--csv", "--column", "0"}, "--column counts from 1"},
        {{"--csv", "--column", ""}, "--column needs a name or a number"},
        {{"--csv", "--column", "a", "--column", "a"}, "given twice"},
        {{"--csv", "--column", "a", "--no-header"}, "names a header, and --no-header"},
        {{"--csv", "--column", "1", "--delimiter", "\""}, "--delimiter takes one character"},
        {{"--csv", "--column", "1", "--delimiter", ";;"}, "--delimiter takes one character"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::vector<std::string> args = {"encrypt"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("t");
        const ToolResult result = Run({.args = args, .environment = {KEY_ENV}});
        EXPECT_EQ(result.status, USAGE);
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
}

}  // namespace
}  // namespace process_test
