// Runs the built hostcrypt tool as a separate process, the way a user or a script would.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct ToolRun {
    std::vector<std::string> args{};         // after the program name
    std::vector<std::string> environment{};  // "NAME=value" added; HOSTCRYPT_KEY is unset first
    std::string input{};                     // standard input, through a pipe
    std::string folder{};                    // working folder; empty: unchanged
    long fileSizeLimit = -1;                 // bytes, as `ulimit -f`; -1: none
    bool terminal = false;                   // give the tool a controlling terminal (a pty)
    bool stdoutOnTerminal = false;           // with `terminal`: standard output goes to it
    // With `terminal`: each reply is typed once the terminal shows its prompt.
    std::vector<std::pair<std::string, std::string>> replies{};
};

struct ToolResult {
    int status = -1;  // exit status, or -1 when the tool did not exit normally
    std::string out;
    std::string err;
    std::string terminal;  // everything the terminal showed
};

ToolResult RunTool(const ToolRun& run);
