// The CSV reader and writer: RFC 4180's cases and malformed tables, the reader fed in pieces of
// every size; every byte it consumes, put together again, gives back the text exactly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool/cli/csv_reader.h"
#include "tool/cli/csv_writer.h"

namespace {

const unsigned char* Bytes(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

struct Table {
    std::vector<std::vector<std::string>> rows;  // each field's value, "q:" before a quoted one
    CsvProblem problem = CSV_FINE;
    uint64_t problemLine = 0;
    std::string consumed;  // every byte used, in order
};

Table Read(const std::string& text, size_t pieceSize, unsigned char delimiter = ',') {
    Table table;
    CsvReader reader;
    StartCsvReader(&reader, delimiter);
    std::vector<std::string> row;
    std::string value;
    bool inField = false;
    size_t at = 0;
    for (int guard = 0; guard < 100000; ++guard) {
        const size_t pieceEnd = std::min(text.size(), (at / pieceSize + 1) * pieceSize);
        const CsvStep step =
            NextCsvPiece(&reader, Bytes(text) + at, pieceEnd - at, at == text.size());
        if (step.end == CSV_FAILED) {
            table.problem = step.problem;
            table.problemLine = step.problem == CSV_UNCLOSED_QUOTE ? reader.fieldLine : reader.line;
            return table;
        }
        table.consumed.append(text, at, step.used);
        at += step.used;
        if (!inField && step.end == CSV_NO_FIELD) return table;
        inField = true;
        value.append(reinterpret_cast<const char*>(step.content), step.contentSize);
        if (step.end == CSV_OPEN) continue;
        row.push_back((reader.quoted ? "q:" : "") + value);
        value.clear();
        inField = false;
        if (step.end == CSV_DELIMITER) continue;
        table.rows.push_back(row);
        row.clear();
        if (step.end == CSV_AT_END) return table;
    }
    ADD_FAILURE() << "the reader makes no progress";
    return table;
}

using Rows = std::vector<std::vector<std::string>>;

TEST(CsvReader, ReadsTheRfcsCasesWhereverThePiecesEnd) {
    const struct {
        std::string text;
        Rows rows;
    } cases[] = {
        {"", {}},
        {"a,b,c\n", {{"a", "b", "c"}}},
        {"a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
        {"a,b\nc,d", {{"a", "b"}, {"c", "d"}}},  // no line end after the last row
        {"a,,c\n,\n", {{"a", "", "c"}, {"", ""}}},
        {"a,b,\n", {{"a", "b", ""}}},
        {"a,b,", {{"a", "b", ""}}},
        {"\"a\",\"b,c\"\n", {{"q:a", "q:b,c"}}},
        {"\"say \"\"hi\"\"\",x\n", {{"q:say \"hi\"", "x"}}},
        {"\"\"\"\"\n", {{"q:\""}}},
        {"\"\",x\n", {{"q:", "x"}}},
        {"\"two\nlines\",\"and\r\nthree\"\r\n", {{"q:two\nlines", "q:and\r\nthree"}}},
        {"\"a\"", {{"q:a"}}},
        {" spaced , out \n", {{" spaced ", " out "}}},
        {"\n\n", {{""}, {""}}},
        {"caf\xc3\xa9,\xff\x01\n", {{"caf\xc3\xa9", "\xff\x01"}}},
    };
    for (const auto& c : cases) {
        for (size_t piece = 1; piece <= c.text.size() + 1; ++piece) {
            SCOPED_TRACE(testing::PrintToString(c.text) + " in pieces of " + std::to_string(piece));
            const Table table = Read(c.text, piece);
            EXPECT_EQ(table.problem, CSV_FINE);
            EXPECT_EQ(table.rows, c.rows);
            EXPECT_EQ(table.consumed, c.text);
        }
    }
}

TEST(CsvReader, TakesTheDelimiterItIsGiven) {
    EXPECT_EQ(Read("a;b,c;\"d;e\"\n", 4, ';').rows, (Rows{{"a", "b,c", "q:d;e"}}));
    EXPECT_EQ(Read("a\tb c\n", 2, '\t').rows, (Rows{{"a", "b c"}}));
}

TEST(CsvReader, RefusesMalformedTextSayingWhatAndOnWhichLine) {
    const struct {
        std::string text;
        CsvProblem problem;
        uint64_t line;
    } cases[] = {
        {"a,b\"c\n", CSV_QUOTE_IN_UNQUOTED, 1},
        {"a,b\nc,d\"\n", CSV_QUOTE_IN_UNQUOTED, 2},
        {"\"ab\"c,d\n", CSV_TEXT_AFTER_QUOTE, 1},
        {"\"ab\" ,d\n", CSV_TEXT_AFTER_QUOTE, 1},
        {"x\n\"never\nclosed", CSV_UNCLOSED_QUOTE, 2},
        {"\"", CSV_UNCLOSED_QUOTE, 1},
        {"a\rb\n", CSV_LONE_CR, 1},
        {"a\r", CSV_LONE_CR, 1},
        {"\"a\"\r", CSV_LONE_CR, 1},
        {"a,b\n\"x\ny\"\rz", CSV_LONE_CR, 3},
    };
    for (const auto& c : cases) {
        for (size_t piece = 1; piece <= c.text.size() + 1; ++piece) {
            SCOPED_TRACE(testing::PrintToString(c.text) + " in pieces of " + std::to_string(piece));
            const Table table = Read(c.text, piece);
            EXPECT_EQ(table.problem, c.problem);
            EXPECT_EQ(table.problemLine, c.line);
        }
    }
}

TEST(CsvWriter, QuotesWhatACellNeedsAndDoublesItsQuotes) {
    const struct {
        std::string data;
        bool needsQuotes;
        std::string doubled;
    } cases[] = {
        {"", false, ""},
        {"plain text", false, "plain text"},
        {"a,b", true, "a,b"},
        {"say \"hi\"", true, "say \"\"hi\"\""},
        {"\"", true, "\"\""},
        {"line\nbreak", true, "line\nbreak"},
        {"carriage\rreturn", true, "carriage\rreturn"},
        {"semi;colon", false, "semi;colon"},
        {"\xff\x80 bytes", false, "\xff\x80 bytes"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CsvCellNeedsQuotes(Bytes(c.data), c.data.size(), ','), c.needsQuotes) << c.data;
        std::string out(2 * c.data.size(), '?');
        out.resize(DoubleCsvQuotes(Bytes(c.data), c.data.size(),
                                   reinterpret_cast<unsigned char*>(out.data())));
        EXPECT_EQ(out, c.doubled);
    }
    EXPECT_TRUE(CsvCellNeedsQuotes(Bytes("semi;colon"), 10, ';'));
}

// What the writer writes, the reader reads back as the same value.
TEST(CsvWriter, ItsCellsReadBackAsTheirBytes) {
    for (const std::string value : {"a,b", "\"\"", "x\r\ny", "\"quoted\" and, more"}) {
        std::string doubled(2 * value.size(), '?');
        doubled.resize(DoubleCsvQuotes(Bytes(value), value.size(),
                                       reinterpret_cast<unsigned char*>(doubled.data())));
        const Table table = Read("\"" + doubled + "\",next\n", 3);
        EXPECT_EQ(table.rows, (Rows{{"q:" + value, "next"}}));
    }
}

}  // namespace
