// Windows side of the tool's operating-system needs. Inside the tool every name and text is
// UTF-8; here they become UTF-16 for the system's wide calls, so that any file name Windows
// allows works, not only those of the ANSI code page.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which it builds on.
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "tool/os/tool_os.h"

namespace {

// A folder cannot be read or written as a file; Windows would only say "access denied".
constexpr int TOOL_OS_IS_FOLDER = -100;
constexpr int TOOL_OS_DANGLING_LINK = -101;

// The largest piece one ReadFile or WriteFile call moves (its count is 32 bits).
constexpr DWORD BYTES_PER_CALL_MAX = DWORD{1} << 30;

// What Ctrl-C, Ctrl-Break or closing the console must undo before the tool ends: a temporary
// file that would otherwise stay, the console's echo and its output code page. The handler runs
// on a thread of its own; the lock keeps it from cleaning up half-way through a commit.
CRITICAL_SECTION g_cleanupLock;
std::wstring* g_tempPath = nullptr;  // set while a temporary file exists
HANDLE g_secretConsole = INVALID_HANDLE_VALUE;
DWORD g_secretMode = 0;  // the console's input mode before echo went off
UINT g_outputCodePage = 0;
bool g_replaced = false;  // the target has been replaced: an interrupt no longer ends the tool
DWORD g_lateEvent = 0;    // the console event that came after that, plus one

std::wstring Wide(const char* text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (size <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), size);
    wide.resize(static_cast<size_t>(size - 1));
    return wide;
}

std::string Utf8(const wchar_t* wide, int length) {
    if (length == 0) return std::string();
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::string();
    std::string text(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, length, text.data(), size, nullptr, nullptr);
    return text;
}

