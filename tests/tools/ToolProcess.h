// Running zorvel48-sim the way a user does: a separate process with its own environment, its output
// captured; and bounded waits for what other processes do.
#pragma once

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <zorvel48/Zorvel48Sim.h>

#include "ChildProcess.h"

namespace zorvel48::test {

inline std::string ToolPath() { return BinaryPath("zorvel48-sim"); }

// The test's environment with `set` (the rig chosen), and no topology or clock preset of the caller's
// shell.
inline std::vector<std::string> ToolEnvironment(const std::map<std::string, std::string>& set)
{
    // A rig's creation settings are the test's own, never the caller's.
    return ChildEnvironment(set, [](const std::string& name) {
        return name == "ZORVEL48_RIG_TOPOLOGY" || name == "ZORVEL48_RIG_CLOCK";
    });
}

// Any program of the project (a path) with that environment, its argv[0] the file's name; standard
// input /dev/null, standard output and error collected.
inline ChildSpec ProgramSpec(const std::string& path, const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env)
{
    ChildSpec spec;
    spec.path = path;
    spec.argv = {std::filesystem::path(path).filename().string()};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.environment = ToolEnvironment(env);
    return spec;
}

inline ChildSpec ToolSpec(const std::vector<std::string>& args, const std::map<std::string, std::string>& env)
{
    return ProgramSpec(ToolPath(), args, env);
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

// A program that has not ended by then is stuck: it is killed, and the result says so by its signal
// and its error text. Only for a program that never ends: one that works long without a word
// (sigrok-cli on a busy machine) is waited for, not cut off as if it had crashed.
inline constexpr std::chrono::minutes kToolBound{4};

inline ToolResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env)
{
    // A wait for a child: this process may take part in the rig's time, and says it waits.
    const zorvel48::sim::WaitingOutside waiting;
    // Both pipes to their end: a background toggler closes its copies when it detaches.
    const ChildRun run = RunChild(ProgramSpec(path, args, env), kToolBound);
    ToolResult result{run.end.exited, run.end.code, run.end.signal, run.out, run.err};
    if (run.end.hung) result.err += "(still running after 4 minutes: killed)";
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
