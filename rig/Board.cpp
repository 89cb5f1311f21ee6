// One Zorvel48 board. Each register block has a read and a write handler that switch on the register
// offset in the block; the time-driven parts (timers, watchdog, counters under a signal) are closed
// forms of the time since they started, brought up to date by BoardAdvance in constant time.
#include "Board.h"

#include "BoardState.h"
#include "Registers.h"

namespace zorvel48::rig {
namespace {

// Products of a time, a count and a rate outgrow 64 bits. The largest signal product, 2^64 ns * 2
// * 10^15 uHz, is about 3.7 * 10^34 and still fits in 128 bits.
__extension__ typedef unsigned __int128 Wide;

constexpr uint64_t kNsPerUs = 1000;
constexpr uint64_t kNsPerMs = 1000000;
constexpr uint64_t kNsPerS = 1000000000;
constexpr uint64_t kMicrohertzPerHertz = 1000000;
constexpr uint64_t kNsMicrohertz = kNsPerS * kMicrohertzPerHertz;  // one period at 1 uHz, in ns
// Caps signalMicrohertz at 10^15. At this rate edges are half a nanosecond apart, so several can
// fall within one tick of the clock; the counters take them as a number, not one by one.
constexpr double kMaxSignalHertz = 1e9;
constexpr uint32_t kLowSupplyMillivolts = 3000;
constexpr uint64_t kCounterWrap = uint64_t{1} << 32;

// A time beyond the 64-bit range becomes kNoDeadline; a plain cast would drop the high bits and
// make a far-off deadline look near.
uint64_t Saturated(Wide v) { return v > Wide{kNoDeadline} ? kNoDeadline : static_cast<uint64_t>(v); }

uint64_t Earliest(uint64_t a, uint64_t b) { return a < b ? a : b; }

// ---- Event logic ---------------------------------------------------------------------------------

bool EventLogicRunning(const EventLogicState& e) { return (e.ctrl & EVL_CTRL_RUN) != 0; }

// Every mask1 input must be high and every mask2 input low. With both masks 0 this always holds,
// so it never becomes true anew and raises no event; an input in both masks can never match.
bool AllOfMatched(const EventLogicState& e, uint32_t inputs)
{
    return (inputs & e.mask1) == e.mask1 && (inputs & e.mask2) == 0;
}

// Status bits pile up until EVL_STATUS is read with side effects or EVL_MASK1 is written. Status
// and the pending bit are set together here and cleared together there.
void RaiseEvent(EventLogicState& e, uint32_t bits)
{
    e.status |= bits;
    e.ctrl |= EVL_CTRL_PENDING;
}

// Without EVL_CTRL_LOGIC each selected edge counts by itself: mask1 0b01, mask2 0b10 and inputs
// going from 0b10 to 0b01 give status 0b11. With it, only the step from no match to match counts.
// Changes while the logic is stopped are not made up for later, so starting it on inputs that
// already match raises nothing.
void EvaluateInputChange(EventLogicState& e, uint32_t before, uint32_t after)
{
    if (!EventLogicRunning(e) || before == after) return;
    if ((e.ctrl & EVL_CTRL_LOGIC) == 0) {
        const uint32_t rose = after & ~before & e.mask1;
        const uint32_t fell = before & ~after & e.mask2;
        if ((rose | fell) != 0) RaiseEvent(e, rose | fell);
    } else if (!AllOfMatched(e, before) && AllOfMatched(e, after)) {
        RaiseEvent(e, e.mask1 | e.mask2);
    }
}

bool ReadEventLogic(EventLogicState& e, uint32_t reg, bool sideEffects, uint32_t& value)
{
    switch (reg) {
    case DI_VALUE: value = e.inputs; return true;
    case EVL_MASK1: value = e.mask1; return true;
    case EVL_MASK2: value = e.mask2; return true;
    case EVL_STATUS:
        value = e.status;
        // Reading is the acknowledgement. BoardPeek passes false so that looking at the register
        // does not take the event away from the program.
        if (sideEffects) {
            e.status = 0;
            e.ctrl &= ~EVL_CTRL_PENDING;
        }
        return true;
    case EVL_CTRL: value = e.ctrl; return true;
    default: return false;
    }
}

bool WriteEventLogic(EventLogicState& e, uint32_t reg, uint32_t value)
{
    switch (reg) {
    case DI_VALUE: return true;    // the inputs are wires
    case EVL_MASK1:
        // Programming and releasing the logic both begin here: old events are dropped.
        e.mask1 = value;
        e.status = 0;
        e.ctrl &= ~EVL_CTRL_PENDING;
        return true;
    case EVL_MASK2: e.mask2 = value; return true;
    case EVL_STATUS: return true;
    // The pending bit belongs to the board: the written one is masked off and the present one
    // kept, so a read-modify-write of the control register can neither raise nor lose an event.
    case EVL_CTRL: e.ctrl = (value & ~EVL_CTRL_PENDING) | (e.ctrl & EVL_CTRL_PENDING); return true;
    default: return false;
    }
}

// ---- Outputs and their faults --------------------------------------------------------------------

uint32_t FaultConditions(const OutputState& o)
{
    // Worked out from the present state each time, not stored. A short counts only while the
    // shorted output is on: with outputs 2 and 3 shorted, value 0b0100 has the fault and 0b0001
    // has not.
    uint32_t present = 0;
    if ((o.value & o.shortedOutputs) != 0) present |= DO_FAULT_SHORT_CIRCUIT;
    if (o.supplyMillivolts < kLowSupplyMillivolts) present |= DO_FAULT_LOW_SUPPLY;
    return present;
}

// What the fault latches compare against: the conditions and enables before a change.
struct FaultInputs {
    uint32_t conditions;
    uint32_t enable;
};

// Every change to the outputs, the shorts, the supply or the enables follows one order: capture,
// change, then LatchFaults. Captured after the change, no edge would show and no fault would
// latch.
FaultInputs CaptureFaultInputs(const OutputState& o) { return {FaultConditions(o), o.irqEnable}; }

// A fault latches on the rising edge of its condition while enabled, or on the rising edge of its
// enable while the condition holds; a lasting condition latches once.
void LatchFaults(OutputState& o, FaultInputs before)
{
    const uint32_t conditions = FaultConditions(o);
    const uint32_t appeared = conditions & ~before.conditions & o.irqEnable;
    // Example: the supply is already low when its enable bit goes from 0 to 1. Nothing appeared,
    // but enabled has the bit and latches it; writing the same enable again latches nothing more.
    const uint32_t enabled = o.irqEnable & ~before.enable & conditions;
    const uint32_t latch = (appeared | enabled) & DO_FAULT_BITS;
    if (latch == 0) return;
    o.faultStatus |= latch;
    o.irqStatus |= DO_IRQ_PENDING;
}

// Shared by the DO_VALUE register and the watchdog's run-down. Switching on a shorted output can
// latch a fault here; switching it off ends the condition but leaves the latch for the program to
// acknowledge.
void DriveOutputs(OutputState& o, uint32_t value)
{
    const FaultInputs before = CaptureFaultInputs(o);
    o.value = value;
    LatchFaults(o, before);
}

bool ReadOutputs(const OutputState& o, uint32_t reg, uint32_t& value)
{
    switch (reg) {
    case DO_VALUE: value = o.value; return true;
    case DO_IRQ_ENABLE: value = o.irqEnable; return true;
    case DO_FAULT_STATUS: value = o.faultStatus; return true;
    case DO_IRQ_STATUS: value = o.irqStatus; return true;
    default: return false;
    }
}

bool WriteOutputs(OutputState& o, uint32_t reg, uint32_t value)
{
    switch (reg) {
    case DO_VALUE: DriveOutputs(o, value); return true;
    case DO_IRQ_ENABLE: {
        const FaultInputs before = CaptureFaultInputs(o);
        o.irqEnable = value;
        LatchFaults(o, before);
        return true;
    }
    case DO_FAULT_STATUS:
        // Ones acknowledge; the interrupt stays pending while any latched fault remains.
        o.faultStatus &= ~value;
        // An acknowledged fault whose condition still holds does not latch again by itself; that
        // takes a new rising edge of the condition or of its enable.
        if ((o.faultStatus & DO_FAULT_BITS) == 0) o.irqStatus &= ~DO_IRQ_PENDING;
        return true;
    case DO_IRQ_STATUS: return true;
    default: return false;
    }
}

// ---- Timers and the watchdog ---------------------------------------------------------------------

uint64_t TimebaseNs(uint32_t code)
{
    switch (code) {
    case TIM_TIMEBASE_MS: return kNsPerMs;
    case TIM_TIMEBASE_S: return kNsPerS;
    default: return kNsPerUs;  // code 1, and codes the board does not know
    }
}

// A block without a watchdog is a timer whatever its control bits say; one with a watchdog is a
// timer only while TIM_CTRL_TIMER_MODE is set.
bool TimerMode(const TimerState& t) { return t.hasWatchdog == 0 || (t.ctrl & TIM_CTRL_TIMER_MODE) != 0; }

// A unit of 0 is no time base the board knows (damaged shared state): the count stands still.
uint64_t ElapsedUnits(const TimerState& t, uint64_t now)
{
    // Whole units only: 2,500,000 ns at a millisecond time base is 2. The test of now comes first
    // because the unsigned subtraction would wrap for a time before the start.
    return now > t.startNs && t.unitNs != 0 ? (now - t.startNs) / t.unitNs : 0;
}

// Count of a running block. A timer reads the reload right after a start and after each expiry, so
// that expiries fall on whole multiples of the period; the watchdog runs down to 0 and stays there.
uint32_t RunningValue(const TimerState& t, uint64_t now)
{
    // Besides giving a count of 0, this keeps the modulo below from dividing by zero.
    if (t.loadedReload == 0) return 0;
    const uint64_t units = ElapsedUnits(t, now);
    // With reload 5, both kinds show 5 after 0 units and 1 after 4. After 5 units the watchdog
    // shows 0, while the timer shows 5 again.
    if (!TimerMode(t)) return units >= t.loadedReload ? 0 : static_cast<uint32_t>(t.loadedReload - units);
    return static_cast<uint32_t>(t.loadedReload - units % t.loadedReload);
}

uint32_t TimerValue(const TimerState& t, uint64_t now) { return t.running != 0 ? RunningValue(t, now) : t.frozenValue; }

// Takes over the reload and time base registers for the coming run; until the next load, writes to
// them do not disturb the period under way. The expiry count goes back to 0 because it is reckoned
// from startNs. The running and triggered flags are left to the caller.
void LoadPeriod(TimerState& t, uint64_t now)
{
    t.loadedReload = t.reload;
    t.unitNs = TimebaseNs(t.timebase);
    t.startNs = now;
    t.expiries = 0;
}

// The only register-driven way to clear runDown, and so to bring back a watchdog that has run
// down.
void StartTimer(TimerState& t, uint64_t now)
{
    LoadPeriod(t, now);
    t.running = 1;
    t.triggered = 0;
    t.runDown = 0;
}

// Stopping a block that already stands still keeps its earlier frozen count. runDown is left
// alone, so TIM_STATUS still tells of a run-down after the stop.
void StopTimer(TimerState& t, uint64_t now)
{
    if (t.running != 0) t.frozenValue = RunningValue(t, now);
    t.running = 0;
}

void ExpireTimer(TimerState& t)
{
    t.triggered = 0;
    if ((t.ctrl & TIM_CTRL_IRQ_ENABLE) != 0) t.irqStatus |= TIM_IRQ_PENDING;
}

// Brings one block to now. Returns true when the watchdog ran down on the way.
bool AdvanceTimer(TimerState& t, uint64_t now)
{
    if (t.running == 0 || t.loadedReload == 0) return false;
    // Periods are counted from the start, not from the last call, so late calls add no drift. A
    // continuous timer with reload 10 ms looked at after 35 ms finds 3 periods and expires once;
    // at 38 ms it finds 3 again and does nothing.
    const uint64_t periods = ElapsedUnits(t, now) / t.loadedReload;
    if (periods == 0) return false;
    if (!TimerMode(t)) {
        // Clearing running makes the run-down a single event: later calls return false at the top,
        // so the outputs are not forced off a second time.
        t.running = 0;
        t.runDown = 1;
        t.frozenValue = 0;
        ExpireTimer(t);
        return true;
    }
    if (periods == t.expiries) return false;
    ExpireTimer(t);  // expiries since the last look coalesce into one pending bit
    if ((t.ctrl & TIM_CTRL_CONTINUOUS) == 0) {
        t.running = 0;
        // An expired one-shot timer rests on its reload value, not on 0.
        t.frozenValue = t.loadedReload;
        t.expiries = 1;
    } else {
        t.expiries = periods;
    }
    return false;
}

// The next expiry is placed from the start: startNs 1,000,000, reload 10, a millisecond unit and 3
// expiries seen give 1,000,000 + 4 * 10 * 1,000,000 = 41,000,000. A block that stands still, has
// reload 0 or has no time unit gives kNoDeadline.
uint64_t TimerDeadline(const TimerState& t, uint64_t now)
{
    if (t.running == 0 || t.loadedReload == 0 || t.unitNs == 0) return kNoDeadline;
    const uint64_t next = TimerMode(t) ? t.expiries + 1 : 1;
    const uint64_t at = Saturated(Wide{t.startNs} + Wide{next} * t.loadedReload * t.unitNs);
    return at > now ? at : now;  // not yet advanced past it: due at once
}

uint32_t TimerStatus(const TimerState& t)
{
    uint32_t status = 0;
    // The run bit has two meanings: for a timer it says that the count is running, for a watchdog
    // that it has run down.
    if (TimerMode(t) ? t.running != 0 : t.runDown != 0) status |= TIM_STATUS_RUN;
    if (t.triggered != 0) status |= TIM_STATUS_TRIGGERED;
    if ((t.ctrl & TIM_CTRL_TIMER_MODE) != 0) status |= TIM_STATUS_TIMER_MODE;
    return status;
}

bool ReadTimer(TimerState& t, uint32_t reg, bool sideEffects, uint64_t now, uint32_t& value)
{
    switch (reg) {
    case TIM_VALUE: value = TimerValue(t, now); return true;
    case TIM_RELOAD: value = t.reload; return true;
    case TIM_TIMEBASE: value = t.timebase; return true;
    case TIM_CTRL: value = t.ctrl; return true;
    case TIM_STATUS: value = TimerStatus(t); return true;
    case TIM_IRQ_STATUS:
        value = t.irqStatus;
        if (sideEffects) t.irqStatus = 0;
        return true;
    default: return false;
    }
}

void WriteTimerCtrl(TimerState& t, uint32_t value, uint64_t now)
{
    // Both old states have to be read before t.ctrl is overwritten, since TimerMode looks at the
    // new control word from then on.
    const bool wasEnabled = (t.ctrl & TIM_CTRL_RUN) != 0;
    const bool wasTimerMode = TimerMode(t);
    t.ctrl = value;
    const bool enable = (value & TIM_CTRL_RUN) != 0;
    const bool modeChanged = wasTimerMode != TimerMode(t);
    if (!enable) {
        // A stop freezes the count; a trigger bit read back and written with the stop does nothing.
        StopTimer(t, now);
        return;
    }
    // Only a rising run bit, or a mode change during a run, starts the block anew. Writing the
    // same control word again does not reload it, so a watchdog is kept alive by the trigger bit
    // alone.
    if (!wasEnabled || (modeChanged && t.running != 0)) StartTimer(t, now);
    if ((value & TIM_CTRL_TRIGGER) == 0) return;
    if (TimerMode(t)) {
        LoadPeriod(t, now);  // also restarts a one-shot timer that has expired
        t.running = 1;
        t.triggered = 1;
    } else if (t.runDown == 0) {
        LoadPeriod(t, now);  // a watchdog that has run down stays down until started anew
        t.triggered = 1;
    }
}

bool WriteTimer(TimerState& t, uint32_t reg, uint32_t value, uint64_t now)
{
    switch (reg) {
    case TIM_VALUE: return true;
    case TIM_RELOAD: t.reload = value; return true;      // taken at the next start or trigger
    case TIM_TIMEBASE: t.timebase = value; return true;  // likewise
    case TIM_CTRL: WriteTimerCtrl(t, value, now); return true;
    case TIM_STATUS: return true;
    case TIM_IRQ_STATUS: return true;
    default: return false;
    }
}

// ---- Counters ------------------------------------------------------------------------------------

uint32_t EdgeSelection(const CounterState& c) { return (c.ctrl & CNT_CTRL_EDGE_MASK) >> CNT_CTRL_EDGE_SHIFT; }

bool CountsUp(const CounterState& c) { return (c.ctrl & CNT_CTRL_UP) != 0; }

// Edges that arrive while this is false are lost, not saved up for a later start.
bool Counting(const CounterState& c) { return (c.ctrl & CNT_CTRL_RUN) != 0 && EdgeSelection(c) != 0; }

// An up counter runs from 0 to the reload value, a down counter from the reload value to 0.
uint32_t StartValue(const CounterState& c) { return CountsUp(c) ? 0 : c.reload; }

// Edges to the end value: a 32-bit count wraps on its way there, so a counter that is at its end
// value already (a cleared down counter, or reload 0) needs the full 2^32.
uint64_t EdgesToEnd(const CounterState& c)
{
    // Unsigned on purpose: an up counter at 7 with reload 10 has 3 to go, and one at 12 has 2^32 -
    // 2, by way of the wrap.
    const uint32_t distance = CountsUp(c) ? c.reload - c.value : c.value;
    return distance == 0 ? kCounterWrap : distance;
}

uint64_t CounterPeriod(const CounterState& c) { return c.reload == 0 ? kCounterWrap : c.reload; }

// Takes any number of edges in one step. Reaching the end goes straight back to the start value:
// an up counter at 7 with reload 10 and 15 edges uses 3 to the end, leaving 12, and 12 % 10 puts
// it at 2. A down counter at 3 with 5 edges ends at 10 - 2 = 8.
void CountEdges(CounterState& c, uint64_t edges)
{
    if (edges == 0 || !Counting(c)) return;
    const uint64_t toEnd = EdgesToEnd(c);
    if (edges < toEnd) {
        const auto step = static_cast<uint32_t>(edges);
        c.value = CountsUp(c) ? c.value + step : c.value - step;
        return;
    }
    const auto beyond = static_cast<uint32_t>((edges - toEnd) % CounterPeriod(c));
    c.value = CountsUp(c) ? beyond : c.reload - beyond;
    // Set whether or not the interrupt is enabled, and once however many ends were passed, so a
    // program can poll it through CNT_CTRL.
    c.endReached = 1;
    if ((c.ctrl & CNT_CTRL_IRQ_ENABLE) != 0) c.irqStatus |= CNT_IRQ_PENDING;
}

// Number of signal edges (rising and falling alike) at or before now; edge j is at
// signalStartNs + j / (2 f), even j rising.
uint64_t SignalEdgesBy(const CounterState& c, uint64_t now)
{
    if (c.signalMicrohertz == 0 || now < c.signalStartNs) return 0;
    // At 1000 Hz, 1.2 ms after the start, this is 2.4 half periods, cut to 2. The 1 added below is
    // edge 0 at the start itself, which makes 3 edges: at 0, 0.5 and 1 ms.
    const Wide halfPeriods = Wide{now - c.signalStartNs} * 2 * c.signalMicrohertz / kNsMicrohertz;
    return Saturated(halfPeriods + 1);
}

// Rounds up, so that SignalEdgesBy already counts the edge at the time returned. At 3 Hz edge 1
// lies at 166,666,666.67 ns; rounded down, a deadline would come before its edge and the advance
// would find nothing to do. The frequency must not be 0, since it is the divisor.
uint64_t SignalEdgeTime(const CounterState& c, uint64_t edge)
{
    const Wide denominator = Wide{2} * c.signalMicrohertz;
    const Wide offset = (Wide{edge} * kNsMicrohertz + denominator - 1) / denominator;
    return Saturated(Wide{c.signalStartNs} + offset);
}

// Of the first n signal edges, how many the selection counts.
uint64_t SelectedEdges(uint32_t selection, uint64_t n)
{
    switch (selection) {
    // Edge 0 rises, so an odd n holds one more rising edge than falling: 5 edges are 3 rising and
    // 2 falling.
    case CNT_CTRL_EDGE_RISING: return (n + 1) / 2;
    case CNT_CTRL_EDGE_FALLING: return n / 2;
    case CNT_CTRL_EDGE_BOTH: return n;
    default: return 0;
    }
}

void AdvanceCounter(CounterState& c, uint64_t now)
{
    const uint64_t edges = SignalEdgesBy(c, now);
    if (edges <= c.edgesSeen) return;
    const uint32_t selection = EdgeSelection(c);
    // Subtracting two totals counts each edge once, however the calls are spaced: going from 3 to
    // 5 edges seen adds 3 - 2 = 1 rising edge. The present selection is applied to the whole
    // stretch, so the counter must be advanced before its control register changes.
    CountEdges(c, SelectedEdges(selection, edges) - SelectedEdges(selection, c.edgesSeen));
    // Moves on even while the counter is stopped, so edges that passed during a stop are not
    // counted after the next start.
    c.edgesSeen = edges;
}

uint64_t CounterDeadline(const CounterState& c, uint64_t now)
{
    if (c.signalMicrohertz == 0 || !Counting(c)) return kNoDeadline;
    const uint64_t toEnd = EdgesToEnd(c);
    uint64_t edges = 0;  // the signal edges that must have passed for the end
    switch (EdgeSelection(c)) {
    // Turns SelectedEdges around: the k-th rising edge is signal edge number 2k - 1, the k-th
    // falling one number 2k. With 3 edges seen and 4 to go, rising needs 2 * (2 + 4) - 1 = 11 and
    // falling 2 * (1 + 4) = 10.
    case CNT_CTRL_EDGE_RISING: edges = 2 * (SelectedEdges(CNT_CTRL_EDGE_RISING, c.edgesSeen) + toEnd) - 1; break;
    case CNT_CTRL_EDGE_FALLING: edges = 2 * (SelectedEdges(CNT_CTRL_EDGE_FALLING, c.edgesSeen) + toEnd); break;
    default: edges = c.edgesSeen + toEnd; break;
    }
    // Edges are numbered from 0, so the last of the needed edges has the number edges - 1.
    const uint64_t at = SignalEdgeTime(c, edges - 1);
    return at > now ? at : now;
}

// The end flag lives in its own field and is merged in only for reading; WriteCounterCtrl strips
// it, so writing back a value just read does not set it.
uint32_t CounterCtrl(const CounterState& c) { return c.ctrl | (c.endReached != 0 ? CNT_CTRL_END_REACHED : 0); }

bool ReadCounter(CounterState& c, uint32_t reg, bool sideEffects, uint32_t& value)
{
    switch (reg) {
    case CNT_VALUE: value = c.value; return true;
    case CNT_RELOAD: value = c.reload; return true;
    case CNT_CTRL: value = CounterCtrl(c); return true;
    case CNT_IRQ_STATUS:
        value = c.irqStatus;
        if (sideEffects) c.irqStatus = 0;
        return true;
    default: return false;
    }
}

void WriteCounterCtrl(CounterState& c, uint32_t value)
{
    const bool wasRunning = (c.ctrl & CNT_CTRL_RUN) != 0;
    // Trigger and clear act once and are not kept. The new control word is stored first because
    // StartValue takes the direction from it.
    c.ctrl = value & ~(CNT_CTRL_TRIGGER | CNT_CTRL_CLEAR | CNT_CTRL_END_REACHED);
    if (!wasRunning && (value & CNT_CTRL_RUN) != 0) {
        c.value = StartValue(c);
        c.endReached = 0;
    }
    // The order decides when bits are combined: clear sets 0 for either direction and drops the
    // end flag, then a trigger overrides the value. Clear and trigger together leave a down
    // counter at its reload value with the flag gone.
    if ((value & CNT_CTRL_CLEAR) != 0) {
        c.value = 0;
        c.endReached = 0;
    }
    if ((value & CNT_CTRL_TRIGGER) != 0) c.value = StartValue(c);
}

bool WriteCounter(CounterState& c, uint32_t reg, uint32_t value)
{
    switch (reg) {
    case CNT_VALUE: return true;
    // In force at once, unlike a timer's reload: the next edges already count towards the new
    // value, while the present count stays.
    case CNT_RELOAD: c.reload = value; return true;
    case CNT_CTRL: WriteCounterCtrl(c, value); return true;
    case CNT_IRQ_STATUS: return true;
    default: return false;
    }
}

// ---- Board interrupt enable ----------------------------------------------------------------------

bool ReadInterruptEnable(const BoardState& b, uint32_t reg, uint32_t& value)
{
    if (reg != IRQ_ENABLE) return false;
    value = b.irqEnable;
    return true;
}

bool WriteInterruptEnable(BoardState& b, uint32_t reg, uint32_t value)
{
    if (reg != IRQ_ENABLE) return false;
    b.irqEnable = value;
    return true;
}

// ---- Address decoding ----------------------------------------------------------------------------

bool Decoded(uint32_t offset) { return offset < IO_RANGE3_PORTS && offset % 4 == 0; }

// The offset must not lie below the first block, or the unsigned subtraction wraps; the callers'
// range tests see to that, for CounterIndex too.
uint32_t TimerIndex(uint32_t offset) { return (offset - TIMER_BLOCK0) / TIMER_BLOCK_STRIDE; }
uint32_t CounterIndex(uint32_t offset) { return (offset - COUNTER_BLOCK0) / COUNTER_BLOCK_STRIDE; }

// Each test gives only the upper bound of its block and relies on the ones above for the lower, so
// the tests must stay in ascending order. The handlers get the offset within their block. The
// index is not checked against the arrays: the layout constants must keep it within them.
bool ReadRegister(BoardState& b, uint32_t offset, bool sideEffects, uint64_t now, uint32_t& value)
{
    if (!Decoded(offset)) return false;
    if (offset < DO_BLOCK) return ReadEventLogic(b.eventLogic, offset - DI_BLOCK, sideEffects, value);
    if (offset < IRQ_BLOCK) return ReadOutputs(b.outputs, offset - DO_BLOCK, value);
    if (offset < TIMER_BLOCK0) return ReadInterruptEnable(b, offset - IRQ_BLOCK, value);
    if (offset < COUNTER_BLOCK0) {
        const uint32_t n = TimerIndex(offset);
        return ReadTimer(b.timers[n], offset - TimerBlock(n), sideEffects, now, value);
    }
    const uint32_t n = CounterIndex(offset);
    return ReadCounter(b.counters[n], offset - CounterBlock(n), sideEffects, value);
}

bool WriteRegister(BoardState& b, uint32_t offset, uint32_t value, uint64_t now)
{
    if (!Decoded(offset)) return false;
    if (offset < DO_BLOCK) return WriteEventLogic(b.eventLogic, offset - DI_BLOCK, value);
    if (offset < IRQ_BLOCK) return WriteOutputs(b.outputs, offset - DO_BLOCK, value);
    if (offset < TIMER_BLOCK0) return WriteInterruptEnable(b, offset - IRQ_BLOCK, value);
    if (offset < COUNTER_BLOCK0) {
        const uint32_t n = TimerIndex(offset);
        return WriteTimer(b.timers[n], offset - TimerBlock(n), value, now);
    }
    const uint32_t n = CounterIndex(offset);
    return WriteCounter(b.counters[n], offset - CounterBlock(n), value);
}

bool ValidCounter(int counter) { return counter >= 0 && static_cast<uint32_t>(counter) < COUNTER_COUNT; }

}  // namespace

// Discards the whole earlier state, latches and the undecoded count included. Only block 0 gets a
// watchdog; every other one is a plain timer.
void BoardPowerOn(BoardState& board, uint64_t now)
{
    board = BoardState{};
    board.outputs.supplyMillivolts = kDefaultSupplyMillivolts;
    for (TimerState& t : board.timers) {
        t.unitNs = kNsPerUs;
        t.startNs = now;
    }
    board.timers[0].hasWatchdog = 1;
    for (CounterState& c : board.counters) c.signalStartNs = now;
}

// Reads with side effects, so status registers that clear on reading are cleared. It does not
// advance the board: expiries and edges due by now show in the status only after BoardAdvance. An
// offset that no register answers to reads as 0 and is counted.
uint32_t BoardRead(BoardState& board, uint32_t offset, uint64_t now)
{
    uint32_t value = 0;
    if (!ReadRegister(board, offset, true, now, value)) {
        ++board.undecodedAccesses;
        return 0;
    }
    return value;
}

void BoardWrite(BoardState& board, uint32_t offset, uint32_t value, uint64_t now)
{
    if (!WriteRegister(board, offset, value, now)) ++board.undecodedAccesses;
}

// Looks without a trace: no status is cleared and an undecoded offset is not counted, so a 0 can
// mean either a register at 0 or none at all.
uint32_t BoardPeek(BoardState& board, uint32_t offset, uint64_t now)
{
    uint32_t value = 0;
    return ReadRegister(board, offset, false, now, value) ? value : 0;
}

namespace {

// Applies the toggles due by now. After two toggles the event logic has seen both edges of every
// toggled input, so of a longer run only its parity and its last two toggles matter.
void AdvanceInputToggle(BoardState& board, uint64_t now)
{
    InputToggleState& t = board.inputToggle;
    if (t.mask == 0 || t.periodNs == 0 || now < t.startNs) return;
    // The first toggle comes one full period after startNs, not at the start.
    const uint64_t due = (now - t.startNs) / t.periodNs;
    if (due <= t.togglesSeen) return;
    uint64_t pending = due - t.togglesSeen;
    EventLogicState& e = board.eventLogic;
    if (pending > 2) {
        // With 5 pending, 3 are skipped; as 3 is odd they come to one flip, made without telling
        // the event logic. The last 2 are then played in full, and the level ends as after 5
        // toggles.
        if ((pending - 2) % 2 != 0) e.inputs ^= t.mask;
        pending = 2;
    }
    for (; pending > 0; --pending) {
        const uint32_t before = e.inputs;
        e.inputs ^= t.mask;
        EvaluateInputChange(e, before, e.inputs);
    }
    t.togglesSeen = due;
}

uint64_t InputToggleDeadline(const InputToggleState& t)
{
    if (t.mask == 0 || t.periodNs == 0) return kNoDeadline;
    return Saturated(Wide{t.startNs} + Wide{t.togglesSeen + 1} * t.periodNs);
}

}  // namespace

// A second call at the same now changes nothing, because each part records the toggles, expiries
// and edges it has dealt with.
void BoardAdvance(BoardState& board, uint64_t now)
{
    AdvanceInputToggle(board, now);
    for (TimerState& t : board.timers) {
        // Run-down puts every output in its safe state, off.
        if (AdvanceTimer(t, now)) DriveOutputs(board.outputs, 0);
    }
    for (CounterState& c : board.counters) AdvanceCounter(c, now);
}

// Holds only for the state as it stands: a register write, a new signal or a new toggle can bring
// the next deadline forward, so ask again after each. kNoDeadline means that nothing on the board
// is waiting for time to pass.
uint64_t BoardNextDeadline(const BoardState& board, uint64_t now)
{
    uint64_t next = InputToggleDeadline(board.inputToggle);
    for (const TimerState& t : board.timers) next = Earliest(next, TimerDeadline(t, now));
    for (const CounterState& c : board.counters) next = Earliest(next, CounterDeadline(c, now));
    return next;
}

// A level, not an event: it stays true until the latches behind it are cleared. The board's own
// irqEnable is not taken into account here. Stopping the event logic hides its pending bit without
// clearing it.
bool BoardInterruptCondition(const BoardState& board)
{
    const EventLogicState& e = board.eventLogic;
    if (EventLogicRunning(e) && (e.ctrl & EVL_CTRL_PENDING) != 0) return true;
    if ((board.outputs.irqStatus & DO_IRQ_PENDING) != 0) return true;
    for (const TimerState& t : board.timers) {
        if ((t.irqStatus & TIM_IRQ_PENDING) != 0) return true;
    }
    // Counters past this limit can have their pending bit set and read, but never raise the
    // board's interrupt.
    for (uint32_t n = 0; n < COUNTERS_WITH_INTERRUPT; ++n) {
        if ((board.counters[n].irqStatus & CNT_IRQ_PENDING) != 0) return true;
    }
    return false;
}

// Replaces the whole input word. All lines change at once, so the event logic sees one step and
// not one per input; a toggle in progress goes on flipping from the new levels.
void BoardSetInputs(BoardState& board, uint32_t inputs, uint64_t /*now*/)
{
    const uint32_t before = board.eventLogic.inputs;
    board.eventLogic.inputs = inputs;
    EvaluateInputChange(board.eventLogic, before, inputs);
}

// The mask replaces the earlier one, so 0 removes all shorts. A fault already latched remains
// until it is acknowledged.
void BoardShortOutputs(BoardState& board, uint32_t mask, uint64_t /*now*/)
{
    const FaultInputs before = CaptureFaultInputs(board.outputs);
    board.outputs.shortedOutputs = mask;
    LatchFaults(board.outputs, before);
}

void BoardSetSupply(BoardState& board, uint32_t millivolts, uint64_t /*now*/)
{
    const FaultInputs before = CaptureFaultInputs(board.outputs);
    board.outputs.supplyMillivolts = millivolts;
    LatchFaults(board.outputs, before);
}

void BoardFeedPulses(BoardState& board, int counter, uint32_t pulses, uint64_t /*now*/)
{
    if (!ValidCounter(counter)) return;
    CounterState& c = board.counters[counter];
    // Widened before doubling, as 2^31 pulses or more would overflow 32 bits. Three pulses make 6
    // edges: 3 counts for a rising or falling selection, 6 for both.
    const uint64_t edges = uint64_t{pulses} * 2;  // each pulse rises, then falls
    CountEdges(c, SelectedEdges(EdgeSelection(c), edges));
}

void BoardFeedSignal(BoardState& board, int counter, double hertz, uint64_t now)
{
    if (!ValidCounter(counter)) return;
    CounterState& c = board.counters[counter];
    if (!(hertz > 0)) hertz = 0;  // also NaN
    if (hertz > kMaxSignalHertz) hertz = kMaxSignalHertz;
    // Rounded to whole microhertz, so 1.5 Hz becomes 1,500,000. Anything under half a microhertz
    // becomes 0, which means no signal.
    c.signalMicrohertz = static_cast<uint64_t>(hertz * static_cast<double>(kMicrohertzPerHertz) + 0.5);
    c.signalStartNs = now;
    // The new wave numbers its edges from 0, so the old total must go; otherwise AdvanceCounter
    // would ignore the new edges until they passed it.
    c.edgesSeen = 0;
    AdvanceCounter(c, now);  // the wave starts with a rising edge
}

// Replaces any earlier toggle and starts its period afresh from now. A mask or period of 0 ends
// the toggling and leaves the inputs at their present levels.
void BoardToggleInputs(BoardState& board, uint32_t mask, uint64_t periodNs, uint64_t now)
{
    board.inputToggle = InputToggleState{mask, 0, periodNs, now, 0};
}

// Sets the latches directly, without the enable bits or the conditions that normally lead to them.
// Event logic that is stopped still raises no interrupt from this. A unit outside the source's
// range is ignored.
void BoardSetPending(BoardState& board, int source, int unit, uint64_t /*now*/)
{
    if (unit < 0) return;
    const auto u = static_cast<uint32_t>(unit);
    switch (source) {
    case kSourceEventLogic:
        // A shift by 32 or more is undefined for a 32-bit value, so the bound has to come before
        // it.
        if (u < 32) RaiseEvent(board.eventLogic, 1u << u);
        break;
    case kSourceOutputFault:
        if (u < 2) {
            board.outputs.faultStatus |= 1u << u;
            board.outputs.irqStatus |= DO_IRQ_PENDING;
        }
        break;
    case kSourceTimer:
        if (u < TIMER_COUNT) board.timers[u].irqStatus |= TIM_IRQ_PENDING;
        break;
    case kSourceCounter:
        if (u < COUNTER_COUNT) board.counters[u].irqStatus |= CNT_IRQ_PENDING;
        break;
    default: break;
    }
}

uint64_t BoardUndecoded(const BoardState& board) { return board.undecodedAccesses; }

uint32_t BoardInputs(const BoardState& board) { return board.eventLogic.inputs; }

uint32_t BoardOutputs(BoardState& board, uint64_t /*now*/)
{
    return board.outputs.value;
}

std::string BoardStateProblem(const BoardState& board)
{
    for (uint32_t n = 0; n < TIMER_COUNT; ++n) {
        const TimerState& t = board.timers[n];
        const bool known = t.unitNs == kNsPerUs || t.unitNs == kNsPerMs || t.unitNs == kNsPerS;
        // Only running blocks are judged: a stopped one gets its unit from LoadPeriod before it
        // runs again, so a stale unit there does no harm.
        if (t.running != 0 && !known)
            return "timer " + std::to_string(n) + " runs with a time unit of " + std::to_string(t.unitNs) + " ns";
    }
    return "";
}

}  // namespace zorvel48::rig
