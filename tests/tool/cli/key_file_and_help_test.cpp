// What a key file's last byte and the system do to what the tool says: a key that ends in white
// space draws a warning and is still used as it stands; the help speaks of the system's own
// terminal and shows a key file made the way that system's shell makes it right.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/tool/cli/test_folder.h"
#include "tool/cli/exit_codes.h"
#include "tool/cli/key_source.h"
#include "tool/cli/tool_options.h"

namespace fs = std::filesystem;

namespace {

struct KeyFileCase {
    const char* what;
    std::string content;
    std::string key;      // the key the tool uses
    const char* warning;  // a word the warning must hold, or null for no warning at all
};

TEST(KeyFileWarning, AKeyEndingInWhiteSpaceIsUsedAsItStandsWithAWarning) {
    const std::string long1024(1024, 'k');
    const KeyFileCase cases[] = {
        {"no line break", "secret", "secret", nullptr},
        {"cmd's echo KEY>FILE", "secret\r\n", "secret", nullptr},
        {"a space inside the key", "sec ret\n", "sec ret", nullptr},
        {"a space before the key", " secret\n", " secret", nullptr},
        {"cmd's echo KEY > FILE", "secret \r\n", "secret ", "space"},
        {"a space, no line break", "secret ", "secret ", "space"},
        {"a tab", "secret\t\n", "secret\t", "tab"},
        // Only the one trailing line break is dropped: the key then ends in a line break.
        {"a space, then two line breaks", "secret \n\n", "secret \n", nullptr},
        // The key the host would use is what counts, not the end of the file.
        {"a space past the 1024 bytes used", long1024 + " \n", long1024, nullptr},
        {"a space as byte 1024", long1024.substr(1) + " xyz", long1024.substr(1) + " ", "space"},
        {"a space before a zero byte", std::string("abc \0def", 8), "abc ", "space"},
    };
    const fs::path folder = FreshTestFolder("hostcrypt-key-file-warning");
    const fs::path file = folder / "key.txt";
    for (const KeyFileCase& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(c.content.data(), static_cast<std::streamsize>(c.content.size()));
        }
        const std::string path = file.string();
        ToolOptions options{};
        options.command = COMMAND_CRYPT;
        options.keyFile = path.c_str();
        ToolKey key;
        testing::internal::CaptureStderr();
        const int status = ObtainKey(options, &key);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(status, TOOL_EXIT_OK) << err;
        EXPECT_EQ(std::string(key.text, key.length), c.key);
        const size_t warned = err.find("ends in a");
        if (c.warning == nullptr) {
            EXPECT_EQ(warned, std::string::npos) << err;
        } else {
            ASSERT_NE(warned, std::string::npos) << err;
            const std::string line = err.substr(0, err.find('\n', warned));
            EXPECT_NE(line.find("warning"), std::string::npos) << line;
            EXPECT_NE(line.find("ends in a " + std::string(c.warning)), std::string::npos) << line;
            EXPECT_NE(line.find("key.txt"), std::string::npos) << "names the file: " << line;
        }
        WipeKey(&key);
    }
    fs::remove_all(folder);
}

TEST(ToolHelp, SpeaksOfTheSystemsOwnTerminalAndShellsKeyFile) {
    const std::string help = ToolHelpText();
#ifdef _WIN32
    const std::vector<std::string> says = {"the console", "'>FILE echo KEY' works in cmd",
                                           ">key.txt echo correct horse", "\\r\\n"};
    const std::vector<std::string> never = {"terminal", "'echo KEY > FILE' works", "~/"};
#else
    const std::vector<std::string> says = {"the terminal", "'echo KEY > FILE' works", "\\r\\n"};
    const std::vector<std::string> never = {"console", "cmd"};
#endif
    for (const std::string& word : says) EXPECT_NE(help.find(word), std::string::npos) << word;
    for (const std::string& word : never) EXPECT_EQ(help.find(word), std::string::npos) << word;
}

}  // namespace
