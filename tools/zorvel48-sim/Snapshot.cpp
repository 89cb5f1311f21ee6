/*
 * Reads a rig's state through the sim library and reduces it to plain view structs, with helpers
 * that put register bits into words. LookAtRig gathers the rig-wide facts, then calls LookAtBoard
 * for one board or for each of them. LookAtBoard lists the register offsets it wants, has them
 * read in one call under the board's lock, and spreads the values over the view. When the lock is
 * not had in time it returns a view marked locked, and LockedText tells who holds it.
 */
#include "Snapshot.h"

#include <algorithm>
#include <vector>

namespace zorvel48::tool {

// The watchdog and a plain timer show running differently: the watchdog by its control run bit as
// long as it has not run down, a plain timer by its status run bit.
bool TimerView::Running() const
{
    if (watchdog) return (ctrl & TIM_CTRL_RUN) != 0 && !RunDown();
    return (status & TIM_STATUS_RUN) != 0;
}

bool TimerView::RunDown() const { return watchdog && (status & TIM_STATUS_RUN) != 0; }

const char* TimerView::Mode() const { return watchdog ? "watchdog" : "timer"; }

const char* TimerView::Timebase() const
{
    switch (timebase) {
    case TIM_TIMEBASE_US: return "us";
    case TIM_TIMEBASE_MS: return "ms";
    case TIM_TIMEBASE_S: return "s";
    default: return "-";
    }
}

const char* CounterView::Edges() const
{
    switch ((ctrl & CNT_CTRL_EDGE_MASK) >> CNT_CTRL_EDGE_SHIFT) {
    case CNT_CTRL_EDGE_RISING: return "rising";
    case CNT_CTRL_EDGE_FALLING: return "falling";
    case CNT_CTRL_EDGE_BOTH: return "both";
    default: return "none";
    }
}

const char* LockFamilyName(int family)
{
    static const char* const kNames[sim::kBoardLocks] = {"DigitalOutput", "EventLogic", "Counter", "Timer"};
    // An index outside the table gives a question mark instead of reading past it. The names are
    // picked by family number, so their order matters.
    return family >= 0 && family < sim::kBoardLocks ? kNames[family] : "?";
}

const char* LockStateName(sim::LockState state)
{
    switch (state) {
    case sim::LockState::Free: return "free";
    case sim::LockState::Held: return "held";
    case sim::LockState::Abandoned: return "abandoned";
    default: return "none";
    }
}

std::string ProcessName(int32_t pid, const char* program)
{
    std::string text = std::to_string(pid);
    if (program != nullptr && *program != '\0') text += std::string(" ") + program;
    return text;
}

std::vector<sim::TimedAction> PendingActions()
{
    std::vector<sim::TimedAction> actions(sim::kMaxTimedActions);
    const int count = sim::ScheduledActions(actions.data(), sim::kMaxTimedActions);
    // The buffer starts at full size and is cut to the number reported; the min keeps a larger
    // count from growing it with empty entries.
    actions.resize(static_cast<size_t>(std::min(count, sim::kMaxTimedActions)));
    return actions;
}

std::string LockedText(const BoardView& b)
{
    std::string text = "locked by ";
    text += b.lockHolder != 0 ? "process " + std::to_string(b.lockHolder) : "a process not known";
    // With holder 0 there is no process whose state could be told, so the text ends at "a process
    // not known".
    if (b.lockHolder != 0) text += b.holderStopped ? " (stopped)" : " (not stopped)";
    return text;
}

BoardView LookAtBoard(int board)
{
    BoardView v;
    v.index = board;
    // Filled in before the lock is tried, so these are present even when the look below gives up.
    v.position = sim::Position(board);
    v.lineMasked = sim::LineMasked(board);
    v.ownership = sim::Ownership(board);
    // Every register read at one hold of the board's lock, so that the view is of one instant.
    std::vector<uint32_t> offsets = {DO_BLOCK + DO_FAULT_STATUS, DO_BLOCK + DO_IRQ_ENABLE, DO_BLOCK + DO_IRQ_STATUS};
    for (uint32_t n = 0; n < TIMER_COUNT; ++n)
        for (uint32_t reg : {TIM_CTRL, TIM_STATUS, TIM_VALUE, TIM_RELOAD, TIM_TIMEBASE, TIM_IRQ_STATUS})
            offsets.push_back(TimerBlock(n) + reg);
    for (uint32_t n = 0; n < COUNTER_COUNT; ++n)
        for (uint32_t reg : {CNT_CTRL, CNT_VALUE, CNT_RELOAD, CNT_IRQ_STATUS}) offsets.push_back(CounterBlock(n) + reg);
    for (uint32_t reg : {EVL_MASK1, EVL_MASK2, EVL_CTRL, EVL_STATUS}) offsets.push_back(DI_BLOCK + reg);
    offsets.push_back(IRQ_BLOCK + IRQ_ENABLE);
    std::vector<uint32_t> values(offsets.size());
    // values[i] answers offsets[i]; the wait for the lock is bounded at one second.
    const sim::BoardLook look = sim::LookAtBoardWithin(board, kBoardLockBoundNs, offsets.data(), values.data(), offsets.size());
    if (look.locked) {
        v.locked = true;
        v.lockHolder = look.holder;
        v.holderStopped = look.holderStopped;
        // The fields not yet set keep their initial values, so zero registers and a false
        // condition mean unknown here: callers must test locked first.
        return v;
    }
    v.inputs = look.inputs;
    v.outputs = look.outputs;
    v.shortedOutputs = look.shortedOutputs;
    v.supplyMillivolts = look.supplyMillivolts;
    v.faultConditions = look.faultConditions;
    v.clockToggle = {look.toggleMask, look.togglePeriodNs};
    // Finds a value by its register's offset, so the order of the list does not matter. An offset
    // peeked here must have been pushed above, or the index falls past the end of values.
    auto peek = [&](uint32_t offset) {
        return values[static_cast<size_t>(std::find(offsets.begin(), offsets.end(), offset) - offsets.begin())];
    };
    v.faultStatus = peek(DO_BLOCK + DO_FAULT_STATUS);
    v.faultIrqEnable = peek(DO_BLOCK + DO_IRQ_ENABLE);
    v.faultIrqStatus = peek(DO_BLOCK + DO_IRQ_STATUS);
    for (uint32_t n = 0; n < TIMER_COUNT; ++n) {
        TimerView& t = v.timers[n];
        t.ctrl = peek(TimerBlock(n) + TIM_CTRL);
        t.status = peek(TimerBlock(n) + TIM_STATUS);
        t.value = peek(TimerBlock(n) + TIM_VALUE);
        t.reload = peek(TimerBlock(n) + TIM_RELOAD);
        t.timebase = peek(TimerBlock(n) + TIM_TIMEBASE);
        t.irqStatus = peek(TimerBlock(n) + TIM_IRQ_STATUS);
        t.watchdog = n == 0 && (t.ctrl & TIM_CTRL_TIMER_MODE) == 0;
    }
    for (uint32_t n = 0; n < COUNTER_COUNT; ++n) {
        CounterView& c = v.counters[n];
        c.ctrl = peek(CounterBlock(n) + CNT_CTRL);
        c.value = peek(CounterBlock(n) + CNT_VALUE);
        c.reload = peek(CounterBlock(n) + CNT_RELOAD);
        c.irqStatus = peek(CounterBlock(n) + CNT_IRQ_STATUS);
        c.signalHertz = n < 4 ? look.signalHertz[n] : 0;
    }
    v.evlMask1 = peek(DI_BLOCK + EVL_MASK1);
    v.evlMask2 = peek(DI_BLOCK + EVL_MASK2);
    v.evlCtrl = peek(DI_BLOCK + EVL_CTRL);
    v.evlStatus = peek(DI_BLOCK + EVL_STATUS);
    v.irqEnable = peek(IRQ_BLOCK + IRQ_ENABLE);

    // The board's interrupt output: event logic pending while running, an output fault, timers 0 and 1,
    // counters 0 to 2 (counter 3 is not wired to it).
    bool condition = v.EventLogicRunning() && v.EventLogicPending();
    condition = condition || (v.faultIrqStatus & DO_IRQ_PENDING) != 0;
    for (const TimerView& t : v.timers) condition = condition || (t.irqStatus & TIM_IRQ_PENDING) != 0;
    for (uint32_t n = 0; n < COUNTERS_WITH_INTERRUPT; ++n) {
        condition = condition || (v.counters[n].irqStatus & CNT_IRQ_PENDING) != 0;
    }
    v.condition = condition;
    return v;
}

RigView LookAtRig(const std::string& name, int board)
{
    RigView rig;
    rig.name = name;
    rig.topology = sim::Topology();
    rig.virtualClock = sim::Clock() == sim::ClockKind::Virtual;
    // Read before the boards, each of which is looked at under its own lock, so a rig view is one
    // instant per board, not one across boards.
    rig.nowNs = sim::NowNs();
    rig.boardCount = sim::BoardCount();
    rig.actions = PendingActions();
    if (rig.virtualClock) rig.participants = sim::TimeParticipants();
    if (board >= 0) {
        // What acts on other boards is not this board's state.
        std::erase_if(rig.actions, [board](const sim::TimedAction& a) { return a.board != board; });
        rig.boards.push_back(LookAtBoard(board));
    } else {
        // Boards are looked at in turn, so each stuck one can add up to a second to the call.
        for (int b = 0; b < rig.boardCount; ++b) rig.boards.push_back(LookAtBoard(b));
    }
    for (const BoardView& b : rig.boards) {
        if (b.clockToggle.mask != 0) rig.togglers.push_back({b.index, b.clockToggle.mask, b.clockToggle.periodNs});
    }
    return rig;
}

}  // namespace zorvel48::tool
