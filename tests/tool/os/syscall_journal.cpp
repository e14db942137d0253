// Linked into a test build of the tool (hostcrypt_journal_tool) with the linker's --wrap, so
// that every call below made by the tool's own code comes here first. Each call is noted in the
// journal that HOSTCRYPT_TEST_JOURNAL names, one line per call (a line that repeats the one
// before is noted once), and HOSTCRYPT_TEST_JOURNAL_ON may act on a chosen call before it runs:
//
//   KEY[#N]=ACTION[;KEY[#N]=ACTION...]
//
// KEY is the start of a journal line ("fsync folder", "rename", "read"), N which call of those
// it matches (1 by default), and ACTION one of
//   fail:ERRNO              the call fails with that error and is not made
//   kill                    the tool is killed outright (SIGKILL), the call not made
//   append:PATH:TEXT        TEXT is appended to the file PATH, then the call is made
//   grow:PATH:TEXT          the same, the modification time left as it was (a file system
//                           whose clock has not moved on since the last write)
//   truncate:PATH:SIZE      the file PATH is cut to SIZE bytes, then the call is made
//   overwrite:PATH:TEXT     TEXT is written over the start of PATH, whose modification time
//                           then moves a second on (as a later write's would), then the call
//   run:COMMAND             the shell runs COMMAND to its end, then the call is made
//
// It lets tests see the order in which the tool writes, syncs and renames, and make a step fail
// or the process die at an exact point, with no timing involved.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
ssize_t __real_write(int fd, const void* data, size_t size);
ssize_t __real_pread(int fd, void* data, size_t size, off_t at);
ssize_t __real_pread64(int fd, void* data, size_t size, off64_t at);
int __real_fsync(int fd);
int __real_renameat(int fromFolder, const char* from, int toFolder, const char* to);
int __real_linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags);
int __real_unlinkat(int folder, const char* name, int flags);
int __real_fchmod(int fd, mode_t mode);
int __real_fchown(int fd, uid_t user, gid_t group);
int __real_fsetxattr(int fd, const char* name, const void* value, size_t size, int flags);
int __real_fremovexattr(int fd, const char* name);
int __real_openat(int folder, const char* path, int flags, ...);
int __real_openat64(int folder, const char* path, int flags, ...);
}

