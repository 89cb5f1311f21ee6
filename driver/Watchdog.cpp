// The watchdog: timer 0's block run in watchdog mode, under the timer lock. Starting either the
// watchdog or timer 0 reprograms the one block; stopping either stops it.
#include "BoardCall.h"
#include "CallRules.h"
#include "TimerBlock.h"

using namespace zorvel48;

// There is no timer number, so the refusal codes sit one place earlier than for a timer: a time
// base of 3 gives -2 here but -3 from i_Zorvel48_InitAndStartTimer.
int16_t i_Zorvel48_InitAndStartWatchdog(uint64_t h_DeviceHandle, uint8_t b_TimeBase, uint16_t w_ReloadValue,
                                        uint8_t b_InterruptFlag)
{
    return BoardCall(h_DeviceHandle, __func__, [&](BoardContext& board) -> int16_t {
        if (const int16_t refused =
                CheckParameters<rules::InitAndStartWatchdog>(b_TimeBase, w_ReloadValue, b_InterruptFlag))
            return refused;
        // The final 1 leaves the timer mode bit out of the control word, which is all that sets
        // this start apart from a timer's.
        return StartTimerBlock(board, kWatchdogTimer, b_TimeBase, w_ReloadValue, b_InterruptFlag, 1);
    });
}

int16_t i_Zorvel48_TriggerWatchdog(uint64_t h_DeviceHandle)
{
    // Has to come again before the time runs out: with reload 10 in milliseconds, a trigger after
    // 9 ms keeps the outputs on for another 9 ms, but not for 11.
    return BoardCall(h_DeviceHandle, __func__,
                     [&](BoardContext& board) -> int16_t { return TriggerTimerBlock(board, kWatchdogTimer); });
}

int16_t i_Zorvel48_ReadWatchdogValue(uint64_t h_DeviceHandle, uint16_t* pw_WatchdogValue)
{
    return BoardCall(h_DeviceHandle, __func__, [&](BoardContext& board) -> int16_t {
        return ReadTimerBlockValue(board, kWatchdogTimer, pw_WatchdogValue);
    });
}

int16_t i_Zorvel48_ReadWatchdogStatus(uint64_t h_DeviceHandle, uint8_t* pb_WatchdogStatus)
{
    return BoardCall(h_DeviceHandle, __func__, [&](BoardContext& board) -> int16_t {
        // Reads the register itself because ReadTimerBlockStatus also demands the timer mode bit
        // and would give 0 here. The result means "run down" only while the block is in watchdog
        // mode.
        return WithLock(board.h_TimerMutex, [&]() -> int16_t {
            // In watchdog mode the run bit of the status reads as "run down".
            const uint32_t status = ReadPort(TimerPort(board, kWatchdogTimer, TIM_STATUS));
            *pb_WatchdogStatus = (status & TIM_STATUS_RUN) != 0 ? 1 : 0;
            return ZORVEL48_OK;
        });
    });
}

int16_t i_Zorvel48_ReadWatchdogInformations(uint64_t h_DeviceHandle, uint8_t* pb_TimerStatus,
                                            uint8_t* pb_SoftwareTriggerStatus, uint16_t* pw_WatchdogValue)
{
    return BoardCall(h_DeviceHandle, __func__, [&](BoardContext& board) -> int16_t {
        // The first result is the timer's running state, not the run-down; for that, use
        // i_Zorvel48_ReadWatchdogStatus.
        return ReadTimerBlockStatus(board, kWatchdogTimer, pb_TimerStatus, pb_SoftwareTriggerStatus,
                                    pw_WatchdogValue);
    });
}

int16_t i_Zorvel48_StopAndReleaseWatchdog(uint64_t h_DeviceHandle)
{
    return BoardCall(h_DeviceHandle, __func__,
                     [&](BoardContext& board) -> int16_t { return StopTimerBlock(board, kWatchdogTimer); });
}
