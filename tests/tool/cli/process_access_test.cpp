// What a replaced file keeps of who may use it: its access list, its extended attributes, its
// set-id bits; and a file that cannot keep them is left alone, saying why. The files are
// rewritten by an unprivileged user, as in the field: root (as in CI) gives them to nobody and
// runs the tool as nobody, anyone else runs it as themselves. Cases that need root to set up
// (another group, a file capability, a mount) skip without it.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/tool/cli/process_fixture.h"

namespace process_test {
namespace {

#ifndef _WIN32

constexpr int NOBODY = 65534;
constexpr uint32_t OTHER_USER = 4242;  // a user named in access lists, who never runs anything

// An access list as the system stores it (system.posix_acl_access): a version, then entries of
// tag, permissions and id, in the order of their tags.
enum AclTag : uint16_t {
    ACL_OWNER = 0x01,
    ACL_NAMED_USER = 0x02,
    ACL_OWNING_GROUP = 0x04,
    ACL_MASK = 0x10,
    ACL_OTHERS = 0x20,
};
struct AclEntry {
    AclTag tag;
    uint16_t permissions;  // 4 read, 2 write, 1 execute
    uint32_t id = 0xFFFFFFFFu;
};

std::string AclBytes(const std::vector<AclEntry>& entries) {
    std::string bytes;
    const auto put = [&bytes](uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes += static_cast<char>(value >> (8 * i));
    };
    put(2, 4);
    for (const AclEntry& e : entries) {
        put(e.tag, 2);
        put(e.permissions, 2);
        put(e.id, 4);
    }
    return bytes;
}

// user::rw- user:4242:rw- group::--- mask::rw- other::---
const std::vector<AclEntry> SHARED_WITH_ONE = {{ACL_OWNER, 6},
                                               {ACL_NAMED_USER, 6, OTHER_USER},
                                               {ACL_OWNING_GROUP, 0},
                                               {ACL_MASK, 6},
                                               {ACL_OTHERS, 0}};

std::map<std::string, std::string> Attributes(const std::string& path) {
    std::map<std::string, std::string> attributes;
    char names[4096];
    const ssize_t size = listxattr(path.c_str(), names, sizeof names);
    for (ssize_t at = 0; at < size; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        char value[4096];
        const ssize_t length = getxattr(path.c_str(), names + at, value, sizeof value);
        if (length >= 0) attributes[names + at] = std::string(value, static_cast<size_t>(length));
    }
    return attributes;
}

struct stat StatOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info;
}

std::string OctalText(int mode) {
    char text[16];
    std::snprintf(text, sizeof text, "%04o", mode);
    return text;
}

int ModeOf(const std::string& path) {
    return static_cast<int>(StatOf(path).st_mode & 07777);
}

class AccessTest : public ToolTest {
  protected:
    void SetUp() override {
        ToolTest::SetUp();
        if (geteuid() == 0) {
            // Nobody must be able to make the temporary file beside the target.
            fs::permissions(folder_, fs::perms::all);
        }
    }

    // Who runs the tool: nobody when the tests run as root, else the user running them.
    static int Rewriter() { return geteuid() == 0 ? NOBODY : -1; }

    // The file (or folder) goes to the user who rewrites it.
    void GiveAway(const std::string& name) const {
        if (geteuid() == 0) {
            ASSERT_EQ(chown(Path(name).c_str(), NOBODY, NOBODY), 0) << name;
        }
    }

    // Sets an attribute, or says why the file system will not keep one.
    std::string SetAttribute(const std::string& name, const char* attribute,
                             const std::string& value) const {
        if (setxattr(Path(name).c_str(), attribute, value.data(), value.size(), 0) == 0) return "";
        return std::string("the temporary folder's file system does not keep ") + attribute + ": " +
               std::strerror(errno);
    }

