// Virtual time shared by the processes on one rig: a process sleeping in a loop wakes at the times
// another process steps the clock to, a step waits for a process that holds time or computes, and a
// process killed meanwhile lets time go on.
#include <gtest/gtest.h>
#include <dirent.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <map>
#include <thread>
#include <vector>

#include "BackgroundTool.h"
#include "ToolFixture.h"
#include <zorvel48/RtApi.h>
#include <zorvel48/Zorvel48.h>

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

// Whether process `pid` takes part in the rig's time (it has said something of itself).
bool TakesPart(pid_t pid)
{
    for (const sim::TimeParticipant& p : sim::TimeParticipants())
        if (p.pid == pid) return true;
    return false;
}

// The sleeper may have many threads that the platform does not know, all blocked: they do not count.
class SleeperThreads : public ::testing::TestWithParam<int> {};

TEST_P(SleeperThreads, ASleeperInAnotherProcessWakesAtTheStepsOfThisOne)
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
        int never[2];
        if (pipe(never) != 0) _exit(3);
        std::vector<std::thread> blocked;
        for (int k = 0; k < GetParam(); ++k)
            blocked.emplace_back([&] {
                char c;
                if (read(never[0], &c, 1) < 0) _exit(4);
            });
        for (int k = 0; k < 10; ++k) {
            Sleep(100);
            const uint64_t now = sim::NowNs();
            if (write(fds[1], &now, sizeof now) != sizeof now) _exit(2);
        }
        _exit(0);
    }
    close(fds[1]);
    // From its first Sleep the child takes part; until then it is no one to wait for.
    ASSERT_TRUE(WaitUntil([&] { return TakesPart(child); }, std::chrono::seconds(30)));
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

INSTANTIATE_TEST_SUITE_P(Blocked, SleeperThreads, ::testing::Values(0, 300),
                         [](const ::testing::TestParamInfo<int>& i) { return std::to_string(i.param) + "_threads"; });

// A child that never ends by itself: killed and reaped however the test ends.
class EndlessChild {
public:
    explicit EndlessChild(pid_t pid) : pid_(pid) {}
    ~EndlessChild() { Kill(); }
    EndlessChild(const EndlessChild&) = delete;
    EndlessChild& operator=(const EndlessChild&) = delete;
    void Kill()
    {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        Reap(pid_);
        pid_ = 0;
    }

private:
    pid_t pid_;
};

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
        // Either way the process takes part in the rig's time first: by holding it, or by a Sleep.
        if (!c.computes) sim::HoldTime(true);
        if (c.computes) {
            Sleep(0);
            volatile uint64_t spins = 0;
            for (;;) spins = spins + 1;
        }
        for (;;) pause();
    }
    EndlessChild guard(child);
    ASSERT_TRUE(WaitUntil([&] { return TakesPart(child); }));
    ChildSpec spec = ToolSpec({"step", "1s"}, rig.Environment());
    spec.inheritInput = true;
    spec.out = spec.err = Stream::Inherited;
    ChildProcess stepping(spec);
    ASSERT_TRUE(stepping.Started());
    const pid_t tool = stepping.Pid();
    const int pidfd = PidfdOpen(tool);
    ASSERT_GE(pidfd, 0);
    EXPECT_FALSE(Ended(pidfd, 300)) << "the step went on while another process held time";
    EXPECT_EQ(sim::NowNs(), t0);
    // show --json says who takes part and what each says of itself.
    const Json json = rig.Show();
    std::map<uint64_t, std::pair<std::string, const Json*>> participants;
    for (const Json& p : json["participants"].items) participants[p["pid"].U()] = {p["state"].text, &p["next_deadline_ns"]};
    ASSERT_EQ(participants.count(static_cast<uint64_t>(child)), 1u) << "child not listed";
    EXPECT_EQ(participants[static_cast<uint64_t>(child)].first,
              c.computes ? "busy in a thread the platform knows" : "holding time");
    ASSERT_EQ(participants.count(static_cast<uint64_t>(tool)), 1u) << "the stepping tool not listed";
    EXPECT_EQ(participants[static_cast<uint64_t>(tool)].first, "waiting");
    EXPECT_EQ(participants[static_cast<uint64_t>(tool)].second->U(), t0 + 1000 * kMs);

    guard.Kill();
    EXPECT_TRUE(Ended(pidfd, 30000));
    close(pidfd);
    const ChildEnd end = stepping.Finish(0, std::chrono::seconds(30));
    EXPECT_TRUE(end.exited && end.code == 0) << end;
    EXPECT_EQ(sim::NowNs(), t0 + 1000 * kMs);
    EXPECT_FALSE(sim::ProcessOnRig(child));
}

// A participant stopped with SIGSTOP holds time: the waiting step names it within 3 s, and goes on
// once it is killed.
TEST(SharedTime, AStoppedParticipantIsNamedAndItsDeathLetsTimeGoOn)
{
    ToolRig rig;
    ASSERT_TRUE(rig.Ok());
    // Held while the child starts: alone, its Sleeps would move the clock themselves.
    sim::HoldTime(true);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (;;) Sleep(100);
    }
    EndlessChild guard(child);
    ASSERT_TRUE(WaitUntil([&] { return TakesPart(child); }));
    ASSERT_TRUE(sim::WaitRigIdle(30000));
    ASSERT_EQ(kill(child, SIGSTOP), 0);
    const uint64_t t0 = sim::NowNs();
    sim::HoldTime(false);
    const sim::WaitingOutside waiting;
    BackgroundTool step({"step", "10s"}, rig.Environment());
    ASSERT_GT(step.Pid(), 0);
    EXPECT_TRUE(step.ReadUntil([&] { return step.Err().find("still waiting\n") != std::string::npos; },
                               std::chrono::seconds(3)))
        << step.Err();
    EXPECT_EQ(step.Err().find("zorvel48-sim: waiting 2 s for process " + std::to_string(child) + " ("), 0u) << step.Err();
    EXPECT_NE(step.Err().find(") (stopped), "), std::string::npos) << step.Err();
    EXPECT_NE(step.Err().find(", to let rig time move; still waiting\n"), std::string::npos) << step.Err();
    // As far as its Sleep, no further.
    EXPECT_LE(sim::NowNs(), t0 + 100 * kMs);

    guard.Kill();
    EXPECT_EQ(step.Finish(0, std::chrono::seconds(30)), 0) << step.Err();
    EXPECT_EQ(sim::NowNs(), t0 + 10 * 1000 * kMs);
}

