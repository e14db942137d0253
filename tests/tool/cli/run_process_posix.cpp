// Test support: starts the tool with pipes (and a pseudo-terminal when asked) and collects what
// it writes. POSIX only, like the tool's own platform layer. Everything the child needs is
// prepared before fork, so that tests may run the tool from several threads at once.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "tests/tool/cli/run_process.h"

extern char** environ;

namespace {

std::vector<std::string> CommandLine(const ToolRun& run) {
    std::vector<std::string> line;
    // The emulator (for a 32-bit tool on a kernel that cannot run it) comes as "a|b|c".
    const std::string emulator = HOSTCRYPT_TOOL_EMULATOR;
    size_t start = 0;
    while (start < emulator.size()) {
        size_t end = emulator.find('|', start);
        if (end == std::string::npos) end = emulator.size();
        if (end > start) line.push_back(emulator.substr(start, end - start));
        start = end + 1;
    }
    line.push_back(run.program.empty() ? std::string(HOSTCRYPT_TOOL_PATH) : run.program);
    line.insert(line.end(), run.args.begin(), run.args.end());
    return line;
}

// The parent's environment without HOSTCRYPT_KEY and without the names the run sets.
std::vector<std::string> Environment(const ToolRun& run) {
    std::vector<std::string> names = {"HOSTCRYPT_KEY"};
    for (const std::string& entry : run.environment)
        names.push_back(entry.substr(0, entry.find('=')));
    std::vector<std::string> environment;
    for (char** at = environ; *at != nullptr; ++at) {
        const std::string entry = *at;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& n : names) replaced = replaced || n == name;
        if (!replaced) environment.push_back(entry);
    }
    environment.insert(environment.end(), run.environment.begin(), run.environment.end());
    return environment;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Only async-signal-safe calls from here on: the parent may have other threads.
[[noreturn]] void StartChild(const ToolRun& run, char** argv, char** envp, int in, int out, int err,
                             const char* terminalName) {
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
    if (run.memoryLimit >= 0) {
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(run.memoryLimit);
        setrlimit(RLIMIT_AS, &limit);
    }
    if (run.umask >= 0) umask(static_cast<mode_t>(run.umask));
    if (run.user >= 0) {
        if (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(run.user)) != 0 ||
            setuid(static_cast<uid_t>(run.user)) != 0)
            _exit(126);
    }
    signal(SIGXFSZ, SIG_DFL);  // the tool must cope with the default itself
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(argv[0], argv, envp);
    _exit(127);
}

char ProcessState(pid_t child) {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
}

bool Echoes(int master) {
    struct termios state;
    return tcgetattr(master, &state) == 0 && (state.c_lflag & ECHO) != 0;
}

// Waits up to five seconds for the terminal's echo to be `on`.
void AwaitEcho(int master, bool on) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Echoes(master) != on && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

ToolResult RunTool(const ToolRun& run) {
    ToolResult result;
    signal(SIGPIPE, SIG_IGN);  // a tool that stops reading early must not end the test
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return result;
    int master = -1;
    char terminalName[128] = {};
    if (run.terminal) {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
            ptsname_r(master, terminalName, sizeof terminalName) != 0)
            return result;
    }
    int watch = -1;
    if (!run.signalOnRename.empty()) {
        watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watch < 0 || inotify_add_watch(watch, run.folder.c_str(), IN_MOVED_TO) < 0)
            return result;
    }
    std::vector<std::string> line = CommandLine(run);
    std::vector<std::string> environment = Environment(run);
    std::vector<char*> argv = Pointers(line);
    std::vector<char*> envp = Pointers(environment);
    const pid_t child = fork();
    if (child == 0) {
        StartChild(run, argv.data(), envp.data(), in[0], out[1], err[1],
                   run.terminal ? terminalName : nullptr);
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
    bool signalled = false;
    if (run.input.empty() && !run.holdInput) {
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
        pollfd fds[5];
        const bool feeding = feed >= 0 && fed < run.input.size();
        fds[0] = pollfd{outOpen ? out[0] : -1, POLLIN, 0};
        fds[1] = pollfd{errOpen ? err[0] : -1, POLLIN, 0};
        fds[2] = pollfd{feeding ? feed : -1, POLLOUT, 0};
        fds[3] = pollfd{terminalOpen ? master : -1, POLLIN, 0};
        fds[4] = pollfd{watch, POLLIN, 0};
        if (poll(fds, 5, run.holdInput ? 20 : 1000) < 0 && errno != EINTR) break;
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
        if (feeding && fds[2].revents != 0) {
            const ssize_t put = write(feed, run.input.data() + fed, run.input.size() - fed);
            if (put > 0) fed += static_cast<size_t>(put);
            if (put < 0 && errno != EAGAIN) fed = run.input.size();
            if (fed == run.input.size() && !run.holdInput) {
                close(feed);
                feed = -1;
            }
        }
        if (run.holdInput && feed >= 0 && fed == run.input.size() && ProcessState(child) == 'S') {
            // All input taken and the tool asleep waiting for more: past every setup step.
            kill(child, run.signal);
            close(feed);
            feed = -1;
        }
        if (watch >= 0 && fds[4].revents != 0) {
            alignas(inotify_event) char events[4096];
            const ssize_t got = read(watch, events, sizeof events);
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                if (!signalled && event->len > 0 && run.signalOnRename == event->name) {
                    kill(child, run.signal);
                    signalled = true;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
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
            const TerminalStep& step = run.replies[reply];
            const size_t found = result.terminal.find(step.prompt, searchedTo);
            if (found != std::string::npos) {
                if (step.signal == SIGTSTP) {
                    kill(child, SIGTSTP);
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    struct termios state;
                    if (tcgetattr(master, &state) == 0) {
                        state.c_lflag |= ECHO;
                        tcsetattr(master, TCSANOW, &state);
                    }
                    kill(child, SIGCONT);
                    AwaitEcho(master, false);
                } else if (step.signal != 0) {
                    kill(child, step.signal);
                }
                if (!step.text.empty() && write(master, step.text.data(), step.text.size()) < 0)
                    terminalOpen = false;
                searchedTo = found + step.prompt.size();
                ++reply;
            }
        }
    }
    if (feed >= 0) close(feed);
    if (watch >= 0) close(watch);
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (master >= 0) {
        result.echoAtEnd = Echoes(master);
        // Whatever the terminal still holds after the tool ended.
        fcntl(master, F_SETFL, O_NONBLOCK);
        char chunk[4096];
        ssize_t got;
        while ((got = read(master, chunk, sizeof chunk)) > 0)
            result.terminal.append(chunk, static_cast<size_t>(got));
        close(master);
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}
