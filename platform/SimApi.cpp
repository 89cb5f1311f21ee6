// The rig seen from outside: the boards' wires and supply, what they drive, and the live-resource
// counters. Every action on a board goes through the rig's entry point and is followed by a change
// signal, as a real signal edge would reach the board's interrupt logic.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "BoardAccess.h"
#include "EventRing.h"
#include "LineMasks.h"
#include "Futex.h"
#include "PciSpace.h"
#include "Processes.h"
#include "Rig.h"
#include "CurrentRig.h"
#include "Fork.h"
#include "LiveCounters.h"
#include "ServiceAccess.h"
#include "Recording.h"
#include "Registers.h"
#include <zorvel48/Zorvel48Sim.h>

namespace zorvel48::platform {

LiveCounters g_live;

namespace {

rig::RigShared* BoardRig(int board)
{
    rig::RigShared* r = CurrentRig();
    if (r == nullptr || board < 0 || static_cast<uint32_t>(board) >= rig::BoardCount(*r)) return nullptr;
    return r;
}

// An edge from outside on the board: it reaches the board's interrupt logic, so its dispatchers look.
rig::BoardOutcome OnBoard(int board, rig::BoardRequest request)
{
    rig::RigShared* r = BoardRig(board);
    if (r == nullptr) return {};
    // Set here for every request, whatever the caller put in, reads included.
    request.wake = rig::Wake::Always;
    return rig::ActOnBoard(*r, board, request);
}

// Sources armed to fire at a service routine's access. A table of the process's own, under its own
// lock: the boards' accesses that look at it hold different board locks.
struct AccessTrigger {
    // Null marks a free slot; the other fields then hold leftovers.
    rig::RigShared* rig;
    int board;
    // Counts down at each matching access, and the source fires on the step to 0: a value of 3
    // fires at the third access.
    uint32_t accessesLeft;
    int source;
    int unit;
};
constexpr int kMaxTriggers = 64;
AccessTrigger g_triggers[kMaxTriggers];
// Number of slots in use, over all rigs. It changes under the lock together with the slots, but is
// read without it so that an access with nothing armed skips the lock.
std::atomic<int> g_armed{0};
std::mutex g_triggersMutex;

// Registered at load, so that the lock is already known to the fork handling when a program first
// forks.
__attribute__((constructor)) void RegisterFork() { RegisterForkLock(g_triggersMutex, ForkRank::Recorder); }

}  // namespace

// Counts one access of the board against each of its triggers, and writes those that reach zero to
// fire. Returns how many were written, at most capacity.
uint32_t FireAtServiceAccess(rig::RigShared& r, int board, rig::PendingSource* fire, uint32_t capacity)
{
    if (g_armed.load(std::memory_order_acquire) == 0) return 0;
    std::lock_guard<std::mutex> lock(g_triggersMutex);
    uint32_t fired = 0;
    for (AccessTrigger& t : g_triggers) {
        // Tested before the countdown, so a trigger that finds no room keeps its count and is
        // looked at again on a later access.
        if (fired == capacity) break;
        if (t.rig != &r || t.board != board || t.accessesLeft == 0) continue;
        if (--t.accessesLeft != 0) continue;
        fire[fired++] = {t.source, t.unit};
        t.rig = nullptr;
        g_armed.fetch_sub(1, std::memory_order_release);
    }
    return fired;
}

}  // namespace zorvel48::platform