INSTANTIATE_TEST_SUITE_P(Tool, ToolStepWaits,
                         ::testing::Values(HolderCase{"holds_time", false}, HolderCase{"computes", true}),
                         CaseName<HolderCase>);


// ---- Interrupts due at a time another process moved the clock to ------------------------------------

// What the child's routine saw, in order; written only by the board's interrupt thread.
uint32_t g_masks[64];
int g_maskCount = 0;

void RecordMask(uint64_t, uint8_t, uint32_t, uint32_t mask, uint32_t*, uint32_t)
{
    if (g_maskCount < 64) g_masks[g_maskCount++] = mask;
}

// Every thread of this process but the calling one to the idle class: it then runs only when the
// calling thread, on the same processor, waits.
bool OtherThreadsIdleClass()
{
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return false;
    const pid_t self = gettid();
    bool ok = true;
    for (dirent* e = readdir(dir); e != nullptr; e = readdir(dir)) {
        const pid_t tid = static_cast<pid_t>(std::atoi(e->d_name));
        if (tid <= 0 || tid == self) continue;
        const sched_param param{0};
        if (sched_setscheduler(tid, SCHED_IDLE, &param) != 0) ok = false;
    }
    closedir(dir);
    return ok;
}

// The child of the test below: both timers of board 0 with interrupts, then, once told to go on
// `go`, ten Sleeps of a second. Exit status 0 and the masks on `out`, or a status that says which
// step failed.
[[noreturn]] void TimerChild(int go, int out)
{
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(10);
    uint64_t h = 0;
    if (i_Zorvel48_OpenBoardViaIndex(0, &h) != 0) _exit(11);
    if (i_Zorvel48_SetBoardIntRoutine(h, RecordMask) != 0) _exit(12);
    if (!OtherThreadsIdleClass()) _exit(13);
    if (i_Zorvel48_InitAndStartTimer(h, 0, 1, 1000, 1) != 0 || i_Zorvel48_InitAndStartTimer(h, 1, 1, 1500, 1) != 0)
        _exit(14);
    char c = 0;
    if (write(out, &c, 1) != 1 || read(go, &c, 1) != 1) _exit(15);
    for (int k = 0; k < 10; ++k) Sleep(1000);
    if (i_Zorvel48_StopAndReleaseTimer(h, 0) != 0 || i_Zorvel48_StopAndReleaseTimer(h, 1) != 0) _exit(16);
    if (i_Zorvel48_ResetBoardIntRoutine(h) != 0 || i_Zorvel48_CloseBoard(h) != 0) _exit(17);
    const ssize_t bytes = static_cast<ssize_t>(sizeof(uint32_t)) * g_maskCount;
    _exit(write(out, g_masks, static_cast<size_t>(bytes)) == bytes ? 0 : 18);
}

// This process steps to a time at which the child's timer falls due, slowly, so that the child's
// main thread waits for the time lock meanwhile and takes it when this process has gone to wait
// outside the platform: the child must serve what fell due before it moves the clock on. Its
// dispatcher runs only when its main thread waits.
TEST(SharedTime, WhatFellDueWhereAnotherProcessMovedTheClockIsServedBeforeItMovesOn)
{
    // Timer 0 every second, timer 1 every 1.5 s: both at 3, 6 and 9 s, each alone in between.
    const std::vector<uint32_t> expected = {0x1, 0x2, 0x1, 0x3, 0x1, 0x2, 0x1, 0x3, 0x1, 0x2, 0x1, 0x3, 0x1};
    for (int run = 0; run < 10; ++run) {
        PrivateRig rig;
        ASSERT_TRUE(rig.Ok());
        int go[2], out[2];
        ASSERT_EQ(pipe(go), 0);
        ASSERT_EQ(pipe(out), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(go[1]);
            close(out[0]);
            TimerChild(go[0], out[1]);
        }
        close(go[0]);
        close(out[1]);
        char c = 0;
        ASSERT_EQ(read(out[0], &c, 1), 1);
        sim::DelayClockMoves(30000);
        ASSERT_EQ(write(go[1], &c, 1), 1);
        sim::Step(1500 * kMs);
        sim::DelayClockMoves(0);
        // Blocked outside the platform, and saying so: the child goes on alone.
        std::vector<uint32_t> masks(64);
        size_t got = 0;
        {
            const sim::WaitingOutside waiting;
            for (ssize_t n = 1; n > 0 && got < masks.size() * sizeof(uint32_t); got += static_cast<size_t>(n))
                n = read(out[0], reinterpret_cast<char*>(masks.data()) + got, masks.size() * sizeof(uint32_t) - got);
        }
        close(out[0]);
        close(go[1]);
        int status = 0;
        Reap(child, &status);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "run " << run << ": status " << status;
        masks.resize(got / sizeof(uint32_t));
        EXPECT_EQ(masks, expected) << "run " << run;
    }
}

}  // namespace
}  // namespace zorvel48::test