    ToolResult RunAsRewriter(const std::vector<std::string>& args) const {
        return Run({.args = args, .environment = {KEY_ENV}, .user = Rewriter()});
    }
};

TEST_F(AccessTest, ARewriteKeepsTheAccessListAndTheExtendedAttributes) {
    const std::string plain = Sample(100000);
    const struct {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"in place", {"encrypt", "-i", "doc"}},
        {"over the file", {"decrypt", "other", "-o", "doc"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write("doc", plain);
        Write("other", Crypt(KEY, plain));
        ASSERT_EQ(chmod(Path("doc").c_str(), 0600), 0);
        GiveAway("doc");
        if (const std::string why =
                SetAttribute("doc", "system.posix_acl_access", AclBytes(SHARED_WITH_ONE));
            !why.empty())
            GTEST_SKIP() << why;
        if (const std::string why = SetAttribute("doc", "user.origin", "scanner 7"); !why.empty())
            GTEST_SKIP() << why;
        const std::map<std::string, std::string> before = Attributes(Path("doc"));
        ASSERT_EQ(before.count("system.posix_acl_access"), 1u);
        const struct stat old = StatOf(Path("doc"));

        const ToolResult result = RunAsRewriter(c.args);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(Read("doc") == (c.args[0] == "encrypt" ? Crypt(KEY, plain) : plain));
        EXPECT_EQ(Attributes(Path("doc")), before) << "the access list and user.origin";
        // With the access list the group bits show its mask: rw- for the named user, while
        // the owning group itself may do nothing.
        EXPECT_EQ(ModeOf(Path("doc")), static_cast<int>(old.st_mode & 07777));
        EXPECT_EQ(StatOf(Path("doc")).st_uid, old.st_uid);
        EXPECT_EQ(StatOf(Path("doc")).st_gid, old.st_gid);
        EXPECT_EQ(Files(), (std::vector<std::string>{"doc", "other"}));
    }
}

// A new file takes its folder's default access list, as every new file does; a file that
// replaces an old one takes the old one's, and none where it had none.
TEST_F(AccessTest, AReplacedFileTakesNoAccessListFromItsFolder) {
    fs::create_directory(At("shared"));
    GiveAway("shared");
    const std::vector<AclEntry> folderDefault = {{ACL_OWNER, 7},
                                                 {ACL_NAMED_USER, 6, OTHER_USER},
                                                 {ACL_OWNING_GROUP, 5},
                                                 {ACL_MASK, 7},
                                                 {ACL_OTHERS, 5}};
    if (const std::string why =
            SetAttribute("shared", "system.posix_acl_default", AclBytes(folderDefault));
        !why.empty())
        GTEST_SKIP() << why;
    const std::string plain = "private notes";
    Write("shared/doc", plain);
    // Its own access list, taken from the folder, goes: only the mode says who may read it.
    ASSERT_EQ(removexattr(Path("shared/doc").c_str(), "system.posix_acl_access"), 0);
    ASSERT_EQ(chmod(Path("shared/doc").c_str(), 0600), 0);
    GiveAway("shared/doc");
    Write("plain", plain);

    ToolResult result = RunAsRewriter({"encrypt", "-i", "shared/doc"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Attributes(Path("shared/doc")).count("system.posix_acl_access"), 0u)
        << "the named user of the folder's default may not read the file";
    EXPECT_EQ(ModeOf(Path("shared/doc")), 0600);

    result = RunAsRewriter({"encrypt", "plain", "-o", "shared/new"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Attributes(Path("shared/new")).count("system.posix_acl_access"), 1u)
        << "a new file is made as any new file in the folder is";
}

TEST_F(AccessTest, SetIdBitsSurviveARewriteByTheFilesOwner) {
    const std::string plain = Sample(300000);
    const struct {
        int mode;
        std::vector<std::string> args;
    } cases[] = {
        {04755, {"encrypt", "-i", "prog"}},          {02755, {"encrypt", "-i", "prog"}},
        {06755, {"encrypt", "-i", "prog"}},          {06750, {"encrypt", "plain", "-o", "prog"}},
        {04700, {"encrypt", "plain", "-o", "prog"}},
    };
    Write("plain", plain);
    for (const auto& c : cases) {
        SCOPED_TRACE(OctalText(c.mode));
        Write("prog", plain);
        GiveAway("prog");
        ASSERT_EQ(chmod(Path("prog").c_str(), static_cast<mode_t>(c.mode)), 0);
        const ToolResult result = RunAsRewriter(c.args);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(Read("prog") == Crypt(KEY, plain));
        EXPECT_EQ(ModeOf(Path("prog")), c.mode);
        EXPECT_EQ(Files(), (std::vector<std::string>{"plain", "prog"}));
    }
}

// The system lets only a member of a file's group set its set-group-id bit; a user outside the
// group may still own and write the file, and its rewrite would lose the bit.
TEST_F(AccessTest, ASetGroupIdBitTheUserMayNotSetLeavesTheFileAlone) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give nobody's file a group of root's";
    fs::create_directory(At("group"));
    // A folder whose new files take its group, root's.
    ASSERT_EQ(chmod(Path("group").c_str(), 02777), 0);
    Write("group/prog", "program");
    ASSERT_EQ(chown(Path("group/prog").c_str(), NOBODY, 0), 0);
    ASSERT_EQ(chmod(Path("group/prog").c_str(), 02755), 0);

    const ToolResult result = RunAsRewriter({"encrypt", "-i", "group/prog"});
    EXPECT_EQ(result.status, INPUT_OUTPUT);
    EXPECT_NE(result.err.find("cannot write 'group/prog': its set-group-id bit could not be kept "
                              "(this user is not in its group); it was left as it was"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(Read("group/prog"), "program");
    EXPECT_EQ(ModeOf(Path("group/prog")), 02755);
    EXPECT_EQ(fs::directory_iterator(At("group"))->path().filename(), "prog");
}

// A file capability (security.capability) is visible to everyone but set only with the
// privilege to set capabilities.
std::string CapabilityBytes() {
    // Revision 2, no effective flag; permitted: CAP_NET_BIND_SERVICE (10).
    const uint32_t words[] = {0x02000000u, 1u << 10, 0, 0, 0};
    return std::string(reinterpret_cast<const char*>(words), sizeof words);
}

TEST_F(AccessTest, AFileCapabilityIsKeptOrTheFileLeftAloneBeforeAnythingIsWritten) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give a file a capability";
    const std::string plain = Sample(1000);
    // Root may keep it: the system drops it as the data is written, and it is set again.
    Write("root", plain);
    if (const std::string why = SetAttribute("root", "security.capability", CapabilityBytes());
        !why.empty())
        GTEST_SKIP() << why;
    const std::map<std::string, std::string> before = Attributes(Path("root"));
    ToolResult result = Run({.args = {"encrypt", "-i", "root"}, .environment = {KEY_ENV}});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(Read("root") == Crypt(KEY, plain));
    EXPECT_EQ(Attributes(Path("root")), before);

    // Nobody may not: the file is left as it was, and nothing was written.
    Write("nobody's", plain);
    GiveAway("nobody's");
    ASSERT_EQ(SetAttribute("nobody's", "security.capability", CapabilityBytes()), "");
    if (JOURNAL_TOOL == nullptr) GTEST_SKIP() << NO_JOURNAL;
    std::vector<std::string> journal;
    result = RunJournal(
        {.args = {"encrypt", "-i", "nobody's"}, .environment = {KEY_ENV}, .user = NOBODY}, "",
        &journal);
    EXPECT_EQ(result.status, INPUT_OUTPUT);
    EXPECT_NE(result.err.find("its extended attribute security.capability could not be kept: "
                              "Operation not permitted; it was left as it was"),
              std::string::npos)
        << result.err;
    EXPECT_TRUE(Read("nobody's") == plain);
    EXPECT_EQ(Attributes(Path("nobody's")).count("security.capability"), 1u);
    for (const std::string& line : journal) EXPECT_NE(line, "write") << "refused before writing";
    EXPECT_EQ(Files(), (std::vector<std::string>{"nobody's", "root"}));
}

// Root may write any file, but not on a file system mounted read-only: the message says which.
TEST_F(AccessTest, AFileOnAReadOnlyMountIsNamedAsSuch) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to mount a folder read-only";
    fs::create_directory(At("mount"));
    Write("mount/doc", "data");
    fs::create_directory(At("ro"));
    const std::string from = Path("mount"), to = Path("ro");
    if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "cannot mount here: " << std::strerror(errno);
    struct Unmount {
        std::string at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{to};
    if (mount(nullptr, to.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        GTEST_SKIP() << "cannot mount read-only here: " << std::strerror(errno);

    const ToolResult result = Run({.args = {"encrypt", "-i", "ro/doc"}, .environment = {KEY_ENV}});
    EXPECT_EQ(result.status, INPUT_OUTPUT);
    EXPECT_NE(result.err.find("cannot write 'ro/doc': it is on a file system mounted read-only; "
                              "it was left as it was"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.err.find("this user may not write it"), std::string::npos);
    EXPECT_EQ(Read("mount/doc"), "data");
}

#endif

}  // namespace
}  // namespace process_test
