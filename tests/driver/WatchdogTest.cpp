/*
 * Runs the watchdog through the exported calls on the rig's simulated board and checks returned
 * codes, exact register traffic, and what elapsed time does to outputs and interrupts. Each test
 * takes the handle opened in SetUp and starts the watchdog, which occupies timer 0's register
 * block. Tests about time then step the rig's clock and look at the outcome twice over, through
 * the driver's own read calls and by peeking at registers or outputs.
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

constexpr uint64_t kSecond = 1000000000ull;

uint32_t Wd(uint32_t reg) { return TimerBlock(0) + reg; }

class Watchdog : public DriverTest {
protected:
    void SetUp() override { handle_ = Open(); }

    uint8_t Status()
    {
        // 0xEE is neither 0 nor 1, so a call that fails to store a status cannot pass for a valid
        // answer.
        uint8_t status = 0xEE;
        EXPECT_EQ(i_Zorvel48_ReadWatchdogStatus(handle_, &status), 0);
        return status;
    }

    uint64_t handle_ = 0;
};

// The status and text of each refusal are in the failure sweep's tables; what the watchdog keeps: a
// start refused for a parameter, or any call whose lock wait timed out, leaves it running as it was.
TEST_F(Watchdog, RefusedCallsLeaveTheRunningWatchdogAlone)
{
    ASSERT_EQ(i_Zorvel48_InitAndStartWatchdog(handle_, 2, 10, 1), 0);
    // The refusals also fix the order of the checks: here all three parameters are bad and the
    // unit's -2 wins, while the next call has a bad reload and a bad last argument and gets -3.
    EXPECT_EQ(i_Zorvel48_InitAndStartWatchdog(handle_, 3, 0, 2), -2);
    EXPECT_EQ(i_Zorvel48_InitAndStartWatchdog(handle_, 2, 0, 2), -3);
    EXPECT_EQ(i_Zorvel48_InitAndStartWatchdog(handle_, 0, 0x1000, 0), -3);
    // 0xFFF gets past the reload check and fails only on the last argument, so together with
    // 0x1000 above it marks the upper limit of the reload.
    EXPECT_EQ(i_Zorvel48_InitAndStartWatchdog(handle_, 0, 0xFFF, 2), -4);
    for (const Call call : {Call{[](uint64_t h) { return i_Zorvel48_InitAndStartWatchdog(h, 0, 5, 0); }},
                            Call{[](uint64_t h) { return i_Zorvel48_TriggerWatchdog(h); }},
                            Call{[](uint64_t h) { return i_Zorvel48_StopAndReleaseWatchdog(h); }}})
        ExpectLockTimeOutTouchesNoRegister([&] { return call(handle_); });
    // One value covers the calls above: a trigger that got through would have set 0x200, and a
    // stop would have cleared bit 0.
    EXPECT_EQ(rig_.Peek(Wd(TIM_CTRL)), 0x4003u) << "the running watchdog was reprogrammed";
}

TEST_F(Watchdog, RegisterAccessesOfEachOperation)
{
    // Control is zeroed first and written again last, so counting begins with the new reload and
    // time base in place. Unit 2 goes into the time base register as 3.
    EXPECT_EQ(Recorded([&] { EXPECT_EQ(i_Zorvel48_InitAndStartWatchdog(handle_, 2, 10, 1), 0); }),
              (Accesses{Write(Wd(TIM_CTRL), 0), Write(Wd(TIM_RELOAD), 10), Write(Wd(TIM_TIMEBASE), 3),
                        Write(Wd(TIM_CTRL), 0x4003)}));
    rig_.StepNs(2 * kSecond);

    uint16_t value = 0;
    EXPECT_EQ(Recorded([&] { EXPECT_EQ(i_Zorvel48_ReadWatchdogValue(handle_, &value), 0); }),
              (Accesses{Read(Wd(TIM_VALUE), 8)}));
    EXPECT_EQ(value, 8);

    uint8_t runDown = 0xEE;
    EXPECT_EQ(Recorded([&] { EXPECT_EQ(i_Zorvel48_ReadWatchdogStatus(handle_, &runDown), 0); }),
              (Accesses{Read(Wd(TIM_STATUS), 0x0)}));
    EXPECT_EQ(runDown, 0);

    // A trigger is a read-modify-write that adds 0x200 and keeps the rest: 0x4003 becomes 0x4203.
    EXPECT_EQ(Recorded([&] { EXPECT_EQ(i_Zorvel48_TriggerWatchdog(handle_), 0); }),
              (Accesses{Read(Wd(TIM_CTRL), 0x4003), Write(Wd(TIM_CTRL), 0x4203)}));

    uint8_t timer = 0xEE, trigger = 0xEE;
    // The value is back at 10 because the trigger reloaded it and no time has been stepped since.
    // Status 0x2 has bit 1 set and bit 0 clear, which gives trigger 1 and timer 0.
    EXPECT_EQ(Recorded([&] { EXPECT_EQ(i_Zorvel48_ReadWatchdogInformations(handle_, &timer, &trigger, &value), 0); }),
              (Accesses{Read(Wd(TIM_STATUS), 0x2), Read(Wd(TIM_STATUS), 0x2), Read(Wd(TIM_VALUE), 10)}));
    EXPECT_EQ(timer, 0);
    EXPECT_EQ(trigger, 1);
    EXPECT_EQ(value, 10);

    // Stopping clears bit 0 alone, so 0x4203 becomes 0x4202 and the trigger bit stays.
    EXPECT_EQ(Recorded([&] { EXPECT_EQ(i_Zorvel48_StopAndReleaseWatchdog(handle_), 0); }),
              (Accesses{Read(Wd(TIM_CTRL), 0x4203), Write(Wd(TIM_CTRL), 0x4202)}));
    EXPECT_STREQ(pc_Zorvel48_GetLastError(handle_), "i_Zorvel48_StopAndReleaseWatchdog: No error. (0)");
}

// Seconds, reload 10: the watchdog runs down exactly 10 s after the last trigger, not before, and
// then switches every output off.
TEST_F(Watchdog, RunsDownTenSecondsAfterTheLastTriggerAndSwitchesTheOutputsOff)
{
    ASSERT_TRUE(sim::ClockIsVirtual());
    ASSERT_EQ(i_Zorvel48_InitAndStartWatchdog(handle_, 2, 10, 1), 0);
    ASSERT_EQ(i_Zorvel48_SetAllDigitalOutputs(handle_, 0xFF), 0);
    rig_.StepNs(6 * kSecond);
    ASSERT_EQ(i_Zorvel48_TriggerWatchdog(handle_), 0);

    // The clock now stands 16 s less 1 ns after the start. Had the trigger at 6 s not reloaded the
    // count, the run-down would have come at 10 s.
    rig_.StepNs(10 * kSecond - 1);
    EXPECT_EQ(Status(), 0);
    EXPECT_EQ(rig_.Outputs(), 0xFFu);
    EXPECT_EQ(rig_.Peek(Wd(TIM_IRQ_STATUS)) & TIM_IRQ_PENDING, 0u);

    rig_.StepNs(1);
    EXPECT_EQ(Status(), 1);
    EXPECT_EQ(rig_.Outputs(), 0u);
    EXPECT_EQ(rig_.Peek(Wd(TIM_IRQ_STATUS)) & TIM_IRQ_PENDING, TIM_IRQ_PENDING);
    uint16_t value = 0xEEEE;
    ASSERT_EQ(i_Zorvel48_ReadWatchdogValue(handle_, &value), 0);
    EXPECT_EQ(value, 0);

    // Bit 0 alone: run down for the watchdog status, not a running timer for the informations.
    uint8_t timer = 0xEE, trigger = 0xEE;
    ASSERT_EQ(i_Zorvel48_ReadWatchdogInformations(handle_, &timer, &trigger, &value), 0);
    EXPECT_EQ(timer, 0);
    ASSERT_EQ(i_Zorvel48_ReadTimerStatus(handle_, 0, &timer, &trigger, &value), 0);
    EXPECT_EQ(timer, 0) << "the same read as the informations";

    ASSERT_EQ(i_Zorvel48_InitAndStartWatchdog(handle_, 2, 10, 1), 0);
    EXPECT_EQ(Status(), 0) << "a new start clears the run-down state";
}

// A watchdog interrupt comes from timer 0's block: a timer event with bit 0 of the mask.
TEST_F(Watchdog, RunDownReachesTheInstalledRoutineAsATimerZeroEvent)
{
    // The event record is static and shared between tests, so leftovers must go before the routine
    // is installed.
    DeliveredEvents::Clear();
    ASSERT_EQ(i_Zorvel48_SetBoardIntRoutine(handle_, DeliveredEvents::Routine), 0);
    // Unit 1 counts milliseconds: 20 of them, with nothing delivered at 19.
    ASSERT_EQ(i_Zorvel48_InitAndStartWatchdog(handle_, 1, 20, 1), 0);
    rig_.StepMs(19);
    EXPECT_TRUE(DeliveredEvents::Now().empty());
    rig_.StepMs(1);
    EXPECT_EQ(DeliveredEvents::WaitFor(1), (std::vector<DeliveredEvent>{{INT_SRC_TIMER, 0x1}}));
    EXPECT_EQ(i_Zorvel48_ResetBoardIntRoutine(handle_), 0);
}

TEST_F(Watchdog, StoppedWatchdogDoesNotRunDown)
{
    ASSERT_EQ(i_Zorvel48_InitAndStartWatchdog(handle_, 1, 5, 0), 0);
    ASSERT_EQ(i_Zorvel48_SetAllDigitalOutputs(handle_, 0x3), 0);
    ASSERT_EQ(i_Zorvel48_StopAndReleaseWatchdog(handle_), 0);
    // Ten times the 5 ms period, so a count that survived the stop would have run down and cleared
    // the outputs.
    rig_.StepMs(50);
    EXPECT_EQ(Status(), 0);
    EXPECT_EQ(rig_.Outputs(), 0x3u);
}

}  // namespace
}  // namespace zorvel48::test
