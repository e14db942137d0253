// Runs the built hostcrypt tool as a user would: a separate process, real files in a
// temporary folder, keys from files, the environment and a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/tool/run_process.h"
#include "tests/tool/test_folder.h"
#include "transform/keystream/keystream.h"

namespace fs = std::filesystem;

namespace {

// Exit statuses the tests expect from the tool. USAGE covers bad command lines, unusable keys and
// targets of a kind it will not write, INPUT_OUTPUT a file that cannot be read or written, and
// REFUSED data that was read but cannot be transformed, such as invalid hex or a zero byte.
constexpr int USAGE = 2;
constexpr int INPUT_OUTPUT = 3;
constexpr int REFUSED = 4;

#ifdef _WIN32
// What the Windows runner cannot give the tool: a file size limit (there is none to set on a
// process) and a console to type into.
constexpr bool CAN_LIMIT_FILE_SIZE = false;
// The reason given to GTEST_SKIP by the tests that need a terminal. It is defined in the Windows
// branch alone because the skips that use it are compiled there alone.
constexpr const char* NO_CONSOLE =
    "a Windows program cannot give its child a console under Wine; the console.* tests run "
    "hostcrypt.exe at a console on a pseudo-terminal instead";
#else
// A constant rather than an #ifdef round the cases, so that one table serves both systems and the
// cases with a limit are passed over at run time.
constexpr bool CAN_LIMIT_FILE_SIZE = true;
#endif

// Names are UTF-8 inside the tests as inside the tool, whatever the system's code page.
fs::path Utf8Path(const std::string& name) {
    // The char8_t string is what makes fs::path take the bytes as UTF-8. A plain std::string would
    // be read in the system's narrow encoding, which on Windows is often something else.
    return fs::path(std::u8string(name.begin(), name.end()));
}

// The way back from Utf8Path. u8string() gives char8_t, which does not compare with the tests'
// literals, so the bytes are copied one for one into a std::string.
std::string Utf8Name(const fs::path& path) {
    const std::u8string name = path.u8string();
    return std::string(name.begin(), name.end());
}

// Run() searches all that the tool prints for this text by default, so it has to be something that
// would not turn up in a message by chance. KEY_ENV is built from it and must stay below it, since
// initialisation follows the order of declaration.
const std::string KEY = "Correct horse 42";
const std::string KEY_ENV = "HOSTCRYPT_KEY=" + KEY;

// What the host makes of `data` under `key`: its first 1024 bytes, up to its first zero byte.
std::string Crypt(const std::string& key, std::string data) {
    // The cut at 1024 comes first. c_str() then ends the key at a zero byte, if there is one
    // within those bytes.
    const std::string used = key.substr(0, 1024);
    // Works in place on the by-value copy, so the caller's data stays as it was. The length goes
    // in as a signed 32-bit count, so this helper is good for at most 2147483647 bytes. Tests also
    // feed its result to "decrypt", since the transform applied twice gives the original.
    CryptBuffer(used.c_str(), reinterpret_cast<unsigned char*>(data.data()),
                static_cast<int32_t>(data.size()));
    return data;
}

// Bytes 1 to 255 in an uneven order: no zero byte, mostly not text.
std::string Sample(size_t size) {
    // 131 and 255 share no factor, so each run of 255 bytes holds every value from 1 to 255 once.
    // The first three are 8, 139 and 15: for i = 2, (262 + 7) % 255 + 1 = 15. The final + 1 is
    // what keeps out zero, which the tool refuses by default.
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + 7) % 255 + 1);
    return data;
}

// Gives each test a folder of its own and runs the tool inside it. Tests name files relative to
// that folder, both in the tool's arguments and in Write() and Read(), and use Files() to see that
// nothing else was left behind.
class ToolTest : public testing::Test {
  protected:
    void SetUp() override {
        // name() is the test's name without its suite, so tests in ToolTest and WindowsToolTest
        // need different names to get different folders when they run at the same time.
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        folder_ = FreshTestFolder("hostcrypt-tool-" + std::string(info->name()));
#ifdef _WIN32
        // The variable's value becomes the reason shown. A skip in SetUp() leaves out the test
        // body but still runs TearDown(), which is why folder_ is set before this.
        if (const char* why = std::getenv("HOSTCRYPT_NO_CHILD_PROCESS")) GTEST_SKIP() << why;
#endif
    }
    void TearDown() override { fs::remove_all(folder_); }

    // The string form is for C calls such as mkfifo, chmod and stat. At() gives the fs::path for
    // the filesystem library and, through wstring(), for the wide Windows calls.
    std::string Path(const std::string& name) const { return Utf8Name(At(name)); }
    fs::path At(const std::string& name) const { return folder_ / Utf8Path(name); }

    // Replaces the file's whole content if it exists. Binary mode keeps "\n" from turning into
    // "\r\n" on Windows, which would change the key files and the expected results. A failed
    // ASSERT leaves this helper only: the test is marked as failed but goes on.
    void Write(const std::string& name, const std::string& data) const {
        std::ofstream file(At(name), std::ios::binary);
        file.write(data.data(), static_cast<std::streamsize>(data.size()));
        ASSERT_TRUE(file.good()) << name;
    }

