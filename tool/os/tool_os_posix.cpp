// POSIX side of the tool's operating-system needs.

// 64-bit file sizes and offsets on 32-bit systems too: inputs near the transform's 2 GiB limit
// and their hex or base64 text (up to twice as large) must open, read and write there as well.
#define _FILE_OFFSET_BITS 64
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // O_TMPFILE, linkat's AT_EMPTY_PATH
#endif
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "tool/os/tool_os.h"

// What a signal must undo before the tool ends: a named temporary file and a terminal left
// without echo. Written outside the handler with the signals blocked, read inside it.
static volatile sig_atomic_t g_haveTemp = 0;
static int g_tempFolder = -1;
static char g_tempName[32];
static volatile sig_atomic_t g_haveTerminal = 0;
static int g_terminalFd = -1;
static struct termios g_terminalState;
static struct termios g_terminalQuiet;
static const char* g_prompt = nullptr;
// Once the target is replaced a signal is only noted: the outcome is success.
static volatile sig_atomic_t g_replaced = 0;
static volatile sig_atomic_t g_lateSignal = 0;

static sigset_t g_handled;

// What of a replaced file's metadata could not be kept, for TOOL_OS_ATTRIBUTE and TOOL_OS_MODE.
static char g_notKept[512];

static void RestoreTerminal() {
    if (g_haveTerminal) tcsetattr(g_terminalFd, TCSANOW, &g_terminalState);
}

static void QuietTerminal() {
    if (g_haveTerminal) tcsetattr(g_terminalFd, TCSANOW, &g_terminalQuiet);
}

// Lets `signal` do what it does by default (end or stop the process), now, from its handler.
static void RaiseWithDefaultAction(int signal) {
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
}

static void CleanUpAndEnd(int signal) {
    if (g_replaced) {
        g_lateSignal = signal;
        return;
    }
    RestoreTerminal();
    if (g_haveTemp) unlinkat(g_tempFolder, g_tempName, 0);
    RaiseWithDefaultAction(signal);
}

// Ctrl-Z at the key prompt: the shell gets its terminal back with echo, and the tool stops.
static void Suspend(int) {
    const int saved = errno;
    RestoreTerminal();
    RaiseWithDefaultAction(SIGTSTP);
    // Continued (or never stopped, in a process group without a shell): echo off again.
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = Suspend;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTSTP, &action, nullptr);
    QuietTerminal();
    errno = saved;
}

// Back in the foreground after a stop of any kind: whatever the shell did to the terminal
// meanwhile, the key is still typed without echo, after a fresh prompt.
static void Resume(int) {
    const int saved = errno;
    if (g_haveTerminal) {
        QuietTerminal();
        if (g_prompt != nullptr && write(g_terminalFd, g_prompt, std::strlen(g_prompt)) < 0) {
            // The prompt is a courtesy.
        }
    }
    errno = saved;
}

void ToolOsStartup() {
    // Past a file size limit, writes should fail (and be reported, and cleaned up) rather than
    // end the tool.
    ::signal(SIGXFSZ, SIG_IGN);
    // Every signal whose default ends the process, and that can be caught.
    const int ending[] = {
        SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1,
        SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
        SIGSTKFLT,
#endif
#ifdef SIGPOLL
        SIGPOLL,
#endif
#ifdef SIGPWR
        SIGPWR,
#endif
    };
    sigemptyset(&g_handled);
    for (int sig : ending) sigaddset(&g_handled, sig);
#ifdef SIGRTMIN
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&g_handled, sig);
#endif
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&g_handled, sig) != 1) continue;
        struct sigaction previous;
        // A signal ignored by whoever started the tool (nohup) stays ignored.
        if (sigaction(sig, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) {
            sigdelset(&g_handled, sig);
            continue;
        }
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = CleanUpAndEnd;
        // After the replacement the handler returns: what it interrupted goes on.
        action.sa_flags = SA_RESTART;
        sigfillset(&action.sa_mask);
        sigaction(sig, &action, nullptr);
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    action.sa_handler = Suspend;
    sigaction(SIGTSTP, &action, nullptr);
    action.sa_handler = Resume;
    sigaction(SIGCONT, &action, nullptr);
}

int ToolOsLateSignal() {
    return g_lateSignal;
}

void ToolOsArguments(int*, char***) {}

const char* ToolOsEnvironment(const char* name) {
    return std::getenv(name);
}

bool ToolOsIsPathSeparator(char c) {
    return c == '/';
}

const char* ToolOsEndOfInputKeys() {
    return "Ctrl-D";
}

