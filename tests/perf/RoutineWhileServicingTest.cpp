// Whatever thread runs the caller's routine, the board's next interrupt is still serviced while the
// routine runs, the routine's calls stay one at a time and in order, and a routine may remove
// itself. A dispatcher that runs the routine itself must leave a stand-in to service the board.
#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "PrivateRig.h"
#include "Registers.h"
#include <zorvel48/Zorvel48.h>

namespace zorvel48::test {
namespace {

constexpr auto kBound = std::chrono::seconds(10);
constexpr int kTimerSource = 2;
constexpr int kCounterSource = 3;

struct Calls {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    int inside = 0;
    int mostInside = 0;
    uint32_t source[4] = {};
    uint32_t mask[4] = {};
    bool holdFirst = false;     // the first call waits for `release`
    bool release = false;
    bool removeItself = false;  // the first call removes the routine
    bool installAgain = false;  // and then installs it again
    int16_t removal = 1;
    int16_t installation = 1;
};
Calls* g_calls = nullptr;
uint64_t g_handle = 0;

void Routine(uint64_t, uint8_t, uint32_t source, uint32_t mask, uint32_t*, uint32_t)
{
    Calls& c = *g_calls;
    std::unique_lock<std::mutex> lock(c.mutex);
    const int call = c.count++;
    if (call < 4) {
        c.source[call] = source;
        c.mask[call] = mask;
    }
    ++c.inside;
    if (c.inside > c.mostInside) c.mostInside = c.inside;
    c.changed.notify_all();
    if (call == 0 && c.holdFirst) c.changed.wait_for(lock, kBound, [&] { return c.release; });
    if (call == 0 && c.removeItself) {
        lock.unlock();
        const int16_t removal = i_Zorvel48_ResetBoardIntRoutine(g_handle);
        const int16_t installation = c.installAgain ? i_Zorvel48_SetBoardIntRoutine(g_handle, Routine) : 1;
        lock.lock();
        c.removal = removal;
        c.installation = installation;
    }
    --c.inside;
    c.changed.notify_all();
}

class RoutineWhileServicing : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rig_.Ok());
        g_calls = &calls_;
        ASSERT_EQ(i_Zorvel48_OpenBoardViaIndex(0, &g_handle), 0);
        ASSERT_EQ(i_Zorvel48_SetBoardIntRoutine(g_handle, Routine), 0);
    }
    void TearDown() override
    {
        {
            std::lock_guard<std::mutex> lock(calls_.mutex);
            calls_.release = true;
        }
        calls_.changed.notify_all();
        i_Zorvel48_ResetBoardIntRoutine(g_handle);
        i_Zorvel48_CloseBoard(g_handle);
        g_calls = nullptr;
    }

    bool WaitForCalls(int n)
    {
        std::unique_lock<std::mutex> lock(calls_.mutex);
        return calls_.changed.wait_for(lock, kBound, [&] { return calls_.count >= n; });
    }

    PrivateRig rig_{"bridge", sim::ClockKind::Virtual};
    Calls calls_;
};

TEST_F(RoutineWhileServicing, NextInterruptIsServicedWhileTheRoutineRuns)
{
    calls_.holdFirst = true;
    sim::SetPending(0, kTimerSource, 0);
    ASSERT_TRUE(WaitForCalls(1));
    sim::SetPending(0, kCounterSource, 1);
    // The service routine reads the counter's pending bit, which clears it. A dispatcher busy with
    // the routine, with nobody standing in, would leave it set until the routine returns.
    const uint32_t pending = CounterBlock(1) + CNT_IRQ_STATUS;
    const auto until = std::chrono::steady_clock::now() + kBound;
    while ((rig_.Peek(pending) & CNT_IRQ_PENDING) != 0 && std::chrono::steady_clock::now() < until) sched_yield();
    EXPECT_EQ(rig_.Peek(pending) & CNT_IRQ_PENDING, 0u) << "not serviced while the routine ran";
    {
        std::lock_guard<std::mutex> lock(calls_.mutex);
        EXPECT_EQ(calls_.count, 1) << "a second call while the first still runs";
        calls_.release = true;
    }
    calls_.changed.notify_all();
    ASSERT_TRUE(WaitForCalls(2));
    ASSERT_TRUE(sim::WaitIdle());
    std::lock_guard<std::mutex> lock(calls_.mutex);
    EXPECT_EQ(calls_.count, 2);
    EXPECT_EQ(calls_.mostInside, 1);
    EXPECT_EQ(calls_.source[0], static_cast<uint32_t>(INT_SRC_TIMER));
    EXPECT_EQ(calls_.mask[0], 0x1u);
    EXPECT_EQ(calls_.source[1], static_cast<uint32_t>(INT_SRC_COUNTER));
    EXPECT_EQ(calls_.mask[1], 0x2u);
}

TEST_F(RoutineWhileServicing, RoutineRemovesItself)
{
    calls_.removeItself = true;
    sim::SetPending(0, kTimerSource, 1);
    ASSERT_TRUE(WaitForCalls(1));
    {
        std::unique_lock<std::mutex> lock(calls_.mutex);
        ASSERT_TRUE(calls_.changed.wait_for(lock, kBound, [&] { return calls_.removal != 1 && calls_.inside == 0; }));
        EXPECT_EQ(calls_.removal, 0);
    }
    ASSERT_TRUE(sim::WaitIdle());
    EXPECT_EQ(sim::Live().attachments, 0);
    sim::SetPending(0, kTimerSource, 0);
    ASSERT_TRUE(sim::WaitIdle());
    {
        std::lock_guard<std::mutex> lock(calls_.mutex);
        EXPECT_EQ(calls_.count, 1) << "a call after the removal";
    }
    EXPECT_EQ(i_Zorvel48_SetBoardIntRoutine(g_handle, Routine), 0) << "installed again";
}

// The installation empties the queue under the delivery that called the routine: that delivery
// stops there, and the new one gives each later event once.
TEST_F(RoutineWhileServicing, RoutineRemovesAndInstallsItselfAgain)
{
    calls_.removeItself = true;
    calls_.installAgain = true;
    sim::SetPending(0, kTimerSource, 1);
    ASSERT_TRUE(WaitForCalls(1));
    {
        std::unique_lock<std::mutex> lock(calls_.mutex);
        ASSERT_TRUE(calls_.changed.wait_for(lock, kBound, [&] { return calls_.installation != 1 && calls_.inside == 0; }));
        EXPECT_EQ(calls_.removal, 0);
        EXPECT_EQ(calls_.installation, 0);
    }
    ASSERT_TRUE(sim::WaitIdle());
    for (int n = 0; n < 3; ++n) {
        sim::SetPending(0, kCounterSource, 0);
        ASSERT_TRUE(WaitForCalls(2 + n)) << "event " << n << " after the installation";
        ASSERT_TRUE(sim::WaitIdle());
    }
    std::lock_guard<std::mutex> lock(calls_.mutex);
    EXPECT_EQ(calls_.count, 4);
    for (int call = 1; call < 4; ++call) {
        EXPECT_EQ(calls_.source[call], static_cast<uint32_t>(INT_SRC_COUNTER)) << "call " << call;
        EXPECT_EQ(calls_.mask[call], 0x1u) << "call " << call;
    }
    EXPECT_EQ(sim::Live().attachments, 1);
}

}  // namespace
}  // namespace zorvel48::test