    // A file that cannot be opened reads as an empty string, so a missing file shows up as a
    // mismatch with the expected content rather than as an exception.
    std::string Read(const std::string& name) const {
        std::ifstream file(At(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    // Lists files, links and folders at the top level of the test's folder, without looking into
    // the folders. Comparing it with an exact list is how the tests find stray temporary files and
    // outputs that should not exist.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_))
            names.push_back(Utf8Name(entry.path().filename()));
        // directory_iterator gives no fixed order. Sorting is by bytes, so expected lists must be
        // written that way too: "ключ.key" comes after the names that start with an ASCII letter.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Runs in the test's folder, and checks on every run that the key never shows.
    ToolResult Run(ToolRun run, const std::string& key = KEY) const {
        // `key` does not hand the tool a key; it is the text that must not appear. A test that
        // uses another key passes it here as well, or the check would look for the wrong one. It
        // must not be empty, as an empty string is found in any output.
        run.folder = Utf8Name(folder_);
        ToolResult result = RunTool(run);
        EXPECT_EQ(result.out.find(key), std::string::npos) << "key on standard output";
        EXPECT_EQ(result.err.find(key), std::string::npos) << "key on standard error";
        EXPECT_EQ(result.terminal.find(key), std::string::npos) << "key on the terminal";
        return result;
    }

    // Set in SetUp() and unchanged until TearDown() deletes it, so threads of one test may call
    // Run() at the same time.
    fs::path folder_;
};

TEST_F(ToolTest, VersionShowsTheConstantsThatMustAgreeBetweenInstallations) {
    const ToolResult result = Run({.args = {"version"}});
    EXPECT_EQ(result.status, 0);
    // The numbers come from the transform header compiled into this test, so the comparison fails
    // if the tool was built with others. It is exact, so the order of the lines and the final line
    // break count too.
    EXPECT_EQ(result.out,
              "hostcrypt " HOSTCRYPT_VERSION_TEXT "\nWEIGHT_FLOOR=" + std::to_string(WEIGHT_FLOOR) +
                  "\nSEED_DIVISOR=" + std::to_string(SEED_DIVISOR) +
                  "\nSTREAM_MODULUS=" + std::to_string(STREAM_MODULUS) + "\n");
    EXPECT_EQ(result.err, "");
}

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

TEST_F(ToolTest, HelpSaysTheWholeInputIsOneRunAndHowKeysAreRead) {
    const ToolResult result = Run({.args = {"--help"}});
    EXPECT_EQ(result.status, 0);
    // Each entry is a piece of the help text that has to stay, and is also the message when it is
    // missing. "\\r\\n" stands for the four characters \r\n as the help spells them, not for a
    // line break.
    for (const char* says : {"one run", "not both", "--key-file", "HOSTCRYPT_KEY", "\\r\\n", "1024",
                             "--in-place", "--from-base64", "Exit status"})
        EXPECT_NE(result.out.find(says), std::string::npos) << says;
}

TEST_F(ToolTest, RoundTripsThroughFilesStreamsHexAndBase64) {
    // Over 1 MiB, so that data from a pipe outgrows the first buffer.
    const std::string plain = Sample(3 * 1024 * 1024 + 17);
    const std::string expected = Crypt(KEY, plain);
    // `files` chooses between named files and standard input and output. The two format lists
    // belong together: what the first option writes, the second has to read back.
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
            // The two runs spell the output option differently on purpose, so that both "-o name"
            // and "--output=name" are covered.
            encrypt.args.insert(encrypt.args.end(), {"plain", "-o", "encrypted"});
            decrypt.args.insert(decrypt.args.end(), {"encrypted", "--output=back"});
            ASSERT_EQ(Run(encrypt).status, 0);
            ASSERT_EQ(Run(decrypt).status, 0);
            encrypted = Read("encrypted");
            back = Read("back");
            EXPECT_EQ(Files(), (std::vector<std::string>{"back", "encrypted", "plain"}));
            // Cleared away so that the next case with files creates its outputs anew instead of
            // replacing these, and so that the listing above means the same each time.
            fs::remove(folder_ / "back");
            fs::remove(folder_ / "encrypted");
        } else {
            encrypt.input = plain;
            const ToolResult forth = Run(encrypt);
            ASSERT_EQ(forth.status, 0) << forth.err;
            encrypted = forth.out;
            // Decrypts what the tool itself printed, line breaks of the text formats included, so
            // the decoder has to accept the encoder's wrapping.
            decrypt.input = encrypted;
            const ToolResult backResult = Run(decrypt);
            ASSERT_EQ(backResult.status, 0) << backResult.err;
            back = backResult.out;
        }
        // EXPECT_TRUE with == rather than EXPECT_EQ, here and wherever the data is long or binary:
        // a failure would otherwise print megabytes of unreadable bytes.
        EXPECT_TRUE(back == plain);
        if (c.encryptFormat.empty()) {
            EXPECT_TRUE(encrypted == expected) << "not the host's transform of the whole input";
        } else {
            EXPECT_EQ(encrypted.back(), '\n');
            // 64 hex digits hold 32 bytes and 76 base64 characters hold 57.
            const size_t longest = c.encryptFormat[0] == "--hex" ? 64 : 76;
            // Walks from one line break to the next and keeps the greatest distance. For
            // "ab\ncde\n" the widths are 2 - 0 = 2 and 6 - 3 = 3, so widest is 3. Text after the
            // last break would not be measured, which is why the check above wants the output to
            // end with one.
            size_t start = 0, widest = 0;
            for (size_t end; (end = encrypted.find('\n', start)) != std::string::npos;
                 start = end + 1)
                widest = std::max(widest, end - start);
            EXPECT_EQ(widest, longest);
        }
    }
}

TEST_F(ToolTest, InPlaceRewritesTheFileKeepingItsPermissionsAndLinks) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX permissions; Windows keeps attributes instead (WindowsToolTest)";
#else
    const std::string plain = Sample(100000);
    Write("doc", plain);
    // Mode 0640. Under the common umask 022 a newly created file would get 0644, so a replacement
    // that did not take over the old mode would be noticed.
    fs::permissions(folder_ / "doc",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The link holds the bare name "doc", which is looked up from the link's own folder.
    fs::create_symlink("doc", folder_ / "link");

    ToolResult result = Run({.args = {"encrypt", "--in-place", "doc"}, .environment = {KEY_ENV}});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(Read("doc") == Crypt(KEY, plain));
    EXPECT_EQ(fs::status(folder_ / "doc").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(Files(), (std::vector<std::string>{"doc", "link"}));

    // Through the link: the file it leads to is rewritten, the link stays a link.
    result = Run({.args = {"decrypt", "-i", "link"}, .environment = {KEY_ENV}});
    ASSERT_EQ(result.status, 0) << result.err;
    // A rename onto "link" itself would turn it into a regular file and leave "doc" encrypted. The
    // check here and the one on the content of "doc" tell the two apart.
    EXPECT_TRUE(fs::is_symlink(folder_ / "link"));
    EXPECT_TRUE(Read("doc") == plain);
    EXPECT_EQ(Files(), (std::vector<std::string>{"doc", "link"}));
#endif
}

// Any name the system allows, and keys and arguments beyond ASCII, whatever the code page: on
// Windows all of it passes through the UTF-16 command line, environment and file calls.
TEST_F(ToolTest, NamesKeysAndArgumentsBeyondAsciiComeThroughWhole) {
    const std::string plain = "Grüße aus Köln, привет, 你好\n";
    const std::string name = "naïve ключ 文件.txt";
    const std::string output = "out ✓ (1).enc";
    // Spaces, quotes and a backslash at the end are the hard cases for a Windows command line: the
    // argument has to be put in quotes, and a backslash before a quote has to be doubled or it
    // would escape that quote.
    const std::string key = "ключ \"quoted\" back\\slash\\";
    Write(name, plain);
    // The line break is not part of the key; the tool drops it, so the result must equal Crypt()
    // with the bare key.
    Write("ключ.key", key + "\n");

    ToolResult result =
        Run({.args = {"encrypt", "--key-file", "ключ.key", name, "-o", output}}, key);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(Read(output) == Crypt(key, plain));

    // The same key from the command line and from the environment.
    result = Run({.args = {"decrypt", "--key", key, output}}, key);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(result.out == plain);
    // In place and with the key from the environment, so the name with a space, brackets and a
    // check mark also goes through the step that replaces a file.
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
    // Two zero bytes, so that the cases show the message names the first one, at 1234, and not the
    // one at 4000.
    std::string data = Sample(5000);
    data[1234] = '\0';
    data[4000] = '\0';
    Write("doc", data);
    Write("old", "previous content");
    // The "decoded" case tells two ways of counting apart: in "41 42 00 43" the zero byte is byte
    // 2 of the data, though its digits start at character 6 of the text. The message must give the
    // first number and say so.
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
        // Nothing may come out, not even the good bytes before the zero byte, or a script could
        // take the partial output for a result.
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(Read("doc") == data);
        // "old" is the output of one case and must survive it. The listing below shows in the same
        // way that the case writing to "new" did not create it.
        EXPECT_EQ(Read("old"), "previous content");
        EXPECT_EQ(Files(), (std::vector<std::string>{"doc", "old"}));
    }

    // Accepting the risk explicitly transforms it like any other data.
    const ToolResult result =
        Run({.args = {"encrypt", "--allow-zero-bytes", "-i", "doc"}, .environment = {KEY_ENV}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(Read("doc") == Crypt(KEY, data));
}

TEST_F(ToolTest, AFailedWriteLeavesTheOriginalAndNoTemporaryFile) {
    // 1 MiB against a limit of 65536 bytes: writing stops after a sixteenth of the data, well
    // after the output was begun.
    const std::string plain = Sample(1 << 20);
    Write("doc", plain);
    Write("old", "previous content");
    fs::create_directory(folder_ / "dir");
    // Taken once, before the first run. Since each case has to leave the folder as it found it,
    // the same list holds for all of them.
    const std::vector<std::string> before = Files();
    // The file size limit makes writing fail half-way even for root, who ignores permissions.
    // "left as it was" is said only of a file that was there.
    const struct {
        const char* name;
        std::vector<std::string> args;
        // The largest file the tool's process may write, in bytes, or -1 for no limit.
        long fileSizeLimit;
        std::string says;
        bool leftAsItWas;
    } cases[] = {
        {"in place, past the size limit",
         {"encrypt", "-i", "doc"},
         65536,
         "cannot write 'doc'",
         true},
        {"over a file, past the size limit",
         {"encrypt", "doc", "-o", "old"},
         65536,
         "cannot write 'old'",
         true},
        {"hex, past the size limit",
         {"encrypt", "--hex", "doc", "-o", "old"},
         65536,
         "cannot write 'old'",
         true},
        {"a new file, past the size limit",
         {"encrypt", "doc", "-o", "new"},
         65536,
         "'new': File too large; it was not created",
         false},
        {"into a missing folder",
         {"encrypt", "doc", "-o", "missing/out"},
         -1,
         "cannot write 'missing/out'",
         false},
        {"into a file as if a folder",
         {"encrypt", "doc", "-o", "old/out"},
         -1,
         "cannot write 'old/out'",
         false},
        {"over a folder", {"encrypt", "doc", "-o", "dir"}, -1, "cannot write 'dir'", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fileSizeLimit >= 0 && !CAN_LIMIT_FILE_SIZE) continue;
        const ToolResult result =
            Run({.args = c.args, .environment = {KEY_ENV}, .fileSizeLimit = c.fileSizeLimit});
        EXPECT_EQ(result.status, INPUT_OUTPUT);
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        // Checks both directions: the words must be there when a file kept its content, and must
        // be absent when the output was new, unreachable or a folder.
        EXPECT_EQ(result.err.find("left as it was") != std::string::npos, c.leftAsItWas)
            << result.err;
        EXPECT_TRUE(Read("doc") == plain);
        EXPECT_EQ(Read("old"), "previous content");
        EXPECT_TRUE(fs::is_directory(folder_ / "dir"));
        // Files() does not look inside "dir", so this is what shows that no output or temporary
        // file was put into it.
        EXPECT_TRUE(fs::is_empty(folder_ / "dir"));
        EXPECT_EQ(Files(), before);
    }
}

TEST_F(ToolTest, InputBeyondTheTransformsSignedLengthIsRefusedBeforeAnythingIsWritten) {
    // A sparse file: 2 GiB on paper, nothing on disk. Its length does not fit the transform's
    // signed 32-bit count, which would wrap and leave the data untransformed.
    Write("huge", "");
    // 2147483648 bytes, one more than a signed 32-bit count can hold. The shift is done in
    // uintmax_t because 1 << 31 does not fit an int.
    fs::resize_file(folder_ / "huge", uintmax_t{1} << 31);
    const ToolResult result =
        Run({.args = {"encrypt", "huge", "-o", "out"}, .environment = {KEY_ENV}});
    EXPECT_EQ(result.status, REFUSED);
    EXPECT_NE(result.err.find("larger than 2147483647 bytes"), std::string::npos) << result.err;
    // Neither "out" nor a temporary file is there, so the length was checked before the output got
    // a name in the folder.
    EXPECT_EQ(Files(), std::vector<std::string>{"huge"});
}

TEST_F(ToolTest, KeyFromAFileLosesOneLineBreakAndMatchesTheEnvironmentKey) {
    const std::string plain = "Account 1234, balance 5678";
    // `key` is what must be left of `content`. "\r\n" counts as one line break and goes as a
    // whole, while of "\n\n" the last one goes and the other stays part of the key.
    const struct {
        std::string content;
        std::string key;
    } cases[] = {
        {KEY, KEY},
        {KEY + "\n", KEY},
        {KEY + "\r\n", KEY},
        {KEY + "\n\n", KEY + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.content));
        Write("key", c.content);
        const ToolResult result = Run({.args = {"encrypt", "--key-file", "key"}, .input = plain});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(result.out == Crypt(c.key, plain));
    }

    const ToolResult fromEnvironment =
        Run({.args = {"encrypt"}, .environment = {KEY_ENV}, .input = plain});
    EXPECT_EQ(fromEnvironment.status, 0);
    EXPECT_TRUE(fromEnvironment.out == Crypt(KEY, plain));

    // A key file wins over the environment.
    Write("key", "another key\n");
    // A key file and HOSTCRYPT_KEY together are allowed and the file is used. That differs from
    // --key-file with --key, which another test expects to be refused as a usage error.
    const ToolResult both =
        Run({.args = {"encrypt", "--key-file=key"}, .environment = {KEY_ENV}, .input = plain});
    EXPECT_EQ(both.status, 0);
    EXPECT_TRUE(both.out == Crypt("another key", plain));
}

TEST_F(ToolTest, OnlyTheFirst1024KeyBytesCountAsInTheHost) {
    std::string longKey(3000, 'x');
    // Runs through the 90 characters from '!' to 'z', again and again. None of them is a zero byte
    // or a line break, either of which could shorten the key and hide what is tested here.
    for (size_t i = 0; i < longKey.size(); ++i) longKey[i] = static_cast<char>('!' + i % 90);
    const std::string plain = Sample(4096);
    Write("long", longKey);
    // The same first 1024 bytes followed by 16 others, so the two key files differ only past the
    // point where the host stops reading.
    Write("cut", longKey.substr(0, 1024) + "a different tail");
    // Run() looks for the first 64 characters rather than all 3000, so that a message showing just
    // the start of the key would be caught as well.
    const ToolResult full =
        Run({.args = {"encrypt", "--key-file", "long"}, .input = plain}, longKey.substr(0, 64));
    const ToolResult cut =
        Run({.args = {"encrypt", "--key-file", "cut"}, .input = plain}, longKey.substr(0, 64));
    ASSERT_EQ(full.status, 0) << full.err;
    ASSERT_EQ(cut.status, 0) << cut.err;
    EXPECT_TRUE(full.out == Crypt(longKey.substr(0, 1024), plain));
    EXPECT_TRUE(cut.out == full.out);
}

TEST_F(ToolTest, KeyOnTheCommandLineWorksButDrawsAWarning) {
    const ToolResult result = Run({.args = {"encrypt", "--key", KEY}, .input = "some text"});
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.out == Crypt(KEY, "some text"));
    // The warning goes to standard error, so the encrypted data on standard output stays exact.
    // Run() has also checked that the warning does not repeat the key.
    EXPECT_NE(result.err.find("warning"), std::string::npos);
    EXPECT_NE(result.err.find("other users"), std::string::npos);
}

TEST_F(ToolTest, UnusableKeysAndBadCommandLinesFailWithDistinctStatuses) {
    Write("plain", "some text");
    // Two characters once the line break is dropped, one fewer than the tool accepts.
    Write("shortkey", "ab\n");
    // The length 7 has to be given: without it the string would end at the zero byte and the file
    // would hold just "ab". The zero byte is at offset 2, as the message must say.
    Write("zerokey", std::string("ab\0cdef", 7));
    // Offsets in messages count every character of the input, blanks and line breaks included. The
    // 'g' is at 4 here, after "41", a space and "4". In bad.b64 the 'x' is at 8, after four
    // characters, the line break, "RA" and "=".
    Write("bad.hex", "41 4g");
    Write("bad.b64", "QUJD\nRA=x");
    // The bad name with an escape character and a line break must come out as \x1b and \x0a, so
    // that a message cannot steer the terminal it is shown on. /dev/urandom has no end, so the
    // tool must stop reading at its limit for key files and not wait for the end of the file.
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> environment;
        int status;
        std::string says;
    } cases[] = {
        {{}, {}, USAGE, "no command"},
        {{"frobnicate"}, {}, USAGE, "unknown command 'frobnicate'"},
        {{"encrypt", "--bogus", "plain"}, {KEY_ENV}, USAGE, "unknown option '--bogus'"},
        {{"encrypt", "--in-place"}, {KEY_ENV}, USAGE, "--in-place needs an input file"},
        {{"encrypt", "-i", "plain", "-o", "x"}, {KEY_ENV}, USAGE, "exclude each other"},
        {{"encrypt", "--hex", "--base64", "plain"}, {KEY_ENV}, USAGE, "choose one"},
        {{"encrypt", "plain", "other"}, {KEY_ENV}, USAGE, "more than one input"},
        {{"encrypt", "plain", "--key-file"}, {}, USAGE, "needs a value"},
        {{"encrypt", "--hex=yes", "plain"}, {KEY_ENV}, USAGE, "takes no value"},
        {{"version", "extra"}, {}, USAGE, "takes no arguments"},
        {{"encrypt", "plain"}, {}, USAGE, "no key"},
        {{"encrypt", "plain"}, {"HOSTCRYPT_KEY=ab"}, USAGE, "has 2 characters"},
        {{"encrypt", "plain"}, {"HOSTCRYPT_KEY="}, USAGE, "needs at least 3"},
        {{"encrypt", "--key-file", "shortkey", "plain"}, {}, USAGE, "needs at least 3"},
        {{"encrypt", "--key-file", "zerokey", "plain"}, {}, USAGE, "zero byte at offset 2"},
        {{"encrypt", "--key-file", "nokey", "plain"},
         {},
         INPUT_OUTPUT,
         "cannot read key file 'nokey'"},
        {{"encrypt", "missing"}, {KEY_ENV}, INPUT_OUTPUT, "cannot read 'missing'"},
        {{"encrypt", "mis\x1b[2Jsing\n"},
         {KEY_ENV},
         INPUT_OUTPUT,
         "cannot read 'mis\\x1b[2Jsing\\x0a'"},
        {{"encrypt", "--key-file", "/dev/urandom", "plain"},
         {},
         USAGE,
         "key file '/dev/urandom' holds more than 65536 bytes"},
        {{"encrypt", "--key-file", "shortkey", "--key", KEY, "plain"},
         {},
         USAGE,
         "--key-file and --key exclude each other"},
        {{"encrypt", "."}, {KEY_ENV}, INPUT_OUTPUT, "cannot read '.'"},
        {{"decrypt", "--from-hex", "bad.hex"},
         {KEY_ENV},
         REFUSED,
         "'bad.hex': invalid hex input: offset 4 holds 'g'"},
        {{"decrypt", "--from-base64", "bad.b64"},
         {KEY_ENV},
         REFUSED,
         "'bad.b64': invalid base64 input: offset 8 holds 'x' after the closing '='"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ToolResult result = Run({.args = c.args, .environment = c.environment});
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
        // The same five files after each case: a run that fails creates nothing, not even the
        // output "x" one of them names.
        EXPECT_EQ(Files(),
                  (std::vector<std::string>{"bad.b64", "bad.hex", "plain", "shortkey", "zerokey"}));
    }
}

TEST_F(ToolTest, BinaryOutputIsNeverWrittenToATerminal) {
#ifdef _WIN32
    GTEST_SKIP() << NO_CONSOLE;
#else
    const std::string text = "Dear diary, nothing happened.\n";
    const std::string encrypted = Crypt(KEY, text);
    const std::string binary = Sample(300);
    // `shows` is looked for within the terminal's text. The sentence is given without its final
    // line break because terminals usually turn "\n" into "\r\n". The hex case looks for the line
    // break alone, so it shows that output arrived, not which digits. The last two cases reach the
    // terminal through a name given to -o instead of plain standard output.
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string shows;
    } cases[] = {
        {"binary refused", {"encrypt"}, binary, USAGE, ""},
        {"plain text shown", {"decrypt"}, encrypted, 0, "Dear diary, nothing happened."},
        {"hex shown", {"encrypt", "--hex"}, "abc", 0, "\n"},
        {"binary refused through /dev/tty", {"encrypt", "-o", "/dev/tty"}, binary, USAGE, ""},
        {"binary refused through /dev/stdout", {"encrypt", "-o", "/dev/stdout"}, binary, USAGE, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // `terminal` gives the tool a terminal, and `stdoutOnTerminal` also sends its standard
        // output there. Without the second, as in the key prompt tests, the output is still caught
        // in result.out.
        const ToolResult result = Run({.args = c.args,
                                       .environment = {KEY_ENV},
                                       .input = c.input,
                                       .terminal = true,
                                       .stdoutOnTerminal = true});
        EXPECT_EQ(result.status, c.status) << result.err;
        if (c.status == USAGE) {
            EXPECT_NE(result.err.find("is a terminal"), std::string::npos) << result.err;
            // The refusal has to come before the first byte: a single stray control character
            // could already upset a terminal.
            EXPECT_EQ(result.terminal, "");
        } else {
            EXPECT_NE(result.terminal.find(c.shows), std::string::npos) << result.terminal;
        }
    }
#endif
}

TEST_F(ToolTest, KeyTypedAtTheTerminalIsNotEchoedAndEncryptAsksTwice) {
#ifdef _WIN32
    GTEST_SKIP() << NO_CONSOLE;
#else
    const std::string plain = "Meet at noon";
    // No key is given in the arguments or the environment, so the tool has to ask. Standard input
    // carries the data, so the key must be read from the terminal itself. One prompt is expected
    // here, against two for encrypt.
    const ToolResult decrypt = Run({.args = {"decrypt"},
                                    .input = Crypt(KEY, plain),
                                    .terminal = true,
                                    .replies = {{"key: ", KEY + "\n"}}});
    EXPECT_EQ(decrypt.status, 0) << decrypt.err;
    EXPECT_EQ(decrypt.out, plain);
    EXPECT_NE(decrypt.terminal.find("key: "), std::string::npos);

    // "key: " does not occur in "key again: ", so each reply can be matched to its own prompt.
    const ToolResult encrypt =
        Run({.args = {"encrypt"},
             .input = plain,
             .terminal = true,
             .replies = {{"key: ", KEY + "\n"}, {"key again: ", KEY + "\n"}}});
    EXPECT_EQ(encrypt.status, 0) << encrypt.err;
    EXPECT_TRUE(encrypt.out == Crypt(KEY, plain));

    // The second key differs in its last digit. Encrypting under a key the user did not mean to
    // type would give data that the intended key cannot bring back, so the tool must stop without
    // output.
    const ToolResult mistyped =
        Run({.args = {"encrypt"},
             .input = plain,
             .terminal = true,
             .replies = {{"key: ", KEY + "\n"}, {"key again: ", "Correct horse 43\n"}}});
    EXPECT_EQ(mistyped.status, USAGE);
    EXPECT_NE(mistyped.err.find("differ"), std::string::npos) << mistyped.err;
    EXPECT_EQ(mistyped.out, "");
#endif
}

TEST_F(ToolTest, InPlaceRefusesAnythingButARegularFileWithoutWaiting) {
#ifdef _WIN32
    GTEST_SKIP() << "FIFOs and /dev are POSIX; a folder is refused in WindowsToolTest";
#else
    Write("doc", "some text");
    // Nothing ever opens this FIFO for writing, so a tool that opened it in the ordinary way would
    // hang and so would the test.
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
    fs::create_directory(folder_ / "dir");
    const std::vector<std::string> before = Files();
    // The status follows the kind of target: a pipe or a device is a wrong request, hence USAGE,
    // while a folder is reported as a failed read or write.
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string says;
    } cases[] = {
        // The result would go into the pipe and be lost.
        {"standard input, a pipe",
         {"encrypt", "-i", "/dev/stdin"},
         "x",
         USAGE,
         "cannot rewrite '/dev/stdin' in place: it is a pipe"},
        // Opening a FIFO for reading would wait for a writer forever.
        {"a FIFO", {"encrypt", "-i", "fifo"}, "", USAGE, "'fifo' in place: it is a pipe"},
        {"a device", {"encrypt", "-i", "/dev/null"}, "", USAGE, "it is a device"},
        {"a folder", {"encrypt", "-i", "dir"}, "", INPUT_OUTPUT, "'dir': it is a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolResult result = Run({.args = c.args, .environment = {KEY_ENV}, .input = c.input});
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(Read("doc"), "some text");
        EXPECT_EQ(Files(), before);
    }
#endif
}

TEST_F(ToolTest, OutputThroughALinkLandsWhereItPointsEvenWhenNothingIsThereYet) {
#ifdef _WIN32
    GTEST_SKIP() << "Wine makes no symbolic links (see WindowsToolTest)";
#else
    const std::string plain = "Through the looking glass";
    Write("plain", plain);
    fs::create_directory(folder_ / "dir");
    // `lands` is the name the data must be found under at the end. It differs from `pointsTo` in
    // the chain, where "chain" leads to "dangling2" and that leads on to "target2".
    const struct {
        const char* name;
        std::string link;
        std::string pointsTo;
        std::string lands;
    } cases[] = {
        {"dangling", "dangling", "target", "target"},
        {"a chain of two", "chain", "dangling2", "target2"},
        {"into a folder", "inside", "dir/target3", "dir/target3"},
    };
    // The second link of the chain. It has to exist before the loop, which makes just the first
    // link of each case.
    fs::create_symlink("target2", folder_ / "dangling2");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_symlink(c.pointsTo, folder_ / c.link);
        const ToolResult result =
            Run({.args = {"encrypt", "plain", "-o", c.link}, .environment = {KEY_ENV}});
        EXPECT_EQ(result.status, 0) << result.err;
        // Creating the output by a rename onto the link's own name would replace the link. Reading
        // the result under `lands` shows that the data went to the far end.
        EXPECT_TRUE(fs::is_symlink(folder_ / c.link));
        EXPECT_TRUE(Read(c.lands) == Crypt(KEY, plain));
    }
#endif
}

