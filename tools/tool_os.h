// What the hostcrypt command-line tool needs from the operating system: terminals, reading a
// whole input, replacing an output file safely and asking for a secret without echo. Compiled
// into the tool only; the library never sees it.
#pragma once

#include <cstddef>
#include <cstdint>

enum ToolStream { TOOL_STDIN = 0, TOOL_STDOUT = 1, TOOL_STDERR = 2 };

// Results: 0 is success; anything else is a platform error code that ToolOsErrorText describes,
// or one of these.
constexpr int TOOL_OS_TOO_LARGE = -1;    // the input is larger than the caller's limit
constexpr int TOOL_OS_NO_TERMINAL = -2;  // there is no terminal to ask on

// Call once at start: signals that would kill the tool half-way through writing a file (file
// size limit, interrupt) are set up so that the temporary file is removed and the terminal's
// echo restored first.
void ToolOsStartup();

// Replaces `argc` and `argv` with the program's arguments in UTF-8, the encoding every file name
// and text inside the tool is in. POSIX passes them through; Windows takes them from its UTF-16
// command line, so that any name the system allows comes through, whatever the code page.
void ToolOsArguments(int* argc, char*** argv);

// An environment variable's value in UTF-8, or null when it is not set.
const char* ToolOsEnvironment(const char* name);

// What to type at the terminal to end input typed there ("Ctrl-D").
const char* ToolOsEndOfInputKeys();

bool ToolOsIsTerminal(ToolStream stream);
const char* ToolOsErrorText(int error);

// A whole input in one block of memory; freed with ToolOsFreeBuffer.
struct ToolBuffer {
    unsigned char* data;
    size_t size;
};

// Reads all of `path` (null: standard input) into one buffer, sized from the file when the
// size is known so that the data is copied once. Fails with TOOL_OS_TOO_LARGE beyond `limit`.
int ToolOsReadAll(const char* path, size_t limit, ToolBuffer* buffer);
void ToolOsFreeBuffer(ToolBuffer* buffer);

// An output being written. A regular file (new or existing) is written to a temporary file in
// the same folder and takes the target's place only on commit; standard output and other kinds
// of file (devices, pipes) are written directly.
struct ToolOutput {
    intptr_t handle;
    bool replaces;    // written to `tempPath`, renamed over `finalPath` on commit
    char* finalPath;  // owned, null for standard output
    char* tempPath;   // owned, null unless `replaces`
};

// `path` null: standard output.
int ToolOsOpenOutput(const char* path, ToolOutput* output);
int ToolOsWrite(ToolOutput* output, const void* data, size_t size);
// Makes the output durable and puts it in place. On failure the output is abandoned.
int ToolOsCommitOutput(ToolOutput* output);
// Removes the temporary file, if any; the target stays as it was.
void ToolOsAbandonOutput(ToolOutput* output);

// Shows `prompt` on the terminal and reads one line without echo. Keeps at most `capacity`
// bytes of it in `buffer` (the rest of the line is read and dropped) and stores their number in
// `length`; the line's end is not kept. TOOL_OS_NO_TERMINAL when there is no terminal.
int ToolOsReadSecret(const char* prompt, char* buffer, size_t capacity, size_t* length);
