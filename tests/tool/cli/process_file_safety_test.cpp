// Rewriting in place and replacing files: a target is replaced whole or left as it was, keeps
// its mode, owner and links, and no temporary file is left behind.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/tool/cli/process_fixture.h"

namespace process_test {
namespace {

TEST_F(ToolTest, InPlaceRewritesTheFileKeepingItsPermissionsAndLinks) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX permissions; Windows keeps attributes instead (WindowsToolTest)";
#else
    const std::string plain = Sample(100000);
    Write("doc", plain);
    fs::permissions(folder_ / "doc",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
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
    EXPECT_TRUE(fs::is_symlink(folder_ / "link"));
    EXPECT_TRUE(Read("doc") == plain);
    EXPECT_EQ(Files(), (std::vector<std::string>{"doc", "link"}));
#endif
}

TEST_F(ToolTest, AFailedWriteLeavesTheOriginalAndNoTemporaryFile) {
    const std::string plain = Sample(1 << 20);
    Write("doc", plain);
    Write("old", "previous content");
    fs::create_directory(folder_ / "dir");
    const std::vector<std::string> before = Files();
    // The file size limit makes writing fail half-way even for root, who ignores permissions.
    // "left as it was" is said only of a file that was there.
    const struct {
        const char* name;
        std::vector<std::string> args;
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
        EXPECT_EQ(result.err.find("left as it was") != std::string::npos, c.leftAsItWas)
            << result.err;
        EXPECT_TRUE(Read("doc") == plain);
        EXPECT_EQ(Read("old"), "previous content");
        EXPECT_TRUE(fs::is_directory(folder_ / "dir"));
        EXPECT_TRUE(fs::is_empty(folder_ / "dir"));
        EXPECT_EQ(Files(), before);
    }
}

TEST_F(ToolTest, InPlaceRefusesAnythingButARegularFileWithoutWaiting) {
#ifdef _WIN32
    GTEST_SKIP() << "FIFOs and /dev are POSIX; a folder is refused in WindowsToolTest";
#else
    Write("doc", "some text");
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
    fs::create_directory(folder_ / "dir");
    const std::vector<std::string> before = Files();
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
    fs::create_symlink("target2", folder_ / "dangling2");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_symlink(c.pointsTo, folder_ / c.link);
        const ToolResult result =
            Run({.args = {"encrypt", "plain", "-o", c.link}, .environment = {KEY_ENV}});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(fs::is_symlink(folder_ / c.link));
        EXPECT_TRUE(Read(c.lands) == Crypt(KEY, plain));
    }
#endif
}

TEST_F(ToolTest, AnyLegalNameCanBeRewrittenInPlace) {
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
        fs::remove(folder_ / "out");
        if (c.existingMode >= 0) {
            Write("out", "previous content");
            ASSERT_EQ(chmod(Path("out").c_str(), static_cast<mode_t>(c.existingMode)), 0);
        }
        const ToolResult result = Run({.args = c.args, .environment = {KEY_ENV}, .umask = c.umask});
        EXPECT_EQ(result.status, 0) << result.err;
        struct stat info;
        ASSERT_EQ(stat(Path("out").c_str(), &info), 0);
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
        ASSERT_EQ(stat(Path("doc").c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 0u);
        EXPECT_EQ(info.st_gid, 0u);
        EXPECT_EQ(static_cast<int>(info.st_mode & 07777), c.mode);
        EXPECT_EQ(Files(), std::vector<std::string>{"doc"});
    }
#endif
}

TEST_F(ToolTest, TwoRunsOnOneFileNeverLoseAnUpdate) {
    const std::string plain = Sample(32 << 20);
    Write("doc", plain);
    ToolResult results[2];
    std::thread runs[2];
    for (int k = 0; k < 2; ++k) {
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

}  // namespace
}  // namespace process_test