TEST_F(ToolTest, AnyLegalNameCanBeRewrittenInPlace) {
    // 255 bytes is the longest file name many file systems allow. A temporary file named after the
    // target with something added would be too long to create, so this fails if the tool ever
    // names it that way.
    const std::string name(255, 'n');
    const std::string plain = Sample(1000);
    Write(name, plain);
    const ToolResult result = Run({.args = {"encrypt", "-i", name}, .environment = {KEY_ENV}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(Read(name) == Crypt(KEY, plain));
    EXPECT_EQ(Files(), std::vector<std::string>{name});
}

TEST_F(ToolTest, NewFilesFollowTheUmaskAndExistingFilesKeepTheirMode) {
#ifdef _WIN32
    GTEST_SKIP() << "no umask or POSIX modes on Windows; new files take the folder's access list";
#else
    Write("plain", "mode test");
    // A new file gets 0666 less the umask bits: with 027 that is 0640. An existing file keeps its
    // mode even if the umask forbids it: 0604 under 077 must not shrink to 0600. The set-group-id
    // case matters because changing a file's owner or group can clear that bit.
    const struct {
        const char* name;
        std::vector<std::string> args;
        int umask;
        int existingMode;  // -1: the output is new
        int mode;
    } cases[] = {
        {"new, umask 022", {"encrypt", "plain", "-o", "out"}, 022, -1, 0644},
        {"new, umask 077", {"encrypt", "plain", "-o", "out"}, 077, -1, 0600},
        {"new, umask 027", {"encrypt", "plain", "-o", "out"}, 027, -1, 0640},
        {"existing, replaced", {"encrypt", "plain", "-o", "out"}, 077, 0604, 0604},
        {"existing, in place", {"encrypt", "-i", "out"}, 022, 0751, 0751},
        {"existing, set-group-id", {"encrypt", "-i", "out"}, 022, 02755, 02755},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the second and third "new" cases would find the output of the case before
        // and take over its mode.
        fs::remove(folder_ / "out");
        if (c.existingMode >= 0) {
            Write("out", "previous content");
            // Set with chmod because the mode Write() gives a new file depends on the umask of the
            // test process itself.
            ASSERT_EQ(chmod(Path("out").c_str(), static_cast<mode_t>(c.existingMode)), 0);
        }
        const ToolResult result = Run({.args = c.args, .environment = {KEY_ENV}, .umask = c.umask});
        EXPECT_EQ(result.status, 0) << result.err;
        struct stat info;
        ASSERT_EQ(stat(Path("out").c_str(), &info), 0);
        // 07777 keeps the permission, set-id and sticky bits and drops the file type that st_mode
        // also holds.
        EXPECT_EQ(static_cast<int>(info.st_mode & 07777), c.mode);
    }
#endif
}

TEST_F(ToolTest, AUserWhoMayNotWriteTheFileOrKeepItsOwnerLeavesItAlone) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX users and owners; a read-only file is checked in WindowsToolTest";
#else
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the tool as another user";
    constexpr int NOBODY = 65534;
    // A folder anyone may write, as /tmp is.
    fs::permissions(folder_, fs::perms::all);
    // In the second case the user may write the file's content. But a new file put in its place
    // would belong to that user, and handing it to root takes root's rights, so the tool has to
    // give up instead of changing the owner without a word.
    const struct {
        const char* name;
        int mode;
        std::string says;
    } cases[] = {
        {"readable only", 0644, "this user may not write it; it was left as it was"},
        {"writable by all, owned by root", 0666,
         "its owner and group could not be kept (only they or root may rewrite it); it was left "
         "as it was"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write("doc", "root's data");
        ASSERT_EQ(chmod(Path("doc").c_str(), static_cast<mode_t>(c.mode)), 0);
        const ToolResult result =
            Run({.args = {"encrypt", "-i", "doc"}, .environment = {KEY_ENV}, .user = NOBODY});
        EXPECT_EQ(result.status, INPUT_OUTPUT) << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_EQ(Read("doc"), "root's data");
        struct stat info;
        // Content, owner, group and mode are checked one by one, because a file replaced by
        // another with the same content would look unchanged to Read().
        ASSERT_EQ(stat(Path("doc").c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 0u);
        EXPECT_EQ(info.st_gid, 0u);
        EXPECT_EQ(static_cast<int>(info.st_mode & 07777), c.mode);
        EXPECT_EQ(Files(), std::vector<std::string>{"doc"});
    }
#endif
}

TEST_F(ToolTest, EchoStaysOffAcrossASuspendAtTheKeyPrompt) {
#ifdef _WIN32
    GTEST_SKIP() << NO_CONSOLE;
#else
    const std::string plain = "Meet at noon";
    // Run() checks that the key never shows on the terminal.
    const ToolResult result = Run({.args = {"decrypt"},
                                   .input = Crypt(KEY, plain),
                                   .terminal = true,
                                   .replies = {{"key: ", KEY + "\n", SIGTSTP}}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, plain);
    // Besides keeping the key hidden across the stop, the tool must leave the terminal echoing, or
    // the user's shell would show nothing of what is typed next.
    EXPECT_TRUE(result.echoAtEnd);
#endif
}

TEST_F(ToolTest, AnEndingSignalAtTheKeyPromptGivesTheTerminalItsEchoBack) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX signals; Ctrl-C at the key prompt is tested by console.*";
#else
    // The default action of each of these is to end the process, at a moment when echo is off.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM}) {
        SCOPED_TRACE(signal);
        const ToolResult result = Run({.args = {"decrypt"},
                                       .input = "data",
                                       .terminal = true,
                                       .replies = {{"key: ", "", signal}}});
        // The tool must end by the signal itself and not by an ordinary exit, so that a calling
        // shell can see what happened. Giving the echo back must not swallow the signal.
        EXPECT_EQ(result.signal, signal);
        EXPECT_TRUE(result.echoAtEnd);
    }
#endif
}

TEST_F(ToolTest, AnEndingSignalWhileWorkingLeavesTheTargetAsItWasAndNoTemporaryFile) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX signals; Windows has Ctrl-C events, sent only through a console";
#else
    // Written once for all rounds: each run has to leave it alone, so a round that damaged it
    // would make the later ones fail too.
    Write("old", "previous content");
    for (const int signal :
         {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGKILL}) {
        // SIGKILL cannot be caught, so no clean-up code can run. The folder still has to hold
        // nothing but "old", which means that the unfinished output must have no name there while
        // the tool waits for input.
        SCOPED_TRACE(signal);
        // The tool has opened its output and waits for the rest of its input.
        const ToolResult result = Run({.args = {"encrypt", "-o", "old"},
                                       .environment = {KEY_ENV},
                                       .input = Sample(1 << 20),
                                       .holdInput = true,
                                       .signal = signal});
        EXPECT_EQ(result.signal, signal) << result.err;
        EXPECT_EQ(Read("old"), "previous content");
        EXPECT_EQ(Files(), std::vector<std::string>{"old"});
    }
#endif
}

TEST_F(ToolTest, ASignalOnceTheTargetIsReplacedLeavesTheOutcomeASuccess) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX signals; Windows has Ctrl-C events, sent only through a console";
#else
    const std::string plain = Sample(4 << 20);
    const std::string encrypted = Crypt(KEY, plain);
    // Repeated because where the signal falls in the tool's last steps depends on timing. One
    // round could miss the moment that matters.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        // Puts the plain data back: the round before left "doc" encrypted, and encrypting that
        // again would give the plain data instead of `encrypted`.
        Write("doc", plain);
        // Sent the moment the rename puts the new file in place, while the tool still syncs
        // the folder: a script that sees a failure would transform the file a second time.
        const ToolResult result = Run({.args = {"encrypt", "-i", "doc"},
                                       .environment = {KEY_ENV},
                                       .signalOnRename = "doc",
                                       .signal = SIGTERM});
        // Status 0 means that the tool ended normally in spite of SIGTERM, because by then the
        // change was already in place.
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(Read("doc") == encrypted);
        EXPECT_EQ(Files(), std::vector<std::string>{"doc"});
    }
