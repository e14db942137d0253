// A record's value decoded from its text in pieces: hex with or without the prefix databases
// and programs write, base64, raw; errors at offsets in the value's text; a value too long for
// memory, held in a temporary file.
#include "tool/cli/record_value.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const unsigned char* Bytes(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

struct Decoded {
    bool ok;
    std::string bytes;
    std::string prefix;
    ValueFault fault;
    DecodeError error;
    uint64_t offset;
};

Decoded DecodeInPieces(RecordValue* value, const std::string& text, size_t piece) {
    BeginValue(value);
    bool ok = true;
    for (size_t at = 0; ok && at < text.size(); at += piece)
        ok = AddValueText(value, Bytes(text) + at, std::min(piece, text.size() - at));
    if (ok) ok = FinishValue(value);
    Decoded d{ok,
              "",
              std::string(reinterpret_cast<const char*>(value->prefix), value->prefixSize),
              value->fault,
              value->decode.error,
              value->decode.offset};
    if (!ok) return d;
    if (!value->spilled) {
        d.bytes.assign(reinterpret_cast<const char*>(value->memory),
                       static_cast<size_t>(value->size));
    } else {
        d.bytes.resize(static_cast<size_t>(value->size));
        EXPECT_EQ(ReadSpilledValue(value, 0, reinterpret_cast<unsigned char*>(d.bytes.data()),
                                   d.bytes.size()),
                  0);
    }
    return d;
}

TEST(RecordValue, HexPrefixesAreThoseDatabasesAndProgramsWrite) {
    const struct {
        std::string text;
        size_t length;
    } cases[] = {{"\\x41", 2}, {"0x41", 2}, {"0X41", 2}, {"\\X41", 0}, {"x41", 0},
                 {"0", 0},     {"\\", 0},   {"00x1", 0}, {" 0x41", 0}, {"", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(HexPrefixLength(Bytes(c.text), c.text.size()), c.length) << c.text;
}

TEST(RecordValue, DecodesTheSameWhereverThePiecesEnd) {
    const struct {
        DataFormat format;
        std::string text, bytes, prefix;
    } cases[] = {
        {FORMAT_HEX, "", "", ""},
        {FORMAT_HEX, "414243", "ABC", ""},
        {FORMAT_HEX, "\\x414243", "ABC", "\\x"},
        {FORMAT_HEX, "0x41 42", "AB", "0x"},
        {FORMAT_HEX, "0X", "", "0X"},
        {FORMAT_HEX, "\\x", "", "\\x"},
        {FORMAT_HEX, "00", std::string(1, '\0'), ""},
        {FORMAT_HEX, "0a0B", "\n\x0b", ""},
        {FORMAT_BASE64, "QUJD", "ABC", ""},
        {FORMAT_BASE64, "QUI", "AB", ""},
        {FORMAT_BASE64, "", "", ""},
        {FORMAT_RAW, "\\x41", "\\x41", ""},
        {FORMAT_RAW, "", "", ""},
    };
    for (const auto& c : cases) {
        RecordValue value;
        ASSERT_TRUE(OpenRecordValue(&value, c.format));
        for (size_t piece = 1; piece <= c.text.size() + 1; ++piece) {
            const Decoded d = DecodeInPieces(&value, c.text, piece);
            EXPECT_TRUE(d.ok) << c.text << " in pieces of " << piece;
            EXPECT_EQ(d.bytes, c.bytes) << c.text << " in pieces of " << piece;
            EXPECT_EQ(d.prefix, c.prefix) << c.text << " in pieces of " << piece;
        }
        CloseRecordValue(&value);
    }
}

TEST(RecordValue, BadTextIsRefusedAtItsOffsetInTheValue) {
    const struct {
        DataFormat format;
        std::string text;
        DecodeError error;
        uint64_t offset;
    } cases[] = {
        {FORMAT_HEX, "41g2", DECODE_BAD_CHARACTER, 2},
        {FORMAT_HEX, "\\x41g2", DECODE_BAD_CHARACTER, 4},  // the prefix counts
        {FORMAT_HEX, "0x414", DECODE_ODD_DIGITS, 4},
        {FORMAT_HEX, "0", DECODE_ODD_DIGITS, 0},
        {FORMAT_HEX, "\\", DECODE_BAD_CHARACTER, 0},
        {FORMAT_HEX, "\\\\x41", DECODE_BAD_CHARACTER, 0},
        {FORMAT_HEX, "0x0x41", DECODE_BAD_CHARACTER, 3},
        {FORMAT_BASE64, "QUJDR", DECODE_TRUNCATED, 4},
        {FORMAT_BASE64, "QU-D", DECODE_BAD_CHARACTER, 2},
    };
    for (const auto& c : cases) {
        RecordValue value;
        ASSERT_TRUE(OpenRecordValue(&value, c.format));
        for (size_t piece = 1; piece <= c.text.size() + 1; ++piece) {
            const Decoded d = DecodeInPieces(&value, c.text, piece);
            EXPECT_FALSE(d.ok) << c.text;
            EXPECT_EQ(d.fault, VALUE_DECODE) << c.text;
            EXPECT_EQ(d.error, c.error) << c.text << " in pieces of " << piece;
            EXPECT_EQ(d.offset, c.offset) << c.text << " in pieces of " << piece;
        }
        CloseRecordValue(&value);
    }
}

// A value longer than memory holds goes to a temporary file; a short one after it is in memory
// again, and a second long one does not see the first one's bytes.
TEST(RecordValue, ALongValueIsHeldInATemporaryFile) {
    RecordValue value;
    ASSERT_TRUE(OpenRecordValue(&value, FORMAT_HEX));
    std::string bytes(RECORD_VALUE_MEMORY_BYTES * 2 + 7, '\0');
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(i * 7 + i / 251 + 1);
        static const char digits[] = "0123456789abcdef";
        text += digits[static_cast<unsigned char>(bytes[i]) >> 4];
        text += digits[static_cast<unsigned char>(bytes[i]) & 15];
    }
    const size_t piece = size_t{1} << 20;
    Decoded d = DecodeInPieces(&value, "0x" + text, piece);
    ASSERT_TRUE(d.ok);
    EXPECT_TRUE(value.spilled);
    EXPECT_TRUE(d.bytes == bytes);
    EXPECT_EQ(d.prefix, "0x");

    d = DecodeInPieces(&value, "4142", piece);
    EXPECT_FALSE(value.spilled);
    EXPECT_EQ(d.bytes, "AB");

    const std::string shorter = text.substr(0, text.size() / 3 * 2);
    d = DecodeInPieces(&value, shorter, piece);
    ASSERT_TRUE(d.ok);
    EXPECT_TRUE(value.spilled);
    EXPECT_TRUE(d.bytes == bytes.substr(0, shorter.size() / 2));
    CloseRecordValue(&value);
}

}  // namespace
