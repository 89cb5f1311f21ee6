#include "BoardAccess.h"

#include <atomic>

#include "Board.h"
#include "BoardEvents.h"
#include "BoardSignal.h"
#include "Clock.h"
#include "InterruptState.h"
#include "Registers.h"
#include "Rig.h"
#include "SourceCounts.h"

namespace zorvel48::rig {
namespace {

// The most sources one access can fire: the platform's table of armed ones.
constexpr uint32_t kMaxFiredAtOnce = 64;

void PowerOn(RigShared& rig, BoardSlot& slot, uint64_t now)
{
    BoardPowerOn(slot.state, now);
    slot.latched = 0;
    slot.claimed = 0;
    slot.undecodedRanges = 0;
    // A new power-on: nothing is pending, so nothing raised is owed.
    for (uint32_t s = 0; s < kInterruptSources; ++s) slot.raised[s] = slot.collected[s] = 0;
    if (slot.controllerWindow >= 0)
        for (uint32_t reg : {CTRL_IRQ_ENABLE, CTRL_IRQ_STATUS, CTRL_BOARD_IRQ_CONTROL, CTRL_BOARD_IRQ_STATUS})
            WriteWindowWord(rig, slot.controllerWindow, reg, 0);
}

// The act itself, on a board brought up to now; returns what it reads.
uint32_t Act(BoardSlot& slot, const BoardRequest& r, uint64_t now)
{
    BoardState& s = slot.state;
    switch (r.act) {
    case BoardAct::Look: return 0;
    case BoardAct::Read: return BoardRead(s, r.offset, now);
    case BoardAct::Write: BoardWrite(s, r.offset, r.value, now); return 0;
    case BoardAct::Peek: return BoardPeek(s, r.offset, now);
    case BoardAct::Inputs: return BoardInputs(s);
    case BoardAct::Outputs: return BoardOutputs(s, now);
    case BoardAct::Faults: return BoardFaultConditions(s);
    case BoardAct::SetInputs: BoardSetInputs(s, r.value, now); return 0;
    case BoardAct::ShortOutputs: BoardShortOutputs(s, r.value, now); return 0;
    case BoardAct::SetSupply: BoardSetSupply(s, r.value, now); return 0;
    case BoardAct::FeedPulses: BoardFeedPulses(s, r.unit, r.value, now); return 0;
    case BoardAct::FeedSignal: BoardFeedSignal(s, r.unit, r.hertz, now); return 0;
    case BoardAct::ToggleInputs: BoardToggleInputs(s, r.value, r.periodNs, now); return 0;
    case BoardAct::SetPending: BoardSetPending(s, r.source, r.unit, now); return 0;
    case BoardAct::Claim:
        // The latch clears once the condition has fallen too: the evaluation that follows sees to it.
        if (slot.latched != 0) slot.claimed = 1;
        return 0;
    case BoardAct::PowerOn: return 0;
    }
    return 0;
}

}  // namespace

namespace {

// The act on a board whose lock the caller holds; true when the board changed for its dispatchers.
bool ActLocked(RigShared& rig, int board, const BoardRequest& request, BoardOutcome& out)
{
    BoardSlot& slot = rig.boards[board];
    if (request.hooks.entered != nullptr) request.hooks.entered(board);
    const uint64_t now = request.at != kRigTimeNow ? request.at : RigNow(&rig);
    out.now = now;
    if (request.act == BoardAct::PowerOn) {
        PowerOn(rig, slot, now);
    } else {
        // Counted in two steps: a bit that time raised and the access then cleared came and went.
        const uint32_t before = PendingBits(slot.state);
        BoardAdvance(slot.state, now);
        const uint32_t advanced = PendingBits(slot.state);
        out.value = Act(slot, request, now);
        CountPending(slot, before, advanced);
        CountPending(slot, advanced, PendingBits(slot.state));
        // Before the evaluation, so that the access comes before the edges it caused.
        if (request.act == BoardAct::Read || request.act == BoardAct::Write) {
            const bool write = request.act == BoardAct::Write;
            ReportPortAccess(rig, board, slot.ioBase[3] + request.offset, request.offset,
                             write ? request.value : out.value, write, request.serviceRoutine, now);
        }
    }
    // A condition that rose by running past a deadline rose at the deadline.
    bool changed = EvaluateBoard(rig, board, now, request.risenBy <= now ? request.risenBy : now);
    if (request.hooks.fireAfter != nullptr) {
        // Evaluated in between: a source cleared by this access and firing again just after it
        // lets the output fall and rise.
        PendingSource fire[kMaxFiredAtOnce];
        const uint32_t count = request.hooks.fireAfter(rig, board, fire, kMaxFiredAtOnce);
        if (count != 0) {
            const uint32_t unfired = PendingBits(slot.state);
            for (uint32_t i = 0; i < count && i < kMaxFiredAtOnce; ++i)
                BoardSetPending(slot.state, fire[i].source, fire[i].unit, now);
            CountPending(slot, unfired, PendingBits(slot.state));
            EvaluateBoard(rig, board, now, now);
            changed = true;
        }
    }
    out.condition = slot.condition != 0;
    out.pathOpen = slot.pathOpen != 0;
    out.edges = slot.riseCount + slot.openCount;
    if (request.act == BoardAct::Look) out.deadline = BoardNextDeadline(slot.state, now);
    return changed;
}

void WakeAfter(RigShared& rig, int board, const BoardRequest& request, bool changed)
{
    // Driving the outputs moves no deadline and no enable: only a fault it latches is news to the
    // dispatcher. Every other write may start, stop or re-arm something it waits for.
    const bool armingWrite = request.act == BoardAct::Write && request.offset != DO_BLOCK + DO_VALUE;
    if (request.wake == Wake::Always || (request.wake == Wake::OnNews && (changed || armingWrite)))
        SignalBoard(rig, board);
}

BoardWiring WiringLocked(const BoardState& s)
{
    BoardWiring w;
    w.shortedOutputs = s.outputs.shortedOutputs;
    w.supplyMillivolts = s.outputs.supplyMillivolts;
    for (uint32_t n = 0; n < COUNTER_COUNT; ++n) w.signalMicrohertz[n] = s.counters[n].signalMicrohertz;
    w.toggleMask = s.inputToggle.mask;
    w.togglePeriodNs = s.inputToggle.periodNs;
    return w;
}

}  // namespace

BoardOutcome ActOnBoard(RigShared& rig, int board, const BoardRequest& request)
{
    BoardOutcome out;
    bool changed;
    {
        BoardLock lock(rig, board);
        changed = ActLocked(rig, board, request, out);
    }
    WakeAfter(rig, board, request, changed);
    return out;
}

bool PictureOf(RigShared& rig, int board, uint64_t boundNs, const uint32_t* offsets, uint32_t* values, uint32_t count,
               BoardPicture* picture)
{
    RigMutex& lock = rig.boards[board].lock;
    if (!LockRigMutexWithin(lock, boundNs)) {
        picture->holder = RigMutexHolder(lock);
        picture->holderStopped = ProcessStopped(picture->holder);
        return false;
    }
    const BoardRequest look{.act = BoardAct::Look};
    BoardOutcome out;
    const bool changed = ActLocked(rig, board, look, out);
    BoardState& s = rig.boards[board].state;
    for (uint32_t i = 0; i < count; ++i) values[i] = BoardPeek(s, offsets[i], out.now);
    picture->inputs = BoardInputs(s);
    picture->outputs = BoardOutputs(s, out.now);
    picture->faultConditions = BoardFaultConditions(s);
    picture->wiring = WiringLocked(s);
    UnlockRigMutex(lock);
    WakeAfter(rig, board, look, changed);
    return true;
}

void CountUndecodedRange(RigShared& rig, int board)
{
    BoardLock lock(rig, board);
    ++rig.boards[board].undecodedRanges;
}

BoardWiring WiringOf(RigShared& rig, int board)
{
    BoardLock lock(rig, board);
    return WiringLocked(rig.boards[board].state);
}

uint64_t UndecodedAccesses(RigShared& rig, int board)
{
    BoardLock lock(rig, board);
    return BoardUndecoded(rig.boards[board].state) + rig.boards[board].undecodedRanges;
}

void CountsOf(RigShared& rig, int board, SourceCount (&counts)[kInterruptSources])
{
    BoardLock lock(rig, board);
    const BoardSlot& slot = rig.boards[board];
    const uint32_t pending = PendingBits(slot.state);
    for (uint32_t s = 0; s < kInterruptSources; ++s) counts[s] = {slot.raised[s], slot.collected[s], (pending & (1u << s)) != 0};
}

InterruptWiring InterruptWiringOf(const RigShared& rig, int board)
{
    const BoardSlot& slot = rig.boards[board];
    return {slot.interruptLine, slot.msiCapable != 0, slot.function};
}

uint32_t EdgesOf(RigShared& rig, int board)
{
    BoardLock lock(rig, board);
    const BoardSlot& slot = rig.boards[board];
    return slot.riseCount + slot.openCount;
}

void CountAttachment(RigShared& rig, int board, int change)
{
    BoardLock lock(rig, board);
    rig.boards[board].attachments += static_cast<uint32_t>(change);
}

uint64_t LastAssertNs(const RigShared& rig, int board)
{
    return std::atomic_ref<uint64_t>(const_cast<uint64_t&>(rig.boards[board].lastAssertNs)).load(std::memory_order_acquire);
}

}  // namespace zorvel48::rig