char* CopyText(const std::string& text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

void RestoreConsole() {
    if (g_secretConsole != INVALID_HANDLE_VALUE) SetConsoleMode(g_secretConsole, g_secretMode);
    if (g_outputCodePage != 0) SetConsoleOutputCP(g_outputCodePage);
}

BOOL WINAPI CleanUpAndEnd(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            break;
        default:
            return FALSE;
    }
    // Held until the process is gone: the main thread cannot start or finish a commit after
    // the temporary file is removed.
    EnterCriticalSection(&g_cleanupLock);
    // The work is done: ending now would report a failure that did not happen. Closing the
    // console or logging off cannot be refused for long, and the tool is about to end anyway.
    if (g_replaced && (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)) {
        g_lateEvent = event + 1;
        LeaveCriticalSection(&g_cleanupLock);
        return TRUE;
    }
    RestoreConsole();
    // The file is open for writing on the main thread; it was opened to allow deletion, so it
    // goes as soon as the process closes its handle.
    if (g_tempPath != nullptr) DeleteFileW(g_tempPath->c_str());
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

void RestoreConsoleAtExit() {
    EnterCriticalSection(&g_cleanupLock);
    RestoreConsole();
    g_outputCodePage = 0;
    LeaveCriticalSection(&g_cleanupLock);
}

HANDLE StandardHandle(ToolStream stream) {
    switch (stream) {
        case TOOL_STDIN:
            return GetStdHandle(STD_INPUT_HANDLE);
        case TOOL_STDOUT:
            return GetStdHandle(STD_OUTPUT_HANDLE);
        case TOOL_STDERR:
            return GetStdHandle(STD_ERROR_HANDLE);
    }
    return INVALID_HANDLE_VALUE;
}

// A console answers GetConsoleMode; a file, a pipe or NUL does not.
bool IsConsole(HANDLE handle) {
    DWORD mode;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

int LastError() {
    const DWORD error = GetLastError();
    return error == 0 ? static_cast<int>(ERROR_GEN_FAILURE) : static_cast<int>(error);
}

// Text typed at the console, as UTF-8, up to a Ctrl-Z at the start of a line. A piece that the
// caller has no room for yet waits in `g_typed`.
std::string g_typed;
bool g_typedEnded = false;
bool g_typedLineStart = true;

int ReadConsoleText(HANDLE console, void* buffer, size_t capacity, size_t* got) {
    while (g_typed.empty() && !g_typedEnded) {
        wchar_t chunk[4096];
        DWORD read = 0;
        if (!ReadConsoleW(console, chunk, 4096, &read, nullptr)) return LastError();
        if (read == 0) {
            g_typedEnded = true;
            break;
        }
        DWORD end = 0;
        for (; end < read; ++end) {
            if (chunk[end] == 0x1A && g_typedLineStart) {
                g_typedEnded = true;
                break;
            }
            g_typedLineStart = chunk[end] == L'\n';
        }
        g_typed += Utf8(chunk, static_cast<int>(end));
    }
    const size_t size = g_typed.size() < capacity ? g_typed.size() : capacity;
    std::memcpy(buffer, g_typed.data(), size);
    g_typed.erase(0, size);
    *got = size;
    return 0;
}

constexpr intptr_t NO_HANDLE = TOOL_NO_HANDLE;

void ReleaseOutput(ToolOutput* output) {
    std::free(output->finalPath);
    std::free(output->baseName);
    std::free(output->tempName);
    const bool existed = output->existed;
    *output = ToolOutput{};
    output->existed = existed;
}

// Runs of hostcrypt on one file take turns through a lock on one byte far beyond any file's
// end: Windows byte-range locks are mandatory, and a lock on the data would keep every other
// program from reading it.
bool LockTurn(HANDLE file, ToolLock lock, int* error) {
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFFE;
    at.OffsetHigh = 0x7FFFFFFF;
    DWORD flags = LOCKFILE_EXCLUSIVE_LOCK;
    if (lock == TOOL_LOCK_TRY) flags |= LOCKFILE_FAIL_IMMEDIATELY;
    if (LockFileEx(file, flags, 0, 1, 0, &at)) return true;
    const DWORD failure = GetLastError();
    *error = failure == ERROR_LOCK_VIOLATION || failure == ERROR_IO_PENDING
                 ? TOOL_OS_BUSY
                 : static_cast<int>(failure);
    return false;
}

bool SameFile(HANDLE file, const std::wstring& path) {
    const HANDLE now =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (now == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION a, b;
    const bool same = GetFileInformationByHandle(file, &a) && GetFileInformationByHandle(now, &b) &&
                      a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                      a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
    CloseHandle(now);
    return same;
}

// Opens `path` and takes its turn; a run that finished meanwhile has put a new file under the
// name, and the turn is taken again on that one.
HANDLE OpenLocked(const std::wstring& path, DWORD access, ToolLock lock, int* error) {
    for (;;) {
        const HANDLE file = CreateFileW(path.c_str(), access,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            *error = LastError();
            return file;
        }
        if (lock == TOOL_LOCK_NONE || GetFileType(file) != FILE_TYPE_DISK) return file;
        if (!LockTurn(file, lock, error)) {
            CloseHandle(file);
            return INVALID_HANDLE_VALUE;
        }
        if (SameFile(file, path)) return file;
        CloseHandle(file);
    }
}

ToolFileKind KindOf(HANDLE file) {
    switch (GetFileType(file)) {
        case FILE_TYPE_DISK:
            return TOOL_KIND_REGULAR;
        case FILE_TYPE_PIPE:
            return TOOL_KIND_PIPE;
        case FILE_TYPE_CHAR:
            return IsConsole(file) ? TOOL_KIND_TERMINAL : TOOL_KIND_DEVICE;
        default:
            return TOOL_KIND_OTHER;
    }
}

bool IsStandardHandle(intptr_t handle) {
    const HANDLE h = reinterpret_cast<HANDLE>(handle);
    return h == GetStdHandle(STD_INPUT_HANDLE) || h == GetStdHandle(STD_OUTPUT_HANDLE) ||
           h == GetStdHandle(STD_ERROR_HANDLE);
}

HANDLE HandleOf(const ToolOutput* output) {
    return reinterpret_cast<HANDLE>(output->handle);
}

bool IsStandardOutput(const ToolOutput* output) {
    return output->finalPath == nullptr;
}

void CloseLock(ToolOutput* output) {
    if (output->lock != NO_HANDLE) CloseHandle(reinterpret_cast<HANDLE>(output->lock));
    output->lock = NO_HANDLE;
}

// Where the name ends and its folder begins: after the last \ or /, or after "C:".
size_t NameStart(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    if (slash != std::wstring::npos) return slash + 1;
    return path.size() >= 2 && path[1] == L':' ? 2 : 0;
}

// A link (symbolic link or junction) is followed: the file it leads to is the one replaced. A
// link that leads nowhere gives an empty path: replacing it would cut the link, and where it
// points cannot be created here.
std::wstring FollowLinks(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return path;
    const HANDLE file =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::wstring();
    std::wstring target(MAX_PATH, L'\0');
    DWORD length = GetFinalPathNameByHandleW(file, target.data(), MAX_PATH, FILE_NAME_NORMALIZED);
    if (length >= MAX_PATH) {
        target.resize(length + 1);
        length = GetFinalPathNameByHandleW(file, target.data(), length + 1, FILE_NAME_NORMALIZED);
    }
    CloseHandle(file);
    if (length == 0 || length >= target.size()) return std::wstring();
    target.resize(length);
    return target;
}

// Gives the new file what ReplaceFileW would have carried over from the old one: its attributes
// and its access list. Both are courtesies; the data matters more.
void CopyAttributesAndSecurity(const std::wstring& from, const std::wstring& to) {
    const DWORD attributes = GetFileAttributesW(from.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        const DWORD kept =
            attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
        SetFileAttributesW(to.c_str(), kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL);
    }
    PACL access = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(from.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &access, nullptr, &descriptor) != ERROR_SUCCESS)
        return;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION |
        ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION
                                       : UNPROTECTED_DACL_SECURITY_INFORMATION);
    std::wstring name = to;
    SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, what, nullptr, nullptr, access, nullptr);
    LocalFree(descriptor);
}