bool ToolOsIsTerminal(ToolStream stream) {
    return isatty(static_cast<int>(stream)) == 1;
}

const char* ToolOsErrorText(int error) {
    switch (error) {
        case TOOL_OS_TOO_LARGE:
            return "too large";
        case TOOL_OS_NO_TERMINAL:
            return "no terminal";
        case TOOL_OS_BUSY:
            return "in use by another program";
        case TOOL_OS_OWNER:
            return "its owner and group could not be kept (only they or root may rewrite it)";
        case TOOL_OS_READ_ONLY:
            return "this user may not write it";
        case TOOL_OS_READ_ONLY_MOUNT:
            return "it is on a file system mounted read-only";
        case TOOL_OS_CHANGED:
            return "it changed while being read (another program wrote to it)";
        case TOOL_OS_ATTRIBUTE:
        case TOOL_OS_MODE:
            return g_notKept;
        default:
            return std::strerror(error);
    }
}

// Blocks the handled signals for a stretch that must not be cut (setting up what the handler
// reads, and the rename that replaces the target).
struct SignalsHeld {
    sigset_t previous;
    SignalsHeld() { sigprocmask(SIG_BLOCK, &g_handled, &previous); }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
};

static ToolFileKind KindOf(int fd, const struct stat& info) {
    if (S_ISREG(info.st_mode)) return TOOL_KIND_REGULAR;
    if (S_ISDIR(info.st_mode)) return TOOL_KIND_FOLDER;
    if (S_ISFIFO(info.st_mode)) return TOOL_KIND_PIPE;
    if (S_ISCHR(info.st_mode)) return isatty(fd) == 1 ? TOOL_KIND_TERMINAL : TOOL_KIND_DEVICE;
    if (S_ISBLK(info.st_mode)) return TOOL_KIND_DEVICE;
    return TOOL_KIND_OTHER;
}

static int Lock(int fd, ToolLock lock) {
    if (lock == TOOL_LOCK_NONE) return 0;
    for (;;) {
        if (flock(fd, LOCK_EX | (lock == TOOL_LOCK_TRY ? LOCK_NB : 0)) == 0) return 0;
        if (errno == EINTR) continue;
        return errno == EWOULDBLOCK ? TOOL_OS_BUSY : errno;
    }
}

