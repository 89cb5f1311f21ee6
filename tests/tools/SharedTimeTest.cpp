// Virtual time shared by the processes on one rig: a process sleeping in a loop wakes at the times
// another process steps the clock to, a step waits for a process that holds time or computes, and a
// process killed meanwhile lets time go on.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ToolFixture.h"
#include <zorvel48/RtApi.h>

namespace zorvel48::test {
namespace {

constexpr uint64_t kMs = 1000000ull;

void Reap(pid_t pid, int* status = nullptr)
{
    int s = 0;
    while (waitpid(pid, &s, 0) < 0 && errno == EINTR) {
    }
    if (status != nullptr) *status = s;
}

TEST(SharedTime, ASleeperInAnotherProcessWakesAtTheStepsOfThisOne)
{
    PrivateRig rig;
    ASSERT_TRUE(rig.Ok());
    // This process keeps time still between its steps: the sleeper cannot run ahead alone.
    sim::HoldTime(true);
    const uint64_t t0 = sim::NowNs();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        for (int k = 0; k < 10; ++k) {
            Sleep(100);
            const uint64_t now = sim::NowNs();
            if (write(fds[1], &now, sizeof now) != sizeof now) _exit(2);
        }
        _exit(0);
    }
    close(fds[1]);
    ASSERT_TRUE(WaitUntil([&] { return sim::ProcessOnRig(child); }));
    ASSERT_TRUE(sim::WaitRigIdle(30000));
    pollfd p{fds[0], POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "the sleeper woke while time was held";
    EXPECT_EQ(sim::NowNs(), t0);

    sim::Step(1000 * kMs);
    EXPECT_EQ(sim::NowNs(), t0 + 1000 * kMs);
    std::vector<uint64_t> wakes;
    uint64_t value = 0;
    while (read(fds[0], &value, sizeof value) == sizeof value) wakes.push_back(value);
    close(fds[0]);
    int status = 0;
    Reap(child, &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(wakes.size(), 10u);
    for (size_t k = 0; k < wakes.size(); ++k) EXPECT_EQ(wakes[k], t0 + (k + 1) * 100 * kMs) << "wake " << k;
    sim::HoldTime(false);
}

struct HolderCase {
    const char* name;
    bool computes;   // spins without waiting; else holds time and waits outside the platform
};

void PrintTo(const HolderCase& c, std::ostream* os) { *os << c.name; }

class ToolStepWaits : public ::testing::TestWithParam<HolderCase> {};

TEST_P(ToolStepWaits, ForTheOtherProcessUntilItIsKilled)
{
    const HolderCase& c = GetParam();
    ToolRig rig;
    ASSERT_TRUE(rig.Ok());
    const uint64_t t0 = sim::NowNs();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Either way the process takes its record on the rig first.
        sim::HoldTime(!c.computes);
        if (c.computes) {
            volatile uint64_t spins = 0;
            for (;;) spins = spins + 1;
        }
        for (;;) pause();
    }
    ASSERT_TRUE(WaitUntil([&] { return sim::ProcessOnRig(child); }));
    const pid_t tool = SpawnTool({"step", "1s"}, rig.Environment(), nullptr);
    ASSERT_GT(tool, 0);
    const int pidfd = PidfdOpen(tool);
    ASSERT_GE(pidfd, 0);
    EXPECT_FALSE(Ended(pidfd, 300)) << "the step went on while another process held time";
    EXPECT_EQ(sim::NowNs(), t0);

    kill(child, SIGKILL);
    Reap(child);
    EXPECT_TRUE(Ended(pidfd, 30000));
    close(pidfd);
    int status = 0;
    Reap(tool, &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(sim::NowNs(), t0 + 1000 * kMs);
    EXPECT_FALSE(sim::ProcessOnRig(child));
}

INSTANTIATE_TEST_SUITE_P(Tool, ToolStepWaits,
                         ::testing::Values(HolderCase{"holds_time", false}, HolderCase{"computes", true}),
                         CaseName<HolderCase>);

}  // namespace
}  // namespace zorvel48::test
