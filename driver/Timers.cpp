// Timers 0 and 1. Timer 0's block is also the watchdog, so the block routines below serve both, all
// under the timer lock.
#include "BoardCall.h"
#include "CallRules.h"
#include "TimerBlock.h"

namespace zorvel48 {

// Three register writes follow the stop in one hold of the lock, so a reader under the same lock
// never meets a half-programmed block. Starting an already running block is the same sequence and
// simply replaces its settings.
int16_t StartTimerBlock(BoardContext& board, uint8_t timer, uint8_t timeBase, uint16_t reload,
                        uint8_t interruptFlag, uint8_t watchdogMode)
{
    // Built from the arguments alone, not from the register, so nothing of an earlier run survives
    // a start. The flag is shifted in unmasked: it must be 0 or 1, or it would spill into
    // neighbouring control bits.
    const uint32_t control = TIM_CTRL_CONTINUOUS | TIM_CTRL_RUN |
                             (uint32_t{interruptFlag} << TIM_CTRL_IRQ_ENABLE_SHIFT) |
                             (watchdogMode == 0 ? TIM_CTRL_TIMER_MODE : 0u);
    return WithLock(board.h_TimerMutex, [&]() -> int16_t {
        // Stopped first, so the old reload does not run on while the block is reprogrammed.
        WritePort(TimerPort(board, timer, TIM_CTRL), 0);
        WritePort(TimerPort(board, timer, TIM_RELOAD), reload);
        // The register's codes are consecutive, so the argument is an offset: 1 gives
        // TIM_TIMEBASE_US + 1, milliseconds.
        WritePort(TimerPort(board, timer, TIM_TIMEBASE), TIM_TIMEBASE_US + timeBase);
        // Written last because it carries the run bit; the block must not start before its reload
        // and time base are in place.
        WritePort(TimerPort(board, timer, TIM_CTRL), control);
        return ZORVEL48_OK;
    });
}

int16_t ReadTimerBlockStatus(BoardContext& board, uint8_t timer, uint8_t* pb_TimerStatus,
                             uint8_t* pb_SoftwareTriggerStatus, uint16_t* pw_TimerValue)
{
    // Both bits have to be set, so a block in watchdog mode reports 0 here whatever its run bit
    // says.
    constexpr uint32_t kRunningTimer = TIM_STATUS_RUN | TIM_STATUS_TIMER_MODE;
    return WithLock(board.h_TimerMutex, [&]() -> int16_t {
        // Each result gets its own port read. The lock keeps other callers out but does not halt
        // the hardware, so the three results may belong to slightly different moments.
        const uint32_t status = ReadPort(TimerPort(board, timer, TIM_STATUS));
        const uint32_t trigger = ReadPort(TimerPort(board, timer, TIM_STATUS));
        const uint32_t value = ReadPort(TimerPort(board, timer, TIM_VALUE));
        *pb_TimerStatus = (status & kRunningTimer) == kRunningTimer ? 1 : 0;
        *pb_SoftwareTriggerStatus = (trigger & TIM_STATUS_TRIGGERED) != 0 ? 1 : 0;
        *pw_TimerValue = static_cast<uint16_t>(value & TIM_VALUE_MASK);
        return ZORVEL48_OK;
    });
}

int16_t ReadTimerBlockValue(BoardContext& board, uint8_t timer, uint16_t* pw_TimerValue)
{
    return WithLock(board.h_TimerMutex, [&]() -> int16_t {
        *pw_TimerValue = static_cast<uint16_t>(ReadPort(TimerPort(board, timer, TIM_VALUE)) & TIM_VALUE_MASK);
        return ZORVEL48_OK;
    });
}

// Clears the run bit and writes the other control bits back as read, so the interrupt enable and
// the mode stay set until the next start replaces the word.
int16_t StopTimerBlock(BoardContext& board, uint8_t timer)
{
    return WithLock(board.h_TimerMutex, [&]() -> int16_t {
        const uint32_t control = ReadPort(TimerPort(board, timer, TIM_CTRL));
        WritePort(TimerPort(board, timer, TIM_CTRL), control & ~TIM_CTRL_RUN);
        return ZORVEL48_OK;
    });
}

// The read and the write must share one hold of the lock. Otherwise a stop falling between them
// would be undone, because the old control word with its run bit would be written back.
int16_t TriggerTimerBlock(BoardContext& board, uint8_t timer)
{
    return WithLock(board.h_TimerMutex, [&]() -> int16_t {
        const uint32_t control = ReadPort(TimerPort(board, timer, TIM_CTRL));
        WritePort(TimerPort(board, timer, TIM_CTRL), control | TIM_CTRL_TRIGGER);
        return ZORVEL48_OK;
    });
}

}  // namespace zorvel48