// Puts an existing target aside and the new file in its place, as ReplaceFileW does inside:
// the system renames neither onto a file that is open (this tool holds the target open, to
// keep other runs out until it is done), but it renames an open file away. The old file,
// deleted, goes when the last handle to it closes.
bool SwapInPlace(const std::wstring& temp, const std::wstring& target, DWORD* error) {
    std::wstring aside = temp;
    aside.replace(aside.size() - 4, 4, L".old");
    if (!MoveFileExW(target.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) {
        *error = GetLastError();
        return false;
    }
    if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
        *error = GetLastError();
        MoveFileExW(aside.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
        return false;
    }
    DeleteFileW(aside.c_str());
    return true;
}

// Puts the complete, flushed temporary file in the target's place. An existing file is replaced
// by ReplaceFileW, which gives the new file the old one's attributes, security and streams, and
// leaves the old file whole if it cannot put the new one in place. A new file is renamed into
// place. On failure the target is as it was and `temp` is still there.
bool PutInPlace(const std::wstring& temp, const std::wstring& target, DWORD* error) {
    constexpr DWORD RENAME = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    if (GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (MoveFileExW(temp.c_str(), target.c_str(), RENAME)) return true;
        *error = GetLastError();
        return false;
    }
    if (ReplaceFileW(target.c_str(), temp.c_str(), nullptr,
                     REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr,
                     nullptr))
        return true;
    *error = GetLastError();
    switch (*error) {
        case ERROR_UNABLE_TO_REMOVE_REPLACED:
        case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
            // Both files are as they were.
            return false;
        case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2:
            // The old file is gone already, the new one complete: it only has to be moved.
            if (MoveFileExW(temp.c_str(), target.c_str(), RENAME)) return true;
            *error = GetLastError();
            return false;
        default:
            // ReplaceFileW did nothing: some file systems (and Wine) do not support it. What it
            // would keep is copied, and the files are swapped the way it swaps them.
            CopyAttributesAndSecurity(target, temp);
            return SwapInPlace(temp, target, error);
    }
}

}  // namespace

void ToolOsStartup() {
    InitializeCriticalSection(&g_cleanupLock);
    SetConsoleCtrlHandler(CleanUpAndEnd, TRUE);
    // Bytes go out as they are: no "\r\n" for "\n" in what the tool prints.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
    // Messages are UTF-8 (they name files); a console shows them right only in that code page.
    // The console belongs to the user's shell too, so it gets its own back at the end.
    if (IsConsole(StandardHandle(TOOL_STDERR)) || IsConsole(StandardHandle(TOOL_STDOUT))) {
        const UINT previous = GetConsoleOutputCP();
        if (previous != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
            g_outputCodePage = previous;
            std::atexit(RestoreConsoleAtExit);
        }
    }
}

