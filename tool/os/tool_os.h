// What the hostcrypt command-line tool needs from the operating system: terminals, reading an
// input in pieces, replacing an output file safely and asking for a secret without echo.
// Compiled into the tool only; the library never sees it. Handles are plain integers and sizes
// 64-bit on every system, so that each system's side implements the same declarations.
#pragma once

#include <cstddef>
#include <cstdint>

enum ToolStream { TOOL_STDIN = 0, TOOL_STDOUT = 1, TOOL_STDERR = 2 };

// Results: 0 is success; anything else is a platform error code that ToolOsErrorText describes,
// or one of these.
constexpr int TOOL_OS_TOO_LARGE = -1;        // the input is larger than the caller's limit
constexpr int TOOL_OS_NO_TERMINAL = -2;      // there is no terminal to ask on
constexpr int TOOL_OS_BUSY = -3;             // another program holds the file's lock
constexpr int TOOL_OS_OWNER = -4;            // the file's owner and group cannot be kept
constexpr int TOOL_OS_READ_ONLY = -5;        // the file itself may not be written by this user
constexpr int TOOL_OS_CHANGED = -6;          // the input changed while it was being read
constexpr int TOOL_OS_ATTRIBUTE = -7;        // an access list or extended attribute cannot be kept
constexpr int TOOL_OS_MODE = -8;             // the file's mode (a set-id bit) cannot be kept
constexpr int TOOL_OS_READ_ONLY_MOUNT = -9;  // the file lies on a read-only file system

// Call once at start. Every signal that ends a process and can be caught first removes a
// temporary file and gives the terminal its echo back; once the target has been replaced, such
// a signal no longer ends the tool (ToolOsLateSignal names it). Echo stays off across a
// suspend and resume at the key prompt.
void ToolOsStartup();

// The signal that arrived after the target had been replaced, or 0.
int ToolOsLateSignal();

// Replaces `argc` and `argv` with the program's arguments in UTF-8, the encoding every file name
// and text inside the tool is in. POSIX passes them through; Windows takes them from its UTF-16
// command line, so that any name the system allows comes through, whatever the code page.
void ToolOsArguments(int* argc, char*** argv);

// An environment variable's value in UTF-8, or null when it is not set.
const char* ToolOsEnvironment(const char* name);

// What to type at the terminal to end input typed there ("Ctrl-D").
const char* ToolOsEndOfInputKeys();

// Whether `c` separates the folders of a path: '/' everywhere, and '\\' on Windows too.
bool ToolOsIsPathSeparator(char c);

bool ToolOsIsTerminal(ToolStream stream);
const char* ToolOsErrorText(int error);

enum ToolFileKind {
    TOOL_KIND_REGULAR = 0,
    TOOL_KIND_FOLDER = 1,
    TOOL_KIND_PIPE = 2,  // a pipe or a FIFO
    TOOL_KIND_TERMINAL = 3,
    TOOL_KIND_DEVICE = 4,
    TOOL_KIND_OTHER = 5,  // a socket, or anything else
};

enum ToolLock {
    TOOL_LOCK_NONE = 0,
    TOOL_LOCK_TRY = 1,   // fails with TOOL_OS_BUSY when another program holds the lock
    TOOL_LOCK_WAIT = 2,  // waits for it
};

// An input read in pieces: a file, standard input, or an unnamed temporary file.
struct ToolInput {
    intptr_t handle;
    ToolFileKind kind;
    uint64_t start;  // where reading started, for a regular file
    uint64_t size;   // bytes from `start` to the end, for a regular file
    bool locked;
    uint64_t modified;  // for a regular file: when it was last written, as measured with `size`
};

