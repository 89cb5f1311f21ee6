// RTAPI timers and Sleep on the rig's virtual clock: time moves only when stepped, and every routine
// due on the way has run when the step returns.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "PrivateRig.h"
#include <zorvel48/RtApi.h>
#include <zorvel48/Zorvel48Sim.h>

namespace zorvel48::test {
namespace {

constexpr uint64_t kMs = 1000000;
// RTAPI timers count in units of 100 ns while the sim API counts in nanoseconds, so 1 ms is 10000
// here and 1000000 in kMs.
constexpr int64_t k100nsPerMs = 10000;

// Passed to Record as the timer's context. The mutex guards the list, which the routine fills and
// the test reads.
struct Firings {
    std::mutex mutex;
    std::vector<uint64_t> at;   // rig time of each call
    // Has to be set before the timer can fire when deleteSelf is on, since the routine deletes
    // this handle.
    HANDLE self = nullptr;
    bool deleteSelf = false;
    BOOL deleteResult = FALSE;
};

void Record(void* context)
{
    auto* f = static_cast<Firings*>(context);
    std::lock_guard<std::mutex> lock(f->mutex);
    f->at.push_back(sim::NowNs());
    // Called with the mutex held and from the timer's own routine, so the delete has to come back
    // without waiting for that routine to end.
    if (f->deleteSelf) f->deleteResult = RtDeleteTimer(f->self);
}

class VirtualTimers : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rig_.Ok());
        ASSERT_TRUE(sim::ClockIsVirtual());
        // Firing times are compared relative to this, so no test depends on where the rig's clock
        // starts.
        start_ = sim::NowNs();
    }
    std::vector<uint64_t> FiredAfterStart()
    {
        std::lock_guard<std::mutex> lock(firings_.mutex);
        std::vector<uint64_t> out;
        for (uint64_t t : firings_.at) out.push_back(t - start_);
        return out;
    }
    PrivateRig rig_{"bridge"};
    // Timers hold its address as their context, so a test deletes its timers before it ends.
    Firings firings_;
    uint64_t start_ = 0;
};

TEST_F(VirtualTimers, OneShotFiresExactlyAtItsDueTimeAndOnce)
{
    HANDLE t = RtCreateTimer(nullptr, 0, Record, &firings_, 127, CLOCK_FASTEST);
    ASSERT_NE(t, nullptr);
    const int64_t due = 10 * k100nsPerMs;
    ASSERT_NE(RtSetTimerRelative(t, &due, nullptr), FALSE);
    sim::Step(10 * kMs - 1);
    EXPECT_TRUE(FiredAfterStart().empty()) << "1 ns before the due time";
    sim::Step(1);
    EXPECT_EQ(FiredAfterStart(), std::vector<uint64_t>{10 * kMs});
    // Without a period the timer is not set again, so a further 100 ms adds no firing.
    sim::Step(100 * kMs);
    EXPECT_EQ(FiredAfterStart(), std::vector<uint64_t>{10 * kMs});
    EXPECT_EQ(sim::NowNs() - start_, 110 * kMs) << "the clock ends exactly where the steps took it";
    EXPECT_EQ(RtDeleteTimer(t), TRUE);
}

TEST_F(VirtualTimers, PeriodicFiresAtEveryPeriodWithinOneStep)
{
    HANDLE t = RtCreateTimer(nullptr, 0, Record, &firings_, 127, CLOCK_FASTEST);
    const int64_t due = 5 * k100nsPerMs, period = 2 * k100nsPerMs;
    ASSERT_NE(RtSetTimerRelative(t, &due, &period), FALSE);
    sim::Step(12 * kMs);
    EXPECT_EQ(FiredAfterStart(), (std::vector<uint64_t>{5 * kMs, 7 * kMs, 9 * kMs, 11 * kMs}));
    int64_t remaining = -1;
    EXPECT_EQ(RtCancelTimer(t, &remaining), TRUE);
    // The clock stands at 12 ms and the next firing would be at 13 ms, which leaves 1 ms, or 10000
    // units.
    EXPECT_EQ(remaining, 1 * k100nsPerMs);
    sim::Step(20 * kMs);
    EXPECT_EQ(FiredAfterStart().size(), 4u) << "cancelled";
    EXPECT_EQ(RtDeleteTimer(t), TRUE);
}

TEST_F(VirtualTimers, SleepMovesTheClockAndRunsTheRoutinesDueOnTheWay)
{
    HANDLE t = RtCreateTimer(nullptr, 0, Record, &firings_, 127, CLOCK_FASTEST);
    const int64_t due = 250 * k100nsPerMs;
    RtSetTimerRelative(t, &due, nullptr);
    Sleep(1000);
    EXPECT_EQ(sim::NowNs() - start_, 1000 * kMs);
    EXPECT_EQ(FiredAfterStart(), std::vector<uint64_t>{250 * kMs});
    RtDeleteTimer(t);
}