int ToolOsLateSignal() {
    EnterCriticalSection(&g_cleanupLock);
    const DWORD event = g_lateEvent;
    LeaveCriticalSection(&g_cleanupLock);
    return static_cast<int>(event);
}

void ToolOsArguments(int* argc, char*** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return;  // the C runtime's own arguments are better than none
    // Kept for the life of the process, as the C runtime's are.
    char** args = static_cast<char**>(std::calloc(static_cast<size_t>(count) + 1, sizeof(char*)));
    if (args == nullptr) {
        LocalFree(wide);
        return;
    }
    for (int i = 0; i < count; ++i) {
        args[i] = CopyText(Utf8(wide[i], static_cast<int>(std::wcslen(wide[i]))));
        if (args[i] == nullptr) {
            LocalFree(wide);
            return;
        }
    }
    LocalFree(wide);
    *argc = count;
    *argv = args;
}

const char* ToolOsEnvironment(const char* name) {
    // Read from the block itself: a variable set to nothing is set, and says so only there.
    const std::wstring prefix = Wide(name) + L"=";
    wchar_t* block = GetEnvironmentStringsW();
    if (block == nullptr) return nullptr;
    const char* value = nullptr;
    for (const wchar_t* entry = block; *entry != 0; entry += std::wcslen(entry) + 1) {
        if (CompareStringOrdinal(entry, static_cast<int>(prefix.size()), prefix.c_str(),
                                 static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL) {
            const wchar_t* text = entry + prefix.size();
            // Asked for once per name; the copy lives as long as the environment would.
            value = CopyText(Utf8(text, static_cast<int>(std::wcslen(text))));
            break;
        }
    }
    FreeEnvironmentStringsW(block);
    return value;
}

bool ToolOsIsPathSeparator(char c) {
    return c == '/' || c == '\\';
}

const char* ToolOsEndOfInputKeys() {
    return "Ctrl-Z and Enter on a line of its own";
}

bool ToolOsIsTerminal(ToolStream stream) {
    return IsConsole(StandardHandle(stream));
}

const char* ToolOsErrorText(int error) {
    switch (error) {
        case TOOL_OS_TOO_LARGE:
            return "too large";
        case TOOL_OS_NO_TERMINAL:
            return "no console";
        case TOOL_OS_IS_FOLDER:
            return "it is a folder";
        case TOOL_OS_DANGLING_LINK:
            return "it is a link to a file that does not exist";
        case TOOL_OS_READ_ONLY:
            return "the file is read-only";
        case TOOL_OS_BUSY:
            return "another program holds it";
        case TOOL_OS_OWNER:
            return "its owner cannot be kept";
        case TOOL_OS_CHANGED:
            return "it changed while being read (another program wrote to it)";
        case TOOL_OS_ATTRIBUTE:
            return "its attributes cannot be kept";
        case TOOL_OS_MODE:
            return "its mode cannot be kept";
        case TOOL_OS_READ_ONLY_MOUNT:
            return "it is on a read-only volume";
        default:
            break;
    }
    static char text[512];
    wchar_t wide[256];
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, static_cast<DWORD>(error), 0, wide, 256, nullptr);
    // The system's messages end in ".\r\n"; the tool's own sentence goes on after them.
    while (length > 0 && (wide[length - 1] == L'\r' || wide[length - 1] == L'\n' ||
                          wide[length - 1] == L'.' || wide[length - 1] == L' '))
        --length;
    if (length == 0) {
        std::snprintf(text, sizeof text, "Windows error %d", error);
        return text;
    }
    const std::string message = Utf8(wide, static_cast<int>(length));
    std::snprintf(text, sizeof text, "%s", message.c_str());
    return text;
}