// Opens `path` (null: standard input) for reading. With `regularOnly`, the caller will take
// nothing but a regular file: opening does not wait for a FIFO's writer (the kind tells). With a
// lock (regular files only), holds the file's exclusive lock and makes sure the lock is on the
// file that `path` names now, not on one that a finished run renamed away.
int ToolOsOpenInput(const char* path, bool regularOnly, ToolLock lock, ToolInput* input);
// Reads up to `capacity` bytes; `got` 0 means the end.
int ToolOsRead(ToolInput* input, void* buffer, size_t capacity, size_t* got);
// Reads up to `capacity` bytes from `offset` past `start` of a regular file or a spool.
int ToolOsReadAt(ToolInput* input, uint64_t offset, void* buffer, size_t capacity, size_t* got);
void ToolOsCloseInput(ToolInput* input);
// 0 while a regular file input still has the size and modification time it was measured with;
// TOOL_OS_CHANGED once another program has written to it.
int ToolOsCheckUnchanged(const ToolInput* input);

// An unnamed temporary file for input whose length is not known up front; it disappears when
// closed, or when the tool ends however it ends.
int ToolOsOpenSpool(ToolInput* spool);
int ToolOsSpoolWrite(ToolInput* spool, const void* data, size_t size);
// Back to the start for reading; sets `size`.
int ToolOsSpoolRewind(ToolInput* spool);

// An output being written. A regular file (new or existing) is written to an unnamed or hidden
// temporary file in the same folder and takes the target's place only on commit; standard
// output and other kinds of file (devices, pipes) are written directly.
// The value of a handle field that holds nothing.
constexpr intptr_t TOOL_NO_HANDLE = -1;

struct ToolOutput {
    intptr_t handle = TOOL_NO_HANDLE;
    intptr_t folder = TOOL_NO_HANDLE;  // the target's folder, for the rename and its sync
    intptr_t lock = TOOL_NO_HANDLE;    // the existing target, locked; none when held by the input
    bool replaces = false;             // committed by a rename over `finalPath`
    bool existed = false;              // the target existed as a regular file
    bool terminal = false;             // the output is a terminal
    char* finalPath = nullptr;  // owned: the target, symbolic links followed; null for stdout
    char* baseName = nullptr;   // owned: its name in `folder`
    char* tempName = nullptr;   // owned: the temporary file's name in `folder`, once it has one
    bool unnamed = false;       // the temporary file has no name until commit
    uint64_t written = 0;       // bytes written so far
    // The existing target, open (not owned: the lock, or the input rewritten in place). What
    // the replacement keeps of it is taken from it when the output opens and again at commit.
    intptr_t original = TOOL_NO_HANDLE;
    // Set by the caller: a file input that must still be as it was measured when the target is
    // replaced; the commit fails with TOOL_OS_CHANGED otherwise.
    const ToolInput* source = nullptr;
    // Temporary files that runs killed before their commit had left in the folder, removed.
    unsigned staleRemoved = 0;
};

// `path` null: standard output. `inPlace`: the input, already locked, is the target. A target
// that exists must be writable by this user and keeps its permissions (set-id bits and access
// lists included), owner, group and extended attributes, or the output is refused before
// anything is written. The folder's temporary files that killed runs left are removed first.
// When it fails, `existed` still tells whether a file was there (and so was left as it was).
int ToolOsOpenOutput(const char* path, const ToolInput* inPlace, ToolLock lock, ToolOutput* output);
int ToolOsWrite(ToolOutput* output, const void* data, size_t size);
// Gives the new file what it keeps of the old one, makes it durable and puts it in place, then
// syncs the folder. On failure (TOOL_OS_CHANGED among them) the output is abandoned and the
// target is as it was. `synced` tells whether the folder sync succeeded.
int ToolOsCommitOutput(ToolOutput* output, bool* synced);
// Removes the temporary file, if any; the target stays as it was.
void ToolOsAbandonOutput(ToolOutput* output);

// Shows `prompt` on the terminal and reads one line without echo. Keeps at most `capacity`
// bytes of it in `buffer` (the rest of the line is read and dropped) and stores their number in
// `length`; the line's end is not kept. TOOL_OS_NO_TERMINAL when there is no terminal.
int ToolOsReadSecret(const char* prompt, char* buffer, size_t capacity, size_t* length);
