// RTAPI timers on the machine's clock. One service thread per process runs every timer's routine at
// its deadline, one at a time; on a virtual clock it runs when a step has moved time to it, and the
// step waits for the routine before it goes on.
#include "Clock.h"
#include "Rtss.h"
#include <zorvel48/RtApi.h>

namespace zorvel48::rtss {
namespace {

// The fixed size of g_timers. With every slot live, RtCreateTimer fails with
// ERROR_NOT_ENOUGH_MEMORY.
constexpr uint32_t kMaxTimers = 256;
// RtSetTimerRelative and RtCancelTimer speak in units of 100 ns; deadlines and periods are kept in
// nanoseconds.
constexpr uint64_t kUnitNs = 100;
constexpr uintptr_t kTimerTag = uintptr_t{0x54494D52} << 32;   // far from any kernel handle

// One slot of the table. A value-initialised Timer is a free slot, which is how a timer is
// removed.
struct Timer {
    bool live = false;
    bool armed = false;
    // Set when a routine deletes its own timer; the slot stays live until ServiceMain clears it,
    // so it cannot be given out meanwhile.
    bool deletedWhileRunning = false;
    RT_TIMER_ROUTINE routine = nullptr;
    void* context = nullptr;
    uint64_t deadline = 0;
    // Nanoseconds; 0 means the timer fires once.
    uint64_t period = 0;
};

// All under g_machineLock.
Timer g_timers[kMaxTimers];
// Index of the timer whose routine is being called, or -1. It stays set while the lock is released
// for the call.
int g_running = -1;
void* g_service = nullptr;
uint32_t g_serviceThreadId = 0;
bool g_serviceStopping = false;
bool g_serviceWaiting = false;
// The value of g_changeSeq at the service's last look at the table; TimersQuietLocked compares the
// two.
uint64_t g_serviceSawSeq = 0;

HANDLE HandleOf(uint32_t index) { return reinterpret_cast<HANDLE>(kTimerTag | index); }

// Gives -1 for a handle that is not a timer's. The upper 32 bits must equal the tag and the lower
// 32 be a slot number: 0x54494D5200000003 gives 3. Whether the slot is live is not looked at.
int IndexOf(HANDLE handle)
{
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    if ((value & ~uintptr_t{0xFFFFFFFF}) != kTimerTag || (value & 0xFFFFFFFF) >= kMaxTimers) return -1;
    return static_cast<int>(value & 0xFFFFFFFF);
}

// Under g_machineLock: the armed timer due first, or -1.
int EarliestLocked()
{
    int earliest = -1;
    for (uint32_t i = 0; i < kMaxTimers; ++i) {
        const Timer& t = g_timers[i];
        // The comparison is strict, so of two timers due at the same time the lower slot runs
        // first.
        if (t.live && t.armed && (earliest < 0 || t.deadline < g_timers[earliest].deadline)) earliest = static_cast<int>(i);
    }
    return earliest;
}

void ServiceMain(void*)
{
    MarkServiceThread();
    HostGuard guard(g_machineLock);
    g_serviceThreadId = HostThreadId();
    while (!g_serviceStopping) {
        const uint64_t now = Now();
        const int due = EarliestLocked();
        if (due >= 0 && g_timers[due].deadline <= now) {
            Timer& t = g_timers[due];
            // Re-armed or disarmed before the call, so that a set or cancel made inside the
            // routine is the last word.
            t.armed = t.period != 0;
            // The next deadline counts from the last one, not from now, so lateness does not add
            // up. With a period of 10 ms, a deadline of 100 ms and the time at 135 ms, the routine
            // runs for 100, 110, 120 and 130, then waits for 140.
            if (t.armed) t.deadline = rig::SaturatingAdd(t.deadline, t.period);
            g_running = due;
            const RT_TIMER_ROUTINE routine = t.routine;
            void* const context = t.context;
            // The routine runs without the lock, because it may call the timer operations, which
            // take it.
            Release(g_machineLock);
            routine(context);
            Acquire(g_machineLock);
            g_running = -1;
            if (t.deletedWhileRunning) {
                t = Timer{};
                g_live.timers.fetch_sub(1);
            }
            // Wakes an RtDeleteTimer that waits for this routine to end, and a step that waits for
            // quiet.
            ChangedLocked();
            continue;
        }
        g_serviceSawSeq = g_changeSeq;
        g_serviceWaiting = true;
        // Wakes without moving the sequence: ChangedLocked here would make the number just noted
        // stale, and the service would never count as quiet.
        WakeAll(g_machineChanged);
        uint32_t wait = kForever;
        if (due >= 0 && !VirtualClock()) {
            const uint64_t left = g_timers[due].deadline - now;
            // Rounded up to a whole millisecond so as not to wake early: 2,500,000 ns left waits 3
            // ms. On a virtual clock the wait has no limit, since only a change can make a timer
            // due.
            wait = static_cast<uint32_t>(left / 1000000ull) + 1;
        }
        WaitCondition(g_machineChanged, g_machineLock, wait);
        g_serviceWaiting = false;
    }
}

}  // namespace

void StopTimerService()
{
    void* service = nullptr;
    {
        HostGuard guard(g_machineLock);
        // A routine that ends the process gets here on the service thread, which cannot wait for
        // itself.
        if (g_service == nullptr || HostThreadId() == g_serviceThreadId) return;
        g_serviceStopping = true;
        service = g_service;
        g_service = nullptr;
        ChangedLocked();
    }
    // Waits after the lock is released, since the service needs it to leave its loop.
    JoinThreadWithin(service, 1000);
}

bool TimersQuietLocked(uint64_t now)
{
    if (g_service == nullptr) return true;
    if (g_running >= 0 || !g_serviceWaiting || g_serviceSawSeq != g_changeSeq) return false;
    const int due = EarliestLocked();
    return due < 0 || g_timers[due].deadline > now;
}

// Takes the lock itself, so the caller must not hold it.
uint64_t TimersNextDeadline()
{
    HostGuard guard(g_machineLock);
    const int due = EarliestLocked();
    return due < 0 ? rig::kNoDeadline : g_timers[due].deadline;
}

}  // namespace zorvel48::rtss

