/*
 * Drives the timers through the exported calls and checks three things: the register accesses they
 * record, the state left in the rig, and the events that reach an installed routine. Tests open
 * the board in SetUp, start a timer, move the rig's clock forward and then look at registers or
 * out-parameters. Timer 0 shares its register block with the watchdog, so the start table covers
 * both and the last test lets them overwrite each other.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "DeliveredEvents.h"
#include "DriverFixture.h"
#include "PortAccesses.h"

namespace zorvel48::test {
namespace {

using Call = int16_t (*)(uint64_t);
using Accesses = std::vector<sim::PortAccess>;

// In nanoseconds, the unit StepNs takes.
constexpr uint64_t kSecond = 1000000000ull;

// Turns a register's place within a block into its I/O offset for the given timer.
uint32_t Tim(uint32_t timer, uint32_t reg) { return TimerBlock(timer) + reg; }

class Timers : public DriverTest {
protected:
    void SetUp() override { handle_ = Open(); }
    uint64_t handle_ = 0;
};

// The status and text of each refusal are in the failure sweep's tables; what a timer keeps: a
// start refused for a parameter, or any call whose lock wait timed out, leaves a running timer as it was.
TEST_F(Timers, RefusedCallsLeaveTheRunningTimerAlone)
{
    // Seconds (2), reload 4, interrupt on. This gives control 0x4013, the value the last check
    // looks for.
    ASSERT_EQ(i_Zorvel48_InitAndStartTimer(handle_, 1, 2, 4, 1), 0);
    // Several parameters are wrong at once, so the status also fixes the order of the checks: time
    // base 3 is refused before reload 0, and reload 0 before interrupt flag 2. With the first two
    // valid, the flag itself gives -5.
    EXPECT_EQ(i_Zorvel48_InitAndStartTimer(handle_, 1, 3, 0, 2), -3);
    EXPECT_EQ(i_Zorvel48_InitAndStartTimer(handle_, 1, 2, 0, 2), -4);
    EXPECT_EQ(i_Zorvel48_InitAndStartTimer(handle_, 1, 2, 0xFFF, 2), -5);
    // The parameters are valid here, so the lock time-out is the one reason for these calls to
    // fail.
    for (const Call call : {Call{[](uint64_t h) { return i_Zorvel48_InitAndStartTimer(h, 1, 0, 100, 0); }},
                            Call{[](uint64_t h) { return i_Zorvel48_StopAndReleaseTimer(h, 1); }},
                            Call{[](uint64_t h) { return i_Zorvel48_TriggerTimer(h, 1); }}})
        ExpectLockTimeOutTouchesNoRegister([&] { return call(handle_); });
    EXPECT_EQ(rig_.Peek(Tim(1, TIM_CTRL)), 0x4013u) << "the running timer was reprogrammed";
}

TEST_F(Timers, OutOfRangeStatusReadLeavesTheOutParametersAlone)
{
    // The fill pattern differs from any result expected of a real read, so a write before the
    // index check would show. Index 2 is the first one past the two timers.
    uint8_t status = 0xEE, trigger = 0xEE;
    uint16_t value = 0xEEEE, single = 0xEEEE;
    EXPECT_EQ(i_Zorvel48_ReadTimerStatus(handle_, 2, &status, &trigger, &value), -2);
    EXPECT_EQ(i_Zorvel48_ReadTimerValue(handle_, 2, &single), -2);
    EXPECT_EQ(status, 0xEE);
    EXPECT_EQ(trigger, 0xEE);
    EXPECT_EQ(value, 0xEEEE);
    EXPECT_EQ(single, 0xEEEE);
}

TEST_F(Timers, ReloadBoundsAreAccepted)
{
    // Both ends of the reload range, 1 and 0xFFF, are inclusive.
    EXPECT_EQ(i_Zorvel48_InitAndStartTimer(handle_, 0, 0, 1, 0), 0);
    EXPECT_EQ(i_Zorvel48_InitAndStartTimer(handle_, 1, 2, 0xFFF, 1), 0);
    EXPECT_STREQ(pc_Zorvel48_GetLastError(handle_), "i_Zorvel48_InitAndStartTimer: No error. (0)");
}

// One start and the register values it must produce. The time base register holds the argument
// plus 1, so seconds (2) become 3. Control is 0x4011 for a timer and 0x4001 for the watchdog, plus
// 2 with the interrupt.
struct Start {
    const char* what;
    Call call;
    uint32_t timer;
    uint32_t reload;
    uint32_t timebase;
    uint32_t control;
};

void PrintTo(const Start& s, std::ostream* os) { *os << s.what; }

class TimerStart : public Timers, public ::testing::WithParamInterface<Start> {};

// A start that forgot to stop the block first would let the old reload run on while reprogrammed.
TEST_P(TimerStart, StopsProgramsAndStartsTheBlockUnderOneLock)
{
    const Start& s = GetParam();
    // Counted before the call, so that the check at the end sees exactly one lock wait for all
    // four writes. A lock taken per write would let another caller in between them.
    const uint64_t waits = LockWaits();
    int16_t status = -99;
    const auto accesses = Recorded([&] { status = s.call(handle_); });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(accesses, (Accesses{Write(Tim(s.timer, TIM_CTRL), 0), Write(Tim(s.timer, TIM_RELOAD), s.reload),
                                  Write(Tim(s.timer, TIM_TIMEBASE), s.timebase),
                                  Write(Tim(s.timer, TIM_CTRL), s.control)}));
    EXPECT_EQ(LockWaits(), waits + 1);
}

INSTANTIATE_TEST_SUITE_P(
    TimerAndWatchdog, TimerStart,
    ::testing::Values(
        Start{"timer 1, s, 4, interrupt", [](uint64_t h) { return i_Zorvel48_InitAndStartTimer(h, 1, 2, 4, 1); }, 1, 4,
              3, 0x4013},
        Start{"timer 0, us, 1, no interrupt", [](uint64_t h) { return i_Zorvel48_InitAndStartTimer(h, 0, 0, 1, 0); }, 0,
              1, 1, 0x4011},
        Start{"timer 1, ms, 0xFFF, no interrupt",
              [](uint64_t h) { return i_Zorvel48_InitAndStartTimer(h, 1, 1, 0xFFF, 0); }, 1, 0xFFF, 2, 0x4011},
        Start{"watchdog, s, 10, interrupt", [](uint64_t h) { return i_Zorvel48_InitAndStartWatchdog(h, 2, 10, 1); }, 0,
              10, 3, 0x4003},
        Start{"watchdog, ms, 7, no interrupt", [](uint64_t h) { return i_Zorvel48_InitAndStartWatchdog(h, 1, 7, 0); },
              0, 7, 2, 0x4001}));

TEST_F(Timers, StopTriggerAndReadsOfARunningTimer)
{
    ASSERT_EQ(i_Zorvel48_InitAndStartTimer(handle_, 1, 2, 4, 1), 0);
    // One of four seconds has passed, so the count reads 3.
    rig_.StepNs(kSecond);

    uint8_t status = 0xEE, trigger = 0xEE;
    uint16_t value = 0xEEEE;
    EXPECT_EQ(Recorded([&] { EXPECT_EQ(i_Zorvel48_ReadTimerStatus(handle_, 1, &status, &trigger, &value), 0); }),
              (Accesses{Read(Tim(1, TIM_STATUS), 0x11), Read(Tim(1, TIM_STATUS), 0x11), Read(Tim(1, TIM_VALUE), 3)}));
    EXPECT_EQ(status, 1);
    EXPECT_EQ(trigger, 0);
    EXPECT_EQ(value, 3);

    uint16_t single = 0;
    EXPECT_EQ(Recorded([&] { EXPECT_EQ(i_Zorvel48_ReadTimerValue(handle_, 1, &single), 0); }),
              (Accesses{Read(Tim(1, TIM_VALUE), 3)}));
    EXPECT_EQ(single, 3);

    // The trigger adds bit 9 (0x200) to what it reads: 0x4013 becomes 0x4213.
    EXPECT_EQ(Recorded([&] { EXPECT_EQ(i_Zorvel48_TriggerTimer(handle_, 1), 0); }),
              (Accesses{Read(Tim(1, TIM_CTRL), 0x4013), Write(Tim(1, TIM_CTRL), 0x4213)}));
    EXPECT_EQ(i_Zorvel48_ReadTimerStatus(handle_, 1, &status, &trigger, &value), 0);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(trigger, 1);
    EXPECT_EQ(value, 4) << "the trigger restarts the period";

    // A trigger bit already set is written again, not toggled.
    EXPECT_EQ(Recorded([&] { EXPECT_EQ(i_Zorvel48_TriggerTimer(handle_, 1), 0); }),
              (Accesses{Read(Tim(1, TIM_CTRL), 0x4213), Write(Tim(1, TIM_CTRL), 0x4213)}));

    // Clears bit 0 alone: 0x4213 becomes 0x4212, with the trigger and interrupt bits kept.
    EXPECT_EQ(Recorded([&] { EXPECT_EQ(i_Zorvel48_StopAndReleaseTimer(handle_, 1), 0); }),
              (Accesses{Read(Tim(1, TIM_CTRL), 0x4213), Write(Tim(1, TIM_CTRL), 0x4212)}));
    EXPECT_EQ(i_Zorvel48_ReadTimerStatus(handle_, 1, &status, &trigger, &value), 0);
    EXPECT_EQ(status, 0) << "bit 4 alone is not a running timer";
    EXPECT_EQ(rig_.Peek(Tim(1, TIM_RELOAD)), 4u) << "a stop keeps the reload";
    EXPECT_EQ(rig_.Peek(Tim(1, TIM_TIMEBASE)), 3u) << "a stop keeps the time base";
}

// Timer 1, seconds, reload 4: an expiry exactly at 4 s and at every 4 s after, not a nanosecond early.
TEST_F(Timers, ExpiresEveryReloadPeriodOnTheVirtualClock)
{
    // The exact boundary needs a clock that moves just when stepped; on real time the step of one
    // nanosecond would prove nothing.
    ASSERT_TRUE(sim::ClockIsVirtual());
    ASSERT_EQ(i_Zorvel48_InitAndStartTimer(handle_, 1, 2, 4, 1), 0);
    const uint32_t pending = Tim(1, TIM_IRQ_STATUS);
    for (int period = 1; period <= 3; ++period) {
        SCOPED_TRACE("period " + std::to_string(period));
        // This step and the single nanosecond below add up to one full period, so each round
        // starts on a multiple of 4 s and an error would not be hidden by drift.
        rig_.StepNs(4 * kSecond - 1);
        EXPECT_EQ(rig_.Peek(pending) & TIM_IRQ_PENDING, 0u);
        rig_.StepNs(1);
        EXPECT_EQ(rig_.Peek(pending) & TIM_IRQ_PENDING, TIM_IRQ_PENDING);
        RtReadPortUlong(RegisterPort(pending));  // acknowledged by the read, as the service routine does
        EXPECT_EQ(rig_.Peek(pending) & TIM_IRQ_PENDING, 0u);
    }
    EXPECT_EQ(rig_.Peek(Tim(0, TIM_IRQ_STATUS)), 0u) << "timer 0 untouched";
}

// The expiry of timer 1 reaches the installed routine as a timer event with bit 1 of the mask.
TEST_F(Timers, ExpiryReachesTheInstalledRoutineAsATimerEvent)
{
    // The event list is shared between tests, so leftovers must go before the routine is
    // installed.
    DeliveredEvents::Clear();
    ASSERT_EQ(i_Zorvel48_SetBoardIntRoutine(handle_, DeliveredEvents::Routine), 0);
    ASSERT_EQ(i_Zorvel48_InitAndStartTimer(handle_, 1, 2, 4, 1), 0);
    rig_.StepNs(4 * kSecond - 1);
    EXPECT_TRUE(DeliveredEvents::Now().empty());
    rig_.StepNs(1);
    // Waits for the delivery instead of reading the list at once. The mask is 1 shifted by the
    // timer index, so timer 1 gives 0x2.
    EXPECT_EQ(DeliveredEvents::WaitFor(1), (std::vector<DeliveredEvent>{{INT_SRC_TIMER, 0x2}}));
    // The timer stops before the routine is removed, so no further expiry can arrive without one.
    EXPECT_EQ(i_Zorvel48_StopAndReleaseTimer(handle_, 1), 0);
    EXPECT_EQ(i_Zorvel48_ResetBoardIntRoutine(handle_), 0);
}

TEST_F(Timers, TimerWithoutInterruptRaisesNoPendingBit)
{
    ASSERT_EQ(i_Zorvel48_InitAndStartTimer(handle_, 0, 1, 5, 0), 0);
    // 20 ms are four periods of 5 ms, so the timer has expired repeatedly by now.
    rig_.StepMs(20);
    EXPECT_EQ(rig_.Peek(Tim(0, TIM_IRQ_STATUS)), 0u);
    uint8_t status = 0, trigger = 0;
    uint16_t value = 0;
    ASSERT_EQ(i_Zorvel48_ReadTimerStatus(handle_, 0, &status, &trigger, &value), 0);
    EXPECT_EQ(status, 1) << "a continuous timer keeps running after its expiries";
}

// Timer 0 and the watchdog are one block: the later start decides the mode, either stop stops it.
TEST_F(Timers, TimerZeroAndWatchdogReprogramEachOther)
{
    uint8_t status = 0, trigger = 0;
    uint16_t value = 0;

    ASSERT_EQ(i_Zorvel48_InitAndStartWatchdog(handle_, 2, 10, 0), 0);
    ASSERT_EQ(i_Zorvel48_InitAndStartTimer(handle_, 0, 2, 3, 0), 0);
    EXPECT_EQ(rig_.Peek(Tim(0, TIM_CTRL)), 0x4011u);
    ASSERT_EQ(i_Zorvel48_ReadTimerStatus(handle_, 0, &status, &trigger, &value), 0);
    EXPECT_EQ(status, 1);
    // 3 and not 10: the timer start replaced the watchdog's reload as well as its mode.
    EXPECT_EQ(value, 3);

    ASSERT_EQ(i_Zorvel48_InitAndStartWatchdog(handle_, 2, 10, 0), 0);
    EXPECT_EQ(rig_.Peek(Tim(0, TIM_CTRL)), 0x4001u);
    ASSERT_EQ(i_Zorvel48_ReadTimerStatus(handle_, 0, &status, &trigger, &value), 0);
    EXPECT_EQ(status, 0) << "watchdog mode is not a running timer";
    EXPECT_EQ(value, 10);

    ASSERT_EQ(i_Zorvel48_StopAndReleaseTimer(handle_, 0), 0);
    EXPECT_EQ(rig_.Peek(Tim(0, TIM_CTRL)) & TIM_CTRL_RUN, 0u);
    // Longer than the watchdog's 10 s, so it would have run down by now if the timer stop had not
    // reached it.
    rig_.StepNs(11 * kSecond);
    uint8_t runDown = 0xEE;
    ASSERT_EQ(i_Zorvel48_ReadWatchdogStatus(handle_, &runDown), 0);
    EXPECT_EQ(runDown, 0) << "a timer stop also stops the watchdog";

    // The same in the other direction: the timer runs and the watchdog's stop clears their common
    // run bit.
    ASSERT_EQ(i_Zorvel48_InitAndStartTimer(handle_, 0, 2, 3, 0), 0);
    ASSERT_EQ(i_Zorvel48_StopAndReleaseWatchdog(handle_), 0);
    ASSERT_EQ(i_Zorvel48_ReadTimerStatus(handle_, 0, &status, &trigger, &value), 0);
    EXPECT_EQ(status, 0) << "a watchdog stop also stops timer 0";
}

}  // namespace
}  // namespace zorvel48::test
