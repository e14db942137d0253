// What the tests that run the built hostcrypt tool share. The tool runs as a user would run it:
// a separate process, real files in a temporary folder of the test's own, keys from files, the
// environment and a terminal; its results are checked against the host's transform.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/tool/cli/run_process.h"
#include "tests/tool/cli/test_folder.h"
#include "transform/keystream/keystream.h"

namespace process_test {

namespace fs = std::filesystem;

// The tool's exit statuses.
inline constexpr int USAGE = 2;
inline constexpr int INPUT_OUTPUT = 3;
inline constexpr int REFUSED = 4;

// The tool built with its calls that commit an output noted in a journal, which can also make
// one of them fail or kill the tool right before it (tests/tool/os/syscall_journal.cpp).
#ifdef HOSTCRYPT_JOURNAL_TOOL_PATH
inline const char* const JOURNAL_TOOL = HOSTCRYPT_JOURNAL_TOOL_PATH;
#else
inline const char* const JOURNAL_TOOL = nullptr;
#endif
inline constexpr const char* NO_JOURNAL =
    "the journal build of the tool wraps POSIX calls; on Windows the target is replaced through "
    "ReplaceFileW";

#ifdef _WIN32
// What the Windows runner cannot give the tool: a file size limit (there is none to set on a
// process) and a console to type into.
inline constexpr bool CAN_LIMIT_FILE_SIZE = false;
inline constexpr const char* NO_CONSOLE =
    "a Windows program cannot give its child a console under Wine; the console.* tests run "
    "hostcrypt.exe at a console on a pseudo-terminal instead";
#else
inline constexpr bool CAN_LIMIT_FILE_SIZE = true;
#endif

// Names are UTF-8 inside the tests as inside the tool, whatever the system's code page.
inline fs::path Utf8Path(const std::string& name) {
    return fs::path(std::u8string(name.begin(), name.end()));
}

inline std::string Utf8Name(const fs::path& path) {
    const std::u8string name = path.u8string();
    return std::string(name.begin(), name.end());
}

inline const std::string KEY = "Correct horse 42";
inline const std::string KEY_ENV = "HOSTCRYPT_KEY=" + KEY;

// What the host makes of `data` under `key`: its first 1024 bytes, up to its first zero byte.
inline std::string Crypt(const std::string& key, std::string data) {
    const std::string used = key.substr(0, 1024);
    CryptBuffer(used.c_str(), reinterpret_cast<unsigned char*>(data.data()),
                static_cast<int32_t>(data.size()));
    return data;
}

// Lower-case hex digits, unwrapped.
inline std::string HexOf(const std::string& data) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * data.size());
    for (const char c : data) {
        text += digits[static_cast<unsigned char>(c) >> 4];
        text += digits[static_cast<unsigned char>(c) & 15];
    }
    return text;
}

// Bytes 1 to 255 in an uneven order: no zero byte, mostly not text.
inline std::string Sample(size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + 7) % 255 + 1);
    return data;
}

class ToolTest : public testing::Test {
  protected:
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        folder_ = FreshTestFolder("hostcrypt-tool-" + std::string(info->name()));
#ifdef _WIN32
        if (const char* why = std::getenv("HOSTCRYPT_NO_CHILD_PROCESS")) GTEST_SKIP() << why;
#endif
    }
    void TearDown() override {
        fs::remove_all(folder_);
    }

    std::string Path(const std::string& name) const {
        return Utf8Name(At(name));
    }
    fs::path At(const std::string& name) const {
        return folder_ / Utf8Path(name);
    }

    void Write(const std::string& name, const std::string& data) const {
        std::ofstream file(At(name), std::ios::binary);
        file.write(data.data(), static_cast<std::streamsize>(data.size()));
        ASSERT_TRUE(file.good()) << name;
    }

    std::string Read(const std::string& name) const {
        std::ifstream file(At(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_))
            names.push_back(Utf8Name(entry.path().filename()));
        std::sort(names.begin(), names.end());
        return names;
    }

    // Runs in the test's folder, and checks on every run that the key never shows.
    ToolResult Run(ToolRun run, const std::string& key = KEY) const {
        run.folder = Utf8Name(folder_);
        ToolResult result = RunTool(run);
        EXPECT_EQ(result.out.find(key), std::string::npos) << "key on standard output";
        EXPECT_EQ(result.err.find(key), std::string::npos) << "key on standard error";
        EXPECT_EQ(result.terminal.find(key), std::string::npos) << "key on the terminal";
        return result;
    }

    // Runs the journal build of the tool: the calls that commit its output come back in
    // `journal`, one a line, and `on` acts on one of them (see syscall_journal.cpp).
    ToolResult RunJournal(ToolRun run, const std::string& on,
                          std::vector<std::string>* journal) const {
        const fs::path log = folder_.string() + ".journal";
        fs::remove(log);
        run.program = JOURNAL_TOOL;
        run.environment.push_back("HOSTCRYPT_TEST_JOURNAL=" + log.string());
        if (!on.empty()) run.environment.push_back("HOSTCRYPT_TEST_JOURNAL_ON=" + on);
        const ToolResult result = Run(run);
        journal->clear();
        std::ifstream file(log);
        for (std::string line; std::getline(file, line);) journal->push_back(line);
        fs::remove(log);
        return result;
    }

    fs::path folder_;
};

}  // namespace process_test