// Opening never waits on Windows (a named pipe opens or fails at once), so `regularOnly` asks
// nothing more.
// When the file was last written, in the system's 100 ns units; 0 where it cannot be told.
uint64_t LastWritten(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(file, &information)) return 0;
    return uint64_t{information.ftLastWriteTime.dwHighDateTime} << 32 |
           information.ftLastWriteTime.dwLowDateTime;
}

int ToolOsOpenInput(const char* path, bool, ToolLock lock, ToolInput* input) {
    input->handle = NO_HANDLE;
    input->kind = TOOL_KIND_OTHER;
    input->start = 0;
    input->size = 0;
    input->locked = false;
    input->modified = 0;
    HANDLE file;
    if (path == nullptr) {
        file = StandardHandle(TOOL_STDIN);
        if (file == nullptr || file == INVALID_HANDLE_VALUE)
            return static_cast<int>(ERROR_INVALID_HANDLE);
    } else {
        const std::wstring name = Wide(path);
        // A folder opens only with backup semantics; say what it is instead.
        const DWORD attributes = GetFileAttributesW(name.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return TOOL_OS_IS_FOLDER;
        int error = 0;
        file = OpenLocked(name, GENERIC_READ, lock, &error);
        if (file == INVALID_HANDLE_VALUE) return error;
        input->locked = lock != TOOL_LOCK_NONE && GetFileType(file) == FILE_TYPE_DISK;
    }
    input->handle = reinterpret_cast<intptr_t>(file);
    input->kind = KindOf(file);
    if (input->kind == TOOL_KIND_REGULAR) {
        LARGE_INTEGER size, at, none;
        none.QuadPart = 0;
        if (!GetFileSizeEx(file, &size)) {
            const int error = LastError();
            ToolOsCloseInput(input);
            return error;
        }
        if (!SetFilePointerEx(file, none, &at, FILE_CURRENT)) at.QuadPart = 0;
        if (at.QuadPart > size.QuadPart) at.QuadPart = size.QuadPart;
        input->start = static_cast<uint64_t>(at.QuadPart);
        input->size = static_cast<uint64_t>(size.QuadPart - at.QuadPart);
        input->modified = LastWritten(file);
    }
    return 0;
}

int ToolOsCheckUnchanged(const ToolInput* input) {
    const HANDLE file = reinterpret_cast<HANDLE>(input->handle);
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size)) return LastError();
    const bool same = static_cast<uint64_t>(size.QuadPart) == input->start + input->size &&
                      LastWritten(file) == input->modified;
    return same ? 0 : TOOL_OS_CHANGED;
}

int ToolOsRead(ToolInput* input, void* buffer, size_t capacity, size_t* got) {
    *got = 0;
    const HANDLE file = reinterpret_cast<HANDLE>(input->handle);
    if (input->kind == TOOL_KIND_TERMINAL) return ReadConsoleText(file, buffer, capacity, got);
    DWORD read = 0;
    const DWORD most =
        capacity < BYTES_PER_CALL_MAX ? static_cast<DWORD>(capacity) : BYTES_PER_CALL_MAX;
    if (!ReadFile(file, buffer, most, &read, nullptr)) {
        // The writer closed its end of the pipe: that is the end of the input.
        if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
        return LastError();
    }
    *got = read;
    return 0;
}

int ToolOsReadAt(ToolInput* input, uint64_t offset, void* buffer, size_t capacity, size_t* got) {
    *got = 0;
    const HANDLE file = reinterpret_cast<HANDLE>(input->handle);
    auto* at = static_cast<unsigned char*>(buffer);
    while (*got < capacity) {
        const uint64_t position = input->start + offset + *got;
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(position);
        where.OffsetHigh = static_cast<DWORD>(position >> 32);
        const size_t left = capacity - *got;
        DWORD read = 0;
        if (!ReadFile(file, at + *got,
                      left < BYTES_PER_CALL_MAX ? static_cast<DWORD>(left) : BYTES_PER_CALL_MAX,
                      &read, &where)) {
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            return LastError();
        }
        if (read == 0) break;
        *got += read;
    }
    return 0;
}

void ToolOsCloseInput(ToolInput* input) {
    if (input->handle != NO_HANDLE && !IsStandardHandle(input->handle))
        CloseHandle(reinterpret_cast<HANDLE>(input->handle));
    input->handle = NO_HANDLE;
    input->locked = false;
}

