// The two-terminal workflow: a program runs on the rig while the rig tool, another process, changes
// an input; the change reaches the program's interrupt path.
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "ToolFixture.h"

namespace zorvel48::test {
namespace {

class RunningProgram {
public:
    RunningProgram(const std::string& program, const std::map<std::string, std::string>& environment)
    {
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const char* bin = std::getenv("ZORVEL48_BIN_DIR");
        std::string path = std::string(bin != nullptr ? bin : ".") + "/" + program;
        std::vector<std::string> argv = {path};
        std::vector<std::string> env = ToolEnvironment(environment);
        std::vector<char*> argp = Pointers(argv), envp = Pointers(env);
        if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argp.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out_ = fds[0];
    }
    ~RunningProgram()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }

    bool Started() const { return pid_ > 0; }
    // Reads until `text` has appeared (true) or the program closed its output or the bound passed.
    bool ReadUntil(const std::string& text, std::chrono::seconds bound)
    {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (output_.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[4096];
            const ssize_t n = read(out_, buffer, sizeof buffer);
            if (n <= 0) return output_.find(text) != std::string::npos;
            output_.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }
    int Wait()
    {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    const std::string& Output() const { return output_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
};

TEST(ProgramAndTool, InputChangeFromTheToolPrintsTheEventLogicInterrupt)
{
    // Real time: the program sleeps in half seconds while the tool acts from outside.
    ToolRig rig("bridge", sim::ClockKind::Monotonic);
    ASSERT_TRUE(rig.Ok());
    RunningProgram program("demo-eventlogic", rig.Environment());
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.ReadUntil("i_Zorvel48_StartDigitalInputEventLogic OK\n", std::chrono::seconds(20)))
        << program.Output();

    // Input 4 rises: selected by the first mask of the program's OR logic.
    const ToolResult r = rig.Run({"inputs", "0", "0x10"});
    ASSERT_TRUE(r.exited && r.code == 0) << r;

    EXPECT_TRUE(program.ReadUntil("i_Zorvel48_ResetBoardIntRoutine OK\n", std::chrono::seconds(30)));
    EXPECT_EQ(program.Wait(), 0);
    EXPECT_NE(program.Output().find("\nDigitalInputEventLogic interrupt!\n"
                                    "Irq Nr. 1 - Handle: 0 - Interrupt source: 0x1 - Interrupt mask: 0x10\n\n"),
              std::string::npos)
        << program.Output();
    // The status line shows the recorded event: count, mask and the inputs captured with it.
    EXPECT_NE(program.Output().find("\rInt #1, Overflow: no, Event mask: 10      , Input status: 10      "),
              std::string::npos)
        << program.Output();
}

}  // namespace
}  // namespace zorvel48::test
