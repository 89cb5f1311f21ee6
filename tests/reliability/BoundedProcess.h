// Runs a program with a chosen environment and a time bound: its standard output and error output
// captured, and killed when the bound passes, so that a program that hangs fails the test instead of
// hanging it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

// POSIX leaves this declaration to the program. It stays outside the namespace so that it names
// the C library's variable.
extern char** environ;

namespace zorvel48::test {

inline constexpr int kHangBoundMs = 10000;

// The defaults describe a program that was never started: not hung, code -1, signal 0 and no
// output. RunBounded returns them when a pipe or the spawn fails.
struct BoundedResult {
    bool hung = false;   // killed at the bound
    int code = -1;       // exit status, -1 when it did not exit
    int signal = 0;      // the signal that ended it
    std::string out, err;
};

inline std::ostream& operator<<(std::ostream& os, const BoundedResult& r)
{
    return os << (r.hung ? "hung (killed at the bound)" : "exit " + std::to_string(r.code) + " signal " + std::to_string(r.signal))
              << ", stdout '" << r.out << "', stderr '" << r.err << "'";
}

inline std::string BinaryPath(const std::string& name)
{
    const char* dir = std::getenv("ZORVEL48_BIN_DIR");
    return std::string(dir != nullptr ? dir : ".") + "/" + name;
}

// The test's environment without any ZORVEL48_ setting, then `set`.
inline BoundedResult RunBounded(const std::vector<std::string>& args, const std::map<std::string, std::string>& set,
                                int boundMs = kHangBoundMs)
{
    BoundedResult result;
    std::vector<std::string> env;
    // ZORVEL48_BIN_DIR is the one setting kept, so the program can find the other binaries through
    // BinaryPath as well.
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "ZORVEL48_", 9) != 0 || std::strncmp(*e, "ZORVEL48_BIN_DIR=", 17) == 0) env.push_back(*e);
    for (const auto& [name, value] : set) env.push_back(name + "=" + value);
    std::vector<std::string> argv = args;
    // Pointers are taken only once both lists are complete, because a string added later could
    // move the ones already pointed at. Both arrays end with a null pointer, as posix_spawn
    // requires.
    std::vector<char*> argp, envp;
    for (std::string& a : argv) argp.push_back(a.data());
    argp.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2], err[2];
    // Close-on-exec keeps the original pipe ends out of the program; the copies made by dup2 on
    // its standard output and error do not carry the flag.
    if (pipe2(out, O_CLOEXEC) != 0) return result;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    // Does not search PATH, so the first argument has to be a path such as BinaryPath gives.
    if (posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The write ends must be closed here, or the reads would never see the end of the output.
    close(out[1]);
    close(err[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* text[2] = {&result.out, &result.err};
    int open = pid > 0 ? 2 : 0;
    // Both pipes are drained in one loop, so a program that fills one of them is not stuck while
    // the other is being read. The loop ends when both have reached their end.
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The wait is computed anew from a fixed deadline, so a program that keeps printing cannot
        // extend its bound. A failing poll counts as hung too, which gets the program killed
        // before the wait below.
        if (left.count() <= 0 || poll(fds, 2, static_cast<int>(left.count())) <= 0) {
            result.hung = true;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                text[i]->append(buffer, static_cast<size_t>(n));
            } else {
                // poll skips negative descriptors, so a finished pipe no longer wakes it. The
                // descriptor itself is closed after the loop, from out or err.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    close(out[0]);
    close(err[0]);
    if (pid > 0) {
        // Comes before waitpid, which would otherwise wait for a hung program without a bound.
        if (result.hung) kill(pid, SIGKILL);
        int status = 0;
        if (waitpid(pid, &status, 0) == pid) {
            result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        }
    }
    return result;
}

}  // namespace zorvel48::test