#endif
}

TEST_F(ToolTest, TwoRunsOnOneFileNeverLoseAnUpdate) {
    // 32 MiB, so that each run takes long enough for the two to overlap. If the second read the
    // file before the first had replaced it, one update would be lost and "doc" would hold data
    // transformed once.
    const std::string plain = Sample(32 << 20);
    Write("doc", plain);
    ToolResult results[2];
    std::thread runs[2];
    for (int k = 0; k < 2; ++k) {
        // `k` is copied because the loop goes on changing it, while `results` is shared. Each
        // thread writes an element of its own and nothing is read before both have been joined, so
        // no lock is needed.
        runs[k] = std::thread([this, &results, k] {
            results[k] = Run({.args = {"encrypt", "-i", "doc"}, .environment = {KEY_ENV}});
        });
    }
    for (std::thread& run : runs) run.join();
    EXPECT_EQ(results[0].status, 0) << results[0].err;
    EXPECT_EQ(results[1].status, 0) << results[1].err;
    // Both updates applied, one after the other: the transform twice is the original.
    EXPECT_TRUE(Read("doc") == plain);
    EXPECT_EQ(Files(), std::vector<std::string>{"doc"});
}

// Memory stays small whatever the input: a pipe beyond what is kept in memory goes through a
// temporary file, and the longest input the transform counts streams through in pieces.
TEST_F(ToolTest, LongInputsStreamThroughInLittleMemory) {
#ifdef _WIN32
    GTEST_SKIP() << "no address-space limit can be set on a Windows process";
#else
    // The address space is limited where it measures the tool alone: not under the sanitizer
    // or an emulator, which reserve far more of it for themselves.
#if defined(__SANITIZE_ADDRESS__)
    const long limit = -1;
#else
    // 160 MiB of address space, or -1 for no limit when the tool runs under an emulator. The limit
    // applies to the tool, so the copies of the data that this test holds do not count.
    const long limit = std::string(HOSTCRYPT_TOOL_EMULATOR).empty() ? 160L << 20 : -1;
#endif
    const std::string plain = Sample(40 << 20);
    const ToolResult piped =
        Run({.args = {"encrypt"}, .environment = {KEY_ENV}, .input = plain, .memoryLimit = limit});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(piped.out == Crypt(KEY, plain));

    // Sparse: 2 GiB - 1 on paper, nothing on disk.
    Write("huge", "");
    // 2147483647 bytes, the greatest length the transform can count and one less than the file
    // that another test expects to be refused. It is many times the memory limit, so it cannot be
    // held in memory whole.
    fs::resize_file(folder_ / "huge", uintmax_t{INT32_MAX});
    // A sparse file reads as zero bytes, so without --allow-zero-bytes it would be refused.
    // Writing to /dev/null saves 2 GiB of disk, so the status is what is checked here and not the
    // data.
    const ToolResult huge =
        Run({.args = {"encrypt", "--allow-zero-bytes", "huge", "-o", "/dev/null"},
             .environment = {KEY_ENV},
             .memoryLimit = limit});
    EXPECT_EQ(huge.status, 0) << huge.err;
#endif
}

