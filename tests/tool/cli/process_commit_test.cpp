// How a new file takes the target's place, step by step, seen through the journal build of the
// tool: the data reaches the disk before the rename and the folder after it; a failure at any
// step leaves the target as it was; a run killed at the one moment its temporary file has a
// name leaves it behind, and the next run in that folder removes it, and nothing else; an input
// that another program writes to while it is read is not passed off as transformed.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/tool/cli/process_fixture.h"

namespace process_test {
namespace {

// The journal build of the tool wraps POSIX calls: on Windows there is nothing here.
#ifndef _WIN32

constexpr size_t NONE = std::string::npos;

// The first line at or after `from` that starts with `prefix`; NONE if there is none.
size_t Find(const std::vector<std::string>& lines, const std::string& prefix, size_t from = 0) {
    for (size_t i = from; i < lines.size(); ++i) {
        if (lines[i].compare(0, prefix.size(), prefix) == 0) return i;
    }
    return NONE;
}

size_t FindLast(const std::vector<std::string>& lines, const std::string& prefix) {
    for (size_t i = lines.size(); i-- > 0;) {
        if (lines[i].compare(0, prefix.size(), prefix) == 0) return i;
    }
    return NONE;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

bool IsTemporaryName(const std::string& name) {
    return name.rfind(".hostcrypt-", 0) == 0 && name.size() > 15 &&
           name.compare(name.size() - 4, 4, ".tmp") == 0;
}

// The call that the last action of `on` waits for ("fsync file" of "fsync file#2=fail:5").
std::string StepOf(const std::string& on) {
    const size_t start = on.rfind(';') == NONE ? 0 : on.rfind(';') + 1;
    return on.substr(start, on.find_first_of("#=", start) - start);
}

std::string OctalMode(int mode) {
    char text[16];
    std::snprintf(text, sizeof text, "%o", mode);
    return text;
}

class CommitTest : public ToolTest {
  protected:
    void SetUp() override {
        ToolTest::SetUp();
        if (JOURNAL_TOOL == nullptr) GTEST_SKIP() << NO_JOURNAL;
    }

    // The names that `after` has and `before` has not.
    static std::vector<std::string> Added(const std::vector<std::string>& before,
                                          const std::vector<std::string>& after) {
        std::vector<std::string> added;
        for (const std::string& name : after) {
            if (std::find(before.begin(), before.end(), name) == before.end())
                added.push_back(name);
        }
        return added;
    }

    // Runs the journal tool on `doc` killed right before its rename, and returns the name of
    // the temporary file that it leaves, moved aside into `aside`, where the next run does not
    // remove it.
    std::string LeaveStaleTemporary(const std::string& aside) {
        const std::vector<std::string> before = Files();
        std::vector<std::string> journal;
        const ToolResult result = RunJournal(
            {.args = {"encrypt", "-i", "doc"}, .environment = {KEY_ENV}}, "rename=kill", &journal);
        EXPECT_EQ(result.signal, SIGKILL) << result.err;
        const std::vector<std::string> added = Added(before, Files());
        EXPECT_EQ(added.size(), 1u) << Joined(added);
        if (added.size() != 1) return std::string();
        fs::rename(At(added[0]), At(aside) / added[0]);
        return added[0];
    }
};

TEST_F(CommitTest, TheDataReachesTheDiskBeforeTheRenameAndTheFolderAfterIt) {
    const std::string plain = Sample(1 << 20);
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string target;
        int existingMode;  // -1: the target is new
    } cases[] = {
        {"in place", {"encrypt", "-i", "doc"}, "doc", 0640},
        {"over a file", {"encrypt", "plain", "-o", "old"}, "old", 0604},
        {"as hex over a file", {"encrypt", "--hex", "plain", "-o", "old"}, "old", 0600},
        {"a new file", {"encrypt", "plain", "-o", "new"}, "new", -1},
        {"no unnamed files here", {"encrypt", "-i", "doc"}, "doc", 0640},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(At("new"));
        Write("plain", plain);
        Write("doc", plain);
        Write("old", "previous content");
        if (c.existingMode >= 0) {
            ASSERT_EQ(chmod(Path(c.target).c_str(), static_cast<mode_t>(c.existingMode)), 0);
        }
        // The last case takes the way of a file system without unnamed files.
        const bool named = std::string(c.name) == "no unnamed files here";
        std::vector<std::string> journal;
        const ToolResult result = RunJournal({.args = c.args, .environment = {KEY_ENV}},
                                             named ? "create unnamed=fail:95" : "", &journal);
        ASSERT_EQ(result.status, 0) << result.err;
        SCOPED_TRACE(Joined(journal));

        const size_t lastWrite = FindLast(journal, "write");
        const size_t dataSync = Find(journal, "fsync file", lastWrite == NONE ? 0 : lastWrite);
        const size_t rename = Find(journal, "rename ");
        const size_t folderSync = Find(journal, "fsync folder", rename == NONE ? 0 : rename);
        ASSERT_NE(lastWrite, NONE);
        ASSERT_NE(dataSync, NONE) << "the data is synced after it is written";
        ASSERT_NE(rename, NONE);
        ASSERT_NE(folderSync, NONE) << "the folder is synced after the rename";
        EXPECT_LT(dataSync, rename);
        EXPECT_EQ(FindLast(journal, "rename "), rename) << "one rename";
        EXPECT_EQ(Find(journal, "write", dataSync), NONE) << "nothing is written after the sync";

        // The rename puts the file that was written under the target's name.
        const std::string& line = journal[rename];
        const size_t space = line.find(' ', 7);
        ASSERT_NE(space, NONE);
        const std::string from = line.substr(7, space - 7);
        EXPECT_EQ(line.substr(space + 1), c.target);
        EXPECT_TRUE(IsTemporaryName(from)) << from;
        const size_t namedAt = Find(journal, named ? "create " + from : "link " + from);
        EXPECT_LT(namedAt, rename) << "the file renamed is the one made for the output";
        if (named) {
            EXPECT_LT(namedAt, Find(journal, "write"));
        }

        if (c.existingMode >= 0) {
            // The mode is set once the data is written: writing would clear set-id bits.
            const size_t mode = Find(journal, "chmod " + OctalMode(c.existingMode), lastWrite);
            EXPECT_LT(mode, dataSync) << "the mode is set after the last write, before the sync";
        }
        const std::string expected = c.args[1] == "--hex" ? std::string() : Crypt(KEY, plain);
        if (!expected.empty()) {
            EXPECT_TRUE(Read(c.target) == expected);
        }
        EXPECT_EQ(Find(journal, "unlink "), NONE) << "no temporary file was left to remove";
        for (const std::string& name : Files()) EXPECT_FALSE(IsTemporaryName(name)) << name;
    }
}

TEST_F(CommitTest, AFailureAtAnyStepLeavesTheTargetAsItWasAndNoTemporaryFile) {
    const std::string plain = Sample(1 << 20);
    bool haveAttributes = true;
    const struct {
        const char* name;
        std::string on;
        std::string says;
        bool nothingWritten;  // refused before the first byte of data
    } cases[] = {
        {"a write", "write#2=fail:28",
         "cannot write 'doc': No space left on device; it was left "
         "as it was",
         false},
        {"reading the input", "read#2=fail:5", "cannot read 'doc': Input/output error", false},
        {"syncing the data", "fsync file=fail:5", "Input/output error; it was left as it was",
         false},
        {"naming the file", "link=fail:28", "No space left on device; it was left as it was",
         false},
        {"the rename", "rename=fail:5", "Input/output error; it was left as it was", false},
        {"the rename of a named file", "create unnamed=fail:95;rename=fail:5",
         "Input/output error; it was left as it was", false},
        {"keeping the mode", "chmod=fail:1",
         "cannot write 'doc': Operation not permitted; it was left as it was", true},
        {"keeping the owner", "chown=fail:1",
         "its owner and group could not be kept (only they or root may rewrite it); it was "
         "left as it was",
         true},
        {"keeping an extended attribute", "setxattr=fail:95",
         "its extended attribute user.hostcrypt-test could not be kept: Operation not "
         "supported; it was left as it was",
         true},
        {"keeping it at the end", "setxattr#2=fail:5",
         "its extended attribute user.hostcrypt-test could not be kept: Input/output error; it "
         "was left as it was",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write("doc", plain);
        Write("old", "previous content");
        ASSERT_EQ(chmod(Path("doc").c_str(), 0640), 0);
        // Gives the run an attribute to keep, and (as root) an owner to set.
        if (setxattr(Path("doc").c_str(), "user.hostcrypt-test", "x", 1, 0) != 0)
            haveAttributes = false;
        if (geteuid() == 0) {
            ASSERT_EQ(chown(Path("doc").c_str(), 4242, 4343), 0);
        }
        if (c.on.find("setxattr") != NONE && !haveAttributes) continue;
        if (c.on.find("chown") != NONE && geteuid() != 0) continue;
        const std::vector<std::string> before = Files();
        std::vector<std::string> journal;
        const ToolResult result = RunJournal(
            {.args = {"encrypt", "-i", "doc"}, .environment = {KEY_ENV}}, c.on, &journal);
        SCOPED_TRACE(Joined(journal));
        EXPECT_EQ(result.status, INPUT_OUTPUT);
        EXPECT_NE(result.err.find(c.says), NONE) << result.err;
        EXPECT_TRUE(Read("doc") == plain) << "the target is as it was";
        EXPECT_EQ(Files(), before) << "and nothing is left beside it";
        EXPECT_NE(Find(journal, StepOf(c.on)), NONE) << "the step made to fail was reached";
        if (c.nothingWritten) {
            EXPECT_EQ(Find(journal, "write"), NONE) << "refused before writing";
        }
        EXPECT_EQ(Find(journal, "fsync folder"), NONE);
    }
    if (!haveAttributes)
        GTEST_SKIP() << "the temporary folder's file system keeps no user.* attributes";
}

TEST_F(CommitTest, AFailedSyncOfTheFolderIsReportedAfterTheReplacement) {
    const std::string plain = Sample(100000);
    Write("doc", plain);
    std::vector<std::string> journal;
    const ToolResult result =
        RunJournal({.args = {"encrypt", "-i", "doc"}, .environment = {KEY_ENV}},
                   "fsync folder=fail:5", &journal);
    EXPECT_EQ(result.status, 0) << "the target was replaced: a script must not do it again";
    EXPECT_NE(result.err.find("'doc' was replaced, but its folder could not be synced"), NONE)
        << result.err;
    EXPECT_TRUE(Read("doc") == Crypt(KEY, plain));
    EXPECT_EQ(Files(), std::vector<std::string>{"doc"});
}

TEST_F(CommitTest, AKillLeavesANamedTemporaryFileOnlyRightBeforeTheRename) {
    const std::string plain = Sample(300000);
    const struct {
        const char* name;
        std::string on;
        bool leavesOne;
    } cases[] = {
        {"while writing", "write#2=kill", false},
        {"before the data is synced", "fsync file=kill", false},
        {"before the file has a name", "link=kill", false},
        {"between its name and the rename", "rename=kill", true},
        {"a named file, before the rename", "create unnamed=fail:95;rename=kill", true},
        {"a named file, while writing", "create unnamed=fail:95;write#2=kill", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write("doc", plain);
        std::vector<std::string> journal;
        const ToolResult result = RunJournal(
            {.args = {"encrypt", "-i", "doc"}, .environment = {KEY_ENV}}, c.on, &journal);
        EXPECT_EQ(result.signal, SIGKILL) << Joined(journal) << result.err;
        EXPECT_TRUE(Read("doc") == plain);
        const std::vector<std::string> added = Added({"doc"}, Files());
        ASSERT_EQ(added.size(), c.leavesOne ? 1u : 0u) << Joined(added);
        if (!c.leavesOne) continue;
        EXPECT_TRUE(IsTemporaryName(added[0])) << added[0];

        // The next run that replaces a file in the folder removes it, and says so.
        const ToolResult next =
            Run({.args = {"encrypt", "doc", "-o", "other"}, .environment = {KEY_ENV}});
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_NE(next.err.find("removed a temporary file left beside 'other' by a run that was "
                                "killed"),
                  NONE)
            << next.err;
        EXPECT_EQ(Files(), (std::vector<std::string>{"doc", "other"}));
        fs::remove(At("other"));
    }
}

TEST_F(CommitTest, ARunRemovesOnlyTheToolsOwnTemporaryFilesThatNoLiveRunHolds) {
    Write("doc", Sample(5000));
    Write("plain", "kept");
    fs::create_directory(At("aside"));
    std::vector<std::string> stale;
    for (int i = 0; i < 6; ++i) stale.push_back(LeaveStaleTemporary("aside"));
    for (const std::string& name : stale) {
        ASSERT_TRUE(IsTemporaryName(name)) << name;
        fs::rename(At("aside") / name, At(name));
    }
    fs::remove(At("aside"));

    // A live run holds its temporary file's lock from before the file has a name.
    const int held = open(Path(stale[0]).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    // A file with a second link is not a temporary file of a run, whatever its name.
    ASSERT_EQ(link(Path(stale[1]).c_str(), Path("second link").c_str()), 0);
    // Links, folders and FIFOs of the tool's name are not its files.
    fs::remove(At(stale[2]));
    fs::create_symlink("plain", At(stale[2]));
    fs::remove(At(stale[3]));
    fs::create_directory(At(stale[3]));
    fs::remove(At(stale[5]));
    ASSERT_EQ(mkfifo(Path(stale[5]).c_str(), 0600), 0);
    // Names that only look like the tool's: the check letters of a real one changed, the
    // wrong length, letters of the wrong case, the names of earlier versions.
    std::string lookalike = stale[4];
    char& check = lookalike[lookalike.size() - 5];
    check = check == 'z' ? 'a' : check == '9' ? '0' : static_cast<char>(check + 1);
    std::string upper = stale[4];
    upper[11] = 'A';
    const std::vector<std::string> others = {lookalike,
                                             upper,
                                             ".hostcrypt-abc.tmp",
                                             ".hostcrypt-" + stale[4].substr(11, 12) + "x.tmp",
                                             ".hcAbC123",
                                             "x" + stale[4]};
    for (const std::string& name : others) Write(name, "not the tool's");
    std::vector<std::string> kept = Files();
    kept.erase(std::find(kept.begin(), kept.end(), stale[4]));

    const ToolResult result =
        Run({.args = {"encrypt", "plain", "-o", "out"}, .environment = {KEY_ENV}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("removed a temporary file left beside 'out'"), NONE) << result.err;
    std::vector<std::string> now = Files();
    now.erase(std::find(now.begin(), now.end(), "out"));
    EXPECT_EQ(now, kept) << "only the temporary file that nobody holds went";
    EXPECT_EQ(Read("plain"), "kept");
    for (const std::string& name : others) EXPECT_EQ(Read(name), "not the tool's") << name;

    // Once the run that held it is gone, its file goes too.
    close(held);
    const ToolResult later =
        Run({.args = {"encrypt", "plain", "-o", "out"}, .environment = {KEY_ENV}});
    EXPECT_EQ(later.status, 0) << later.err;
    EXPECT_NE(later.err.find("removed a temporary file"), NONE) << later.err;
    EXPECT_FALSE(fs::exists(At(stale[0])));
    EXPECT_TRUE(fs::exists(At(stale[1])));
    EXPECT_TRUE(fs::is_symlink(At(stale[2])));
    EXPECT_TRUE(fs::is_directory(At(stale[3])));
    EXPECT_TRUE(fs::is_fifo(At(stale[5])));
}

// Where the file system has no unnamed files, the temporary file has a name from the start: a
// signal that ends the tool removes it.
TEST_F(CommitTest, AnEndingSignalRemovesANamedTemporaryFile) {
    Write("old", "previous content");
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGALRM}) {
        SCOPED_TRACE(signal);
        std::vector<std::string> journal;
        // The tool has made its temporary file and waits for the rest of its input.
        const ToolResult result = RunJournal({.args = {"encrypt", "-o", "old"},
                                              .environment = {KEY_ENV},
                                              .input = Sample(1 << 20),
                                              .holdInput = true,
                                              .signal = signal},
                                             "create unnamed=fail:95", &journal);
        EXPECT_EQ(result.signal, signal) << result.err;
        ASSERT_NE(Find(journal, "create .hostcrypt-"), NONE) << Joined(journal);
        EXPECT_EQ(Read("old"), "previous content");
        EXPECT_EQ(Files(), std::vector<std::string>{"old"});
    }
}

// A run that replaces a file in the folder while another is at work there takes nothing of the
// other's: the other's temporary file is locked before it has a name, and stays so.
TEST_F(CommitTest, ALiveRunsTemporaryFileIsNotTakenForAStaleOne) {
    const std::string plain = Sample(600000);
    // The built tool, through the emulator where the tests use one ("a|b" for "a b").
    std::string tool;
    for (const char c : std::string(HOSTCRYPT_TOOL_EMULATOR)) tool += c == '|' ? ' ' : c;
    if (!tool.empty()) tool += ' ';
    tool += "'" + std::string(HOSTCRYPT_TOOL_PATH) + "'";
    const std::string said = folder_.string() + ".said";
    // Run in the test's folder, with the first run's key.
    const std::string other = tool + " encrypt other -o out 2>'" + said + "'";
    const struct {
        const char* name;
        std::string on;
    } cases[] = {
        {"unnamed, between its name and the rename", "rename=run:" + other},
        {"named, while written", "create unnamed=fail:95;write#2=run:" + other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write("doc", plain);
        Write("other", "other data");
        fs::remove(At("out"));
        std::vector<std::string> journal;
        const ToolResult result = RunJournal(
            {.args = {"encrypt", "-i", "doc"}, .environment = {KEY_ENV}}, c.on, &journal);
        EXPECT_EQ(result.status, 0) << result.err << Joined(journal);
        EXPECT_TRUE(Read("doc") == Crypt(KEY, plain));
        EXPECT_TRUE(Read("out") == Crypt(KEY, "other data")) << "the second run ran";
        std::ifstream file(said);
        const std::string saidByOther(std::istreambuf_iterator<char>(file), {});
        EXPECT_EQ(saidByOther.find("removed"), NONE) << saidByOther;
        EXPECT_EQ(Files(), (std::vector<std::string>{"doc", "other", "out"}));
        fs::remove(said);
    }
}

TEST_F(CommitTest, AnInputThatChangesWhileItIsReadIsNotPassedOffAsTransformed) {
    const std::string plain = Sample(1 << 20);
    const std::string appended = "18 bytes appended.";
    const std::string doc = Path("doc");
    const std::string input = Path("plain");
    std::string hexLines;
    for (int i = 0; i < 20000; ++i) hexLines += "48656c6c6f2c20776f726c64\n";
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string on;
        std::string says;
        std::string docAfter;   // empty: the document as written
        std::string docBefore;  // empty: the plain text
    } cases[] = {
        {"in place, grown just before the rename",
         {"encrypt", "-i", "doc"},
         "fsync file=append:" + doc + ":" + appended,
         "'doc' changed while being read (another program wrote to it); it was not replaced",
         plain + appended,
         ""},
        {"in place, grown while read",
         {"encrypt", "-i", "doc"},
         "read#2=append:" + doc + ":" + appended,
         "'doc' changed while being read (another program wrote to it); it was not replaced",
         plain + appended,
         ""},
        {"in place, grown before the clock moved on",
         {"encrypt", "-i", "doc"},
         "fsync file=grow:" + doc + ":" + appended,
         "'doc' changed while being read (another program wrote to it); it was not replaced",
         plain + appended,
         ""},
        {"in place, rewritten while read, its size the same",
         {"encrypt", "-i", "doc"},
         "read#2=overwrite:" + doc + ":" + appended,
         "'doc' changed while being read (another program wrote to it); it was not replaced",
         appended + plain.substr(appended.size()),
         ""},
        {"in place, shortened while read",
         {"encrypt", "-i", "doc"},
         "read#2=truncate:" + doc + ":1000",
         "'doc' became shorter while being read (another program wrote to it); it was not "
         "replaced",
         plain.substr(0, 1000),
         ""},
        {"over a file, the input grown",
         {"encrypt", "plain", "-o", "doc"},
         "fsync file=append:" + input + ":" + appended,
         "'plain' changed while being read (another program wrote to it); 'doc' was left as it "
         "was",
         "",
         ""},
        {"a new file, the input grown",
         {"encrypt", "plain", "-o", "new"},
         "read#3=append:" + input + ":" + appended,
         "'plain' changed while being read (another program wrote to it); 'new' was not created",
         "",
         ""},
        {"to standard output, the input grown",
         {"encrypt", "plain", "--hex"},
         "read#2=append:" + input + ":" + appended,
         "'plain' changed while being read (another program wrote to it); what was written to "
         "standard output is not its transform",
         "",
         ""},
        // Decoded input and records are read to their end before anything is transformed or
        // committed; the file must still be as it was when the target is replaced.
        {"in place as hex, grown just before the rename",
         {"encrypt", "-i", "--from-hex", "--hex", "doc"},
         "fsync file=append:" + doc + ":" + appended,
         "'doc' changed while being read (another program wrote to it); it was not replaced",
         hexLines + appended,
         hexLines},
        {"in place by lines, grown just before the rename",
         {"encrypt", "-i", "--lines", "--from-hex", "--hex", "doc"},
         "fsync file=append:" + doc + ":" + appended,
         "'doc' changed while being read (another program wrote to it); it was not replaced",
         hexLines + appended,
         hexLines},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string& before = c.docBefore.empty() ? plain : c.docBefore;
        Write("doc", before);
        Write("plain", plain);
        std::vector<std::string> journal;
        const ToolResult result =
            RunJournal({.args = c.args, .environment = {KEY_ENV}}, c.on, &journal);
        EXPECT_EQ(result.status, INPUT_OUTPUT) << Joined(journal);
        EXPECT_NE(result.err.find(c.says), NONE) << result.err;
        EXPECT_TRUE(Read("doc") == (c.docAfter.empty() ? before : c.docAfter));
        EXPECT_EQ(Files(), (std::vector<std::string>{"doc", "plain"}));
        EXPECT_EQ(Find(journal, "rename "), NONE);
    }
}

#endif  // _WIN32

}  // namespace
}  // namespace process_test
