// A program run by a test as its own process, the way a user starts it: its argv and its whole
// environment chosen, each standard stream a pipe the test reads, the test's own, a file or (for a
// full-screen program) a terminal; what it prints collected as it comes, every wait with a bound,
// and a child still running at the end killed and reaped.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

extern char** environ;

namespace zorvel48::test {

// Where one of the child's standard streams goes.
enum class Stream {
    Pipe,        // collected by the test
    Inherited,   // the test's own
    File,        // the file named beside it, created or truncated ("/dev/null" to drop it)
    WithOutput,  // standard error only: into the same pipe as standard output
};

struct ChildSpec {
    std::string path;                        // the program file
    std::vector<std::string> argv;           // argv[0] included
    std::vector<std::string> environment;    // "NAME=value", the whole of it
    bool inheritInput = false;               // else standard input is /dev/null
    Stream out = Stream::Pipe;
    std::string outFile;
    Stream err = Stream::Pipe;
    std::string errFile;
    // Rows and columns of a terminal the child runs in (0: none); its output is then the terminal's.
    unsigned short terminalRows = 0, terminalColumns = 0;
};

// How a child ended.
struct ChildEnd {
    bool hung = false;      // still running at the bound, then killed
    bool exited = false;
    int code = -1;          // exit status when it exited
    int signal = 0;         // the signal that ended it otherwise
    long maxResidentKb = 0;
    // An exit status, 128 + the signal that ended it, or -1 when it hung or never started.
    int Status() const { return exited ? code : signal != 0 && !hung ? 128 + signal : -1; }
};

inline std::ostream& operator<<(std::ostream& os, const ChildEnd& e)
{
    if (e.hung) return os << "hung (killed at the bound)";
    return os << (e.exited ? "exit " + std::to_string(e.code) : "by signal " + std::to_string(e.signal));
}

// The test's environment, less what `drop` refuses, then `set` (which also replaces).
inline std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& set,
                                                 const std::function<bool(const std::string& name)>& drop = nullptr)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (set.count(name) == 0 && !(drop && drop(name))) env.push_back(entry);
    }
    for (const auto& [name, value] : set) env.push_back(name + "=" + value);
    return env;
}

// A program of the build (ZORVEL48_BIN_DIR).
inline std::string BinaryPath(const std::string& name)
{
    const char* dir = std::getenv("ZORVEL48_BIN_DIR");
    return std::string(dir != nullptr ? dir : ".") + "/" + name;
}

