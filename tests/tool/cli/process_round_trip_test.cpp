// Data there and back: files and streams, raw, hex and base64, names and keys beyond ASCII,
// and data the transform cannot take back (a zero byte).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/tool/cli/process_fixture.h"

namespace process_test {
namespace {

// Fixed bytes, the same for the 64-bit and the 32-bit tool and for the host's library: data
// moves between them only if these hold.
TEST_F(ToolTest, GivesTheFixedVectorsOfTheDefaultConstants) {
    if (WEIGHT_FLOOR != 65536 || SEED_DIVISOR != 1 || STREAM_MODULUS != 32749)
        GTEST_SKIP() << "built with other transform constants";
    const struct {
        std::string key, text, hex;
    } cases[] = {
        {"secret", "Hello, world", "210f0ae2feb5c7e6d4cac7d9"},
        {KEY, "The quick brown fox jumps over the lazy dog",
         "99632c41f8d0bc3e597707f6d2edc793666024491cfed7c1e1e88f7b66755509"
         "\n645148200f1e0d4e1a4708"},
    };
    for (const auto& c : cases) {
        const ToolResult result = Run({.args = {"encrypt", "--hex"},
                                       .environment = {"HOSTCRYPT_KEY=" + c.key},
                                       .input = c.text},
                                      c.key);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, c.hex + "\n");
    }
}

TEST_F(ToolTest, RoundTripsThroughFilesStreamsHexAndBase64) {
    // Over 1 MiB, so that data from a pipe outgrows the first buffer.
    const std::string plain = Sample(3 * 1024 * 1024 + 17);
    const std::string expected = Crypt(KEY, plain);
    const struct {
        const char* name;
        bool files;
        std::vector<std::string> encryptFormat, decryptFormat;
    } cases[] = {
        {"files", true, {}, {}},
        {"streams", false, {}, {}},
        {"hex files", true, {"--hex"}, {"--from-hex"}},
        {"hex streams", false, {"--hex"}, {"--from-hex"}},
        {"base64 files", true, {"--base64"}, {"--from-base64"}},
        {"base64 streams", false, {"--base64"}, {"--from-base64"}},
    };
    Write("plain", plain);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToolRun encrypt{.args = {"encrypt"}, .environment = {KEY_ENV}};
        ToolRun decrypt{.args = {"decrypt"}, .environment = {KEY_ENV}};
        encrypt.args.insert(encrypt.args.end(), c.encryptFormat.begin(), c.encryptFormat.end());
        decrypt.args.insert(decrypt.args.end(), c.decryptFormat.begin(), c.decryptFormat.end());
        std::string encrypted, back;
        if (c.files) {
            encrypt.args.insert(encrypt.args.end(), {"plain", "-o", "encrypted"});
            decrypt.args.insert(decrypt.args.end(), {"encrypted", "--output=back"});
            ASSERT_EQ(Run(encrypt).status, 0);
            ASSERT_EQ(Run(decrypt).status, 0);
            encrypted = Read("encrypted");
            back = Read("back");
            EXPECT_EQ(Files(), (std::vector<std::string>{"back", "encrypted", "plain"}));
            fs::remove(folder_ / "back");
            fs::remove(folder_ / "encrypted");
        } else {
            encrypt.input = plain;
            const ToolResult forth = Run(encrypt);
            ASSERT_EQ(forth.status, 0) << forth.err;
            encrypted = forth.out;
            decrypt.input = encrypted;
            const ToolResult backResult = Run(decrypt);
            ASSERT_EQ(backResult.status, 0) << backResult.err;
            back = backResult.out;
        }
        EXPECT_TRUE(back == plain);
        if (c.encryptFormat.empty()) {
            EXPECT_TRUE(encrypted == expected) << "not the host's transform of the whole input";
        } else {
            EXPECT_EQ(encrypted.back(), '\n');
            const size_t longest = c.encryptFormat[0] == "--hex" ? 64 : 76;
            size_t start = 0, widest = 0;
            for (size_t end; (end = encrypted.find('\n', start)) != std::string::npos;
                 start = end + 1)
                widest = std::max(widest, end - start);
            EXPECT_EQ(widest, longest);
        }
    }
}

// Any name the system allows, and keys and arguments beyond ASCII, whatever the code page: on
// Windows all of it passes through the UTF-16 command line, environment and file calls.
TEST_F(ToolTest, NamesKeysAndArgumentsBeyondAsciiComeThroughWhole) {
    const std::string plain = "Grüße aus Köln, привет, 你好\n";
    const std::string name = "naïve ключ 文件.txt";
    const std::string output = "out ✓ (1).enc";
    const std::string key = "ключ \"quoted\" back\\slash\\";
    Write(name, plain);
    Write("ключ.key", key + "\n");

    ToolResult result =
        Run({.args = {"encrypt", "--key-file", "ключ.key", name, "-o", output}}, key);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(Read(output) == Crypt(key, plain));

    // The same key from the command line and from the environment.
    result = Run({.args = {"decrypt", "--key", key, output}}, key);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(result.out == plain);
    result = Run({.args = {"decrypt", "-i", output}, .environment = {"HOSTCRYPT_KEY=" + key}}, key);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(Read(output) == plain);
    EXPECT_EQ(Files(), (std::vector<std::string>{name, output, "ключ.key"}));

    // Messages name the file as it was given.
    result = Run({.args = {"encrypt", "--key-file", "ключ.key", "missing ✗"}}, key);
    EXPECT_EQ(result.status, INPUT_OUTPUT);
    EXPECT_NE(result.err.find("cannot read 'missing ✗'"), std::string::npos) << result.err;
}

TEST_F(ToolTest, DataWithAZeroByteIsRefusedSayingWhereAndLeftUntouched) {
    std::string data = Sample(5000);
    data[1234] = '\0';
    data[4000] = '\0';
    Write("doc", data);
    Write("old", "previous content");
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        std::string says;
    } cases[] = {
        {"in place", {"encrypt", "-i", "doc"}, "", "'doc' holds a zero byte at offset 1234"},
        {"to a file", {"decrypt", "doc", "-o", "old"}, "", "offset 1234"},
        {"to a new file", {"encrypt", "doc", "-o", "new"}, "", "offset 1234"},
        {"from a stream", {"encrypt"}, data, "standard input holds a zero byte at offset 1234"},
        {"decoded", {"encrypt", "--from-hex"}, "41 42 00 43", "offset 2 of the decoded data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolResult result = Run({.args = c.args, .environment = {KEY_ENV}, .input = c.input});
        EXPECT_EQ(result.status, REFUSED);
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("--allow-zero-bytes"), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(Read("doc") == data);
        EXPECT_EQ(Read("old"), "previous content");
        EXPECT_EQ(Files(), (std::vector<std::string>{"doc", "old"}));
    }

    // Accepting the risk explicitly transforms it like any other data.
    const ToolResult result =
        Run({.args = {"encrypt", "--allow-zero-bytes", "-i", "doc"}, .environment = {KEY_ENV}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(Read("doc") == Crypt(KEY, data));
}

}  // namespace
}  // namespace process_test