namespace {

struct Action {
    std::string key;
    long nth = 1;
    long seen = 0;
    std::string what;  // fail, kill, append, grow, truncate, overwrite, run
    int error = 0;
    std::string path;
    std::string text;  // append: the text; truncate: the size
};

struct Journal {
    int fd = -1;
    std::string last;
    std::vector<Action> actions;
};

std::vector<std::string> Split(const std::string& text, char separator, size_t most) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (parts.size() + 1 < most) {
        const size_t end = text.find(separator, start);
        if (end == std::string::npos) break;
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    parts.push_back(text.substr(start));
    return parts;
}

Journal& TheJournal() {
    static Journal* journal = [] {
        auto* j = new Journal;
        if (const char* path = std::getenv("HOSTCRYPT_TEST_JOURNAL")) {
            j->fd = __real_openat(AT_FDCWD, path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        }
        if (const char* spec = std::getenv("HOSTCRYPT_TEST_JOURNAL_ON")) {
            for (const std::string& entry : Split(spec, ';', 100)) {
                const size_t equals = entry.find('=');
                if (equals == std::string::npos) continue;
                Action action;
                action.key = entry.substr(0, equals);
                if (const size_t hash = action.key.find('#'); hash != std::string::npos) {
                    action.nth = std::atol(action.key.c_str() + hash + 1);
                    action.key.resize(hash);
                }
                const std::vector<std::string> parts = Split(entry.substr(equals + 1), ':', 2);
                action.what = parts[0];
                const std::string rest = parts.size() > 1 ? parts[1] : "";
                if (action.what == "fail") action.error = std::atoi(rest.c_str());
                if (action.what == "run") {
                    action.text = rest;
                } else {
                    const std::vector<std::string> place = Split(rest, ':', 2);
                    action.path = place[0];
                    if (place.size() > 1) action.text = place[1];
                }
                j->actions.push_back(action);
            }
        }
        return j;
    }();
    return *journal;
}

void Act(Action& action) {
    if (action.what == "kill") {
        kill(getpid(), SIGKILL);
    } else if (action.what == "append" || action.what == "grow") {
        const int fd =
            __real_openat(AT_FDCWD, action.path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        struct stat info;
        if (fd < 0 || fstat(fd, &info) != 0 ||
            __real_write(fd, action.text.data(), action.text.size()) < 0)
            std::abort();
        const struct timespec times[2] = {{0, UTIME_OMIT}, info.st_mtim};
        if (action.what == "grow" && futimens(fd, times) != 0) std::abort();
        close(fd);
    } else if (action.what == "truncate") {
        if (truncate(action.path.c_str(), std::atol(action.text.c_str())) != 0) std::abort();
    } else if (action.what == "overwrite") {
        const int fd = __real_openat(AT_FDCWD, action.path.c_str(), O_WRONLY | O_CLOEXEC);
        struct stat info;
        if (fd < 0 || fstat(fd, &info) != 0 ||
            __real_write(fd, action.text.data(), action.text.size()) < 0)
            std::abort();
        struct timespec times[2] = {{0, UTIME_OMIT}, info.st_mtim};
        times[1].tv_sec += 1;
        if (futimens(fd, times) != 0) std::abort();
        close(fd);
    } else if (action.what == "run") {
        if (std::system(action.text.c_str()) == -1) std::abort();
    }
}

// Notes the call; false when it is to fail (errno set).
bool Note(const std::string& line) {
    Journal& journal = TheJournal();
    if (journal.fd >= 0 && line != journal.last) {
        const std::string text = line + "\n";
        if (__real_write(journal.fd, text.data(), text.size()) < 0) std::abort();
        journal.last = line;
    }
    for (Action& action : journal.actions) {
        if (line.compare(0, action.key.size(), action.key) != 0) continue;
        if (++action.seen != action.nth) continue;
        if (action.what == "fail") {
            errno = action.error;
            return false;
        }
        Act(action);
    }
    return true;
}

std::string Kind(int fd) {
    struct stat info;
    if (fstat(fd, &info) != 0) return "?";
    if (S_ISREG(info.st_mode)) return "file";
    if (S_ISDIR(info.st_mode)) return "folder";
    return "other";
}

std::string Octal(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "%o", value);
    return text;
}

// Notes a file's creation; false when it is to fail.
bool OpenNoted(const char* path, int flags) {
    if ((flags & O_TMPFILE) == O_TMPFILE) return Note("create unnamed");
    if ((flags & O_CREAT) != 0) return Note(std::string("create ") + path);
    return true;
}

// The mode that follows the flags of an open that creates a file.
mode_t ModeArgument(int flags, va_list rest) {
    const bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    return creates ? static_cast<mode_t>(va_arg(rest, unsigned)) : 0;
}

}  // namespace

extern "C" {

ssize_t __wrap_write(int fd, const void* data, size_t size) {
    if (Kind(fd) == "file" && !Note("write")) return -1;
    return __real_write(fd, data, size);
}

ssize_t __wrap_pread(int fd, void* data, size_t size, off_t at) {
    if (!Note("read")) return -1;
    return __real_pread(fd, data, size, at);
}

ssize_t __wrap_pread64(int fd, void* data, size_t size, off64_t at) {
    if (!Note("read")) return -1;
    return __real_pread64(fd, data, size, at);
}

int __wrap_fsync(int fd) {
    if (!Note("fsync " + Kind(fd))) return -1;
    return __real_fsync(fd);
}

int __wrap_renameat(int fromFolder, const char* from, int toFolder, const char* to) {
    if (!Note(std::string("rename ") + from + " " + to)) return -1;
    return __real_renameat(fromFolder, from, toFolder, to);
}

int __wrap_linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    if (!Note(std::string("link ") + to)) return -1;
    return __real_linkat(fromFolder, from, toFolder, to, flags);
}

int __wrap_unlinkat(int folder, const char* name, int flags) {
    if (!Note(std::string("unlink ") + name)) return -1;
    return __real_unlinkat(folder, name, flags);
}

int __wrap_fchmod(int fd, mode_t mode) {
    if (!Note("chmod " + Octal(mode))) return -1;
    return __real_fchmod(fd, mode);
}

int __wrap_fchown(int fd, uid_t user, gid_t group) {
    if (!Note("chown " + std::to_string(static_cast<int>(user)) + " " +
              std::to_string(static_cast<int>(group))))
        return -1;
    return __real_fchown(fd, user, group);
}

int __wrap_fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
    if (!Note(std::string("setxattr ") + name)) return -1;
    return __real_fsetxattr(fd, name, value, size, flags);
}

int __wrap_fremovexattr(int fd, const char* name) {
    if (!Note(std::string("removexattr ") + name)) return -1;
    return __real_fremovexattr(fd, name);
}

int __wrap_openat(int folder, const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = ModeArgument(flags, rest);
    va_end(rest);
    return OpenNoted(path, flags) ? __real_openat(folder, path, flags, mode) : -1;
}

int __wrap_openat64(int folder, const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = ModeArgument(flags, rest);
    va_end(rest);
    return OpenNoted(path, flags) ? __real_openat64(folder, path, flags, mode) : -1;
}

}  // extern "C"
