// The live panel in a pseudo-terminal: it draws the rig on the alternate screen, shows a change made by
// another process within a second, and gives the terminal back on every way out.
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>

#include <csignal>

#include "ToolFixture.h"

namespace zorvel48::test {
namespace {

constexpr char kEnter[] = "\x1b[?1049h\x1b[?25l";
constexpr char kLeave[] = "\x1b[?25h\x1b[?1049l";

// zorvel48-sim panel on the slave side of a pty; everything it writes is collected from the master.
class PanelProcess {
public:
    PanelProcess(const ToolRig& rig, const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {"zorvel48-sim", "panel"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> envp = ToolEnvironment(rig.Environment());
        envp.push_back("TERM=xterm");
        const std::string path = ToolPath();
        winsize size{60, 100, 0, 0};
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            execve(path.c_str(), Pointers(argv).data(), Pointers(envp).data());
            _exit(127);
        }
    }
    ~PanelProcess()
    {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    PanelProcess(const PanelProcess&) = delete;
    PanelProcess& operator=(const PanelProcess&) = delete;

    bool Started() const { return pid_ > 0 && master_ >= 0; }
    pid_t Pid() const { return pid_; }
    int Master() const { return master_; }
    const std::string& Output() const { return output_; }

    // Reads until `text` has appeared after offset `from` (or the bound passes, or the panel closed).
    bool WaitFor(const std::string& text, std::chrono::milliseconds bound, size_t from = 0)
    {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (output_.find(text, from) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return false;
        }
        return true;
    }
    // Reads to the end of the panel's output; true when it ended within the bound.
    bool ReadToEnd(std::chrono::milliseconds bound)
    {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            if (!ReadSome(static_cast<int>(left.count()))) return closed_;
        }
    }
    // Exit status once the panel has ended.
    int Wait()
    {
        int status = 0;
        if (waitpid(pid_, &status, 0) != pid_) return -1;
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    bool ReadSome(int timeoutMs)
    {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return false;
        char buffer[8192];
        ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) {   // EIO: the slave side has been closed by the panel
            closed_ = true;
            return false;
        }
        output_.append(buffer, static_cast<size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int master_ = -1;
    bool reaped_ = false;
    bool closed_ = false;
    std::string output_;
};

constexpr auto kStartBound = std::chrono::seconds(10);
constexpr auto kChangeBound = std::chrono::seconds(1);

TEST(Panel, ShowsAChangeOfAnotherProcessWithinASecond)
{
    ToolRig rig("bridge", sim::ClockKind::Monotonic);
    ASSERT_TRUE(rig.Ok());
    PanelProcess panel(rig, {});
    ASSERT_TRUE(panel.Started());
    ASSERT_TRUE(panel.WaitFor(kEnter, kStartBound)) << panel.Output();
    ASSERT_TRUE(panel.WaitFor("inputs   31-24 ........ 23-16 ........ 15-8 ........ 7-0 ........  0x00000000", kStartBound))
        << panel.Output();
    EXPECT_NE(panel.Output().find("rig " + rig.Name()), std::string::npos);

    const size_t before = panel.Output().size();
    ASSERT_EQ(rig.Run({"inputs", "0", "0x0100000F"}).code, 0);
    EXPECT_TRUE(panel.WaitFor("inputs   31-24 .......# 23-16 ........ 15-8 ........ 7-0 ....####  0x0100000F", kChangeBound,
                              before))
        << panel.Output().substr(before);

    const size_t beforeShort = panel.Output().size();
    sim::ShortOutputs(0, 0x5);
    EXPECT_TRUE(panel.WaitFor("shorted 0x00000005", kChangeBound, beforeShort)) << panel.Output().substr(beforeShort);
}

TEST(Panel, KeysAreReadWithoutEchoWhileItRuns)
{
    ToolRig rig;
    ASSERT_TRUE(rig.Ok());
    PanelProcess panel(rig, {"--interval", "50"});
    ASSERT_TRUE(panel.Started());
    ASSERT_TRUE(panel.WaitFor("interrupt condition", kStartBound)) << panel.Output();
    termios t{};
    ASSERT_EQ(tcgetattr(panel.Master(), &t), 0);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
}

struct QuitCase {
    const char* name;
    int signal;       // 0: press the key
    char key;
    bool removeRig;   // the rig goes away under the panel
    int code;
};

void PrintTo(const QuitCase& c, std::ostream* os) { *os << c.name; }

class PanelQuits : public ::testing::TestWithParam<QuitCase> {};

TEST_P(PanelQuits, TerminalIsRestored)
{
    const QuitCase& c = GetParam();
    ToolRig rig;
    ASSERT_TRUE(rig.Ok());
    PanelProcess panel(rig, {"--interval", "50"});
    ASSERT_TRUE(panel.Started());
    ASSERT_TRUE(panel.WaitFor("interrupt condition", kStartBound)) << panel.Output();

    if (c.removeRig) {
        std::string error;
        ASSERT_TRUE(sim::RemoveRig(rig.Name(), &error)) << error;
    } else if (c.signal != 0) {
        ASSERT_EQ(kill(panel.Pid(), c.signal), 0);
    } else {
        ASSERT_EQ(write(panel.Master(), &c.key, 1), 1);
    }
    EXPECT_TRUE(panel.ReadToEnd(kStartBound)) << panel.Output();
    const std::string& out = panel.Output();
    const size_t leave = out.rfind(kLeave);
    ASSERT_NE(leave, std::string::npos) << "no exit sequence";
    EXPECT_GT(leave, out.rfind("interrupt condition")) << "a frame was drawn after the terminal was restored";
    EXPECT_EQ(panel.Wait(), c.code);
    termios t{};
    ASSERT_EQ(tcgetattr(panel.Master(), &t), 0);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
}

INSTANTIATE_TEST_SUITE_P(Tool, PanelQuits,
                         ::testing::Values(QuitCase{"sigint", SIGINT, 0, false, 0},
                                           QuitCase{"sigterm", SIGTERM, 0, false, 0},
                                           QuitCase{"sighup", SIGHUP, 0, false, 0},
                                           QuitCase{"key_q", 0, 'q', false, 0},
                                           QuitCase{"rig_removed", 0, 0, true, 1}),
                         CaseName<QuitCase>);

}  // namespace
}  // namespace zorvel48::test
