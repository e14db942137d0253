// The built tool as a user on either system meets it: key files as the shells write them (cmd's
// `echo KEY > FILE` keeps the space before `>`), and the help the system's own user reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/tool/cli/run_process.h"
#include "tests/tool/cli/test_folder.h"
#include "transform/keystream/keystream.h"

namespace fs = std::filesystem;

namespace {

std::string Crypt(const std::string& key, std::string data) {
    CryptBuffer(key.c_str(), reinterpret_cast<unsigned char*>(data.data()),
                static_cast<int32_t>(data.size()));
    return data;
}

class KeyFileProcessTest : public testing::Test {
  protected:
    void SetUp() override {
#ifdef _WIN32
        if (const char* why = std::getenv("HOSTCRYPT_NO_CHILD_PROCESS")) GTEST_SKIP() << why;
#endif
        folder_ = FreshTestFolder("hostcrypt-key-file-process");
    }
    void TearDown() override {
        if (!folder_.empty()) fs::remove_all(folder_);
    }

    fs::path folder_;
};

// The text a host stored under "secret", read back with key files made the ways a user makes
// them. Only a key that ends in white space is warned about, and the tool still uses it as it
// stands: it decrypts to other bytes, and the warning says why.
TEST_F(KeyFileProcessTest, WarnsOfAKeyFileWhoseKeyEndsInWhiteSpace) {
    const std::string plain = "Hello, world";
    const std::string stored = Crypt("secret", plain);
    const struct {
        const char* madeBy;
        std::string content;
        std::string key;
        const char* warning;  // null: standard error stays empty
    } cases[] = {
        {"cmd: >key.txt echo secret", "secret\r\n", "secret", nullptr},
        {"cmd: <nul set /p \"=secret\">key.txt", "secret", "secret", nullptr},
        {"sh: echo secret > key.txt", "secret\n", "secret", nullptr},
        {"cmd: echo secret > key.txt", "secret \r\n", "secret ", "ends in a space"},
        {"an editor, a tab typed last", "secret\t\n", "secret\t", "ends in a tab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.madeBy);
        {
            std::ofstream key(folder_ / "key.txt", std::ios::binary | std::ios::trunc);
            key.write(c.content.data(), static_cast<std::streamsize>(c.content.size()));
        }
        {
            std::ofstream data(folder_ / "stored.bin", std::ios::binary | std::ios::trunc);
            data.write(stored.data(), static_cast<std::streamsize>(stored.size()));
        }
        const std::u8string folder = folder_.u8string();
        const ToolResult result =
            RunTool({.args = {"decrypt", "--key-file", "key.txt", "stored.bin"},
                     .folder = std::string(folder.begin(), folder.end())});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(result.out == Crypt(c.key, stored)) << result.out;
        EXPECT_EQ(result.out == plain, c.key == "secret");
        if (c.warning == nullptr) {
            EXPECT_EQ(result.err, "");
        } else {
            EXPECT_NE(result.err.find("warning"), std::string::npos) << result.err;
            EXPECT_NE(result.err.find(c.warning), std::string::npos) << result.err;
            EXPECT_NE(result.err.find("'key.txt'"), std::string::npos) << result.err;
        }
    }
}

TEST_F(KeyFileProcessTest, HelpSpeaksOfThisSystemsTerminalAndShell) {
    const ToolResult result = RunTool({.args = {"help"}});
    EXPECT_EQ(result.status, 0) << result.err;
#ifdef _WIN32
    const std::vector<std::string> says = {"else the console:", "at the console",
                                           "'>FILE echo KEY' works in cmd", "Examples (cmd):"};
    const std::vector<std::string> never = {"terminal"};
#else
    const std::vector<std::string> says = {"else the terminal:", "on the terminal",
                                           "'echo KEY > FILE' works", "Examples:"};
    const std::vector<std::string> never = {"console", "cmd"};
#endif
    for (const std::string& word : says)
        EXPECT_NE(result.out.find(word), std::string::npos) << word;
    for (const std::string& word : never)
        EXPECT_EQ(result.out.find(word), std::string::npos) << word;
}

}  // namespace
