// Test support: starts the tool with pipes (and a pseudo-terminal when asked) and collects what
// it writes. POSIX only, like the tool's own platform layer.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "tests/tool/run_process.h"

namespace {

// Builds the argument list with the emulator's parts, if any, ahead of the tool's path. The first
// entry is also the file that execve runs, without a search through PATH.
std::vector<std::string> CommandLine(const ToolRun& run) {
    std::vector<std::string> line;
    // The emulator (for a 32-bit tool on a kernel that cannot run it) comes as "a|b|c".
    const std::string emulator = HOSTCRYPT_TOOL_EMULATOR;
    size_t start = 0;
    while (start < emulator.size()) {
        size_t end = emulator.find('|', start);
        if (end == std::string::npos) end = emulator.size();
        // Empty parts are dropped, so "a||b" gives "a" and "b".
        if (end > start) line.push_back(emulator.substr(start, end - start));
        start = end + 1;
    }
    line.push_back(HOSTCRYPT_TOOL_PATH);
    line.insert(line.end(), run.args.begin(), run.args.end());
    return line;
}

[[noreturn]] void StartChild(const ToolRun& run, const std::vector<std::string>& line, int in,
                             int out, int err, const char* terminalName) {
    if (terminalName != nullptr) {
        setsid();
        const int terminal = open(terminalName, O_RDWR);  // becomes the controlling terminal
        if (terminal < 0) _exit(126);
        if (run.stdoutOnTerminal) out = terminal;
    }
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (!run.folder.empty() && chdir(run.folder.c_str()) != 0) _exit(126);
    if (run.fileSizeLimit >= 0) {
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(run.fileSizeLimit);
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    signal(SIGXFSZ, SIG_DFL);  // the tool must cope with the default itself
    signal(SIGPIPE, SIG_DFL);
    unsetenv("HOSTCRYPT_KEY");
    for (const std::string& entry : run.environment) {
        const size_t equals = entry.find('=');
        setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
    std::vector<char*> argv;
    for (const std::string& arg : line) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

}  // namespace

ToolResult RunTool(const ToolRun& run) {
    ToolResult result;
    signal(SIGPIPE, SIG_IGN);  // a tool that stops reading early must not end the test
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return result;
    int master = -1;
    const char* terminalName = nullptr;
    if (run.terminal) {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return result;
        terminalName = ptsname(master);
    }
    const std::vector<std::string> line = CommandLine(run);
    const pid_t child = fork();
    if (child == 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        if (master >= 0) close(master);
        StartChild(run, line, in[0], out[1], err[1], terminalName);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    fcntl(in[1], F_SETFL, O_NONBLOCK);

    // Feed standard input and drain the outputs together, so that neither side blocks.
    size_t fed = 0;
    size_t reply = 0;
    size_t searchedTo = 0;
    int feed = in[1];
    if (run.input.empty()) {
        close(feed);
        feed = -1;
    }
    bool outOpen = true, errOpen = true, terminalOpen = master >= 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (outOpen || errOpen) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            break;
        }
        pollfd fds[4];
        int count = 0;
        fds[count++] = pollfd{outOpen ? out[0] : -1, POLLIN, 0};
        fds[count++] = pollfd{errOpen ? err[0] : -1, POLLIN, 0};
        fds[count++] = pollfd{feed, POLLOUT, 0};
        fds[count++] = pollfd{terminalOpen ? master : -1, POLLIN, 0};
        if (poll(fds, count, 1000) < 0 && errno != EINTR) break;
        char chunk[65536];
        for (int k = 0; k < 2; ++k) {
            if (fds[k].revents == 0) continue;
            const ssize_t got = read(fds[k].fd, chunk, sizeof chunk);
            if (got <= 0) {
                (k == 0 ? outOpen : errOpen) = false;
                continue;
            }
            (k == 0 ? result.out : result.err).append(chunk, static_cast<size_t>(got));
        }
        if (feed >= 0 && fds[2].revents != 0) {
            const ssize_t put = write(feed, run.input.data() + fed, run.input.size() - fed);
            if (put > 0) fed += static_cast<size_t>(put);
            if (put < 0 && errno != EAGAIN) fed = run.input.size();
            if (fed == run.input.size()) {
                close(feed);
                feed = -1;
            }
        }
        if (terminalOpen && fds[3].revents != 0) {
            const ssize_t got = read(master, chunk, sizeof chunk);
            if (got <= 0) {
                terminalOpen = false;
            } else {
                result.terminal.append(chunk, static_cast<size_t>(got));
            }
        }
        if (terminalOpen && reply < run.replies.size()) {
            const size_t found = result.terminal.find(run.replies[reply].first, searchedTo);
            if (found != std::string::npos) {
                const std::string& text = run.replies[reply].second;
                if (write(master, text.data(), text.size()) < 0) terminalOpen = false;
                searchedTo = found + run.replies[reply].first.size();
                ++reply;
            }
        }
    }
    if (feed >= 0) close(feed);
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (master >= 0) {
        // Whatever the terminal still holds after the tool ended.
        fcntl(master, F_SETFL, O_NONBLOCK);
        char chunk[4096];
        ssize_t got;
        while ((got = read(master, chunk, sizeof chunk)) > 0)
            result.terminal.append(chunk, static_cast<size_t>(got));
        close(master);
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}
