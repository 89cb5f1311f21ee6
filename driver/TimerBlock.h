// The register work on one timer block, shared by the timers and the watchdog (timer 0's block run
// in watchdog mode). Each routine takes the timer lock itself and expects validated arguments.
#pragma once

#include <cstdint>

#include "BoardTable.h"
#include "Registers.h"

namespace zorvel48 {

inline constexpr uint8_t kWatchdogTimer = 0;
// Time bases 0, 1, 2 are the register's microseconds, milliseconds, seconds.
inline constexpr uint8_t kLastTimeBase = TIM_TIMEBASE_S - TIM_TIMEBASE_US;

// Stops the block, programs reload and time base, and starts it in timer mode (watchdogMode 0) or
// watchdog mode (1).
int16_t StartTimerBlock(BoardContext& board, uint8_t timer, uint8_t timeBase, uint16_t reload,
                        uint8_t interruptFlag, uint8_t watchdogMode);
// Timer status (running in timer mode), software-trigger status and the low 16 bits of the value.
int16_t ReadTimerBlockStatus(BoardContext& board, uint8_t timer, uint8_t* pb_TimerStatus,
                             uint8_t* pb_SoftwareTriggerStatus, uint16_t* pw_TimerValue);
int16_t ReadTimerBlockValue(BoardContext& board, uint8_t timer, uint16_t* pw_TimerValue);
int16_t StopTimerBlock(BoardContext& board, uint8_t timer);
int16_t TriggerTimerBlock(BoardContext& board, uint8_t timer);

}  // namespace zorvel48