using namespace zorvel48;

int16_t i_Zorvel48_InitAndStartTimer(uint64_t h_DeviceHandle, uint8_t b_TimerNbr, uint8_t b_TimeBase,
                                     uint16_t w_ReloadValue, uint8_t b_InterruptFlag)
{
    return BoardCall(h_DeviceHandle, __func__, [&](BoardContext& board) -> int16_t {
        // Checked before the lock is taken, so a refused call neither waits nor touches the block.
        if (const int16_t refused = CheckParameters<rules::InitAndStartTimer>(b_TimerNbr, b_TimeBase, w_ReloadValue,
                                                                               b_InterruptFlag))
            return refused;
        // The final 0 selects timer mode; on timer 0 this also ends a watchdog run.
        return StartTimerBlock(board, b_TimerNbr, b_TimeBase, w_ReloadValue, b_InterruptFlag, 0);
    });
}

int16_t i_Zorvel48_ReadTimerValue(uint64_t h_DeviceHandle, uint8_t b_TimerNbr, uint16_t* pw_TimerValue)
{
    return BoardCall(h_DeviceHandle, __func__, [&](BoardContext& board) -> int16_t {
        if (const int16_t refused = CheckParameters<rules::ReadTimerValue>(b_TimerNbr)) return refused;
        // The pointer is not among the checked parameters, so the caller must pass writable
        // storage.
        return ReadTimerBlockValue(board, b_TimerNbr, pw_TimerValue);
    });
}

int16_t i_Zorvel48_ReadTimerStatus(uint64_t h_DeviceHandle, uint8_t b_TimerNbr, uint8_t* pb_TimerStatus,
                                   uint8_t* pb_SoftwareTriggerStatus, uint16_t* pw_TimerValue)
{
    return BoardCall(h_DeviceHandle, __func__, [&](BoardContext& board) -> int16_t {
        if (const int16_t refused = CheckParameters<rules::ReadTimerStatus>(b_TimerNbr)) return refused;
        return ReadTimerBlockStatus(board, b_TimerNbr, pb_TimerStatus, pb_SoftwareTriggerStatus, pw_TimerValue);
    });
}

int16_t i_Zorvel48_StopAndReleaseTimer(uint64_t h_DeviceHandle, uint8_t b_TimerNbr)
{
    return BoardCall(h_DeviceHandle, __func__, [&](BoardContext& board) -> int16_t {
        if (const int16_t refused = CheckParameters<rules::StopAndReleaseTimer>(b_TimerNbr)) return refused;
        // Releases nothing beyond the run bit; the timer can be started again at once.
        return StopTimerBlock(board, b_TimerNbr);
    });
}

int16_t i_Zorvel48_TriggerTimer(uint64_t h_DeviceHandle, uint8_t b_TimerNbr)
{
    return BoardCall(h_DeviceHandle, __func__, [&](BoardContext& board) -> int16_t {
        if (const int16_t refused = CheckParameters<rules::TriggerTimer>(b_TimerNbr)) return refused;
        return TriggerTimerBlock(board, b_TimerNbr);
    });
}
