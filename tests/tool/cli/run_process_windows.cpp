// Test support on Windows: starts hostcrypt.exe with its standard input on a pipe and its outputs
// in files, and collects what it wrote. One thread only (Wine under qemu cannot run a second
// one): the tool reads all its input before it writes, so feeding the pipe first and then waiting
// cannot deadlock, and files never fill up as a pipe would.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/tool/cli/run_process.h"

namespace {

std::wstring Wide(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

// One argument as CommandLineToArgvW and the C runtime read it back: quoted when it holds white
// space or quotes, backslashes doubled only before a quote.
void AppendArgument(std::wstring* line, const std::wstring& arg) {
    if (!line->empty()) *line += L' ';
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        *line += arg;
        return;
    }
    *line += L'"';
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') backslashes = backslashes * 2 + 1;
        line->append(backslashes, L'\\');
        backslashes = 0;
        *line += c;
    }
    line->append(backslashes * 2, L'\\');
    *line += L'"';
}

// This process's environment without HOSTCRYPT_KEY, with the run's entries added.
std::vector<wchar_t> Environment(const ToolRun& run) {
    std::vector<wchar_t> block;
    wchar_t* strings = GetEnvironmentStringsW();
    for (const wchar_t* entry = strings; *entry != 0; entry += wcslen(entry) + 1) {
        if (_wcsnicmp(entry, L"HOSTCRYPT_KEY=", 14) == 0) continue;
        block.insert(block.end(), entry, entry + wcslen(entry) + 1);
    }
    FreeEnvironmentStringsW(strings);
    for (const std::string& entry : run.environment) {
        const std::wstring wide = Wide(entry);
        block.insert(block.end(), wide.begin(), wide.end());
        block.push_back(0);
    }
    block.push_back(0);
    return block;
}

HANDLE InheritableFile(const std::wstring& path) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
}

std::string ReadBack(HANDLE file) {
    std::string data;
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    char chunk[65536];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) data.append(chunk, got);
    return data;
}

}  // namespace

ToolResult RunTool(const ToolRun& run) {
    ToolResult result;
    // None of these can be given to a child here: the tests that need them are skipped.
    if (run.terminal || run.fileSizeLimit >= 0 || run.umask >= 0 || run.user >= 0 ||
        run.memoryLimit >= 0 || run.holdInput || run.signal != 0 || !run.signalOnRename.empty() ||
        !run.program.empty())
        return result;

    wchar_t program[MAX_PATH];
    if (GetFullPathNameW(Wide(HOSTCRYPT_TOOL_PATH).c_str(), MAX_PATH, program, nullptr) == 0)
        return result;
    std::wstring line;
    AppendArgument(&line, program);
    for (const std::string& arg : run.args) AppendArgument(&line, Wide(arg));

    // The outputs go to files of their own, outside the folder the test looks at.
    static std::atomic<int> counter{0};
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring stem = std::wstring(temp) + L"hostcrypt-run-" +
                              std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(counter++);
    const HANDLE out = InheritableFile(stem + L".out");
    const HANDLE err = InheritableFile(stem + L".err");
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE inRead = nullptr, inWrite = nullptr;
    if (out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE ||
        !CreatePipe(&inRead, &inWrite, &inherit, 1 << 16)) {
        return result;
    }
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    startup.hStdOutput = out;
    startup.hStdError = err;
    std::vector<wchar_t> environment = Environment(run);
    const std::wstring folder = Wide(run.folder);
    PROCESS_INFORMATION process{};
    // No console at all, as for a program a script or a service starts: the tool cannot ask for
    // a key and must say so instead of waiting.
    const BOOL started = CreateProcessW(
        program, line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT | DETACHED_PROCESS,
        environment.data(), folder.empty() ? nullptr : folder.c_str(), &startup, &process);
    CloseHandle(inRead);
    if (started) {
        size_t fed = 0;
        while (fed < run.input.size()) {
            const size_t left = run.input.size() - fed;
            DWORD put = 0;
            // A tool that ends without reading all of its input breaks the pipe.
            if (!WriteFile(inWrite, run.input.data() + fed,
                           left < (1u << 20) ? static_cast<DWORD>(left) : (1u << 20), &put,
                           nullptr))
                break;
            fed += put;
        }
    }
    CloseHandle(inWrite);
    if (started) {
        if (WaitForSingleObject(process.hProcess, 3 * 60 * 1000) != WAIT_OBJECT_0)
            TerminateProcess(process.hProcess, 255);
        DWORD code = 0;
        WaitForSingleObject(process.hProcess, INFINITE);
        if (GetExitCodeProcess(process.hProcess, &code) && code < 256)
            result.status = static_cast<int>(code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    result.out = ReadBack(out);
    result.err = ReadBack(err);
    CloseHandle(out);
    CloseHandle(err);
    DeleteFileW((stem + L".out").c_str());
    DeleteFileW((stem + L".err").c_str());
    return result;
}
