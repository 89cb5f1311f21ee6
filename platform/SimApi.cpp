// The rig seen from outside: the boards' wires and supply, what they drive, and the live-resource
// counters. Every action on a board runs under the board's lock and is followed by a change signal, as a
// real signal edge would reach the board's interrupt logic.
#include <mutex>

#include "Board.h"
#include "Clock.h"
#include "Futex.h"
#include "InterruptState.h"
#include "PciSpace.h"
#include "Processes.h"
#include "Platform.h"
#include "Registers.h"
#include "Rig.h"
#include "SourceCounts.h"
#include <zorvel48/Zorvel48Sim.h>

namespace zorvel48::platform {

LiveCounters g_live;

namespace {

rig::RigShared* BoardRig(int board)
{
    rig::RigShared* r = CurrentRig();
    if (r == nullptr || board < 0 || static_cast<uint32_t>(board) >= r->boardCount) return nullptr;
    return r;
}

// Runs `action(state, now)` on the board, brought up to date, then re-derives its interrupt.
template <class Action>
auto OnBoard(int board, Action&& action) -> decltype(action(std::declval<rig::BoardState&>(), uint64_t{}))
{
    using Result = decltype(action(std::declval<rig::BoardState&>(), uint64_t{}));
    rig::RigShared* r = BoardRig(board);
    if (r == nullptr) return Result();
    Result result;
    {
        rig::BoardLock lock(*r, board);
        const uint64_t now = rig::RigNow(r);
        rig::BoardSlot& slot = r->boards[board];
        rig::BoardState& state = slot.state;
        const uint32_t before = rig::PendingBits(state);
        rig::BoardAdvance(state, now);
        const uint32_t advanced = rig::PendingBits(state);
        result = action(state, now);
        rig::CountPending(slot, before, advanced);
        rig::CountPending(slot, advanced, rig::PendingBits(state));
        rig::EvaluateBoard(*r, board, now, now);
    }
    rig::SignalBoard(*r, board);
    return result;
}

// Sources armed to fire at a service routine's access. A table of the process's own, under its own
// lock: the boards' accesses that look at it hold different board locks.
struct AccessTrigger {
    rig::RigShared* rig;
    int board;
    uint32_t accessesLeft;
    int source;
    int unit;
};
constexpr int kMaxTriggers = 64;
AccessTrigger g_triggers[kMaxTriggers];
std::atomic<int> g_armed{0};
std::mutex g_triggersMutex;

__attribute__((constructor)) void RegisterFork() { RegisterForkLock(g_triggersMutex, ForkRank::Recorder); }

}  // namespace

bool FireAtServiceAccess(rig::RigShared& r, int board, uint64_t now)
{
    if (g_armed.load(std::memory_order_acquire) == 0) return false;
    std::lock_guard<std::mutex> lock(g_triggersMutex);
    bool fired = false;
    for (AccessTrigger& t : g_triggers) {
        if (t.rig != &r || t.board != board || t.accessesLeft == 0) continue;
        if (--t.accessesLeft != 0) continue;
        rig::BoardSetPending(r.boards[board].state, t.source, t.unit, now);
        t.rig = nullptr;
        g_armed.fetch_sub(1, std::memory_order_release);
        fired = true;
    }
    return fired;
}

}  // namespace zorvel48::platform

