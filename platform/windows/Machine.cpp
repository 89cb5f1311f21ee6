// The one rig of a Windows process and its time: built on first use from the settings, moved on a
// virtual clock by the thread that sleeps or polls, one deadline at a time, each served before the
// next (the same rule as a step on Linux, for one process).
#include <cstring>
#include <string>

#include "Clock.h"
#include "Decimal.h"
#include "RigHost.h"
#include "Rtss.h"
#include "Topology.h"

namespace zorvel48::rtss {
namespace {

// How long a step waits for what is due to be served before it moves on regardless.
constexpr uint32_t kStepQuietMs = 5000;
constexpr uint64_t kMaxPortCostNs = 1000000000;
constexpr size_t kSettingSize = 1024;

// Static: the machine is part of the process's image, nothing is allocated for it.
rig::RigShared g_rig;
// Taken only to build: the threads that serve the machine look at it under g_machineLock, which a
// build takes after this one.
HostLock g_buildLock;
std::atomic<bool> g_built{false};
std::atomic<rig::RigShared*> g_machine{nullptr};
uint64_t g_portCostNs = 0;

thread_local bool t_serviceThread = false;

}  // namespace

std::atomic<uint64_t> g_rigSignals{0};

namespace {

void OnRigSignal(int)
{
    g_rigSignals.fetch_add(1);
    Changed();
}

bool Setting(const char* name, std::string* value)
{
    char buffer[kSettingSize];
    if (!Environment(name, buffer, sizeof buffer)) return false;
    *value = buffer;
    return true;
}

rig::RigShared* Build()
{
    std::string text;
    if (Setting("ZORVEL48_RIG_PORT_COST_NS", &text) && !rig::ParseDecimal(text, 0, kMaxPortCostNs, &g_portCostNs)) {
        g_portCostNs = 0;
        RefuseSetting("ZORVEL48_RIG_PORT_COST_NS", text.c_str(),
                      ("nanoseconds, decimal 0 to " + std::to_string(kMaxPortCostNs)).c_str());
        return nullptr;
    }
    rig::ClockMode clock = rig::ClockMode::Monotonic;
    if (Setting("ZORVEL48_RIG_CLOCK", &text)) {
        if (text != "monotonic" && text != "virtual") {
            RefuseSetting("ZORVEL48_RIG_CLOCK", text.c_str(), "monotonic or virtual");
            return nullptr;
        }
        if (text == "virtual") clock = rig::ClockMode::Virtual;
    }
    std::string topology = rig::kDefaultTopology;
    Setting("ZORVEL48_RIG_TOPOLOGY", &topology);
    std::string reason;
    rig::SetRigSignal(OnRigSignal);
    if (!rig::BuildProcessRig(g_rig, topology, clock, &reason)) {
        RefuseSetting("ZORVEL48_RIG_TOPOLOGY", topology.c_str(), reason.c_str());
        return nullptr;
    }
    if (Setting("ZORVEL48_RIG_SETUP", &text) && !ApplySetup(g_rig, text, &reason)) {
        RefuseSetting("ZORVEL48_RIG_SETUP", text.c_str(), reason.c_str());
        return nullptr;
    }
    return &g_rig;
}

bool QuietLocked() { return InterruptsQuietLocked() && TimersQuietLocked(rig::RigNow(&g_rig)); }

}  // namespace

bool WaitQuiet(uint32_t timeoutMs)
{
    const uint64_t end = HostMonotonicNs() + uint64_t{timeoutMs} * 1000000ull;
    HostGuard guard(g_machineLock);
    while (!QuietLocked()) {
        const uint64_t now = HostMonotonicNs();
        if (now >= end) return false;
        WaitCondition(g_machineChanged, g_machineLock, static_cast<uint32_t>((end - now) / 1000000ull) + 1);
    }
    return true;
}

namespace {

// The earliest time at which a board changes by itself.
uint64_t BoardsNextDeadline(rig::RigShared& r, uint64_t now)
{
    uint64_t earliest = rig::kNoDeadline;
    for (uint32_t b = 0; b < r.boardCount; ++b) {
        const rig::BoardOutcome o = rig::ActOnBoard(r, static_cast<int>(b), {.act = rig::BoardAct::Look, .at = now});
        if (o.deadline < earliest) earliest = o.deadline;
    }
    return earliest;
}

uint64_t NextStop(rig::RigShared& r, uint64_t now, uint64_t target)
{
    uint64_t next = target;
    for (const uint64_t t : {TimersNextDeadline(), BoardsNextDeadline(r, now)})
        if (t < next) next = t;
    return next <= now ? now + 1 : next;
}

}  // namespace

LiveCounts g_live;
HostLock g_machineLock;
HostCondition g_machineChanged;
uint64_t g_changeSeq = 0;

rig::RigShared* Machine()
{
    if (g_built.load(std::memory_order_acquire)) return g_machine.load(std::memory_order_acquire);
    HostGuard guard(g_buildLock);
    if (!g_built.load()) {
        g_machine.store(Build());
        g_built.store(true, std::memory_order_release);
    }
    return g_machine.load();
}

bool RebuildMachine(const std::string& topology, rig::ClockMode clock, std::string* error)
{
    bool built = false;
    {
        HostGuard guard(g_buildLock);
        g_machine.store(nullptr);
        g_built.store(true);
        std::memset(&g_rig, 0, sizeof g_rig);
        rig::SetRigSignal(OnRigSignal);
        built = rig::BuildProcessRig(g_rig, topology, clock, error);
        if (built) g_machine.store(&g_rig);
    }
    Changed();
    return built;
}

uint64_t Now() { return rig::RigNow(Machine()); }

bool VirtualClock()
{
    const rig::RigShared* r = Machine();
    return r != nullptr && r->header.clock == rig::ClockMode::Virtual;
}

uint64_t PortCostNs() { return g_portCostNs; }

void ChangedLocked()
{
    ++g_changeSeq;
    WakeAll(g_machineChanged);
}

void Changed()
{
    HostGuard guard(g_machineLock);
    ChangedLocked();
}

void MarkServiceThread() { t_serviceThread = true; }
bool IsServiceThread() { return t_serviceThread; }

void StepClock(uint64_t nanoseconds)
{
    rig::RigShared* r = Machine();
    if (r == nullptr || r->header.clock != rig::ClockMode::Virtual) {
        PauseMs(static_cast<uint32_t>(nanoseconds / 1000000ull));
        return;
    }
    uint64_t target = rig::SaturatingAdd(rig::RigNow(r), nanoseconds);
    if (target > rig::kVirtualClockLimitNs) target = rig::kVirtualClockLimitNs;
    // A service thread is part of the quiet it would wait for: it moves time alone.
    const bool wait = !IsServiceThread();
    if (wait) WaitQuiet(kStepQuietMs);
    for (;;) {
        const uint64_t now = rig::RigNow(r);
        if (now >= target) break;
        rig::MoveVirtualClock(*r, NextStop(*r, now, target));
        if (wait) WaitQuiet(kStepQuietMs);
    }
}

}  // namespace zorvel48::rtss
