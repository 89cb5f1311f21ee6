// The state of one Zorvel48 board: its registers, the signals wired to it and the times its timers and
// counters last started. It lives in the rig's shared memory, mapped by several processes at different
// addresses, so it is plain fixed-size data without pointers; Board.cpp gives it its behaviour.
#pragma once

#include <cstdint>
#include <type_traits>

#include "Registers.h"

namespace zorvel48::rig {

// Bumped whenever the layout below changes, so that a rig created by an older build is refused.
inline constexpr uint32_t kBoardStateLayoutVersion = 2;

// A time that never comes: no deadline.
inline constexpr uint64_t kNoDeadline = UINT64_MAX;

// DI block: the input lines and the event logic.
struct EventLogicState {
    uint32_t inputs;   // DI_VALUE
    uint32_t mask1;    // EVL_MASK1
    uint32_t mask2;    // EVL_MASK2
    uint32_t status;   // EVL_STATUS, accumulated event bits
    uint32_t ctrl;     // EVL_CTRL; bit 0 (pending) is kept by the board alone
};

// DO block and the two fault conditions set from outside.
struct OutputState {
    uint32_t value;             // DO_VALUE, what the board drives
    uint32_t irqEnable;         // DO_IRQ_ENABLE
    uint32_t faultStatus;       // DO_FAULT_STATUS, latched fault bits
    uint32_t irqStatus;         // DO_IRQ_STATUS
    uint32_t shortedOutputs;    // outputs shorted to ground
    uint32_t supplyMillivolts;  // output supply
};

// A timer block (timer 0 is also the watchdog). While running, the count is a function of the time
// since startNs; the reload and the time base are taken when the block starts or is triggered.
struct TimerState {
    uint32_t reload;        // TIM_RELOAD
    uint32_t timebase;      // TIM_TIMEBASE
    uint32_t ctrl;          // TIM_CTRL, as written
    uint32_t irqStatus;     // TIM_IRQ_STATUS
    uint32_t loadedReload;  // reload of the period in progress
    uint32_t frozenValue;   // TIM_VALUE while not running
    uint64_t unitNs;        // time base of the period in progress
    uint64_t startNs;       // start of the first period counted in `expiries`
    uint64_t expiries;      // expiries since startNs already taken into the status bits
    uint8_t running;        // counting (timer mode: TIM_STATUS bit 0)
    uint8_t triggered;      // TIM_STATUS bit 1
    uint8_t runDown;        // watchdog has run down (watchdog mode: TIM_STATUS bit 0)
    uint8_t hasWatchdog;    // timer 0 only: bit 4 of TIM_CTRL clear makes it the watchdog
    uint8_t reserved[4];
};

// A counter block and the square wave connected to its input. The wave starts high at signalStartNs
// with a rising edge; its edges (half periods) are numbered from 0 and edgesSeen of them have been
// counted (or passed by while the counter did not count).
struct CounterState {
    uint32_t value;              // CNT_VALUE
    uint32_t reload;             // CNT_RELOAD
    uint32_t ctrl;               // CNT_CTRL without the action bits and the end-reached flag
    uint32_t irqStatus;          // CNT_IRQ_STATUS
    uint8_t endReached;          // read back as CNT_CTRL bit 3
    uint8_t reserved[7];
    uint64_t signalMicrohertz;   // 0: nothing connected
    uint64_t signalStartNs;
    uint64_t edgesSeen;
};

// Inputs toggled periodically on the rig's clock: toggle k (k = 1, 2, ...) happens at
// startNs + k * periodNs; togglesSeen of them have been applied.
struct InputToggleState {
    uint32_t mask;       // 0: no toggler
    uint32_t reserved;
    uint64_t periodNs;
    uint64_t startNs;
    uint64_t togglesSeen;
};

struct BoardState {
    EventLogicState eventLogic;
    OutputState outputs;
    uint32_t irqEnable;  // IRQ_ENABLE
    TimerState timers[TIMER_COUNT];
    CounterState counters[COUNTER_COUNT];
    InputToggleState inputToggle;
    uint64_t undecodedAccesses;
};

static_assert(std::is_trivially_copyable_v<BoardState>, "board state lives in shared memory");
static_assert(std::is_standard_layout_v<BoardState>, "board state lives in shared memory");
static_assert(std::has_unique_object_representations_v<BoardState>, "no padding: copies compare byte for byte");

}  // namespace zorvel48::rig