namespace zorvel48::sim {

using platform::OnBoard;

int BoardCount()
{
    rig::RigShared* r = platform::CurrentRig();
    return r == nullptr ? 0 : static_cast<int>(r->boardCount);
}

BoardPosition Position(int board)
{
    BoardPosition p;
    rig::RigShared* r = platform::BoardRig(board);
    if (r == nullptr) return p;
    const rig::BoardSlot& slot = r->boards[board];
    const rig::PciFunctionRecord& f = r->functions[slot.function];
    p.bus = f.bus;
    p.device = f.device;
    p.function = f.function;
    p.behindBridge = slot.behindBridge != 0;
    if (slot.bridgeFunction >= 0) {
        const rig::PciFunctionRecord& bridge = r->functions[slot.bridgeFunction];
        p.foreignBridge = bridge.kind == rig::FunctionKind::ForeignBridge;
        p.bridgeBus = bridge.bus;
        p.bridgeDevice = bridge.device;
    }
    for (uint32_t k = 0; k < 4; ++k) p.bar[k] = rig::ConfigDword(f, PCI_CFG_BAR0 + 4 * k);
    p.interruptLine = static_cast<uint8_t>(slot.interruptLine);
    p.msiCapable = slot.msiCapable != 0;
    return p;
}

void SetInputs(int board, uint32_t value)
{
    OnBoard(board, [&](rig::BoardState& s, uint64_t now) { return rig::BoardSetInputs(s, value, now), 0; });
}

uint32_t Inputs(int board)
{
    return OnBoard(board, [](rig::BoardState& s, uint64_t) { return rig::BoardInputs(s); });
}

uint32_t Outputs(int board)
{
    return OnBoard(board, [](rig::BoardState& s, uint64_t now) { return rig::BoardOutputs(s, now); });
}

void ShortOutputs(int board, uint32_t mask)
{
    OnBoard(board, [&](rig::BoardState& s, uint64_t now) { return rig::BoardShortOutputs(s, mask, now), 0; });
}

void SetSupplyMillivolts(int board, uint32_t millivolts)
{
    OnBoard(board, [&](rig::BoardState& s, uint64_t now) { return rig::BoardSetSupply(s, millivolts, now), 0; });
}

void FeedCounterPulses(int board, int counter, uint32_t pulses)
{
    OnBoard(board, [&](rig::BoardState& s, uint64_t now) { return rig::BoardFeedPulses(s, counter, pulses, now), 0; });
}

void FeedCounterSignal(int board, int counter, double hertz)
{
    OnBoard(board, [&](rig::BoardState& s, uint64_t now) { return rig::BoardFeedSignal(s, counter, hertz, now), 0; });
}

void ToggleInputsEvery(int board, uint32_t mask, uint64_t periodNs)
{
    OnBoard(board, [&](rig::BoardState& s, uint64_t now) { return rig::BoardToggleInputs(s, mask, periodNs, now), 0; });
}

uint32_t PeekRegister(int board, uint32_t rangeOffset)
{
    return OnBoard(board, [&](rig::BoardState& s, uint64_t now) { return rig::BoardPeek(s, rangeOffset, now); });
}

void SetPending(int board, int source, int unit)
{
    OnBoard(board, [&](rig::BoardState& s, uint64_t now) { return rig::BoardSetPending(s, source, unit, now), 0; });
}

bool SetPendingAtServiceAccess(int board, uint32_t access, int source, int unit)
{
    rig::RigShared* r = platform::BoardRig(board);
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
        if (t.rig != r) continue;
        t.rig = nullptr;
        platform::g_armed.fetch_sub(1, std::memory_order_release);
    }
}

uint64_t LastAssertNs(int board)
{
    rig::RigShared* r = platform::BoardRig(board);
    return r == nullptr ? 0 : rig::LoadWord64(r->boards[board].lastAssertNs);
}

bool LineMasked(int board)
{
    rig::RigShared* r = platform::BoardRig(board);
    if (r == nullptr) return false;
    return rig::LineMasked(*r, r->boards[board].interruptLine);
}

uint64_t UndecodedAccesses(int board)
{
    rig::RigShared* r = platform::BoardRig(board);
    if (r == nullptr) return 0;
    rig::BoardLock lock(*r, board);
    return rig::BoardUndecoded(r->boards[board].state) + r->boards[board].undecodedRanges;
}

void ResetBoards()
{
    rig::RigShared* r = platform::CurrentRig();
    if (r == nullptr) return;
    for (uint32_t b = 0; b < r->boardCount; ++b) {
        {
            rig::BoardLock lock(*r, static_cast<int>(b));
            const uint64_t now = rig::RigNow(r);
            rig::BoardSlot& slot = r->boards[b];
            rig::BoardPowerOn(slot.state, now);
            slot.latched = 0;
            slot.claimed = 0;
            slot.undecodedRanges = 0;
            // A new power-on: nothing is pending, so nothing raised is owed.
            for (uint32_t s = 0; s < rig::kInterruptSources; ++s) slot.raised[s] = slot.collected[s] = 0;
            if (slot.controllerWindow >= 0)
                for (uint32_t reg : {CTRL_IRQ_ENABLE, CTRL_IRQ_STATUS, CTRL_BOARD_IRQ_CONTROL, CTRL_BOARD_IRQ_STATUS})
                    rig::WriteWindowWord(*r, slot.controllerWindow, reg, 0);
            rig::EvaluateBoard(*r, static_cast<int>(b), now, now);
        }
        rig::SignalBoard(*r, static_cast<int>(b));
    }
}

std::vector<SourceCounts> InterruptSourceCounts(int board)
{
    std::vector<SourceCounts> counts;
    rig::RigShared* r = platform::BoardRig(board);
    if (r == nullptr) return counts;
    rig::BoardLock lock(*r, board);
    rig::BoardSlot& slot = r->boards[board];
    const uint32_t pending = rig::PendingBits(slot.state);
    for (uint32_t s = 0; s < rig::kInterruptSources; ++s)
        counts.push_back({slot.raised[s], slot.collected[s], (pending & (1u << s)) != 0});
    return counts;
}

void StopInNextPortAccess(int board) { platform::StopInNextPortAccess(board); }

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