TEST_F(VirtualTimers, DeleteFromInsideTheRoutineEndsTheTimerAfterItReturns)
{
    const int before = sim::Live().timers;
    HANDLE t = RtCreateTimer(nullptr, 0, Record, &firings_, 127, CLOCK_FASTEST);
    firings_.self = t;
    firings_.deleteSelf = true;
    // With a period of 1 ms the timer would also fire at 2, 3, 4 and 5 ms within the step if the
    // delete did not end it.
    const int64_t due = 1 * k100nsPerMs, period = 1 * k100nsPerMs;
    RtSetTimerRelative(t, &due, &period);
    sim::Step(5 * kMs);
    EXPECT_EQ(FiredAfterStart(), std::vector<uint64_t>{1 * kMs}) << "a periodic timer deleted by its own routine";
    EXPECT_EQ(firings_.deleteResult, TRUE);
    EXPECT_EQ(sim::Live().timers, before);
    EXPECT_EQ(RtDeleteTimer(t), FALSE) << "already gone";
}

// Lets a test hold a timer routine at a known point: entered says that it runs, release lets it go
// on, and returned is set as its last act. The future is made from release, so release must be
// declared before it.
struct Blocking {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released{release.get_future().share()};
    std::atomic<bool> returned{false};
};

void BlockUntilReleased(void* context)
{
    auto* b = static_cast<Blocking*>(context);
    b->entered.set_value();
    // Bounded, so a test that fails before the release does not leave the routine blocked for
    // good.
    b->released.wait_for(std::chrono::seconds(10));
    b->returned = true;
}

TEST_F(VirtualTimers, DeleteWhileTheRoutineRunsWaitsForItToReturn)
{
    Blocking blocking;
    HANDLE t = RtCreateTimer(nullptr, 0, BlockUntilReleased, &blocking, 127, CLOCK_FASTEST);
    const int64_t due = 1;
    RtSetTimerRelative(t, &due, nullptr);
    // A step returns only after the routines due in it have run, and this one blocks, so it needs
    // a thread of its own. The due time of 1 unit, 100 ns, lies well within the step.
    std::thread stepper([] { sim::Step(1 * kMs); });
    // The delete must meet a routine that is already running, not a timer still waiting to fire.
    ASSERT_EQ(blocking.entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    std::atomic<bool> returnedWhenDeleted{false};
    // The delete waits for the routine, so it cannot run on the thread that gives the release. The
    // flag is sampled right after it returns.
    std::thread deleter([&] {
        RtDeleteTimer(t);
        returnedWhenDeleted = blocking.returned.load();
    });
    blocking.release.set_value();
    deleter.join();
    // A delete that does not wait would come back while the routine is still blocked.
    EXPECT_TRUE(returnedWhenDeleted.load()) << "RtDeleteTimer returned while the routine still ran";
    stepper.join();
}

TEST_F(VirtualTimers, CreatedTimersAreCountedUntilDeleted)
{
    const int before = sim::Live().timers;
    HANDLE a = RtCreateTimer(nullptr, 0, Record, &firings_, 127, CLOCK_FASTEST);
    HANDLE b = RtCreateTimer(nullptr, 0, Record, &firings_, 127, CLOCK_FASTEST);
    EXPECT_EQ(sim::Live().timers, before + 2);
    EXPECT_EQ(RtDeleteTimer(a), TRUE);
    EXPECT_EQ(RtDeleteTimer(b), TRUE);
    EXPECT_EQ(sim::Live().timers, before);
    // A timer without a routine is refused with a null handle.
    EXPECT_EQ(RtCreateTimer(nullptr, 0, nullptr, nullptr, 127, CLOCK_FASTEST), nullptr) << "no routine";
    const int64_t due = 1;
    EXPECT_EQ(RtSetTimerRelative(a, &due, nullptr), FALSE) << "a deleted timer";
}

TEST(VirtualClock, StepWithNothingDueMovesExactlyAndMonotonicClockIsNotStepped)
{
    {
        // Kept in its own scope so that this rig is gone before the monotonic one is made.
        PrivateRig rig("none", sim::ClockKind::Virtual);
        const uint64_t start = sim::NowNs();
        EXPECT_EQ(sim::NowNs(), start) << "a virtual clock stands still";
        sim::Step(123456789);
        EXPECT_EQ(sim::NowNs() - start, 123456789u);
        EXPECT_TRUE(sim::WaitIdle(1000));
    }
    PrivateRig rig("none", sim::ClockKind::Monotonic);
    EXPECT_FALSE(sim::ClockIsVirtual());
    const uint64_t a = sim::NowNs();
    const uint64_t b = sim::NowNs();
    // Two readings of a running clock may be equal, so only going backwards is a failure.
    EXPECT_LE(a, b);
}

}  // namespace
}  // namespace zorvel48::test
