// Running zorvel48-sim the way a user does: a separate process with its own environment, its output
// captured; and bounded waits for what other processes do.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <zorvel48/Zorvel48Sim.h>

extern char** environ;

namespace zorvel48::test {

inline std::string ToolPath()
{
    const char* bin = std::getenv("ZORVEL48_BIN_DIR");
    return std::string(bin != nullptr ? bin : ".") + "/zorvel48-sim";
}

// The test's environment with the rig chosen, a private runtime directory for the togglers' pid files,
// and no topology preset of the caller's shell.
inline std::vector<std::string> ToolEnvironment(const std::map<std::string, std::string>& set)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        // A rig's creation settings are the test's own, never the caller's.
        if (set.count(name) == 0 && name != "ZORVEL48_RIG_TOPOLOGY" && name != "ZORVEL48_RIG_CLOCK") env.push_back(entry);
    }
    for (const auto& [name, value] : set) env.push_back(name + "=" + value);
    return env;
}

inline std::vector<char*> Pointers(std::vector<std::string>& words)
{
    std::vector<char*> pointers;
    for (std::string& w : words) pointers.push_back(w.data());
    pointers.push_back(nullptr);
    return pointers;
}

struct ToolResult {
    bool exited = false;
    int code = -1;     // exit status when exited
    int signal = 0;    // terminating signal otherwise
    std::string out, err;
};

inline std::ostream& operator<<(std::ostream& os, const ToolResult& r)
{
    return os << "exit " << (r.exited ? std::to_string(r.code) : "by signal " + std::to_string(r.signal))
              << ", stdout '" << r.out << "', stderr '" << r.err << "'";
}

// Any program of the project (a path), its argv[0] the file's name.
inline pid_t SpawnProgram(const std::string& path, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env, posix_spawn_file_actions_t* actions)
{
    std::vector<std::string> argv = {std::filesystem::path(path).filename().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envp = ToolEnvironment(env);
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), actions, nullptr, Pointers(argv).data(), Pointers(envp).data()) != 0) {
        return -1;
    }
    return pid;
}

inline pid_t SpawnTool(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                       posix_spawn_file_actions_t* actions)
{
    return SpawnProgram(ToolPath(), args, env, actions);
}

inline ToolResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env)
{
    ToolResult result;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = SpawnProgram(path, args, env, &actions);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    // A wait for a child: this process may take part in the rig's time, and says it waits.
    const zorvel48::sim::WaitingOutside waiting;
    // Both pipes to their end: a background toggler closes its copies when it detaches.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* text[2] = {&result.out, &result.err};
    int open = 2;
    // Only for a program that never ends: one that works for long without a word (sigrok-cli on a
    // busy machine) is waited for. Past the bound it is ended and said to be, not left to die of a
    // closed pipe as if it had crashed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    while (pid > 0 && open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const int ready = left.count() > 0 ? poll(fds, 2, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            kill(pid, SIGKILL);
            result.err += "(still running after 4 minutes: killed)";
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                text[i]->append(buffer, static_cast<size_t>(n));
            } else {
                fds[i].fd = -1;
                --open;
            }
        }
    }
    close(out[0]);
    close(err[0]);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid) {
        result.exited = WIFEXITED(status);
        result.code = result.exited ? WEXITSTATUS(status) : -1;
        result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    return result;
}

inline ToolResult RunTool(const std::vector<std::string>& args, const std::map<std::string, std::string>& env)
{
    return RunProgram(ToolPath(), args, env);
}

// Waits until `done` holds or the bound passes; other processes change what it looks at.
template <typename Condition>
bool WaitUntil(Condition done, std::chrono::milliseconds bound = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

inline int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// A process that is not our child has ended when its pidfd is readable.
inline bool Ended(int pidfd, int waitMs = 0)
{
    const zorvel48::sim::WaitingOutside waiting;
    pollfd p{pidfd, POLLIN, 0};
    return poll(&p, 1, waitMs) == 1;
}

inline std::optional<mode_t> ShmMode(const std::string& rig)
{
    struct stat st {};
    if (stat(("/dev/shm/" + rig).c_str(), &st) != 0) return std::nullopt;
    return st.st_mode & 0777;
}

// A directory of the test's own, removed at the end.
class TemporaryDirectory {
public:
    TemporaryDirectory()
    {
        char name[] = "/tmp/z48tool-XXXXXX";
        if (mkdtemp(name) != nullptr) path_ = name;
    }
    ~TemporaryDirectory()
    {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

inline size_t Lines(const std::string& text)
{
    size_t n = 0;
    for (char c : text) n += c == '\n' ? 1 : 0;
    return n;
}

}  // namespace zorvel48::test