// Whether `fd` is still the file that `path` names: a run that held the lock before may have
// renamed a new file over it.
static bool StillNamed(int fd, const char* path) {
    struct stat held, named;
    return fstat(fd, &held) == 0 && stat(path, &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

// Opens and locks the file `path` names, again if it was replaced meanwhile.
static int OpenLocked(const char* path, int flags, ToolLock lock, int* opened) {
    for (;;) {
        const int fd = open(path, flags | O_CLOEXEC);
        if (fd < 0) return errno;
        const int error = Lock(fd, lock);
        if (error != 0) {
            close(fd);
            return error;
        }
        if (lock == TOOL_LOCK_NONE || StillNamed(fd, path)) {
            *opened = fd;
            return 0;
        }
        close(fd);
    }
}

static uint64_t ModifiedAt(const struct stat& info) {
    return static_cast<uint64_t>(info.st_mtim.tv_sec) * 1000000000u +
           static_cast<uint64_t>(info.st_mtim.tv_nsec);
}

// A regular file's size from `at` to its end, and when it was last written.
static void Measure(ToolInput* input, const struct stat& info, off_t at) {
    if (at > info.st_size) at = info.st_size;
    input->start = static_cast<uint64_t>(at);
    input->size = static_cast<uint64_t>(info.st_size - at);
    input->modified = ModifiedAt(info);
}

int ToolOsOpenInput(const char* path, bool regularOnly, ToolLock lock, ToolInput* input) {
    input->handle = -1;
    input->kind = TOOL_KIND_OTHER;
    input->start = 0;
    input->size = 0;
    input->locked = false;
    input->modified = 0;
    int fd = STDIN_FILENO;
    if (path != nullptr) {
        // Without O_NONBLOCK, opening a FIFO waits for a writer: right for reading one, wrong
        // for finding out that it is one.
        const int error =
            OpenLocked(path, O_RDONLY | (regularOnly ? O_NONBLOCK : 0), TOOL_LOCK_NONE, &fd);
        if (error != 0) return error;
    }
    struct stat info;
    if (fstat(fd, &info) != 0) {
        const int error = errno;
        if (path != nullptr) close(fd);
        return error;
    }
    input->handle = fd;
    input->kind = KindOf(fd, info);
    if (path != nullptr && regularOnly) {
        // Reads wait for data as usual.
        const int flags = fcntl(fd, F_GETFL);
        if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    if (input->kind == TOOL_KIND_REGULAR) {
        off_t at = lseek(fd, 0, SEEK_CUR);
        if (at < 0) at = 0;
        Measure(input, info, at);
        posix_fadvise(fd, at, 0, POSIX_FADV_SEQUENTIAL);
    }
    if (lock != TOOL_LOCK_NONE && path != nullptr && input->kind == TOOL_KIND_REGULAR) {
        int error = Lock(fd, lock);
        if (error == 0 && !StillNamed(fd, path)) {
            // Replaced while we waited: lock the file that is there now.
            close(fd);
            input->handle = -1;
            error = OpenLocked(path, O_RDONLY, lock, &fd);
            if (error == 0) {
                input->handle = fd;
                if (fstat(fd, &info) != 0) error = errno;
                if (error == 0) {
                    input->kind = KindOf(fd, info);
                    Measure(input, info, 0);
                }
            }
        }
        if (error != 0) {
            ToolOsCloseInput(input);
            return error;
        }
        input->locked = true;
    }
    return 0;
}

int ToolOsRead(ToolInput* input, void* buffer, size_t capacity, size_t* got) {
    *got = 0;
    unsigned char* at = static_cast<unsigned char*>(buffer);
    // Fill the buffer where the input allows: fewer, larger pieces downstream.
    while (*got < capacity) {
        const ssize_t read = ::read(static_cast<int>(input->handle), at + *got, capacity - *got);
        if (read < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (read == 0) break;
        *got += static_cast<size_t>(read);
        if (input->kind != TOOL_KIND_REGULAR) break;
    }
    return 0;
}

int ToolOsReadAt(ToolInput* input, uint64_t offset, void* buffer, size_t capacity, size_t* got) {
    *got = 0;
    unsigned char* at = static_cast<unsigned char*>(buffer);
    const uint64_t from = input->start + offset;
    while (*got < capacity) {
        const ssize_t read = pread(static_cast<int>(input->handle), at + *got, capacity - *got,
                                   static_cast<off_t>(from + *got));
        if (read < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (read == 0) break;
        *got += static_cast<size_t>(read);
    }
    return 0;
}

int ToolOsCheckUnchanged(const ToolInput* input) {
    struct stat info;
    if (fstat(static_cast<int>(input->handle), &info) != 0) return errno;
    const bool same = static_cast<uint64_t>(info.st_size) == input->start + input->size &&
                      ModifiedAt(info) == input->modified;
    return same ? 0 : TOOL_OS_CHANGED;
}

void ToolOsCloseInput(ToolInput* input) {
    const int fd = static_cast<int>(input->handle);
    if (fd > STDIN_FILENO) close(fd);
    input->handle = -1;
    input->locked = false;
}

static const char* TemporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && folder[0] != 0 ? folder : "/tmp";
}

// The tool's temporary files are named ".hostcrypt-", ten random letters and digits, two more
// that check them, and ".tmp": a name short enough beside any legal name, and one that no file
// but the tool's takes by chance, so that a later run may recognise a temporary file that a run
// killed outright (kill -9) left behind.
constexpr char TEMP_PREFIX[] = ".hostcrypt-";
constexpr char TEMP_SUFFIX[] = ".tmp";
constexpr size_t TEMP_PREFIX_LENGTH = sizeof TEMP_PREFIX - 1;
constexpr size_t TEMP_RANDOM = 10;
constexpr size_t TEMP_CHECKED = TEMP_RANDOM + 2;
constexpr size_t TEMP_NAME_LENGTH = TEMP_PREFIX_LENGTH + TEMP_CHECKED + sizeof TEMP_SUFFIX - 1;
constexpr char TEMP_LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr unsigned TEMP_LETTER_COUNT = sizeof TEMP_LETTERS - 1;
static_assert(TEMP_NAME_LENGTH < sizeof g_tempName, "the signal handler's copy holds the name");

// The two letters that check the ten random ones.
static void CheckLetters(const char* random, char* check) {
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < TEMP_RANDOM; ++i) {
        hash = (hash ^ static_cast<unsigned char>(random[i])) * 16777619u;
    }
    check[0] = TEMP_LETTERS[hash % TEMP_LETTER_COUNT];
    check[1] = TEMP_LETTERS[(hash / TEMP_LETTER_COUNT) % TEMP_LETTER_COUNT];
}

static bool IsTemporaryName(const char* name) {
    if (std::strlen(name) != TEMP_NAME_LENGTH ||
        std::memcmp(name, TEMP_PREFIX, TEMP_PREFIX_LENGTH) != 0 ||
        std::strcmp(name + TEMP_PREFIX_LENGTH + TEMP_CHECKED, TEMP_SUFFIX) != 0)
        return false;
    const char* random = name + TEMP_PREFIX_LENGTH;
    for (size_t i = 0; i < TEMP_CHECKED; ++i) {
        if (std::strchr(TEMP_LETTERS, random[i]) == nullptr) return false;
    }
    char check[2];
    CheckLetters(random, check);
    return random[TEMP_RANDOM] == check[0] && random[TEMP_RANDOM + 1] == check[1];
}

// A fresh temporary name into `name` (at least TEMP_NAME_LENGTH + 1 bytes).
static void NextTemporaryName(char* name) {
    static unsigned long long seed = 0;
    if (seed == 0) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        seed = static_cast<unsigned long long>(getpid()) * 2654435761u ^
               static_cast<unsigned long long>(std::time(nullptr)) ^
               static_cast<unsigned long long>(now.tv_nsec) << 20;
    }
    std::memcpy(name, TEMP_PREFIX, TEMP_PREFIX_LENGTH);
    char* random = name + TEMP_PREFIX_LENGTH;
    for (size_t i = 0; i < TEMP_RANDOM; ++i) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        random[i] = TEMP_LETTERS[(seed >> 33) % TEMP_LETTER_COUNT];
    }
    CheckLetters(random, random + TEMP_RANDOM);
    std::memcpy(random + TEMP_CHECKED, TEMP_SUFFIX, sizeof TEMP_SUFFIX);
}

static bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `name` in `folder` is the file open at `fd`.
static bool NamesFile(int folder, const char* name, int fd) {
    struct stat named, held;
    return fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &held) == 0 &&
           SameFile(named, held);
}

