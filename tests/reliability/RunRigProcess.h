// Runs reliability_RigProcess on a rig: its standard output (and, when asked, its error output) in
// a pipe, read line by line with a generous bound, and the process ended or killed on request.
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
#include <string>
#include <vector>

extern char** environ;

namespace zorvel48::test {

inline constexpr int kProcessBoundMs = 30000;

inline std::string RigProcessPath()
{
    const char* dir = std::getenv("ZORVEL48_BIN_DIR");
    return std::string(dir != nullptr ? dir : ".") + "/reliability_RigProcess";
}

class RigProcess {
public:
    enum class Errors { Apart, WithOutput };

    RigProcess(const std::string& rigName, const std::string& command, Errors errors = Errors::Apart)
    {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "ZORVEL48_", 9) != 0) env.push_back(*e);
        env.push_back("ZORVEL48_RIG=" + rigName);
        std::vector<std::string> args{RigProcessPath(), command};
        std::vector<char*> argv, envp;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        if (errors == Errors::WithOutput) posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out_ = fds[0];
    }
    ~RigProcess()
    {
        if (pid_ > 0) Kill();
        if (out_ >= 0) close(out_);
    }
    RigProcess(const RigProcess&) = delete;
    RigProcess& operator=(const RigProcess&) = delete;

    bool Started() const { return pid_ > 0 && out_ >= 0; }
    pid_t Pid() const { return pid_; }

    // The next line it prints, or "" once it has closed its output or after the bound.
    std::string Line()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kProcessBoundMs);
        for (;;) {
            const size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{out_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
            char chunk[512];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0) return "";
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

    // Everything up to the end of its output, then its exit status (-1: it did not end by itself) and
    // the signal that ended it.
    std::string Rest(int* exitStatus, int* endingSignal = nullptr)
    {
        std::string all;
        for (std::string line = Line(); !line.empty(); line = Line()) all += line + "\n";
        int status = 0;
        const bool ended = waitpid(pid_, &status, 0) == pid_;
        *exitStatus = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (endingSignal != nullptr) *endingSignal = ended && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        pid_ = -1;
        return all;
    }

    // SIGKILL; true when it died of it.
    bool Kill()
    {
        ::kill(pid_, SIGKILL);
        int status = 0;
        const bool killed = waitpid(pid_, &status, 0) == pid_ && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        pid_ = -1;
        return killed;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

}  // namespace zorvel48::test
