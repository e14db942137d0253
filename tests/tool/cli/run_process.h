// Runs the built hostcrypt tool as a separate process, the way a user or a script would.
#pragma once

#include <string>
#include <utility>
#include <vector>

// With a terminal: once the terminal shows `prompt`, `signal` (if any) is sent, then `text` is
// typed. SIGTSTP is sent as a job-control shell would have it: once the tool has given the
// terminal back with echo, the shell turns echo on itself (as when it takes the terminal back)
// and continues the tool with SIGCONT; the text is typed once the tool turned echo off again,
// or after a few seconds if it never does.
struct TerminalStep {
    std::string prompt;
    std::string text;
    int signal = 0;
};

struct ToolRun {
    std::vector<std::string> args{};         // after the program name
    std::vector<std::string> environment{};  // "NAME=value" added; HOSTCRYPT_KEY is unset first
    std::string input{};                     // standard input, through a pipe
    std::string folder{};                    // working folder; empty: unchanged
    long fileSizeLimit = -1;                 // bytes, as `ulimit -f`; -1: none
    int umask = -1;                          // the tool's umask; -1: inherited
    int user = -1;                           // run as this user id (and group id); -1: as is
    long memoryLimit = -1;                   // bytes of address space, as `ulimit -v`; -1: none
    bool terminal = false;                   // give the tool a controlling terminal (a pty)
    bool stdoutOnTerminal = false;           // with `terminal`: standard output goes to it
    std::vector<TerminalStep> replies{};     // with `terminal`
    // Keeps standard input open after `input`, and sends `signal` once the tool waits for more.
    bool holdInput = false;
    // Sends `signal` the moment a file of this name in `folder` is renamed into place.
    std::string signalOnRename{};
    int signal = 0;
    std::string program{};  // the program to run; empty: the built tool
};

struct ToolResult {
    int status = -1;  // exit status, or -1 when the tool did not exit normally
    int signal = 0;   // the signal that ended it, if one did
    std::string out;
    std::string err;
    std::string terminal;    // everything the terminal showed
    bool echoAtEnd = false;  // the terminal echoes input once the tool has ended
};

// Safe to call from several threads at once.
ToolResult RunTool(const ToolRun& run);
