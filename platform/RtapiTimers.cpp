// RTAPI timers on the rig's clock. One timer service thread per process runs every routine, one at a
// time, so that deleting a timer only has to wait for that one thread.
#include <pthread.h>

#include <condition_variable>
#include <mutex>

#include "Clock.h"
#include "Futex.h"
#include "CurrentRig.h"
#include "Faults.h"
#include "Fork.h"
#include "Handles.h"
#include "LiveCounters.h"
#include "Quiescence.h"
#include "Threads.h"
#include "SharedTime.h"
#include <zorvel48/RtApi.h>

namespace zorvel48::platform {
namespace {

// Size of the slot table and the bound for indexes taken from handles. With all 256 slots live,
// RtCreateTimer fails with ERROR_NOT_ENOUGH_MEMORY.
constexpr uint32_t kMaxTimers = 256;
constexpr uint32_t kTimerServicePriority = 127;
// Callers give times in steps of 100 ns, while the table holds nanoseconds: a due time of 10000 is
// stored as 1000000 ns from now.
constexpr uint64_t kUnitNs = 100;

// One slot of the table, read and written under g_timersMutex. Live means the slot is taken, armed
// means its deadline counts; a live timer may be unarmed. Deadline and period are in nanoseconds,
// and a period of 0 means the timer fires once.
struct Timer {
    bool live = false;
    bool armed = false;
    // Set when a routine deletes its own timer. The slot stays live until the routine returns, so
    // its index can't be given to a new timer meanwhile.
    bool deletedWhileRunning = false;
    RT_TIMER_ROUTINE routine = nullptr;
    void* context = nullptr;
    uint64_t deadline = 0;
    uint64_t period = 0;
    HANDLE handle = nullptr;
};

// Never destroyed: the timer service thread outlives static destruction.
std::mutex& g_timersMutex = *new std::mutex;
// Notified after each routine, once g_running is back to -1; RtDeleteTimer waits on it.
std::condition_variable& g_routineDone = *new std::condition_variable;
Timer g_timers[kMaxTimers];
// Index of the slot whose routine is running, or -1. It changes under the lock but stays set while
// the lock is released for the routine.
int g_running = -1;
bool g_serviceStarted = false;
pthread_t g_service;
// The clock word when no rig is attached.
uint32_t g_localClockSeq = 0;
uint32_t g_localClockWaiters = 0;

// Gets the service thread out of its futex wait so that it scans the table again. Callers change
// the table and release the lock first, so the woken thread finds the new state.
void WakeService()
{
    if (rig::RigShared* r = CurrentRig()) rig::SignalClock(*r);
    else rig::FutexBump(g_localClockSeq, g_localClockWaiters);
}

// The caller holds the timers lock. With no timer armed the result is kNoDeadline.
uint64_t EarliestLocked()
{
    uint64_t earliest = rig::kNoDeadline;
    for (const Timer& t : g_timers)
        if (t.live && t.armed && t.deadline < earliest) earliest = t.deadline;
    return earliest;
}

// The caller holds the timers lock. The handle goes first, because resetting the slot wipes the
// only copy kept here.
void FreeLocked(int index)
{
    Timer& t = g_timers[index];
    FreeHandle(t.handle);
    t = Timer{};
    g_live.timers.fetch_sub(1);
}

void* ServiceMain(void*)
{
    MarkPlatformThread();
    TryRealtime(HostPriority(kTimerServicePriority));
    for (;;) {
        rig::RigShared* r = CurrentRig();
        const uint32_t seq = r != nullptr ? rig::ClockSeqOf(*r) : rig::LoadWord(g_localClockSeq);
        const uint64_t now = rig::RigNow(r);
        std::unique_lock<std::mutex> lock(g_timersMutex);
        int due = -1;
        for (int i = 0; i < static_cast<int>(kMaxTimers); ++i) {
            const Timer& t = g_timers[i];
            if (t.live && t.armed && t.deadline <= now && (due < 0 || t.deadline < g_timers[due].deadline)) due = i;
        }
        if (due >= 0) {
            Timer& t = g_timers[due];
            if (t.period != 0) {
                t.deadline = rig::SaturatingAdd(t.deadline, t.period);
                // Late on a real clock: the missed periods are dropped, not fired in a burst.
                if (t.deadline <= now) t.deadline = rig::SaturatingAdd(now, t.period);
            } else {
                t.armed = false;
            }
            g_running = due;
            const RT_TIMER_ROUTINE routine = t.routine;
            void* context = t.context;
            lock.unlock();
            routine(context);
            lock.lock();
            g_running = -1;
            if (g_timers[due].deletedWhileRunning) FreeLocked(due);
            g_routineDone.notify_all();
            lock.unlock();
            NotifyActivity();
            continue;
        }
        const uint64_t next = EarliestLocked();
        lock.unlock();
        NotifyActivity();
        const bool virtualClock = r != nullptr && rig::ClockOf(*r) == rig::ClockMode::Virtual;
        timespec timeout{};
        const timespec* bound = nullptr;
        if (!virtualClock && next != rig::kNoDeadline) {
            const uint64_t wait = next - now;
            timeout = {static_cast<time_t>(wait / 1000000000ull), static_cast<long>(wait % 1000000000ull)};
            bound = &timeout;
        }
        if (r != nullptr) rig::WaitClockSeq(*r, seq, bound);
        else rig::FutexWait(g_localClockSeq, g_localClockWaiters, seq, bound);
    }
    return nullptr;
}

// Under the timers lock.
bool StartServiceLocked()
{
    // A failed pthread_create leaves g_serviceStarted false, so the next RtCreateTimer tries
    // again.
    if (g_serviceStarted) return true;
    g_threadsStarted.store(true);
    if (pthread_create(&g_service, nullptr, ServiceMain, nullptr) != 0) return false;
    pthread_detach(g_service);
    g_serviceStarted = true;
    return true;
}

int TimerIndex(HANDLE handle)
{
    uint32_t index = 0;
    if (!HandleIndex(handle, HandleKind::Timer, &index) || index >= kMaxTimers) return -1;
    return static_cast<int>(index);
}

// The child has no timer service thread: a timer it uses starts a new one.
void ForkChild()
{
    g_serviceStarted = false;
    // The thread that would set this back does not exist in the child, so a delete of that timer
    // would otherwise wait forever.
    g_running = -1;
}

// A dynamic initialiser, after the lock and the condition this file creates at its start.
const bool g_forkRegistered = (RegisterForkLock(g_timersMutex, ForkRank::Timers), RegisterForkCondition(g_routineDone),
                               pthread_atfork(nullptr, nullptr, ForkChild) == 0);

}  // namespace

uint64_t TimersNextDeadline()
{
    std::lock_guard<std::mutex> lock(g_timersMutex);
    return EarliestLocked();
}

// A running routine counts as busy on its own, since its timer was already disarmed or moved to
// its next period and the table alone would look idle.
bool TimersIdle(uint64_t now)
{
    std::lock_guard<std::mutex> lock(g_timersMutex);
    if (g_running >= 0) return false;
    for (const Timer& t : g_timers)
        if (t.live && t.armed && t.deadline <= now) return false;
    return true;
}

}  // namespace zorvel48::platform