class ChildProcess {
public:
    explicit ChildProcess(const ChildSpec& spec)
    {
        std::vector<std::string> argv = spec.argv, envp = spec.environment;
        if (spec.terminalRows != 0) {
            StartInTerminal(spec, argv, envp);
            return;
        }
        int out[2] = {-1, -1}, err[2] = {-1, -1};
        if ((spec.out == Stream::Pipe && pipe2(out, O_CLOEXEC) != 0) || (spec.err == Stream::Pipe && pipe2(err, O_CLOEXEC) != 0)) {
            for (int fd : {out[0], out[1], err[0], err[1]}) {
                if (fd >= 0) close(fd);
            }
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!spec.inheritInput) posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        const int created = O_WRONLY | O_CREAT | O_TRUNC;
        if (spec.out == Stream::Pipe) posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        if (spec.out == Stream::File) posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, spec.outFile.c_str(), created, 0600);
        if (spec.err == Stream::Pipe) posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        if (spec.err == Stream::File) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, spec.errFile.c_str(), created, 0600);
        if (spec.err == Stream::WithOutput) posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        if (posix_spawn(&pid_, spec.path.c_str(), &actions, nullptr, Pointers(argv).data(), Pointers(envp).data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        for (int fd : {out[1], err[1]}) {
            if (fd >= 0) close(fd);
        }
        fds_[0] = out[0];
        fds_[1] = err[0];
        open_[0] = fds_[0] >= 0;
        open_[1] = fds_[1] >= 0;
        if (pid_ <= 0) CloseAll();
        else pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    }
    ~ChildProcess()
    {
        if (pid_ > 0 && !reaped_) Kill();
        CloseAll();
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    const std::string& Out() const { return text_[0]; }
    const std::string& Err() const { return text_[1]; }
    // The terminal's side the test types into (-1 without a terminal).
    int Terminal() const { return terminal_ ? fds_[0] : -1; }
    // True once every pipe of the child (or its terminal) has closed.
    bool Closed() const { return !open_[0] && !open_[1]; }

    // Reads until `done()` holds, the bound passes or every pipe has closed; `done()` at the end.
    template <typename Condition>
    bool ReadUntil(Condition done, std::chrono::milliseconds bound)
    {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (!done()) {
            if (!ReadSome(Left(deadline))) return done();
        }
        return true;
    }

    // The next line of standard output without its line feed, or "" once it has closed or at the bound.
    std::string Line(std::chrono::milliseconds bound)
    {
        const bool complete = ReadUntil([&] { return text_[0].find('\n', lineStart_) != std::string::npos; }, bound);
        if (!complete) return "";
        const size_t end = text_[0].find('\n', lineStart_);
        std::string line = text_[0].substr(lineStart_, end - lineStart_);
        lineStart_ = end + 1;
        return line;
    }

    // Sends `signal` (0: none), reads to the end of the child's output and reaps it; a child still
    // running at the bound is killed and said to have hung.
    ChildEnd Finish(int signal, std::chrono::milliseconds bound)
    {
        if (pid_ <= 0 || reaped_) return end_;
        if (signal != 0) ::kill(pid_, signal);
        const auto deadline = std::chrono::steady_clock::now() + bound;
        ReadUntil([] { return false; }, bound);
        // Without a pidfd (an old kernel) the wait is the reap itself, unbounded.
        pollfd ended{pidfd_, POLLIN, 0};
        const bool ends = pidfd_ < 0 || poll(&ended, 1, Left(deadline)) == 1;
        if (!ends) ::kill(pid_, SIGKILL);
        Reap();
        end_.hung = !ends;
        return end_;
    }

    // SIGKILL and reaps it; true when it died of it.
    bool Kill()
    {
        if (pid_ <= 0 || reaped_) return false;
        ::kill(pid_, SIGKILL);
        Reap();
        return end_.signal == SIGKILL;
    }

private:
    static std::vector<char*> Pointers(std::vector<std::string>& words)
    {
        std::vector<char*> pointers;
        for (std::string& w : words) pointers.push_back(w.data());
        pointers.push_back(nullptr);
        return pointers;
    }

    static int Left(std::chrono::steady_clock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }

    void StartInTerminal(const ChildSpec& spec, std::vector<std::string>& argv, std::vector<std::string>& envp)
    {
        // Everything execve needs is made before the fork: the child only calls it.
        std::vector<char*> args = Pointers(argv), env = Pointers(envp);
        winsize size{spec.terminalRows, spec.terminalColumns, 0, 0};
        int master = -1;
        pid_ = forkpty(&master, nullptr, nullptr, &size);
        if (pid_ == 0) {
            execve(spec.path.c_str(), args.data(), env.data());
            _exit(127);
        }
        terminal_ = true;
        fds_[0] = master;
        open_[0] = master >= 0;
        if (pid_ > 0) pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
        else CloseAll();
    }

    // False when every pipe has closed or nothing came within `waitMs`.
    bool ReadSome(int waitMs)
    {
        if (Closed()) return false;
        pollfd fds[2] = {{open_[0] ? fds_[0] : -1, POLLIN, 0}, {open_[1] ? fds_[1] : -1, POLLIN, 0}};
        if (poll(fds, 2, waitMs) <= 0) return false;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[65536];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                text_[i].append(buffer, static_cast<size_t>(n));
            } else {   // the end, or EIO once a terminal's program has closed its side (kept open to look at)
                open_[i] = false;
            }
        }
        return true;
    }

    void Reap()
    {
        int status = 0;
        rusage usage{};
        pid_t got;
        while ((got = wait4(pid_, &status, 0, &usage)) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        if (got != pid_) return;
        end_.exited = WIFEXITED(status);
        end_.code = end_.exited ? WEXITSTATUS(status) : -1;
        end_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        end_.maxResidentKb = usage.ru_maxrss;
    }

    void CloseAll()
    {
        for (int& fd : fds_) {
            if (fd >= 0) close(fd);
            fd = -1;
        }
        open_[0] = open_[1] = false;
        if (pidfd_ >= 0) close(pidfd_);
        pidfd_ = -1;
    }

    pid_t pid_ = -1;
    int pidfd_ = -1;
    int fds_[2] = {-1, -1};   // standard output (or the terminal), standard error
    bool open_[2] = {false, false};
    bool terminal_ = false;
    bool reaped_ = false;
    ChildEnd end_;
    std::string text_[2];
    size_t lineStart_ = 0;
};

// What a run to its end gave.
struct ChildRun {
    ChildEnd end;
    std::string out, err;
};

// Starts the program and waits for it to end, at most `bound`; a child that did not start is an end
// with no exit.
inline ChildRun RunChild(const ChildSpec& spec, std::chrono::milliseconds bound)
{
    ChildProcess child(spec);
    ChildRun run;
    if (!child.Started()) return run;
    run.end = child.Finish(0, bound);
    run.out = child.Out();
    run.err = child.Err();
    return run;
}

}  // namespace zorvel48::test