// A temporary file of a live run is locked (flock) from before it has a name until its name is
// gone: a later run takes a file of the tool's name whose lock it can get for one that a killed
// run left. Every name is removed with the file's lock held, so a file found still under its
// name once locked stays under it until removed.
static int CreateNamed(int folder, char* name, mode_t mode) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        NextTemporaryName(name);
        const int fd = openat(folder, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        // Between its creation and the lock, a run removing stale files may have taken it.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && NamesFile(folder, name, fd)) return fd;
        close(fd);
    }
    errno = EEXIST;
    return -1;
}

// An unnamed file in `folder`, where the system has them: nothing to remove whatever happens
// until it is given a name for the rename.
static int CreateUnnamed(int folder, mode_t mode) {
#ifdef O_TMPFILE
    const int fd = openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd >= 0 && flock(fd, LOCK_EX) != 0) {
        close(fd);
        return -1;
    }
    return fd;
#else
    (void)folder;
    (void)mode;
    errno = EOPNOTSUPP;
    return -1;
#endif
}

// Removes `name` if it is a temporary file that no live run holds: a regular file of one link
// whose lock this run gets, still under that name once locked.
static bool RemoveIfStale(int folder, const char* name) {
    int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)
        fd = openat(folder, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info;
    const bool stale = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 &&
                       flock(fd, LOCK_EX | LOCK_NB) == 0 && NamesFile(folder, name, fd);
    const bool removed = stale && unlinkat(folder, name, 0) == 0;
    close(fd);
    return removed;
}

// The temporary files that runs killed before their commit left in `folder`.
static unsigned RemoveStaleTemporaries(int folder) {
    const int scan = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (scan < 0) return 0;
    DIR* entries = fdopendir(scan);
    if (entries == nullptr) {
        close(scan);
        return 0;
    }
    unsigned removed = 0;
    while (const struct dirent* entry = readdir(entries)) {
        if (IsTemporaryName(entry->d_name) && RemoveIfStale(folder, entry->d_name)) ++removed;
    }
    closedir(entries);
    return removed;
}

