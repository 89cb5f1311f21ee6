// Runs one demonstration program as its own process on a private rig and compares what it prints
// with an expected transcript, byte for byte.
//
// Every run gets ZORVEL48_RIG_PORT_COST_NS = 10 ms: on the virtual clock each port access then
// takes 10 ms of rig time, so a loop that never sleeps (the watchdog program's) still sees the
// time move and ends after a repeatable number of passes.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "PrivateRig.h"

extern char** environ;

namespace zorvel48::test {

inline constexpr const char* kPortCostNs = "10000000";
// A program that has not ended by then is stuck; the suite runs in seconds.
inline constexpr int kRunBoundMs = 60000;

struct ProgramResult {
    std::string out;
    std::string err;
    int exitStatus = -1;   // -1: did not end normally
};

inline std::string BinDir()
{
    const char* dir = std::getenv("ZORVEL48_BIN_DIR");
    return dir != nullptr ? dir : "";
}

// argv[0] is the bare program name, as a user typing it would give it; the usage lines print it.
inline ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                                const std::string& rigName, const std::string& faults,
                                const char* portCostNs = kPortCostNs)
{
    ProgramResult result;
    const std::string path = BinDir() + "/" + program;

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind("ZORVEL48_RIG", 0) == 0 || entry.rfind("ZORVEL48_FAULTS=", 0) == 0) continue;
        env.push_back(entry);
    }
    env.push_back("ZORVEL48_RIG=" + rigName);
    env.push_back(std::string("ZORVEL48_RIG_PORT_COST_NS=") + portCostNs);
    if (!faults.empty()) env.push_back("ZORVEL48_FAULTS=" + faults);

    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (std::string& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    close(errPipe[1]);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << path << ": " << strerror(spawned);
        close(outPipe[0]);
        close(errPipe[0]);
        return result;
    }

    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        const int ready = poll(fds, 2, kRunBoundMs);
        if (ready == 0) {
            ADD_FAILURE() << program << " did not end within " << kRunBoundMs << " ms";
            kill(pid, SIGKILL);
            break;
        }
        if (ready < 0 && errno == EINTR) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[65536];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (pollfd& fd : fds) {
        if (fd.fd >= 0) close(fd.fd);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    return result;
}

inline std::string TranscriptPath(const std::string& name)
{
    const char* data = std::getenv("ZORVEL48_TEST_DATA");
    return std::string(data != nullptr ? data : ".") + "/samples/transcripts/" + name + ".txt";
}

inline bool ReadFile(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    return true;
}

// Line feeds end lines; a carriage return is shown as \r so that overwritten lines stay visible.
inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (c == '\r') {
            line += "\\r";
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line + "<no line feed>");
    return lines;
}

// The first difference, with its line number and a few lines before it.
inline std::string FirstDifference(const std::string& expected, const std::string& actual)
{
    const std::vector<std::string> want = Lines(expected), got = Lines(actual);
    size_t i = 0;
    while (i < want.size() && i < got.size() && want[i] == got[i]) ++i;
    std::ostringstream out;
    out << "first difference at line " << i + 1 << " (expected " << want.size() << " lines, got " << got.size()
        << ")\n";
    for (size_t k = i >= 3 ? i - 3 : 0; k < i; ++k) out << "    " << want[k] << "\n";
    out << "  expected: " << (i < want.size() ? "\"" + want[i] + "\"" : "<end>") << "\n";
    out << "  actual:   " << (i < got.size() ? "\"" + got[i] + "\"" : "<end>") << "\n";
    return out.str();
}

// One program run and what it must print.
struct ProgramCase {
    const char* name;         // test name; also the transcript file unless `transcript` names another
    const char* program;
    std::vector<std::string> args = {};
    const char* topology = "bridge";
    const char* faults = "";
    std::function<void(PrivateRig&)> setup = nullptr;   // acts on the rig before the program starts
    const char* transcript = nullptr;
};

inline void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

inline std::string CaseName(const ::testing::TestParamInfo<ProgramCase>& info) { return info.param.name; }

// Runs the case on a rig of its own and checks the exit status, the silence of stderr and the whole
// transcript. ZORVEL48_SAVE_TRANSCRIPTS=<dir> also writes what the program printed there.
inline void ExpectTranscript(const ProgramCase& c)
{
    PrivateRig rig(c.topology);
    ASSERT_TRUE(rig.Ok());
    if (c.setup) c.setup(rig);
    const ProgramResult result = RunProgram(c.program, c.args, rig.Name(), c.faults);

    const std::string transcriptName = c.transcript != nullptr ? c.transcript : c.name;
    if (const char* save = std::getenv("ZORVEL48_SAVE_TRANSCRIPTS")) {
        std::ofstream(std::string(save) + "/" + c.name + ".txt", std::ios::binary) << result.out;
    }
    EXPECT_EQ(result.exitStatus, 0) << c.program;
    EXPECT_EQ(result.err, "") << c.program;
    std::string expected;
    ASSERT_TRUE(ReadFile(TranscriptPath(transcriptName), expected)) << "no transcript " << TranscriptPath(transcriptName);
    EXPECT_TRUE(result.out == expected) << c.program << ": " << FirstDifference(expected, result.out);
}

class TranscriptTest : public ::testing::TestWithParam<ProgramCase> {};

}  // namespace zorvel48::test
