#include "tool/cli/key_source.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(KeySource, KeyFileLosesExactlyOneTrailingLineBreak) {
    const struct {
        std::string content;
        size_t length;
    } cases[] = {
        {"secret", 6},       {"secret\n", 6}, {"secret\r\n", 6}, {"secret\n\n", 7}, {"secret\r", 7},
        {"secret\n\r\n", 7}, {"\n", 0},       {"", 0},           {"sec\nret\n", 7},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KeyFileLength(reinterpret_cast<const unsigned char*>(c.content.data()),
                                c.content.size()),
                  c.length)
            << c.content;
    }
}

TEST(KeySource, KeyIsCutAsTheHostCutsIt) {
    ToolKey key;
    std::string longKey(2000, 'k');
    for (size_t i = 0; i < longKey.size(); ++i) longKey[i] = static_cast<char>('a' + i % 26);

    EXPECT_EQ(SetKeyBytes(&key, longKey.data(), longKey.size()), NO_ZERO_BYTE);
    EXPECT_EQ(key.length, KEY_BYTES_USED);
    EXPECT_EQ(std::string(key.text), longKey.substr(0, KEY_BYTES_USED));

    // A zero byte ends the key; one beyond the bytes used does not count.
    const std::string zeroInside("abc\0def", 7);
    EXPECT_EQ(SetKeyBytes(&key, zeroInside.data(), zeroInside.size()), 3u);
    EXPECT_EQ(key.length, 3u);
    EXPECT_STREQ(key.text, "abc");

    std::string zeroBeyond = longKey.substr(0, KEY_BYTES_USED) + std::string(1, '\0') + "x";
    EXPECT_EQ(SetKeyBytes(&key, zeroBeyond.data(), zeroBeyond.size()), NO_ZERO_BYTE);
    EXPECT_EQ(key.length, KEY_BYTES_USED);
}

}  // namespace
