// What a rig keeps for its processes must go when they do: the slot of an unnamed mutex with its last
// handle, and the waiters of a futex word with the threads asleep on it, even when those died asleep
// (killed, or ended while their timer thread slept). A waiter left raised would make every later
// write on that board a system call.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "PrivateRig.h"
#include "RigView.h"
#include <zorvel48/RtApi.h>
#include "RunRigProcess.h"
#include "SanitizedBuild.h"
#include <zorvel48/Zorvel48.h>
#include <zorvel48/Zorvel48Sim.h>

namespace zorvel48::test {
namespace {

constexpr int kUnnamedMutexes = 1000;
constexpr int kKilledAsleep = kThreadSanitizer || kAddressSanitizer ? 60 : 200;
constexpr int kEndedNormally = kThreadSanitizer || kAddressSanitizer ? 10 : 30;
constexpr int kWrites = 1000;
constexpr uint32_t kRange3Ports = 256;
// A register whose write signals the board's dispatchers (driving the outputs does not).
constexpr uint32_t kOutputValue = 0x24;   // DO block 0x20, DO_IRQ_ENABLE 0x04
constexpr auto kBound = std::chrono::seconds(30);
constexpr uint32_t kLiveOnClock = 2;   // the timer services of this process and of the live one

// Waits, with a generous bound, until the condition holds.
template <class Condition>
bool Eventually(Condition&& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(SharedStateLeak, UnnamedMutexesGiveTheirSlotBackAtTheLastClose)
{
    PrivateRig rig("bridge");
    ASSERT_TRUE(rig.Ok());
    RigView view(rig.Name());
    ASSERT_TRUE(view.Ok());
    const int before = view.MutexSlotsInUse();
    for (int i = 0; i < kUnnamedMutexes; ++i) {
        HANDLE m = RtCreateMutexW(nullptr, FALSE, nullptr);
        ASSERT_NE(m, nullptr) << "unnamed mutex " << i << ": the table is full";
        ASSERT_TRUE(RtCloseHandle(m));
    }
    EXPECT_EQ(view.MutexSlotsInUse(), before);
    // The board's four named locks need slots of the same table.
    uint64_t handle = 0;
    ASSERT_EQ(i_Zorvel48_OpenBoardViaIndex(0, &handle), 0);
    EXPECT_EQ(i_Zorvel48_CloseBoard(handle), 0);
}

// A forked child inherits the handle: the mutex stays for it after the parent's close, and goes
// with the child's.
TEST(SharedStateLeak, AnUnnamedMutexLivesAsLongAsAForkedChildHoldsIt)
{
    PrivateRig rig("bridge");
    ASSERT_TRUE(rig.Ok());
    RigView view(rig.Name());
    const int before = view.MutexSlotsInUse();
    HANDLE m = RtCreateMutexW(nullptr, FALSE, nullptr);
    ASSERT_NE(m, nullptr);
    int toChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char go = 0;
        if (read(toChild[0], &go, 1) != 1) _exit(1);
        const bool works = RtWaitForSingleObject(m, 1000) == WAIT_OBJECT_0 && RtReleaseMutex(m);
        _exit(works && RtCloseHandle(m) ? 0 : 2);
    }
    ASSERT_TRUE(RtCloseHandle(m));
    EXPECT_EQ(view.MutexSlotsInUse(), before + 1) << "the child's handle keeps the mutex";
    ASSERT_EQ(write(toChild[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(view.MutexSlotsInUse(), before);
    close(toChild[0]);
    close(toChild[1]);
}

class Waiters : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rig_.Ok());
        ASSERT_TRUE(view_.Ok());
        port_ = (sim::Position(0).bar[3] & ~uint64_t{3}) + kOutputValue;
        ASSERT_TRUE(RtEnablePortIo(port_ - kOutputValue, kRange3Ports));
        // This process's timer service sleeps on the clock from its first timer on.
        HANDLE timer = RtCreateTimer(nullptr, 0, [](void*) {}, nullptr, 127, 0);
        ASSERT_NE(timer, nullptr);
        ASSERT_TRUE(RtDeleteTimer(timer));
        // One live process keeps a dispatcher on board 1 and its timer service on the clock.
        ASSERT_TRUE(live_.Started());
        ASSERT_EQ(live_.Line(), "open 0");
        ASSERT_EQ(live_.Line(), "install 0");
        ASSERT_TRUE(Eventually([&] { return view_.BoardSleepers(1) == 1 && view_.ClockSleepers() == kLiveOnClock; }))
            << view_.BoardSleepers(1) << " on board 1, " << view_.ClockSleepers() << " on the clock";
    }
    void TearDown() override { RtDisablePortIo(port_ - kOutputValue, kRange3Ports); }

    // Starts a process that sleeps on board 0 and the clock, and kills it there.
    void KillAsleep()
    {
        RigProcess p(rig_.Name(), "routine");
        ASSERT_TRUE(p.Started());
        ASSERT_EQ(p.Line(), "open 0");
        ASSERT_EQ(p.Line(), "install 0");
        ASSERT_TRUE(Eventually([&] { return view_.BoardSleepers(0) == 1 && view_.ClockSleepers() == kLiveOnClock + 1; }))
            << view_.BoardSleepers(0) << " on board 0, " << view_.ClockSleepers() << " on the clock";
        ASSERT_TRUE(p.Kill());
    }

    // Only the live processes' sleepers are counted, and only their bits are raised.
    void ExpectOnlyTheLiveWaiters()
    {
        EXPECT_EQ(view_.BoardSleepers(0), 0u);
        EXPECT_EQ(view_.BoardMask(0), 0u);
        EXPECT_EQ(view_.BoardSleepers(1), 1u);
        EXPECT_EQ(view_.ClockSleepers(), kLiveOnClock);
        EXPECT_EQ(__builtin_popcountll(view_.ClockMask()), 2);
        EXPECT_EQ(__builtin_popcountll(view_.BoardMask(1)), 1);
        EXPECT_NE(view_.ClockMask() & view_.BoardMask(1), 0u) << "the live process's bit";
    }

    uint64_t WakeCallsOfWrites(int writes)
    {
        const uint64_t before = sim::RigWakeCalls();
        for (int i = 0; i < writes; ++i) RtWritePortUlong(port_, static_cast<uint32_t>(i) & 0x2);
        return sim::RigWakeCalls() - before;
    }

    PrivateRig rig_{"2*bridge"};
    RigView view_{rig_.Name()};
    RigProcess live_{rig_.Name(), "asleep-on-1"};
    uint64_t port_ = 0;
};

TEST_F(Waiters, ProcessesKilledAsleepLeaveNoWaiterBehind)
{
    for (int i = 0; i < kKilledAsleep; ++i) {
        SCOPED_TRACE("process " + std::to_string(i));
        KillAsleep();
        if (HasFatalFailure()) return;
    }
    // The next process on the rig finds the last one gone.
    RigProcess next(rig_.Name(), "count");
    int status = -1;
    next.Rest(&status);
    ASSERT_EQ(status, 0);
    ExpectOnlyTheLiveWaiters();
    EXPECT_LE(view_.Processes(), 3) << "records of dead processes stay";
    EXPECT_EQ(WakeCallsOfWrites(kWrites), 0u) << "writes on board 0 still wake the dead";
}

// Without any process joining: a write whose wake finds nobody asleep has the dead looked for.
TEST_F(Waiters, AWakeThatFindsNobodyCleansTheDeadWaiters)
{
    KillAsleep();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(view_.BoardMask(0), 0u) << "the dead process's bit is still raised";
    ASSERT_TRUE(Eventually([&] { return WakeCallsOfWrites(1) == 0; }));
    ExpectOnlyTheLiveWaiters();
    EXPECT_EQ(WakeCallsOfWrites(kWrites), 0u);
}

// A program that ends normally leaves its timer service asleep on the clock.
TEST_F(Waiters, ProgramsThatEndLeaveNoWaiterBehind)
{
    for (int i = 0; i < kEndedNormally; ++i) {
        RigProcess p(rig_.Name(), "next");
        int status = -1;
        p.Rest(&status);
        ASSERT_EQ(status, 0) << "process " << i;
    }
    RigProcess next(rig_.Name(), "count");
    int status = -1;
    next.Rest(&status);
    ASSERT_EQ(status, 0);
    ExpectOnlyTheLiveWaiters();
    EXPECT_EQ(WakeCallsOfWrites(kWrites), 0u);
}

}  // namespace
}  // namespace zorvel48::test