int ToolOsOpenSpool(ToolInput* spool) {
    spool->handle = NO_HANDLE;
    spool->kind = TOOL_KIND_REGULAR;
    spool->start = 0;
    spool->size = 0;
    spool->locked = false;
    spool->modified = 0;
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) return LastError();
    // Deleted by the system when its handle closes, however the tool ends.
    const DWORD seed = GetCurrentProcessId() ^ GetTickCount();
    for (DWORD attempt = 0; attempt < 100; ++attempt) {
        wchar_t name[64];
        std::swprintf(name, 64, L"hostcrypt-spool-%08lx.tmp",
                      static_cast<unsigned long>(seed + attempt * 7919));
        const std::wstring path = std::wstring(folder) + name;
        const HANDLE file = CreateFileW(
            path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr,
            CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            spool->handle = reinterpret_cast<intptr_t>(file);
            return 0;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) return LastError();
    }
    return static_cast<int>(ERROR_FILE_EXISTS);
}

int ToolOsSpoolWrite(ToolInput* spool, const void* data, size_t size) {
    const HANDLE file = reinterpret_cast<HANDLE>(spool->handle);
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        DWORD put = 0;
        if (!WriteFile(file, at,
                       size < BYTES_PER_CALL_MAX ? static_cast<DWORD>(size) : BYTES_PER_CALL_MAX,
                       &put, nullptr))
            return LastError();
        at += put;
        size -= put;
    }
    return 0;
}

int ToolOsSpoolRewind(ToolInput* spool) {
    const HANDLE file = reinterpret_cast<HANDLE>(spool->handle);
    LARGE_INTEGER size, none;
    none.QuadPart = 0;
    if (!GetFileSizeEx(file, &size) || !SetFilePointerEx(file, none, nullptr, FILE_BEGIN))
        return LastError();
    spool->start = 0;
    spool->size = static_cast<uint64_t>(size.QuadPart);
    return 0;
}

int ToolOsOpenOutput(const char* path, const ToolInput* inPlace, ToolLock lock,
                     ToolOutput* output) {
    *output = ToolOutput{};
    if (path == nullptr) {
        const HANDLE out = StandardHandle(TOOL_STDOUT);
        output->handle = reinterpret_cast<intptr_t>(out);
        output->terminal = IsConsole(out);
        return 0;
    }

    const std::wstring target = FollowLinks(Wide(path));
    if (target.empty()) return TOOL_OS_DANGLING_LINK;
    output->finalPath = CopyText(Utf8(target.c_str(), static_cast<int>(target.size())));
    if (output->finalPath == nullptr) return static_cast<int>(ERROR_NOT_ENOUGH_MEMORY);

    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        ReleaseOutput(output);
        return TOOL_OS_IS_FOLDER;
    }
    // Windows keeps a read-only file from being replaced or deleted; so does the tool, rather
    // than rename over it where the file system would let it.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        ReleaseOutput(output);
        return TOOL_OS_READ_ONLY;
    }
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        // A device (NUL, a serial port, a named pipe) cannot be replaced, only written. An
        // existing file takes its turn here, unless the input holds it already.
        int error = 0;
        const HANDLE existing =
            OpenLocked(target, GENERIC_WRITE, inPlace != nullptr ? TOOL_LOCK_NONE : lock, &error);
        if (existing == INVALID_HANDLE_VALUE) {
            ReleaseOutput(output);
            return error;
        }
        if (GetFileType(existing) != FILE_TYPE_DISK) {
            output->handle = reinterpret_cast<intptr_t>(existing);
            output->terminal = IsConsole(existing);
            return 0;
        }
        output->existed = true;
        if (inPlace != nullptr) {
            CloseHandle(existing);
        } else {
            output->lock = reinterpret_cast<intptr_t>(existing);
        }
    }

    // The temporary file lives in the target's folder, so that putting it in place is a rename
    // within one volume.
    const size_t nameStart = NameStart(target);
    const std::wstring folder = target.substr(0, nameStart);
    const std::wstring name = target.substr(nameStart);
    output->baseName = CopyText(Utf8(name.c_str(), static_cast<int>(name.size())));
    const DWORD seed = GetCurrentProcessId() ^ GetTickCount();
    for (DWORD attempt = 0; attempt < 100; ++attempt) {
        // Short, so that a target whose name is as long as names may be still has one.
        wchar_t temp_name[32];
        std::swprintf(temp_name, 32, L".hostcrypt-%08lx.tmp",
                      static_cast<unsigned long>(seed + attempt * 7919));
        const std::wstring temp = folder + temp_name;
        EnterCriticalSection(&g_cleanupLock);
        const HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE,
                                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) g_tempPath = new std::wstring(temp);
        LeaveCriticalSection(&g_cleanupLock);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
            CloseLock(output);
            ReleaseOutput(output);
            return static_cast<int>(error);
        }
        output->tempName = CopyText(Utf8(temp.c_str(), static_cast<int>(temp.size())));
        output->handle = reinterpret_cast<intptr_t>(file);
        output->replaces = true;
        if (output->tempName == nullptr || output->baseName == nullptr) {
            ToolOsAbandonOutput(output);
            return static_cast<int>(ERROR_NOT_ENOUGH_MEMORY);
        }
        return 0;
    }
    CloseLock(output);
    ReleaseOutput(output);
    return static_cast<int>(ERROR_FILE_EXISTS);
}

