// How rig time moves. On a virtual clock, Step and Sleep move the clock from deadline to deadline
// (this process's RTAPI timers, the boards that have an interrupt attached) and at each one wait
// until the due work is done: timer routines run, dispatchers served their boards, interrupt threads
// delivered. On the monotonic clock they wait the time.
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "Clock.h"
#include "Platform.h"
#include <zorvel48/Zorvel48Sim.h>

namespace zorvel48::platform {
namespace {

constexpr uint32_t kStepQuietMs = 5000;

// Never destroyed: the platform's detached threads may still notify while the process exits.
std::mutex& g_idleMutex = *new std::mutex;
std::condition_variable& g_idleCv = *new std::condition_variable;

// After the two above in this file's initialisation.
const bool g_forkRegistered = (RegisterForkLock(g_idleMutex, ForkRank::Idle), RegisterForkCondition(g_idleCv), true);

bool AllIdle() { return TimersIdle(Now()) && InterruptsIdle(); }

void PauseNs(uint64_t ns)
{
    timespec ts{static_cast<time_t>(ns / 1000000000ull), static_cast<long>(ns % 1000000000ull)};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

}  // namespace

void NotifyActivity()
{
    {
        std::lock_guard<std::mutex> lock(g_idleMutex);
    }
    g_idleCv.notify_all();
}

bool WaitQuiet(uint32_t timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(g_idleMutex);
    while (!AllIdle()) {
        if (g_idleCv.wait_until(lock, deadline) == std::cv_status::timeout) return AllIdle();
    }
    return true;
}

void StepClock(uint64_t nanoseconds)
{
    rig::RigShared* r = CurrentRig();
    if (r == nullptr || r->header.clock != rig::ClockMode::Virtual) {
        PauseNs(nanoseconds);
        return;
    }
    // A platform thread that steps (a routine that sleeps) must not wait for itself.
    const bool waits = !IsPlatformThread();
    if (waits) WaitQuiet(kStepQuietMs);
    uint64_t target = rig::SaturatingAdd(rig::RigNow(r), nanoseconds);
    if (target > rig::kVirtualClockLimitNs) target = rig::kVirtualClockLimitNs;
    for (;;) {
        const uint64_t now = rig::RigNow(r);
        if (now >= target) break;
        uint64_t next = TimersNextDeadline();
        const uint64_t boards = InterruptsNextDeadline(*r, now);
        if (boards < next) next = boards;
        if (next <= now) next = now + 1;
        rig::MoveVirtualClock(*r, next < target ? next : target);
        if (waits) WaitQuiet(kStepQuietMs);
    }
}

}  // namespace zorvel48::platform

extern "C" void Sleep(uint32_t milliseconds) { zorvel48::platform::StepClock(uint64_t{milliseconds} * 1000000ull); }

namespace zorvel48::sim {

bool ClockIsVirtual() { return platform::VirtualClock(); }
uint64_t NowNs() { return platform::Now(); }
void Step(uint64_t nanoseconds) { platform::StepClock(nanoseconds); }
bool WaitIdle(uint32_t timeoutMs) { return platform::WaitQuiet(timeoutMs); }

}  // namespace zorvel48::sim
