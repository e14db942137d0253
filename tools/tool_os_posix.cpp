// POSIX side of the tool's operating-system needs.

// 64-bit file sizes and offsets on 32-bit systems too: inputs near the transform's 2 GiB limit
// and their hex or base64 text (up to twice as large) must open, read and write there as well.
#define _FILE_OFFSET_BITS 64
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/tool_os.h"

// What a fatal signal must undo before the tool dies: a half-written temporary file and a
// terminal left without echo. Written only outside the handler, read only inside it.
static volatile sig_atomic_t g_haveTemp = 0;
static char g_tempPath[PATH_MAX + 64];
static volatile sig_atomic_t g_haveTerminal = 0;
static int g_terminalFd = -1;
static struct termios g_terminalState;

static void CleanUpAndDie(int signal) {
    if (g_haveTerminal) tcsetattr(g_terminalFd, TCSANOW, &g_terminalState);
    if (g_haveTemp) unlink(g_tempPath);
    ::signal(signal, SIG_DFL);
    raise(signal);
}

void ToolOsStartup() {
    // Past a file size limit, writes should fail (and be reported, and cleaned up) rather than
    // kill the tool with a partial temporary file left behind.
    ::signal(SIGXFSZ, SIG_IGN);
    const int fatal[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    for (int sig : fatal) {
        struct sigaction previous;
        if (sigaction(sig, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = CleanUpAndDie;
        sigemptyset(&action.sa_mask);
        sigaction(sig, &action, nullptr);
    }
}

void ToolOsArguments(int*, char***) {}

const char* ToolOsEnvironment(const char* name) {
    return std::getenv(name);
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
        default:
            return std::strerror(error);
    }
}

static int ReadFd(int fd, size_t limit, ToolBuffer* buffer) {
    struct stat info;
    if (fstat(fd, &info) != 0) return errno;
    if (S_ISDIR(info.st_mode)) return EISDIR;

    // A regular file's size is known: one buffer of exactly that size (plus one byte, so that
    // the read which meets the end has room) takes it with a single copy. Anything else (a
    // pipe, a terminal) grows geometrically; realloc moves large blocks by remapping pages.
    size_t capacity = size_t{1} << 20;
    if (S_ISREG(info.st_mode)) {
        off_t at = lseek(fd, 0, SEEK_CUR);
        if (at < 0) at = 0;
        const off_t remaining = info.st_size > at ? info.st_size - at : 0;
        if (static_cast<unsigned long long>(remaining) > limit) return TOOL_OS_TOO_LARGE;
        capacity = static_cast<size_t>(remaining) + 1;
    }
    unsigned char* data = static_cast<unsigned char*>(std::malloc(capacity));
    if (data == nullptr) return ENOMEM;
    size_t size = 0;
    for (;;) {
        if (size == capacity) {
            if (size > limit) {
                std::free(data);
                return TOOL_OS_TOO_LARGE;
            }
            size_t grown = capacity > SIZE_MAX / 2 ? SIZE_MAX : capacity * 2;
            // One byte past the limit is enough to know that the input is too large.
            if (limit < SIZE_MAX && grown > limit + 1) grown = limit + 1;
            if (grown == capacity) {
                std::free(data);
                return ENOMEM;
            }
            unsigned char* moved = static_cast<unsigned char*>(std::realloc(data, grown));
            if (moved == nullptr) {
                std::free(data);
                return ENOMEM;
            }
            data = moved;
            capacity = grown;
        }
        const ssize_t got = read(fd, data + size, capacity - size);
        if (got < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            std::free(data);
            return error;
        }
        if (got == 0) break;
        size += static_cast<size_t>(got);
    }
    if (size > limit) {
        std::free(data);
        return TOOL_OS_TOO_LARGE;
    }
    buffer->data = data;
    buffer->size = size;
    return 0;
}

int ToolOsReadAll(const char* path, size_t limit, ToolBuffer* buffer) {
    buffer->data = nullptr;
    buffer->size = 0;
    if (path == nullptr) return ReadFd(STDIN_FILENO, limit, buffer);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int result = ReadFd(fd, limit, buffer);
    close(fd);
    return result;
}

void ToolOsFreeBuffer(ToolBuffer* buffer) {
    std::free(buffer->data);
    buffer->data = nullptr;
    buffer->size = 0;
}

static char* CopyText(const char* text) {
    const size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(size));
    if (copy != nullptr) std::memcpy(copy, text, size);
    return copy;
}

static void ReleaseOutput(ToolOutput* output) {
    std::free(output->finalPath);
    std::free(output->tempPath);
    output->finalPath = nullptr;
    output->tempPath = nullptr;
    output->handle = -1;
    output->replaces = false;
}

// The folder that holds `path`, where the temporary file must live for the rename to be atomic.
static char* FolderOf(const char* path) {
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) return CopyText(".");
    if (slash == path) return CopyText("/");
    const size_t size = static_cast<size_t>(slash - path);
    char* folder = static_cast<char*>(std::malloc(size + 1));
    if (folder == nullptr) return nullptr;
    std::memcpy(folder, path, size);
    folder[size] = 0;
    return folder;
}