int ToolOsWrite(ToolOutput* output, const void* data, size_t size) {
    const HANDLE handle = HandleOf(output);
    output->written += size;
    const char* at = static_cast<const char*>(data);
    // Text for a console is written as UTF-16, which shows right whatever its code page.
    if (IsConsole(handle)) {
        while (size > 0) {
            size_t piece = size < 65536 ? size : 65536;
            // Not across a character: back off to the start of a UTF-8 sequence.
            if (piece < size) {
                size_t back = piece;
                while (back > piece - 4 && (static_cast<unsigned char>(at[back]) & 0xC0) == 0x80)
                    --back;
                if (back > 0 && (static_cast<unsigned char>(at[back]) & 0xC0) != 0x80) piece = back;
            }
            std::wstring wide(piece, L'\0');
            const int length = MultiByteToWideChar(CP_UTF8, 0, at, static_cast<int>(piece),
                                                   wide.data(), static_cast<int>(piece));
            DWORD put = 0;
            if (length > 0 &&
                !WriteConsoleW(handle, wide.data(), static_cast<DWORD>(length), &put, nullptr))
                return LastError();
            at += piece;
            size -= piece;
        }
        return 0;
    }
    while (size > 0) {
        const DWORD chunk =
            size < BYTES_PER_CALL_MAX ? static_cast<DWORD>(size) : BYTES_PER_CALL_MAX;
        DWORD put = 0;
        if (!WriteFile(handle, at, chunk, &put, nullptr)) return LastError();
        if (put == 0) return static_cast<int>(ERROR_WRITE_FAULT);
        at += put;
        size -= put;
    }
    return 0;
}

int ToolOsCommitOutput(ToolOutput* output, bool* synced) {
    // The rename is written through (MOVEFILE_WRITE_THROUGH); there is no folder to sync.
    *synced = true;
    const HANDLE handle = HandleOf(output);
    if (!output->replaces) {
        int error = 0;
        if (!IsStandardOutput(output) && !CloseHandle(handle)) error = LastError();
        ReleaseOutput(output);
        return error;
    }
    if (!FlushFileBuffers(handle)) {
        const int error = LastError();
        ToolOsAbandonOutput(output);
        return error;
    }
    output->handle = NO_HANDLE;
    if (!CloseHandle(handle)) {
        const int error = LastError();
        ToolOsAbandonOutput(output);
        return error;
    }

    const std::wstring target = Wide(output->finalPath);
    const std::wstring temp = Wide(output->tempName);
    // As late as can be: what another program writes after this is lost to the old file.
    if (output->source != nullptr) {
        const int changed = ToolOsCheckUnchanged(output->source);
        if (changed != 0) {
            ToolOsAbandonOutput(output);
            return changed;
        }
    }
    EnterCriticalSection(&g_cleanupLock);
    DWORD error = 0;
    const bool done = PutInPlace(temp, target, &error);
    if (done) {
        delete g_tempPath;
        g_tempPath = nullptr;
        g_replaced = true;
    }
    LeaveCriticalSection(&g_cleanupLock);
    if (!done) {
        ToolOsAbandonOutput(output);
        return error == 0 ? static_cast<int>(ERROR_GEN_FAILURE) : static_cast<int>(error);
    }
    CloseLock(output);
    ReleaseOutput(output);
    return 0;
}