TEST_F(ToolTest, AFifoIsReadOnceItsWriterComes) {
#ifdef _WIN32
    GTEST_SKIP() << "FIFOs are POSIX";
#else
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
    const std::string plain = "late but welcome";
    // Captures `this` and `plain` by reference, which is sound because the thread is joined before
    // either goes away. The pause gives the tool time to reach the FIFO first, so that it has to
    // wait for a writer instead of taking the FIFO for empty.
    std::thread writer([this, &plain] {
        // Opens only while a reader is there, so that a tool that left early cannot strand it.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // 500 tries 10 ms apart, about five seconds in all. After that the thread gives up, so the
        // test can report a failure rather than hang in join().
        for (int attempt = 0; attempt < 500; ++attempt) {
            // With O_NONBLOCK, opening a FIFO for writing fails at once while nobody has it open
            // for reading. A plain open would block until a reader came.
            const int fd = open(Path("fifo").c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                const ssize_t put = write(fd, plain.data(), plain.size());
                (void)put;
                // Closing the only writing end is what gives the tool its end of input. Without it
                // the tool would go on waiting for more.
                close(fd);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const ToolResult result =
        Run({.args = {"encrypt", "fifo", "-o", "out"}, .environment = {KEY_ENV}});
    // Joined before the first check, since destroying a std::thread that is still joinable ends
    // the whole program.
    writer.join();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(Read("out") == Crypt(KEY, plain));
#endif
}

#ifdef _WIN32
using WindowsToolTest = ToolTest;

// Where the file system keeps DOS attributes, a replaced file keeps its own.
TEST_F(WindowsToolTest, InPlaceKeepsTheFilesAttributes) {
    const std::string plain = Sample(100000);
    Write("doc", plain);
    const std::wstring doc = At("doc").wstring();
    // The hidden attribute is the telling one, as new files commonly get the archive attribute
    // anyway.
    const DWORD wanted = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
    ASSERT_TRUE(SetFileAttributesW(doc.c_str(), wanted));
    // Setting an attribute can succeed without the file system storing it, so it is read back
    // before anything is concluded from it.
    if ((GetFileAttributesW(doc.c_str()) & FILE_ATTRIBUTE_HIDDEN) == 0)
        GTEST_SKIP() << "this file system keeps no DOS attributes";

    const ToolResult result =
        Run({.args = {"encrypt", "--in-place", "doc"}, .environment = {KEY_ENV}});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(Read("doc") == Crypt(KEY, plain));
    // The read-only bit is in the mask although it was not set, so the test also fails if the
    // replacement came back read-only.
    EXPECT_EQ(GetFileAttributesW(doc.c_str()) & (wanted | FILE_ATTRIBUTE_READONLY), wanted);
    EXPECT_EQ(Files(), std::vector<std::string>{"doc"});

    // A new file is an ordinary one, not hidden like the temporary file it was.
    ASSERT_EQ(Run({.args = {"decrypt", "doc", "-o", "new"}, .environment = {KEY_ENV}}).status, 0);
    // An existing file hands its attributes to its replacement, but here there was none, and the
    // input "doc", which is hidden, must not pass its own on to the output.
    EXPECT_EQ(GetFileAttributesW(At("new").wstring().c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_TRUE(Read("new") == plain);
}

// Windows keeps a read-only file from being overwritten; the tool does not go around that.
TEST_F(WindowsToolTest, AReadOnlyTargetIsLeftAsItWas) {
    Write("doc", "some text");
    Write("old", "previous content");
    for (const char* name : {"doc", "old"})
        ASSERT_TRUE(SetFileAttributesW(At(name).wstring().c_str(), FILE_ATTRIBUTE_READONLY));
    // In the first case the input is read-only too, which does not stop it from being read; the
    // message must name the output as the file that cannot be written.
    const struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"encrypt", "doc", "-o", "old"}, "cannot write 'old': the file is read-only"},
        {{"encrypt", "-i", "doc"}, "cannot write 'doc': the file is read-only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ToolResult result = Run({.args = c.args, .environment = {KEY_ENV}});
        EXPECT_EQ(result.status, INPUT_OUTPUT);
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_EQ(Read("doc"), "some text");
        EXPECT_EQ(Read("old"), "previous content");
        EXPECT_EQ(Files(), (std::vector<std::string>{"doc", "old"}));
    }
    // Windows does not delete a file while it is read-only, so the attribute is cleared for the
    // sake of TearDown().
    for (const char* name : {"doc", "old"})
        SetFileAttributesW(At(name).wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Backslashes separate folders here: a message shows the path as the user typed it.
TEST_F(WindowsToolTest, MessagesShowWindowsPathsAsTyped) {
    // The folder exists and just the file in it is missing, so the message is about the whole
    // path. The doubled backslash in the literals is a single one in the name, and the tool must
    // print it as such and not escape it.
    fs::create_directory(At("sub"));
    const ToolResult result =
        Run({.args = {"encrypt", "sub\\missing.txt"}, .environment = {KEY_ENV}});
    EXPECT_EQ(result.status, INPUT_OUTPUT);
    EXPECT_NE(result.err.find("cannot read 'sub\\missing.txt'"), std::string::npos) << result.err;
}

// A symbolic link is followed: the file it leads to is replaced, the link stays a link.
TEST_F(WindowsToolTest, InPlaceThroughASymbolicLinkReplacesItsTarget) {
    const std::string plain = Sample(5000);
    Write("doc", plain);
    const std::wstring link = At("link").wstring();
    // Wine answers TRUE and makes nothing.
    if (!CreateSymbolicLinkW(link.c_str(), L"doc", SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
        GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "no symbolic links can be made here";
    const ToolResult result = Run({.args = {"encrypt", "-i", "link"}, .environment = {KEY_ENV}});
    ASSERT_EQ(result.status, 0) << result.err;
    // GetFileAttributesW describes the link itself and does not follow it, so this bit shows that
    // the link is still there and was not replaced by an ordinary file.
    EXPECT_NE(GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
    EXPECT_TRUE(Read("doc") == Crypt(KEY, plain));
    EXPECT_EQ(Files(), (std::vector<std::string>{"doc", "link"}));
}
#endif

}  // namespace
