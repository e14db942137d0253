#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tool/cli/base64_codec.h"
#include "tool/cli/hex_codec.h"

namespace {

std::string Hex(const std::string& data) {
    std::string text(2 * data.size(), '?');
    text.resize(
        EncodeHex(reinterpret_cast<const unsigned char*>(data.data()), data.size(), text.data()));
    return text;
}

std::string Base64(const std::string& data) {
    std::string text((data.size() + 2) / 3 * 4, '?');
    text.resize(EncodeBase64(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                             text.data()));
    return text;
}

DecodeResult Decode(DataFormat format, std::string* text) {
    unsigned char* bytes = reinterpret_cast<unsigned char*>(text->data());
    const DecodeResult result = format == FORMAT_HEX ? DecodeHexInPlace(bytes, text->size())
                                                     : DecodeBase64InPlace(bytes, text->size());
    if (result.error == DECODE_OK) text->resize(result.length);
    return result;
}

TEST(Codec, KnownBase64AndHexVectors) {
    const struct {
        std::string data, base64;
    } cases[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases) EXPECT_EQ(Base64(c.data), c.base64) << c.data;
    EXPECT_EQ(Hex(std::string("\x00\xff\x10\xa5", 4)), "00ff10a5");
}

TEST(Codec, EveryLengthAndByteComesBackThroughBothEncodings) {
    for (size_t size : {0u, 1u, 2u, 3u, 4u, 5u, 56u, 57u, 58u, 300u}) {
        std::string data(size, '\0');
        for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 37 + 11);
        for (DataFormat format : {FORMAT_HEX, FORMAT_BASE64}) {
            std::string text = format == FORMAT_HEX ? Hex(data) : Base64(data);
            ASSERT_EQ(Decode(format, &text).error, DECODE_OK) << size;
            EXPECT_EQ(text, data) << "size " << size << " format " << format;
        }
    }
}

TEST(Codec, DecodingSkipsLineBreaksAndAcceptsEitherCaseAndMissingPadding) {
    const struct {
        DataFormat format;
        std::string text, data;
    } cases[] = {
        {FORMAT_HEX, "48 65\n6C6c\r\n6f\n", "Hello"}, {FORMAT_HEX, "  \n", ""},
        {FORMAT_BASE64, "Zm9v\nYmFy\n", "foobar"},    {FORMAT_BASE64, "Zm9vYg", "foob"},
        {FORMAT_BASE64, "Zm9vYmE", "fooba"},          {FORMAT_BASE64, "Zm9vYg==\n", "foob"},
        {FORMAT_BASE64, "Zm9vY g =\n=", "foob"},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        ASSERT_EQ(Decode(c.format, &text).error, DECODE_OK) << c.text;
        EXPECT_EQ(text, c.data) << c.text;
    }
}

TEST(Codec, InvalidTextIsRejectedSayingWhereAndWhy) {
    const struct {
        DataFormat format;
        std::string text;
        DecodeError error;
        size_t offset;
        std::string says;
    } cases[] = {
        {FORMAT_HEX, "12g4", DECODE_BAD_CHARACTER, 2, "offset 2 holds 'g', not a hex digit"},
        {FORMAT_HEX,
         std::string("12\x1b"
                     "34"),
         DECODE_BAD_CHARACTER, 2, "byte 0x1b"},
        {FORMAT_HEX, "0x12", DECODE_BAD_CHARACTER, 1, "'x'"},
        {FORMAT_HEX, "123", DECODE_ODD_DIGITS, 2, "odd number of hex digits"},
        {FORMAT_HEX, "12 3\n", DECODE_ODD_DIGITS, 3, "offset 3"},
        // A lone digit of value 0 is still a digit without a partner.
        {FORMAT_HEX, "120", DECODE_ODD_DIGITS, 2, "offset 2, has no partner"},
        {FORMAT_HEX, "0", DECODE_ODD_DIGITS, 0, "offset 0"},
        {FORMAT_HEX, "ab\n0\n", DECODE_ODD_DIGITS, 3, "offset 3"},
        {FORMAT_HEX, "0 0 0", DECODE_ODD_DIGITS, 4, "offset 4"},
        {FORMAT_BASE64, "Zm9v!", DECODE_BAD_CHARACTER, 4, "not a base64 character"},
        // 'A' is the character of value 0.
        {FORMAT_BASE64, "Zm9vA", DECODE_TRUNCATED, 4, "lone character at offset 4"},
        {FORMAT_BASE64, "Zm-_", DECODE_BAD_CHARACTER, 2, "URL-safe"},
        {FORMAT_BASE64, "Zm9vY", DECODE_TRUNCATED, 4, "middle of a group"},
        {FORMAT_BASE64, "=Zg", DECODE_BAD_PADDING, 0, "misplaced '='"},
        {FORMAT_BASE64, "Zm9v=", DECODE_BAD_PADDING, 4, "offset 4"},
        {FORMAT_BASE64, "Zg=", DECODE_BAD_PADDING, 2, "misplaced '='"},
        {FORMAT_BASE64, "Zg===", DECODE_BAD_PADDING, 4, "misplaced '='"},
        {FORMAT_BASE64, "Zg==Zg==", DECODE_AFTER_PADDING, 4, "after the closing '=' padding"},
        {FORMAT_BASE64, "Zm9=v", DECODE_AFTER_PADDING, 4, "'v'"},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        const DecodeResult result = Decode(c.format, &text);
        EXPECT_EQ(result.error, c.error) << c.text;
        EXPECT_EQ(result.offset, c.offset) << c.text;
        const std::string message = DescribeDecodeError(c.format, result);
        EXPECT_NE(message.find(c.format == FORMAT_HEX ? "invalid hex input" : "invalid base64"),
                  std::string::npos)
            << message;
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
    }
}