void ToolOsAbandonOutput(ToolOutput* output) {
    const HANDLE handle = HandleOf(output);
    if (output->handle != NO_HANDLE && !IsStandardOutput(output)) CloseHandle(handle);
    output->handle = NO_HANDLE;
    if (output->replaces && output->tempName != nullptr) {
        EnterCriticalSection(&g_cleanupLock);
        DeleteFileW(Wide(output->tempName).c_str());
        delete g_tempPath;
        g_tempPath = nullptr;
        LeaveCriticalSection(&g_cleanupLock);
    }
    CloseLock(output);
    ReleaseOutput(output);
}

int ToolOsReadSecret(const char* prompt, char* buffer, size_t capacity, size_t* length) {
    *length = 0;
    // The console itself, as /dev/tty is the terminal: standard input may be a file or a pipe.
    const HANDLE input =
        CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE) return TOOL_OS_NO_TERMINAL;
    const HANDLE screen =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD mode = 0;
    if (screen == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &mode)) {
        if (screen != INVALID_HANDLE_VALUE) CloseHandle(screen);
        CloseHandle(input);
        return TOOL_OS_NO_TERMINAL;
    }
    // Echo goes off before the prompt shows: a key typed the moment the prompt appears must not
    // be echoed. Ctrl-C stays a signal, whose handler gives the console its echo back.
    EnterCriticalSection(&g_cleanupLock);
    g_secretConsole = input;
    g_secretMode = mode;
    LeaveCriticalSection(&g_cleanupLock);
    const DWORD quiet = (mode | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~ENABLE_ECHO_INPUT;
    if (!SetConsoleMode(input, quiet)) {
        EnterCriticalSection(&g_cleanupLock);
        g_secretConsole = INVALID_HANDLE_VALUE;
        LeaveCriticalSection(&g_cleanupLock);
        CloseHandle(screen);
        CloseHandle(input);
        return TOOL_OS_NO_TERMINAL;
    }
    const std::wstring widePrompt = Wide(prompt);
    DWORD shown = 0;
    WriteConsoleW(screen, widePrompt.c_str(), static_cast<DWORD>(widePrompt.size()), &shown,
                  nullptr);

    // The line, up to its end; what lies beyond what the key can use is read and dropped.
    int result = 0;
    std::wstring line;
    const size_t mostKept = capacity + 4;  // UTF-16 units never make fewer UTF-8 bytes
    wchar_t chunk[256];
    bool ended = false;
    while (!ended) {
        DWORD got = 0;
        if (!ReadConsoleW(input, chunk, 256, &got, nullptr)) {
            result = LastError();
            break;
        }
        if (got == 0) break;
        for (DWORD i = 0; i < got; ++i) {
            if (chunk[i] == L'\n') {
                ended = true;
                break;
            }
            if (chunk[i] != L'\r' && line.size() < mostKept) line += chunk[i];
        }
    }
    SecureZeroMemory(chunk, sizeof chunk);

    EnterCriticalSection(&g_cleanupLock);
    SetConsoleMode(input, mode);
    g_secretConsole = INVALID_HANDLE_VALUE;
    LeaveCriticalSection(&g_cleanupLock);
    // The Enter that ended the line was not echoed either.
    WriteConsoleW(screen, L"\r\n", 2, &shown, nullptr);
    CloseHandle(screen);
    CloseHandle(input);

    std::string text = Utf8(line.c_str(), static_cast<int>(line.size()));
    const size_t kept = text.size() < capacity ? text.size() : capacity;
    std::memcpy(buffer, text.data(), kept);
    SecureZeroMemory(text.data(), text.size());
    SecureZeroMemory(line.data(), line.size() * sizeof(wchar_t));
    *length = kept;
    return result;
}
