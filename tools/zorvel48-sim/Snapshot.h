// One look at a rig: every board's position, signals and register state, taken without side effects
// (clear-on-read registers are peeked, not read). Shown by `show`, `show --json` and the panel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Registers.h"
#include "Actions.h"
#include <zorvel48/Zorvel48Sim.h>

namespace zorvel48::tool {

struct TimerView {
    uint32_t ctrl = 0, status = 0, value = 0, reload = 0, timebase = 0, irqStatus = 0;
    bool watchdog = false;   // timer 0 with the timer-mode bit clear
    bool Running() const;
    bool RunDown() const;
    const char* Mode() const;
    const char* Timebase() const;
};

struct CounterView {
    uint32_t ctrl = 0, value = 0, reload = 0, irqStatus = 0;
    double signalHertz = 0;
    bool Running() const { return (ctrl & CNT_CTRL_RUN) != 0; }
    bool Up() const { return (ctrl & CNT_CTRL_UP) != 0; }
    bool EndReached() const { return (ctrl & CNT_CTRL_END_REACHED) != 0; }
    const char* Edges() const;
};

struct BoardView {
    int index = 0;
    sim::BoardPosition position;
    uint32_t inputs = 0, outputs = 0;
    uint32_t shortedOutputs = 0, supplyMillivolts = 0;
    uint32_t faultConditions = 0;   // present now, as DO_FAULT_STATUS bits; faultStatus is the latch
    uint32_t faultStatus = 0, faultIrqEnable = 0, faultIrqStatus = 0;
    sim::InputToggling clockToggle;  // the rig's own toggle of inputs on its clock (mask 0: none)
    TimerView timers[TIMER_COUNT];
    CounterView counters[COUNTER_COUNT];
    uint32_t evlMask1 = 0, evlMask2 = 0, evlCtrl = 0, evlStatus = 0;
    uint32_t irqEnable = 0;
    bool condition = false;   // the board's interrupt condition, before IRQ_ENABLE and the bridge
    bool lineMasked = false;  // its interrupt line masked by the platform's storm guard
    sim::BoardOwnership ownership;   // who has it open, whose routine is on it, who holds its locks
    // Its lock was not had within kBoardLockBoundNs (a process stopped inside a port access): only the
    // position, the line mask and the ownership above are known.
    bool locked = false;
    int32_t lockHolder = 0;
    bool holderStopped = false;
    bool EventLogicRunning() const { return (evlCtrl & EVL_CTRL_RUN) != 0; }
    bool EventLogicPending() const { return (evlCtrl & EVL_CTRL_PENDING) != 0; }
    const char* Logic() const { return (evlCtrl & EVL_CTRL_LOGIC) != 0 ? "and" : "or"; }
};

// How a lock family and a lock's state are named in the text, the panel and the JSON.
const char* LockFamilyName(int family);
const char* LockStateName(sim::LockState state);
// "812 demo-timer" (the program left out when it is not known).
std::string ProcessName(int32_t pid, const char* program);

struct RigView {
    std::string name;
    std::string topology;
    bool virtualClock = false;
    uint64_t nowNs = 0;
    int boardCount = 0;
    std::vector<BoardView> boards;   // all of them, or the one asked for
    std::vector<sim::TimedAction> actions;   // still to come, in the order they will be applied
    std::vector<InputToggle> togglers;       // the boards' input toggles (of the boards looked at)
    std::vector<sim::TimeParticipant> participants;   // virtual clock: who takes part in its time
};

// How long a look waits for a board's lock: the tool answers while a board is stuck.
inline constexpr uint64_t kBoardLockBoundNs = 1000000000ull;
// "locked by process 812 (stopped)"
std::string LockedText(const BoardView& b);

BoardView LookAtBoard(int board);
// The rig's timed actions still to come.
std::vector<sim::TimedAction> PendingActions();
// board < 0: every board.
RigView LookAtRig(const std::string& name, int board = -1);

}  // namespace zorvel48::tool