int ToolOsOpenOutput(const char* path, ToolOutput* output) {
    output->handle = -1;
    output->replaces = false;
    output->finalPath = nullptr;
    output->tempPath = nullptr;
    if (path == nullptr) {
        output->handle = STDOUT_FILENO;
        return 0;
    }

    // Replacing a symbolic link would cut it; replace the file it leads to instead.
    struct stat info;
    char* target = nullptr;
    if (lstat(path, &info) == 0 && S_ISLNK(info.st_mode)) target = realpath(path, nullptr);
    if (target == nullptr) target = CopyText(path);
    if (target == nullptr) return ENOMEM;
    output->finalPath = target;

    const bool exists = stat(target, &info) == 0;
    if (exists && !S_ISREG(info.st_mode)) {
        // A device or a pipe cannot be replaced, only written (and a folder refuses the open).
        const int fd = open(target, O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            ReleaseOutput(output);
            return error;
        }
        output->handle = fd;
        return 0;
    }

    char* folder = FolderOf(target);
    if (folder == nullptr) {
        ReleaseOutput(output);
        return ENOMEM;
    }
    const char* base = std::strrchr(target, '/');
    base = base == nullptr ? target : base + 1;
    const size_t size = std::strlen(folder) + std::strlen(base) + 32;
    char* temp = static_cast<char*>(std::malloc(size));
    if (temp == nullptr || size > sizeof g_tempPath) {
        std::free(folder);
        std::free(temp);
        ReleaseOutput(output);
        return temp == nullptr ? ENOMEM : ENAMETOOLONG;
    }
    std::snprintf(temp, size, "%s/.%s.hostcrypt-XXXXXX", folder, base);
    std::free(folder);
    const int fd = mkostemp(temp, O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        std::free(temp);
        ReleaseOutput(output);
        return error;
    }
    std::memcpy(g_tempPath, temp, std::strlen(temp) + 1);
    g_haveTemp = 1;
    output->handle = fd;
    output->replaces = true;
    output->tempPath = temp;

    // The new file keeps the old one's permissions (and owner, where we may set it); a new file
    // gets the usual ones, not mkstemp's private 0600.
    mode_t mode;
    if (exists) {
        mode = info.st_mode & 07777;
        if (geteuid() == 0) {
            if (fchown(fd, info.st_uid, info.st_gid) != 0) {
                // Not fatal: the data matters more than its owner.
            }
        }
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    if (fchmod(fd, mode) != 0) {
        const int error = errno;
        ToolOsAbandonOutput(output);
        return error;
    }
    return 0;
}

int ToolOsWrite(ToolOutput* output, const void* data, size_t size) {
    const unsigned char* at = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const size_t chunk = size < (size_t{1} << 30) ? size : (size_t{1} << 30);
        const ssize_t put = write(static_cast<int>(output->handle), at, chunk);
        if (put < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        at += put;
        size -= static_cast<size_t>(put);
    }
    return 0;
}

int ToolOsCommitOutput(ToolOutput* output) {
    const int fd = static_cast<int>(output->handle);
    if (!output->replaces) {
        int error = 0;
        if (fd != STDOUT_FILENO && close(fd) != 0) error = errno;
        ReleaseOutput(output);
        return error;
    }
    if (fsync(fd) != 0) {
        const int error = errno;
        ToolOsAbandonOutput(output);
        return error;
    }
    output->handle = -1;
    if (close(fd) != 0) {
        const int error = errno;
        ToolOsAbandonOutput(output);
        return error;
    }
    if (rename(output->tempPath, output->finalPath) != 0) {
        const int error = errno;
        ToolOsAbandonOutput(output);
        return error;
    }
    g_haveTemp = 0;
    // The rename itself becomes durable with the folder; a folder that cannot be synced (some
    // file systems) leaves the data in place all the same.
    char* folder = FolderOf(output->finalPath);
    if (folder != nullptr) {
        const int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            fsync(dir);
            close(dir);
        }
        std::free(folder);
    }
    ReleaseOutput(output);
    return 0;
}

void ToolOsAbandonOutput(ToolOutput* output) {
    const int fd = static_cast<int>(output->handle);
    if (fd >= 0 && fd != STDOUT_FILENO) close(fd);
    if (output->replaces && output->tempPath != nullptr) {
        unlink(output->tempPath);
        g_haveTemp = 0;
    }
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
    g_terminalState = state;
    g_terminalFd = fd;
    g_haveTerminal = 1;
    struct termios quiet = state;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    quiet.c_lflag |= ECHONL;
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
    tcsetattr(fd, TCSANOW, &state);
    g_haveTerminal = 0;
    close(fd);
    *length = kept;
    return result;
}