namespace zorvel48::sim {

using platform::OnBoard;

int BoardCount()
{
    rig::RigShared* r = platform::CurrentRig();
    return r == nullptr ? 0 : static_cast<int>(rig::BoardCount(*r));
}

BoardPosition Position(int board)
{
    BoardPosition p;
    rig::RigShared* r = platform::BoardRig(board);
    if (r == nullptr) return p;
    const rig::BoardPlace place = rig::PlaceOf(*r, board);
    p.bus = place.bus;
    p.device = place.device;
    p.function = place.function;
    p.behindBridge = place.behindBridge;
    p.foreignBridge = place.foreignBridge;
    p.bridgeBus = place.bridgeBus;
    p.bridgeDevice = place.bridgeDevice;
    for (uint32_t k = 0; k < 4; ++k) p.bar[k] = place.bar[k];
    p.interruptLine = place.interruptLine;
    p.msiCapable = place.msiCapable;
    return p;
}

void SetInputs(int board, uint32_t value)
{
    if (platform::RecordInsteadOfApplying(rig::TimedActionKind::Inputs, board, 0, value, 0)) return;
    OnBoard(board, {.act = rig::BoardAct::SetInputs, .value = value});
}

// The levels are asked of the board through its entry point, not read from the wiring record as in
// ShortedOutputs and its neighbours.
uint32_t Inputs(int board)
{
    return OnBoard(board, {.act = rig::BoardAct::Inputs}).value;
}

uint32_t Outputs(int board)
{
    return OnBoard(board, {.act = rig::BoardAct::Outputs}).value;
}

void ShortOutputs(int board, uint32_t mask)
{
    if (platform::RecordInsteadOfApplying(rig::TimedActionKind::Short, board, 0, mask, 0)) return;
    OnBoard(board, {.act = rig::BoardAct::ShortOutputs, .value = mask});
}

void SetSupplyMillivolts(int board, uint32_t millivolts)
{
    if (platform::RecordInsteadOfApplying(rig::TimedActionKind::Supply, board, 0, millivolts, 0)) return;
    OnBoard(board, {.act = rig::BoardAct::SetSupply, .value = millivolts});
}

void FeedCounterPulses(int board, int counter, uint32_t pulses)
{
    if (platform::RecordInsteadOfApplying(rig::TimedActionKind::Pulses, board, counter, pulses, 0)) return;
    OnBoard(board, {.act = rig::BoardAct::FeedPulses, .value = pulses, .unit = counter});
}

void FeedCounterSignal(int board, int counter, double hertz)
{
    if (platform::RecordInsteadOfApplying(rig::TimedActionKind::Signal, board, counter, 0, hertz)) return;
    OnBoard(board, {.act = rig::BoardAct::FeedSignal, .unit = counter, .hertz = hertz});
}

void ToggleInputsEvery(int board, uint32_t mask, uint64_t periodNs)
{
    OnBoard(board, {.act = rig::BoardAct::ToggleInputs, .value = mask, .periodNs = periodNs});
}

// Read straight from the wiring record: no board action takes place, so dispatchers are not woken.
uint32_t ShortedOutputs(int board)
{
    rig::RigShared* r = platform::BoardRig(board);
    return r == nullptr ? 0 : rig::WiringOf(*r, board).shortedOutputs;
}

uint32_t SupplyMillivolts(int board)
{
    rig::RigShared* r = platform::BoardRig(board);
    return r == nullptr ? 0 : rig::WiringOf(*r, board).supplyMillivolts;
}

double CounterSignalHertz(int board, int counter)
{
    rig::RigShared* r = platform::BoardRig(board);
    // The counter indexes an array directly, so its range is checked here along with the board.
    if (r == nullptr || counter < 0 || counter >= static_cast<int>(COUNTER_COUNT)) return 0;
    // The wiring keeps whole microhertz: 2500000 gives 2.5.
    return static_cast<double>(rig::WiringOf(*r, board).signalMicrohertz[counter]) / 1e6;
}

InputToggling InputToggler(int board)
{
    rig::RigShared* r = platform::BoardRig(board);
    if (r == nullptr) return {};
    // Mask and period come from one copy of the wiring, not from two separate reads.
    const rig::BoardWiring w = rig::WiringOf(*r, board);
    return {w.toggleMask, w.togglePeriodNs};
}

uint32_t FaultConditions(int board) { return OnBoard(board, {.act = rig::BoardAct::Faults}).value; }

std::string Topology()
{
    const rig::RigShared* r = platform::CurrentRig();
    if (r == nullptr) return "";
    return rig::TopologyText(*r);
}

ClockKind Clock() { return platform::VirtualClock() ? ClockKind::Virtual : ClockKind::Monotonic; }

uint32_t PeekRegister(int board, uint32_t rangeOffset)
{
    return OnBoard(board, {.act = rig::BoardAct::Peek, .offset = rangeOffset}).value;
}

BoardLook LookAtBoardWithin(int board, uint64_t boundNs, const uint32_t* rangeOffsets, uint32_t* values, size_t count)
{
    BoardLook look;
    rig::RigShared* r = platform::BoardRig(board);
    if (r == nullptr) return look;
    rig::BoardPicture picture;
    if (!rig::PictureOf(*r, board, boundNs, rangeOffsets, values, static_cast<uint32_t>(count), &picture)) {
        look.locked = true;
        look.holder = static_cast<int32_t>(picture.holder);
        look.holderStopped = picture.holderStopped;
        return look;
    }
    look.inputs = picture.inputs;
    look.outputs = picture.outputs;
    look.shortedOutputs = picture.wiring.shortedOutputs;
    look.supplyMillivolts = picture.wiring.supplyMillivolts;
    look.faultConditions = picture.faultConditions;
    look.toggleMask = picture.wiring.toggleMask;
    look.togglePeriodNs = picture.wiring.togglePeriodNs;
    for (uint32_t n = 0; n < COUNTER_COUNT && n < 4; ++n)
        look.signalHertz[n] = static_cast<double>(picture.wiring.signalMicrohertz[n]) / 1e6;
    return look;
}

void SetPending(int board, int source, int unit)
{
    OnBoard(board, {.act = rig::BoardAct::SetPending, .source = source, .unit = unit});
}

// Arms a source to fire at the given service access from now, where 1 is the next one. False means
// no such board, an access of 0, or all 64 slots taken.
bool SetPendingAtServiceAccess(int board, uint32_t access, int source, int unit)
{
    rig::RigShared* r = platform::BoardRig(board);
    // An access of 0 is refused because FireAtServiceAccess skips slots with nothing left to
    // count: the trigger would hold its slot and not fire.
    if (r == nullptr || access == 0) return false;
    std::lock_guard<std::mutex> lock(platform::g_triggersMutex);
    for (platform::AccessTrigger& t : platform::g_triggers) {
        if (t.rig != nullptr) continue;
        t = {r, board, access, source, unit};
        platform::g_armed.fetch_add(1, std::memory_order_release);
        return true;
    }
    return false;
}

// Counts the current rig's triggers only, whereas g_armed covers every rig this process has armed
// triggers for.
int ArmedServiceAccessTriggers()
{
    rig::RigShared* r = platform::CurrentRig();
    if (r == nullptr) return 0;
    std::lock_guard<std::mutex> lock(platform::g_triggersMutex);
    int armed = 0;
    for (const platform::AccessTrigger& t : platform::g_triggers) armed += t.rig == r ? 1 : 0;
    return armed;
}

void ClearServiceAccessTriggers()
{
    rig::RigShared* r = platform::CurrentRig();
    if (r == nullptr) return;
    std::lock_guard<std::mutex> lock(platform::g_triggersMutex);
    for (platform::AccessTrigger& t : platform::g_triggers) {
        // Triggers armed on another rig stay, and g_armed drops by one for each slot freed so that
        // the two keep in step.
        if (t.rig != r) continue;
        t.rig = nullptr;
        platform::g_armed.fetch_sub(1, std::memory_order_release);
    }
}

uint64_t LastAssertNs(int board)
{
    rig::RigShared* r = platform::BoardRig(board);
    return r == nullptr ? 0 : rig::LastAssertNs(*r, board);
}

bool LineMasked(int board)
{
    rig::RigShared* r = platform::BoardRig(board);
    if (r == nullptr) return false;
    return rig::LineMasked(*r, rig::InterruptWiringOf(*r, board).line);
}

uint64_t UndecodedAccesses(int board)
{
    rig::RigShared* r = platform::BoardRig(board);
    return r == nullptr ? 0 : rig::UndecodedAccesses(*r, board);
}

void ResetBoards()
{
    rig::RigShared* r = platform::CurrentRig();
    if (r == nullptr) return;
    for (uint32_t b = 0; b < rig::BoardCount(*r); ++b) OnBoard(static_cast<int>(b), {.act = rig::BoardAct::PowerOn});
}

void ResetBoard(int board) { OnBoard(board, {.act = rig::BoardAct::PowerOn}); }

static_assert(kMaxEventBoards == static_cast<int>(rig::kMaxBoards));
static_assert(sizeof(EventCursor) == sizeof(rig::EventPositions));

uint64_t EventRingCapacity() { return rig::kEventRingSize; }

uint64_t NextEventSequence(int board)
{
    rig::RigShared* r = platform::CurrentRig();
    if (r == nullptr || board < 0 || static_cast<uint32_t>(board) >= rig::BoardCount(*r) || board >= kMaxEventBoards) return 0;
    return rig::NextEventSequence(*r, board);
}

uint64_t NextEventSequence()
{
    rig::RigShared* r = platform::CurrentRig();
    uint64_t total = 0;
    for (uint32_t b = 0; r != nullptr && b < rig::BoardCount(*r) && b < rig::kMaxBoards; ++b)
        total += rig::NextEventSequence(*r, static_cast<int>(b));
    return total;
}

EventCursor EventCursorNow()
{
    EventCursor cursor;
    for (int b = 0; b < kMaxEventBoards; ++b) cursor.next[b] = NextEventSequence(b);
    return cursor;
}

EventCursor EventCursorAt(uint64_t sequence)
{
    EventCursor cursor;
    for (uint64_t& next : cursor.next) next = sequence;
    return cursor;
}

size_t ReadEvents(EventCursor& cursor, Event* out, size_t max, uint64_t* missed)
{
    rig::RigShared* r = platform::CurrentRig();
    if (r == nullptr || out == nullptr || missed == nullptr) return 0;
    rig::EventPositions positions;
    std::copy(std::begin(cursor.next), std::end(cursor.next), positions.next);
    std::copy(std::begin(cursor.missed), std::end(cursor.missed), positions.missed);
    // Until nothing new: events written while this reader copies are given too.
    size_t copied = 0;
    while (copied < max) {
        const size_t n = rig::ReadEvents(*r, positions, out + copied, max - copied, missed);
        copied += n;
        if (n == 0) break;
    }
    std::copy(std::begin(positions.next), std::end(positions.next), cursor.next);
    std::copy(std::begin(positions.missed), std::end(positions.missed), cursor.missed);
    return copied;
}

void SetPortAccessEvents(bool on)
{
    if (rig::RigShared* r = platform::CurrentRig()) rig::SetPortAccessEvents(*r, on);
}

bool PortAccessEvents()
{
    rig::RigShared* r = platform::CurrentRig();
    return r != nullptr && rig::PortAccessEventsOn(*r);
}

// One entry for each interrupt source, in source order; an empty list means there is no such
// board.
std::vector<SourceCounts> InterruptSourceCounts(int board)
{
    std::vector<SourceCounts> counts;
    rig::RigShared* r = platform::BoardRig(board);
    if (r == nullptr) return counts;
    rig::SourceCount each[rig::kInterruptSources];
    rig::CountsOf(*r, board, each);
    for (const rig::SourceCount& c : each) counts.push_back({c.raised, c.collected, c.pending});
    return counts;
}

void StopInNextPortAccess(int board) { platform::StopInNextPortAccess(board); }

// The counters are loaded one after another, so while other threads work the result may mix
// slightly different moments.
LiveResources Live()
{
    LiveResources l;
    l.mappings = platform::g_live.mappings.load();
    l.portRanges = platform::g_live.portRanges.load();
    l.mutexHandles = platform::g_live.mutexHandles.load();
    l.timers = platform::g_live.timers.load();
    l.attachments = platform::g_live.attachments.load();
    return l;
}

uint64_t RigWakeCalls() { return rig::RigWakeCalls(); }

}  // namespace zorvel48::sim