using namespace zorvel48;
using namespace zorvel48::rtss;

extern "C" {

HANDLE RtCreateTimer(void*, size_t, RT_TIMER_ROUTINE routine, void* context, uint32_t, uint32_t)
{
    if (InjectedFailure(Operation::CreateTimer, ERROR_NOT_ENOUGH_MEMORY)) return nullptr;
    if (routine == nullptr) {
        SetThreadError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The machine is built before the service can look at its clock.
    Machine();
    HostGuard guard(g_machineLock);
    // The first timer starts the service. Under the lock, two callers cannot start two, and the
    // new thread waits at its own guard until this call is done.
    if (g_service == nullptr) g_service = StartThread(ServiceMain, nullptr);
    if (g_service == nullptr) {
        SetThreadError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    for (uint32_t i = 0; i < kMaxTimers; ++i) {
        Timer& t = g_timers[i];
        if (t.live) continue;
        t = Timer{};
        // The timer is live but not armed; it does nothing until RtSetTimerRelative.
        t.live = true;
        t.routine = routine;
        t.context = context;
        g_live.timers.fetch_add(1);
        return HandleOf(i);
    }
    SetThreadError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

BOOL RtSetTimerRelative(HANDLE timer, const int64_t* dueTime, const int64_t* period)
{
    if (InjectedFailure(Operation::SetTimerRelative, ERROR_GEN_FAILURE)) return FALSE;
    const int index = IndexOf(timer);
    if (index < 0 || dueTime == nullptr) {
        SetThreadError(index < 0 ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const uint64_t now = Now();
    HostGuard guard(g_machineLock);
    Timer& t = g_timers[index];
    // A timer deleted by its own running routine can no longer be set.
    if (!t.live || t.deletedWhileRunning) {
        SetThreadError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A time too far to be held is never (kNoDeadline), not a wrapped time in the past.
    t.deadline = rig::SaturatingAdd(now, *dueTime > 0 ? rig::SaturatingMultiply(static_cast<uint64_t>(*dueTime), kUnitNs) : 0);
    // A null, zero or negative period makes a one-shot timer. A period of 10000 units is 1,000,000
    // ns, or 1 ms.
    t.period = period != nullptr && *period > 0 ? rig::SaturatingMultiply(static_cast<uint64_t>(*period), kUnitNs) : 0;
    t.armed = true;
    ChangedLocked();
    return TRUE;
}

// Does not wait for a routine already running. The time left is cut down to whole units: 250 ns
// gives 2.
BOOL RtCancelTimer(HANDLE timer, int64_t* remaining)
{
    const int index = IndexOf(timer);
    if (index < 0) {
        SetThreadError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const uint64_t now = Now();
    HostGuard guard(g_machineLock);
    Timer& t = g_timers[index];
    if (remaining != nullptr)
        *remaining = t.armed && t.deadline > now ? static_cast<int64_t>((t.deadline - now) / kUnitNs) : 0;
    t.armed = false;
    ChangedLocked();
    return TRUE;
}

// When another thread deletes the timer, success means that its routine has ended and will not
// start again.
BOOL RtDeleteTimer(HANDLE timer)
{
    if (InjectedFailure(Operation::DeleteTimer, ERROR_INVALID_HANDLE)) return FALSE;
    HostGuard guard(g_machineLock);
    const int index = IndexOf(timer);
    if (index < 0 || !g_timers[index].live || g_timers[index].deletedWhileRunning) {
        SetThreadError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Timer& t = g_timers[index];
    // Disarmed before the wait below, so that a periodic timer is not started again meanwhile.
    t.armed = false;
    if (g_running == index && HostThreadId() == g_serviceThreadId) {
        // From inside its own routine: the timer goes when the routine returns.
        t.deletedWhileRunning = true;
        return TRUE;
    }
    while (g_running == index) WaitCondition(g_machineChanged, g_machineLock, kForever);
    t = Timer{};
    g_live.timers.fetch_sub(1);
    ChangedLocked();
    return TRUE;
}

}  // extern "C"