int ToolOsOpenSpool(ToolInput* spool) {
    spool->handle = -1;
    spool->kind = TOOL_KIND_REGULAR;
    spool->start = 0;
    spool->size = 0;
    spool->locked = false;
    spool->modified = 0;
    const int folder = open(TemporaryFolder(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return errno;
    int fd = CreateUnnamed(folder, 0600);
    if (fd < 0) {
        char name[TEMP_NAME_LENGTH + 1];
        SignalsHeld held;
        fd = CreateNamed(folder, name, 0600);
        if (fd >= 0) unlinkat(folder, name, 0);
    }
    const int error = fd < 0 ? errno : 0;
    close(folder);
    if (fd < 0) return error;
    spool->handle = fd;
    return 0;
}

static int WriteFd(int fd, const void* data, size_t size) {
    const unsigned char* at = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const size_t chunk = size < (size_t{1} << 30) ? size : (size_t{1} << 30);
        const ssize_t put = write(fd, at, chunk);
        if (put < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        at += put;
        size -= static_cast<size_t>(put);
    }
    return 0;
}

int ToolOsSpoolWrite(ToolInput* spool, const void* data, size_t size) {
    return WriteFd(static_cast<int>(spool->handle), data, size);
}

int ToolOsSpoolRewind(ToolInput* spool) {
    const int fd = static_cast<int>(spool->handle);
    const off_t end = lseek(fd, 0, SEEK_END);
    if (end < 0 || lseek(fd, 0, SEEK_SET) != 0) return errno;
    spool->size = static_cast<uint64_t>(end);
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return 0;
}

static char* CopyText(const char* text, size_t size) {
    char* copy = static_cast<char*>(std::malloc(size + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text, size);
    copy[size] = 0;
    return copy;
}

static void ReleaseOutput(ToolOutput* output) {
    if (output->folder >= 0) close(static_cast<int>(output->folder));
    if (output->lock >= 0) close(static_cast<int>(output->lock));
    std::free(output->finalPath);
    std::free(output->baseName);
    std::free(output->tempName);
    output->handle = -1;
    output->folder = -1;
    output->lock = -1;
    output->original = -1;
    output->finalPath = nullptr;
    output->baseName = nullptr;
    output->tempName = nullptr;
    output->replaces = false;
}

// Follows symbolic links from `path` to the name the data must land at, whether or not a file
// is there yet: a link is never replaced, a dangling link leads to the file it names.
static int ResolveLinks(const char* path, char** resolved) {
    char* current = CopyText(path, std::strlen(path));
    if (current == nullptr) return ENOMEM;
    for (int hops = 0;; ++hops) {
        struct stat info;
        if (lstat(current, &info) != 0 || !S_ISLNK(info.st_mode)) break;
        if (hops == 40) {
            std::free(current);
            return ELOOP;
        }
        char target[PATH_MAX];
        const ssize_t length = readlink(current, target, sizeof target - 1);
        if (length < 0) {
            const int error = errno;
            std::free(current);
            return error;
        }
        target[length] = 0;
        char* next;
        const char* slash = std::strrchr(current, '/');
        if (target[0] == '/' || slash == nullptr) {
            next = CopyText(target, static_cast<size_t>(length));
        } else {
            const size_t folder = static_cast<size_t>(slash - current) + 1;
            next = static_cast<char*>(std::malloc(folder + static_cast<size_t>(length) + 1));
            if (next != nullptr) {
                std::memcpy(next, current, folder);
                std::memcpy(next + folder, target, static_cast<size_t>(length) + 1);
            }
        }
        std::free(current);
        if (next == nullptr) return ENOMEM;
        current = next;
    }
    *resolved = current;
    return 0;
}

static int Fail(ToolOutput* output, int error) {
    ToolOsAbandonOutput(output);
    return error;
}

// The attribute names of `fd`, each ending in a zero byte; none where the file system keeps
// none.
static int ListAttributes(int fd, std::vector<char>* names) {
    for (;;) {
        const ssize_t size = flistxattr(fd, nullptr, 0);
        if (size < 0) {
            names->clear();
            return errno == ENOTSUP ? 0 : errno;
        }
        names->resize(static_cast<size_t>(size));
        const ssize_t got = flistxattr(fd, names->data(), names->size());
        if (got >= 0) {
            names->resize(static_cast<size_t>(got));
            return 0;
        }
        if (errno != ERANGE) return errno;
    }
}

static int ReadAttribute(int fd, const char* name, std::vector<char>* value) {
    for (;;) {
        const ssize_t size = fgetxattr(fd, name, nullptr, 0);
        if (size < 0) return errno;
        value->resize(static_cast<size_t>(size));
        const ssize_t got = fgetxattr(fd, name, value->data(), value->size());
        if (got >= 0) {
            value->resize(static_cast<size_t>(got));
            return 0;
        }
        if (errno != ERANGE) return errno;
    }
}

static bool Lists(const std::vector<char>& names, const char* name) {
    for (size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
        if (std::strcmp(names.data() + at, name) == 0) return true;
    }
    return false;
}

// The integrity measurements that the kernel keeps of a file's content: they belong to the
// content, not to the file, and only the kernel writes them.
static bool KernelKeeps(const char* name) {
    return std::strcmp(name, "security.ima") == 0 || std::strcmp(name, "security.evm") == 0;
}

static int AttributeNotKept(const char* name, int error) {
    if (std::strcmp(name, "system.posix_acl_access") == 0) {
        std::snprintf(g_notKept, sizeof g_notKept,
                      "its access control list (ACL) could not be kept: %s", std::strerror(error));
    } else {
        char shown[128];
        size_t length = 0;
        for (; name[length] != 0 && length + 1 < sizeof shown; ++length) {
            const auto c = static_cast<unsigned char>(name[length]);
            shown[length] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
        }
        shown[length] = 0;
        std::snprintf(g_notKept, sizeof g_notKept,
                      "its extended attribute %s could not be kept: %s", shown,
                      std::strerror(error));
    }
    return TOOL_OS_ATTRIBUTE;
}

// Gives `to` the extended attributes of `from`, its access list (system.posix_acl_access)
// among them, and takes away those `to` has and `from` has not: an access list that a new file
// takes from its folder's default is not the old file's.
static int KeepAttributes(int from, int to) {
    std::vector<char> names, value;
    int error = ListAttributes(from, &names);
    if (error != 0) return error;
    for (size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
        const char* name = names.data() + at;
        if (KernelKeeps(name)) continue;
        error = ReadAttribute(from, name, &value);
        if (error == ENODATA) continue;  // removed meanwhile
        if (error == 0 && fsetxattr(to, name, value.data(), value.size(), 0) != 0) error = errno;
        if (error != 0) return AttributeNotKept(name, error);
    }
    std::vector<char> own;
    error = ListAttributes(to, &own);
    if (error != 0) return error;
    for (size_t at = 0; at < own.size(); at += std::strlen(own.data() + at) + 1) {
        const char* name = own.data() + at;
        if (KernelKeeps(name) || Lists(names, name)) continue;
        if (fremovexattr(to, name) != 0 && errno != ENODATA) return AttributeNotKept(name, errno);
    }
    return 0;
}

// Only root may give a file away; anyone else who does not own the file would leave it owned by
// them, so the target is left alone instead.
static int KeepOwner(int fd, const struct stat& old) {
    struct stat made;
    if (fstat(fd, &made) != 0) return errno;
    if (made.st_uid == old.st_uid && made.st_gid == old.st_gid) return 0;
    if (fchown(fd, made.st_uid != old.st_uid ? old.st_uid : static_cast<uid_t>(-1),
               made.st_gid != old.st_gid ? old.st_gid : static_cast<gid_t>(-1)) != 0)
        return TOOL_OS_OWNER;
    return 0;
}

// Sets `mode` and makes sure that it took: the system quietly drops a set-group-id bit that the
// user may not set (outside the file's group).
static int KeepMode(int fd, mode_t mode) {
    struct stat made;
    if (fchmod(fd, mode) != 0 || fstat(fd, &made) != 0) return errno;
    const mode_t got = made.st_mode & 07777;
    if (got == mode) return 0;
    if ((got ^ mode) == S_ISGID) {
        std::snprintf(g_notKept, sizeof g_notKept,
                      "its set-group-id bit could not be kept (this user is not in its group)");
    } else {
        std::snprintf(g_notKept, sizeof g_notKept,
                      "its mode %04o could not be kept (the file system made it %04o)",
                      static_cast<unsigned>(mode), static_cast<unsigned>(got));
    }
    return TOOL_OS_MODE;
}

// Gives the new file `fd` what it keeps of the existing target `original`: owner and group,
// extended attributes and access list, and mode. Writing data makes the system clear set-id
// bits and file capabilities (security.capability), and so does a change of owner, so this is
// done again once the data is written (`final`). The first time it finds out whether it can be
// done at all, before anything is written, and leaves the set-id bits off while writing.
static int KeepMetadata(int fd, int original, bool final) {
    struct stat old;
    if (fstat(original, &old) != 0) return errno;
    int error = KeepOwner(fd, old);
    if (error == 0) error = KeepAttributes(original, fd);
    if (error == 0) error = KeepMode(fd, old.st_mode & 07777);
    if (error == 0 && !final && fchmod(fd, old.st_mode & 0777) != 0) error = errno;
    return error;
}

int ToolOsOpenOutput(const char* path, const ToolInput* inPlace, ToolLock lock,
                     ToolOutput* output) {
    *output = ToolOutput{};
    if (path == nullptr) {
        output->handle = STDOUT_FILENO;
        output->terminal = isatty(STDOUT_FILENO) == 1;
        return 0;
    }
    int error = ResolveLinks(path, &output->finalPath);
    if (error != 0) return error;
    const char* target = output->finalPath;

    struct stat info;
    const bool exists = stat(target, &info) == 0;
    if (exists && !S_ISREG(info.st_mode)) {
        // A device or a pipe cannot be replaced, only written (and a folder refuses the open).
        const int fd = open(target, O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) return Fail(output, errno);
        output->handle = fd;
        // /dev/tty, /dev/stdout and the like may be the terminal itself.
        output->terminal = isatty(fd) == 1;
        return 0;
    }
    output->existed = exists;
    if (exists) {
        // The rename would let anyone who may write the folder replace a file they may only
        // read; only who may write the file itself may rewrite it.
        if (faccessat(AT_FDCWD, target, W_OK, AT_EACCESS) != 0) {
            const int refused = errno == EACCES  ? TOOL_OS_READ_ONLY
                                : errno == EROFS ? TOOL_OS_READ_ONLY_MOUNT
                                                 : errno;
            return Fail(output, refused);
        }
        if (inPlace == nullptr || !inPlace->locked) {
            int fd = -1;
            error = OpenLocked(target, O_RDONLY, lock, &fd);
            if (error != 0) return Fail(output, error);
            output->lock = fd;
            output->original = fd;
        } else {
            output->original = inPlace->handle;
        }
    }

    const char* slash = std::strrchr(target, '/');
    const char* base = slash == nullptr ? target : slash + 1;
    output->baseName = CopyText(base, std::strlen(base));
    char* folderPath = slash == nullptr  ? CopyText(".", 1)
                       : slash == target ? CopyText("/", 1)
                                         : CopyText(target, static_cast<size_t>(slash - target));
    if (output->baseName == nullptr || folderPath == nullptr) {
        std::free(folderPath);
        return Fail(output, ENOMEM);
    }
    const int folder = open(folderPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::free(folderPath);
    if (folder < 0) return Fail(output, errno);
    output->folder = folder;
    output->staleRemoved = RemoveStaleTemporaries(folder);

    // A new file gets the usual permissions under the umask (the mode given at creation is
    // masked); an existing one keeps its own, set below.
    const mode_t createMode = exists ? 0600 : 0666;
    int fd = CreateUnnamed(folder, createMode);
    if (fd >= 0) {
        output->unnamed = true;
    } else {
        char name[TEMP_NAME_LENGTH + 1];
        SignalsHeld held;
        fd = CreateNamed(folder, name, createMode);
        if (fd < 0) return Fail(output, errno);
        output->tempName = CopyText(name, std::strlen(name));
        std::snprintf(g_tempName, sizeof g_tempName, "%s", name);
        g_tempFolder = folder;
        g_haveTemp = 1;
    }
    output->handle = fd;
    output->replaces = true;
    if (!output->unnamed && output->tempName == nullptr) return Fail(output, ENOMEM);

    if (exists) {
        error = KeepMetadata(fd, static_cast<int>(output->original), false);
        if (error != 0) return Fail(output, error);
    }
    return 0;
}

// A file being replaced is sent to the disk as it is written, a window at a time, rather than
// all at the final fsync: the disk works while the rest is read and transformed, and no more
// than two windows of it wait in memory.
constexpr uint64_t FLUSH_WINDOW = uint64_t{8} << 20;

int ToolOsWrite(ToolOutput* output, const void* data, size_t size) {
    const int fd = static_cast<int>(output->handle);
    const int error = WriteFd(fd, data, size);
    if (error != 0 || !output->replaces) return error;
    const uint64_t before = output->written / FLUSH_WINDOW;
    output->written += size;
#ifdef SYNC_FILE_RANGE_WRITE
    for (uint64_t window = before; window < output->written / FLUSH_WINDOW; ++window) {
        const auto start = static_cast<off_t>(window * FLUSH_WINDOW);
        // Where the system cannot, the final fsync does it all.
        sync_file_range(fd, start, static_cast<off_t>(FLUSH_WINDOW), SYNC_FILE_RANGE_WRITE);
        if (window > 0) {
            sync_file_range(
                fd, start - static_cast<off_t>(FLUSH_WINDOW), static_cast<off_t>(FLUSH_WINDOW),
                SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
        }
    }
#else
    (void)before;
#endif
    return 0;
}

// Gives the unnamed file a name in the folder, so that it can be renamed over the target.
static int NameUnnamed(ToolOutput* output, char* name) {
    const int fd = static_cast<int>(output->handle);
    const int folder = static_cast<int>(output->folder);
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        NextTemporaryName(name);
        if (linkat(AT_FDCWD, self, folder, name, AT_SYMLINK_FOLLOW) == 0) return 0;
        if (errno == ENOENT && linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0) return 0;
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

int ToolOsCommitOutput(ToolOutput* output, bool* synced) {
    *synced = true;
    const int fd = static_cast<int>(output->handle);
    if (!output->replaces) {
        int error = 0;
        if (fd != STDOUT_FILENO && close(fd) != 0) error = errno;
        output->handle = -1;
        ReleaseOutput(output);
        return error;
    }
    if (output->existed) {
        const int error = KeepMetadata(fd, static_cast<int>(output->original), true);
        if (error != 0) return Fail(output, error);
    }
    if (fsync(fd) != 0) return Fail(output, errno);
    const int folder = static_cast<int>(output->folder);
    {
        // From here to the end a signal no longer cuts the tool short: once the rename is
        // done, the outcome is the replaced target, and the tool must say so.
        SignalsHeld held;
        // As late as can be: what another program writes after this is lost to the old file.
        if (output->source != nullptr) {
            const int error = ToolOsCheckUnchanged(output->source);
            if (error != 0) return Fail(output, error);
        }
        if (output->unnamed) {
            char name[TEMP_NAME_LENGTH + 1];
            const int error = NameUnnamed(output, name);
            if (error != 0) return Fail(output, error);
            std::snprintf(g_tempName, sizeof g_tempName, "%s", name);
            g_tempFolder = folder;
            g_haveTemp = 1;
            output->tempName = CopyText(name, std::strlen(name));
            if (output->tempName == nullptr) {
                unlinkat(folder, name, 0);
                g_haveTemp = 0;
                return Fail(output, ENOMEM);
            }
        }
        if (renameat(folder, output->tempName, folder, output->baseName) != 0)
            return Fail(output, errno);
        g_haveTemp = 0;
        g_replaced = 1;
    }
    // The rename becomes durable with the folder.
    if (fsync(folder) != 0 && errno != EINVAL) *synced = false;
    close(fd);
    output->handle = -1;
    ReleaseOutput(output);
    return 0;
}

void ToolOsAbandonOutput(ToolOutput* output) {
    // The name goes while the file is still open, and so still locked (see CreateNamed).
    if (output->replaces && output->tempName != nullptr) {
        SignalsHeld held;
        unlinkat(static_cast<int>(output->folder), output->tempName, 0);
        g_haveTemp = 0;
    }
    const int fd = static_cast<int>(output->handle);
    if (fd >= 0 && fd != STDOUT_FILENO) close(fd);
    output->handle = -1;
    ReleaseOutput(output);
}

int ToolOsReadSecret(const char* prompt, char* buffer, size_t capacity, size_t* length) {
    *length = 0;
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return TOOL_OS_NO_TERMINAL;
    struct termios state;
    if (tcgetattr(fd, &state) != 0) {
        close(fd);
        return TOOL_OS_NO_TERMINAL;
    }
    // Echo goes off before the prompt shows: a key typed the moment the prompt appears must not
    // be echoed. TCSANOW rather than TCSAFLUSH: a key typed ahead is kept, not thrown away.
    struct termios quiet = state;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    quiet.c_lflag |= ECHONL;
    {
        SignalsHeld held;
        g_terminalState = state;
        g_terminalQuiet = quiet;
        g_terminalFd = fd;
        g_prompt = prompt;
        g_haveTerminal = 1;
    }
    if (tcsetattr(fd, TCSANOW, &quiet) != 0) {
        g_haveTerminal = 0;
        close(fd);
        return TOOL_OS_NO_TERMINAL;
    }
    if (write(fd, prompt, std::strlen(prompt)) < 0) {
        // The prompt is a courtesy; the answer is what counts.
    }

    int result = 0;
    size_t kept = 0;
    for (;;) {
        char c;
        const ssize_t got = read(fd, &c, 1);
        if (got < 0) {
            if (errno == EINTR) continue;
            result = errno;
            break;
        }
        if (got == 0 || c == '\n') break;
        if (kept < capacity) buffer[kept++] = c;
    }
    {
        SignalsHeld held;
        tcsetattr(fd, TCSANOW, &state);
        g_haveTerminal = 0;
        g_prompt = nullptr;
    }
    close(fd);
    *length = kept;
    return result;
}
