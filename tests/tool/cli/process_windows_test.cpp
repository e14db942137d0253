// What only Windows shows: DOS attributes, read-only files, backslashes and symbolic links
// made through the Windows calls. Built for Windows only.
#include <gtest/gtest.h>
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>
#include <vector>

#include "tests/tool/cli/process_fixture.h"

namespace process_test {
namespace {

using WindowsToolTest = ToolTest;

// Where the file system keeps DOS attributes, a replaced file keeps its own.
TEST_F(WindowsToolTest, InPlaceKeepsTheFilesAttributes) {
    const std::string plain = Sample(100000);
    Write("doc", plain);
    const std::wstring doc = At("doc").wstring();
    const DWORD wanted = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
    ASSERT_TRUE(SetFileAttributesW(doc.c_str(), wanted));
    if ((GetFileAttributesW(doc.c_str()) & FILE_ATTRIBUTE_HIDDEN) == 0)
        GTEST_SKIP() << "this file system keeps no DOS attributes";

    const ToolResult result =
        Run({.args = {"encrypt", "--in-place", "doc"}, .environment = {KEY_ENV}});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(Read("doc") == Crypt(KEY, plain));
    EXPECT_EQ(GetFileAttributesW(doc.c_str()) & (wanted | FILE_ATTRIBUTE_READONLY), wanted);
    EXPECT_EQ(Files(), std::vector<std::string>{"doc"});

    // A new file is an ordinary one, not hidden like the temporary file it was.
    ASSERT_EQ(Run({.args = {"decrypt", "doc", "-o", "new"}, .environment = {KEY_ENV}}).status, 0);
    EXPECT_EQ(GetFileAttributesW(At("new").wstring().c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_TRUE(Read("new") == plain);
}

// Windows keeps a read-only file from being overwritten; the tool does not go around that.
TEST_F(WindowsToolTest, AReadOnlyTargetIsLeftAsItWas) {
    Write("doc", "some text");
    Write("old", "previous content");
    for (const char* name : {"doc", "old"})
        ASSERT_TRUE(SetFileAttributesW(At(name).wstring().c_str(), FILE_ATTRIBUTE_READONLY));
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
    for (const char* name : {"doc", "old"})
        SetFileAttributesW(At(name).wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Backslashes separate folders here: a message shows the path as the user typed it.
TEST_F(WindowsToolTest, MessagesShowWindowsPathsAsTyped) {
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
    EXPECT_NE(GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
    EXPECT_TRUE(Read("doc") == Crypt(KEY, plain));
    EXPECT_EQ(Files(), (std::vector<std::string>{"doc", "link"}));
}

}  // namespace
}  // namespace process_test
