// Which rig this process uses. The first operation that needs the machine attaches to the default rig
// (ZORVEL48_RIG, or one per user), creating it from ZORVEL48_RIG_TOPOLOGY and ZORVEL48_RIG_CLOCK when
// it does not exist or its creator left it unfinished. A rig that cannot be used, or a rig setting
// that cannot be used, is reported once on stderr, and the process then sees a machine without buses.
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "Clock.h"
#include "BusError.h"
#include "CurrentRig.h"
#include "Faults.h"
#include "Fork.h"
#include "LiveCounters.h"
#include "Quiescence.h"
#include "Settings.h"
#include "Threads.h"
#include "Rig.h"
#include <zorvel48/Zorvel48Sim.h>

namespace zorvel48::platform {
namespace {

std::mutex g_attachMutex;
std::atomic<rig::RigShared*> g_rig{nullptr};
std::atomic<bool> g_chosen{false};   // a rig was chosen (or the default refused): do not look again
std::string g_rigName;
rig::RigObject g_rigObject;   // what g_rig was mapped from

__attribute__((constructor)) void RegisterFork() { RegisterForkLock(g_attachMutex, ForkRank::Attach); }

std::string EnvironmentOr(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : fallback;
}

// A replaced rig stays mapped once platform threads exist: one of them may still be leaving a wait on
// one of its words.
void Replace(rig::RigShared* next, const std::string& name, const rig::RigObject& object)
{
    rig::RigShared* previous = g_rig.load();
    RebuildPortDecode(next);
    WatchRigMapping(next, name);
    g_rig.store(next, std::memory_order_release);
    g_rigName = name;
    g_rigObject = object;
    if (previous != next) NoteAttachingThread(next);
    if (previous != nullptr && previous != next) {
        WakeAllWaiters(*previous);
        if (!g_threadsStarted.load() && g_live.mappings.load() == 0 && g_live.mutexHandles.load() == 0) {
            ForgetRigMapping(previous);
            rig::UnmapRig(previous);
        }
    }
}

rig::RigShared* AttachDefault()
{
    std::lock_guard<std::mutex> lock(g_attachMutex);
    if (g_chosen.load()) return g_rig.load();
    g_chosen.store(true);
    const std::string refused = RefusedRigSetting();
    if (!refused.empty()) {
        std::fprintf(stderr, "zorvel48: %s\n", refused.c_str());
        return nullptr;
    }
    const std::string name = sim::DefaultRigName();
    const std::string clockText = EnvironmentOr("ZORVEL48_RIG_CLOCK", "monotonic");
    const std::string topology = EnvironmentOr("ZORVEL48_RIG_TOPOLOGY", rig::kDefaultTopology);
    const rig::ClockMode clock = clockText == "virtual" ? rig::ClockMode::Virtual : rig::ClockMode::Monotonic;
    std::string error;
    rig::OpenStatus status;
    rig::RigObject object;
    rig::RigShared* r = rig::OpenRig(name, &status, &error, &object);
    // Missing, or left unfinished by a creator that is gone (creating removes that one); another
    // process may create it first, and then that one is used.
    for (int attempt = 0; r == nullptr && attempt < 8; ++attempt) {
        if (status != rig::OpenStatus::Missing && status != rig::OpenStatus::Abandoned) break;
        bool exists = false;
        r = rig::CreateRig(name, topology, clock, &error, &exists, &object);
        if (r == nullptr && !exists) break;
        if (r == nullptr) r = rig::OpenRig(name, &status, &error, &object);
    }
    if (r == nullptr) {
        std::fprintf(stderr, "zorvel48: %s\n", error.c_str());
        return nullptr;
    }
    Replace(r, name, object);
    return r;
}

}  // namespace

rig::RigShared* CurrentRig()
{
    rig::RigShared* r = g_rig.load(std::memory_order_acquire);
    if (r != nullptr || g_chosen.load(std::memory_order_acquire)) return r;
    return AttachDefault();
}

std::string CurrentRigName()
{
    CurrentRig();
    std::lock_guard<std::mutex> lock(g_attachMutex);
    return g_rigName;
}

// The recording's log path is made from it where nothing may allocate.
void CopyRigName(char* out, size_t size)
{
    CurrentRig();
    std::lock_guard<std::mutex> lock(g_attachMutex);
    std::snprintf(out, size, "%s", g_rigName.c_str());
}

uint64_t Now() { return rig::RigNow(CurrentRig()); }

bool VirtualClock()
{
    const rig::RigShared* r = CurrentRig();
    return r != nullptr && rig::ClockOf(*r) == rig::ClockMode::Virtual;
}

}  // namespace zorvel48::platform

namespace zorvel48::sim {

std::string DefaultRigName()
{
    const char* name = std::getenv("ZORVEL48_RIG");
    return name != nullptr ? name : rig::DefaultRigName();
}

std::string RefusedSetting()
{
    const std::string rig = platform::RefusedRigSetting();
    return rig.empty() ? platform::RefusedFaultSetting() : rig;
}

bool CreateRig(const std::string& name, const std::string& topology, ClockKind clock, std::string* error)
{
    std::string scratch;
    std::string& message = error != nullptr ? *error : scratch;
    bool exists = false;
    rig::RigShared* r = rig::CreateRig(name, topology, clock == ClockKind::Virtual ? rig::ClockMode::Virtual : rig::ClockMode::Monotonic,
                                       &message, &exists);
    if (r == nullptr) return false;
    rig::UnmapRig(r);
    return true;
}

bool RemoveRig(const std::string& name, std::string* error)
{
    std::string scratch;
    return rig::UnlinkRig(name, error != nullptr ? error : &scratch);
}

bool UseRig(const std::string& name, std::string* error)
{
    using namespace zorvel48::platform;
    std::string scratch;
    std::string& message = error != nullptr ? *error : scratch;
    message = RefusedRigSetting();
    if (!message.empty()) return false;
    rig::OpenStatus status;
    rig::RigObject object;
    rig::RigShared* r = rig::OpenRig(name, &status, &message, &object);
    if (r == nullptr) return false;
    std::lock_guard<std::mutex> lock(g_attachMutex);
    g_chosen.store(true);
    Replace(r, name, object);
    return true;
}

std::string CurrentRigName() { return platform::CurrentRigName(); }

bool RigRemoved()
{
    using namespace zorvel48::platform;
    if (CurrentRig() == nullptr) return false;
    std::string name;
    rig::RigObject object;
    {
        std::lock_guard<std::mutex> lock(g_attachMutex);
        name = g_rigName;
        object = g_rigObject;
    }
    return !rig::StillNamed(name, object);
}

std::string CheckRigInvariants()
{
    rig::RigShared* r = platform::CurrentRig();
    if (r == nullptr) return "no rig attached";
    return rig::CheckInvariants(*r);
}

}  // namespace zorvel48::sim
