// Events are derived from the state, not raised where the state changes: the board model stays free
// of the ring, and a change made by any path (a port access, an outside action, the clock) is seen at
// the evaluation that follows it. Times the board knows exactly (an expiry, a run-down, a toggle) are
// stamped with that time; everything else with the time of the evaluation.
#include "BoardEvents.h"

#include <new>

#include "Board.h"
#include "EventRing.h"
#include "Registers.h"

namespace zorvel48::rig {
namespace {

constexpr uint32_t kRising = 1;
constexpr uint32_t kFalling = 2;

// The events one evaluation can make: the watchdog, two edges each of inputs, outputs, fault
// conditions, enables and latches, an expiry and a run per timer, an end and a run per counter, the
// line and the message.
constexpr size_t kMaxEventsPerEvaluation = 1 + 2 * 5 + 2 * TIMER_COUNT + 2 * COUNTER_COUNT + 2;
static_assert(kMaxEventsPerEvaluation <= kMaxEventsPerCommit, "an evaluation's events are committed at once");

// An evaluation's events, committed to the board's ring together with what the ring has then been
// told, once the evaluation has made them all. The array is left unset until an event is added: most
// evaluations that get here make one or two.
class EventBatch {
public:
    EventBatch() {}
    void Add(const Event& e) { new (&events_[count_++]) Event(e); }
    void Commit(RigShared& rig, int board, const ObservedBoard* observed) const
    {
        CommitEvents(rig, board, events_, count_, observed);
    }

private:
    union {
        Event events_[kMaxEventsPerEvaluation];
    };
    size_t count_ = 0;
};

// One event for the bits that rose, one for those that fell.
void Edges(EventBatch& batch, Event e, uint32_t before, uint32_t after)
{
    const uint32_t rose = after & ~before, fell = before & ~after;
    e.value = after;
    if (rose != 0) {
        e.edge = kRising;
        e.lines = rose;
        batch.Add(e);
    }
    if (fell != 0) {
        e.edge = kFalling;
        e.lines = fell;
        batch.Add(e);
    }
}

uint64_t NotAfter(uint64_t t, uint64_t now) { return t != 0 && t <= now ? t : now; }

// True when the ring was told everything about the board already: field by field, the cheapest
// first, no copy.
bool Unchanged(const BoardSlot& slot, const ObservedBoard& o)
{
    const BoardState& s = slot.state;
    if (o.inputs != s.eventLogic.inputs || o.outputs != s.outputs.value || o.condition != slot.condition ||
        o.togglesSeen != s.inputToggle.togglesSeen || o.faultLatched != (s.outputs.faultStatus & DO_FAULT_BITS) ||
        o.faultEnable != (s.outputs.irqEnable & DO_FAULT_BITS))
        return false;
    uint32_t timers = 0, counters = 0;
    for (uint32_t n = 0; n < TIMER_COUNT; ++n) {
        if (o.timerExpiries[n] != s.timers[n].expiryCount) return false;
        timers |= s.timers[n].running != 0 ? 1u << n : 0;
    }
    for (uint32_t n = 0; n < COUNTER_COUNT; ++n) {
        if (o.counterEnds[n] != s.counters[n].endCount) return false;
        counters |= (s.counters[n].ctrl & CNT_CTRL_RUN) != 0 ? 1u << n : 0;
    }
    const uint32_t down = s.timers[0].hasWatchdog != 0 && s.timers[0].runDown != 0 ? 1 : 0;
    return o.timersRunning == timers && o.countersRunning == counters && o.watchdogDown == down &&
           o.faultConditions == BoardFaultConditions(s);
}

}  // namespace

void ReportBoardEvents(RigShared& rig, int board, uint64_t now, uint64_t assertNs, bool message)
{
    BoardSlot& slot = rig.boards[board];
    // Most evaluations change nothing: then nothing is written, not even the record of what was seen,
    // so that the board's cache lines stay shared with no one.
    if (!message && Unchanged(slot, ObservedOf(rig, board))) return;
    const BoardState& s = slot.state;
    // Changed on a copy, committed with the events: a writer that dies in between leaves the ring as
    // it was told, and the next evaluation reports the same changes.
    ObservedBoard o = ObservedOf(rig, board);
    EventBatch batch;
    Event base;
    base.board = board;
    base.timeNs = now;

    // The watchdog first: its run-down switches the outputs off at the run-down's time.
    const TimerState& dog = s.timers[0];
    const uint32_t down = dog.hasWatchdog != 0 && dog.runDown != 0 ? 1 : 0;
    uint64_t outputsAt = now;
    if (down != 0 && o.watchdogDown == 0) {
        Event e = base;
        e.kind = EventKind::WatchdogRunDown;
        e.timeNs = outputsAt = NotAfter(dog.lastExpiryNs, now);
        batch.Add(e);
    }
    o.watchdogDown = down;

    uint64_t inputsAt = now;
    if (s.inputToggle.togglesSeen != o.togglesSeen && s.inputToggle.mask != 0)
        inputsAt = NotAfter(s.inputToggle.startNs + s.inputToggle.togglesSeen * s.inputToggle.periodNs, now);
    o.togglesSeen = s.inputToggle.togglesSeen;
    Event e = base;
    e.kind = EventKind::Input;
    e.timeNs = inputsAt;
    Edges(batch, e, o.inputs, s.eventLogic.inputs);
    o.inputs = s.eventLogic.inputs;

    e = base;
    e.kind = EventKind::Output;
    e.timeNs = outputsAt;
    Edges(batch, e, o.outputs, s.outputs.value);
    o.outputs = s.outputs.value;

    const uint32_t conditions = BoardFaultConditions(s);
    e = base;
    e.kind = EventKind::FaultCondition;
    Edges(batch, e, o.faultConditions, conditions);
    o.faultConditions = conditions;

    const uint32_t enable = s.outputs.irqEnable & DO_FAULT_BITS;
    e.kind = EventKind::FaultRearm;
    Edges(batch, e, o.faultEnable, enable);
    o.faultEnable = enable;

    const uint32_t latched = s.outputs.faultStatus & DO_FAULT_BITS;
    e.kind = EventKind::FaultLatch;
    Edges(batch, e, o.faultLatched, latched);
    o.faultLatched = latched;

    for (uint32_t n = 0; n < TIMER_COUNT; ++n) {
        const TimerState& t = s.timers[n];
        const bool watchdog = n == 0 && t.hasWatchdog != 0 && (t.ctrl & TIM_CTRL_TIMER_MODE) == 0;
        // A power-on starts the counts again from 0: nothing expired then.
        const bool expired = t.expiryCount > o.timerExpiries[n];
        if (expired && !watchdog) {
            e = base;
            e.kind = EventKind::TimerExpiry;
            e.unit = n;
            e.timeNs = NotAfter(t.lastExpiryNs, now);
            e.count = static_cast<uint32_t>(t.expiryCount - o.timerExpiries[n]);
            batch.Add(e);
        }
        o.timerExpiries[n] = t.expiryCount;
        const uint32_t bit = 1u << n;
        const uint32_t running = t.running != 0 ? bit : 0;
        if (running != (o.timersRunning & bit)) {
            e = base;
            e.kind = EventKind::TimerRun;
            e.unit = n;
            e.edge = running != 0 ? kRising : kFalling;
            // A one-shot timer stops at its expiry, the watchdog at its run-down.
            if (running == 0 && expired) e.timeNs = NotAfter(t.lastExpiryNs, now);
            if (watchdog) e.value = 1;   // the watchdog's countdown
            batch.Add(e);
        }
        o.timersRunning = (o.timersRunning & ~bit) | running;
    }

    for (uint32_t n = 0; n < COUNTER_COUNT; ++n) {
        const CounterState& c = s.counters[n];
        if (c.endCount > o.counterEnds[n]) {
            e = base;
            e.kind = EventKind::CounterEnd;
            e.unit = n;
            e.count = static_cast<uint32_t>(c.endCount - o.counterEnds[n]);
            e.value = c.value;
            batch.Add(e);
        }
        o.counterEnds[n] = c.endCount;
        const uint32_t bit = 1u << n;
        const uint32_t running = (c.ctrl & CNT_CTRL_RUN) != 0 ? bit : 0;
        if (running != (o.countersRunning & bit)) {
            e = base;
            e.kind = EventKind::CounterRun;
            e.unit = n;
            e.edge = running != 0 ? kRising : kFalling;
            batch.Add(e);
        }
        o.countersRunning = (o.countersRunning & ~bit) | running;
    }

    if (slot.condition != o.condition) {
        e = base;
        e.kind = EventKind::Line;
        e.unit = slot.interruptLine;
        e.edge = slot.condition != 0 ? kRising : kFalling;
        if (slot.condition != 0) e.timeNs = NotAfter(assertNs, now);
        e.lines = slot.pendingSources;
        batch.Add(e);
        o.condition = slot.condition;
    }
    if (message) {
        e = base;
        e.kind = EventKind::Message;
        e.unit = slot.interruptLine;
        e.lines = slot.pendingSources;
        batch.Add(e);
    }
    batch.Commit(rig, board, &o);
}

void ReportPortAccess(RigShared& rig, int board, uint32_t port, uint32_t offset, uint32_t value, bool write,
                      bool serviceRoutine, uint64_t now)
{
    // Every port access comes here: most are neither recorded nor a service routine's reads.
    const bool recorded = PortAccessEventsOn(rig);
    if (!recorded && (!serviceRoutine || write)) return;
    Event events[2];
    size_t count = 0;
    Event e;
    e.board = board;
    e.timeNs = now;
    if (recorded) {
        e.kind = EventKind::PortAccess;
        e.port = port;
        e.unit = offset;
        e.value = value;
        e.write = write ? 1 : 0;
        events[count++] = e;
    }
    const ObservedBoard& seen = ObservedOf(rig, board);
    ObservedBoard o;
    const bool inputsRead = serviceRoutine && !write && offset == DI_BLOCK + DI_VALUE && seen.serviceInputs != value;
    if (inputsRead) {
        o = seen;
        o.serviceInputs = value;
    }
    if (serviceRoutine && !write && value != 0) {
        // Sources as the interrupt routine's events name them: 0 event logic, 1 output fault, 2 timer,
        // 3 counter.
        e = Event{};
        e.board = board;
        e.timeNs = now;
        e.kind = EventKind::Collect;
        e.lines = value;
        e.port = port;
        bool found = true;
        if (offset == DI_BLOCK + EVL_STATUS) {
            e.unit = 0;
            e.value = seen.serviceInputs;
        } else if (offset == DO_BLOCK + DO_FAULT_STATUS) {
            e.unit = 1;
        } else {
            found = false;
            for (uint32_t n = 0; n < TIMER_COUNT && !found; ++n) {
                if (offset != TimerBlock(n) + TIM_IRQ_STATUS) continue;
                e.unit = 2;
                e.value = n;
                found = true;
            }
            for (uint32_t n = 0; n < COUNTER_COUNT && !found; ++n) {
                if (offset != CounterBlock(n) + CNT_IRQ_STATUS) continue;
                e.unit = 3;
                e.value = n;
                found = true;
            }
        }
        if (found) events[count++] = e;
    }
    if (count != 0 || inputsRead) CommitEvents(rig, board, events, count, inputsRead ? &o : nullptr);
}

}  // namespace zorvel48::rig