// Text read in pieces decodes exactly as the whole text: the same bytes, or the same error at
// the same offset, wherever the pieces end (inside a hex pair, a base64 group, the padding).
TEST(Codec, DecodingInPiecesOfAnySizeMatchesTheWholeText) {
    const struct {
        DataFormat format;
        std::string text;
    } cases[] = {
        {FORMAT_HEX, "48 65\n6C6c\r\n6f\n"},
        {FORMAT_HEX, "0123456789abcdefABCDEF"},
        {FORMAT_HEX, "12 3\n"},
        {FORMAT_HEX, "a0b0c"},
        {FORMAT_HEX, "a0b00"},
        {FORMAT_HEX, "12g4"},
        {FORMAT_BASE64, "Zm9v\nYmFy\n"},
        {FORMAT_BASE64, "Zm9vYmE"},
        {FORMAT_BASE64, "Zm9vY g =\n="},
        {FORMAT_BASE64, "Zm9vY"},
        {FORMAT_BASE64, "Zm9vA"},
        {FORMAT_BASE64, "AAAAA"},
        {FORMAT_BASE64, "Zg==Zg=="},
        {FORMAT_BASE64, "Zm9=v"},
        {FORMAT_BASE64, "Zg="},
        {FORMAT_BASE64, "=Zg"},
        {FORMAT_BASE64, "Zg==="},
        {FORMAT_BASE64, "Zm9vYmFyYmF6cXV4"},
    };
    for (const auto& c : cases) {
        std::string whole = c.text;
        const DecodeResult want = Decode(c.format, &whole);
        for (size_t piece = 1; piece <= c.text.size(); ++piece) {
            SCOPED_TRACE(c.text + ", pieces of " + std::to_string(piece));
            HexDecoder hex = HEX_DECODER_START;
            Base64Decoder base64 = BASE64_DECODER_START;
            std::string decoded;
            DecodeResult got{DECODE_OK, 0, 0, 0};
            for (size_t at = 0; at <= c.text.size() && got.error == DECODE_OK; at += piece) {
                const size_t size = std::min(piece, c.text.size() - at);
                const bool last = at + size == c.text.size();
                const auto* text = reinterpret_cast<const unsigned char*>(c.text.data() + at);
                unsigned char out[16];
                got = c.format == FORMAT_HEX ? DecodeHexPiece(&hex, text, size, out, last)
                                             : DecodeBase64Piece(&base64, text, size, out, last);
                if (got.error == DECODE_OK)
                    decoded.append(reinterpret_cast<const char*>(out), got.length);
                if (last) break;
            }
            EXPECT_EQ(got.error, want.error);
            if (want.error == DECODE_OK) {
                EXPECT_EQ(decoded, whole);
            } else {
                EXPECT_EQ(got.offset, want.offset);
            }
        }
    }
}

}  // namespace