using namespace zorvel48;
using namespace zorvel48::platform;

extern "C" {

HANDLE RtCreateTimer(void* securityAttributes, size_t stackSize, RT_TIMER_ROUTINE routine, void* context,
                     uint32_t priority, uint32_t clock)
{
    (void)securityAttributes;
    (void)stackSize;
    (void)priority;
    (void)clock;
    if (InjectedFailure(Operation::CreateTimer, ERROR_NOT_ENOUGH_MEMORY)) return nullptr;
    if (routine == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Other processes move a shared virtual clock only to its deadlines, and not past one until it ran.
    BecomeParticipant(true);
    std::lock_guard<std::mutex> lock(g_timersMutex);
    if (!StartServiceLocked()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    for (uint32_t i = 0; i < kMaxTimers; ++i) {
        Timer& t = g_timers[i];
        if (t.live) continue;
        HANDLE handle = NewHandle(HandleKind::Timer, i);
        if (handle == nullptr) break;
        t = Timer{};
        t.live = true;
        t.routine = routine;
        t.context = context;
        t.handle = handle;
        g_live.timers.fetch_add(1);
        return handle;
    }
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

// A due time of zero or less means now, and a missing or non-positive period means fire once. Due
// 5000 with period 10000 fires 500000 ns from now, then every 1000000 ns.
BOOL RtSetTimerRelative(HANDLE timer, const int64_t* dueTime, const int64_t* period)
{
    if (InjectedFailure(Operation::SetTimerRelative, ERROR_GEN_FAILURE)) return FALSE;
    const int index = TimerIndex(timer);
    if (index < 0 || dueTime == nullptr) {
        SetLastError(index < 0 ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const uint64_t now = Now();
    {
        std::lock_guard<std::mutex> lock(g_timersMutex);
        Timer& t = g_timers[index];
        if (!t.live || t.deletedWhileRunning) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // A time too far to be held is never (kNoDeadline), not a wrapped time in the past.
        t.deadline = rig::SaturatingAdd(now, *dueTime > 0 ? rig::SaturatingMultiply(static_cast<uint64_t>(*dueTime), kUnitNs) : 0);
        t.period = period != nullptr && *period > 0 ? rig::SaturatingMultiply(static_cast<uint64_t>(*period), kUnitNs) : 0;
        t.armed = true;
    }
    // Without this the service thread could sleep on to a later deadline it worked out before this
    // change.
    WakeService();
    return TRUE;
}

// Stops future firings but does not wait for a routine already running. The time left is rounded
// down to whole units: 1250 ns gives 12.
BOOL RtCancelTimer(HANDLE timer, int64_t* remaining)
{
    const int index = TimerIndex(timer);
    if (index < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const uint64_t now = Now();
    {
        std::lock_guard<std::mutex> lock(g_timersMutex);
        Timer& t = g_timers[index];
        if (remaining != nullptr)
            *remaining = t.armed && t.deadline > now ? static_cast<int64_t>((t.deadline - now) / kUnitNs) : 0;
        t.armed = false;
    }
    WakeService();
    return TRUE;
}

BOOL RtDeleteTimer(HANDLE timer)
{
    if (InjectedFailure(Operation::DeleteTimer, ERROR_INVALID_HANDLE)) return FALSE;
    std::unique_lock<std::mutex> lock(g_timersMutex);
    const int index = TimerIndex(timer);
    if (index < 0 || !g_timers[index].live || g_timers[index].deletedWhileRunning) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Timer& t = g_timers[index];
    // Waiting below releases the lock, so the timer is disarmed first; otherwise the service
    // thread could fire it again.
    t.armed = false;
    if (g_running == index && g_serviceStarted && pthread_equal(pthread_self(), g_service)) {
        // From inside its own routine: the timer goes when the routine returns.
        t.deletedWhileRunning = true;
        return TRUE;
    }
    // Once this returns, the routine is not running and the caller may free its context.
    g_routineDone.wait(lock, [&] { return g_running != index; });
    FreeLocked(index);
    return TRUE;
}

}  // extern "C"
