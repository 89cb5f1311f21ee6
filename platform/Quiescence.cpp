// How rig time moves. On a virtual clock, Step and Sleep move the clock from deadline to deadline
// (this process's RTAPI timers, the boards, the timed actions, the Sleeps and timers other processes
// published) and at each one wait until the due work is done: timer routines run, dispatchers served
// their boards, interrupt threads delivered. The clock moves only when every other process on the
// rig waits as well (SharedTime.h). On the monotonic clock they wait the time.
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "Clock.h"
#include "Futex.h"
#include "Platform.h"
#include "Processes.h"
#include "Rig.h"
#include "SharedTime.h"
#include <zorvel48/Zorvel48Sim.h>

namespace zorvel48::platform {
namespace {

constexpr uint32_t kStepQuietMs = 5000;
// A step that waits for a process that computes looks again this often: that process says nothing
// when it starts to wait outside the platform. One that holds time says when it stops, unless it dies.
constexpr long kLookAgainNs = 1000000;
constexpr long kLookForDeadNs = 20000000;
// Threads of this process in a Sleep or Step at once; beyond them a thread's end is not published.
constexpr int kMaxTimeWaits = 64;

// Never destroyed: the platform's detached threads may still notify while the process exits.
std::mutex& g_idleMutex = *new std::mutex;
std::condition_variable& g_idleCv = *new std::condition_variable;

// After the two above in this file's initialisation.
const bool g_forkRegistered = (RegisterForkLock(g_idleMutex, ForkRank::Idle), RegisterForkCondition(g_idleCv), true);

// A slow step (sim::DelayClockMoves): real microseconds between deciding to move the clock and
// moving it.
std::atomic<uint32_t> g_moveDelayUs{0};

// The ends of this process's Sleeps and Steps (0: free), under the rig's time lock.
uint64_t g_timeWaits[kMaxTimeWaits];

// A forked child has none of its parent's sleeping threads.
void ForgetTimeWaits()
{
    for (uint64_t& w : g_timeWaits) w = 0;
    g_moveDelayUs.store(0);
}
const bool g_timeForkRegistered = pthread_atfork(nullptr, nullptr, ForgetTimeWaits) == 0;

bool AllIdle() { return TimersIdle(Now()) && InterruptsIdle(); }

void PauseNs(uint64_t ns)
{
    timespec ts{static_cast<time_t>(ns / 1000000000ull), static_cast<long>(ns % 1000000000ull)};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

// Another process that looks at this one while this thread waits for the lock must not take the wait
// for a wait on time: the thread may be about to start a Sleep.
class TimeLock {
public:
    explicit TimeLock(rig::RigShared& r) : lock_(r.timeLock)
    {
        rig::ProcessRecord* own = rig::OwnRecord(r);
        if (own != nullptr) std::atomic_ref<uint32_t>(own->timeLockWaits).fetch_add(1);
        rig::LockRigMutex(lock_, rig::kTimeLockBoard);
        if (own != nullptr) std::atomic_ref<uint32_t>(own->timeLockWaits).fetch_sub(1);
    }
    ~TimeLock() { rig::UnlockRigMutex(lock_); }
    TimeLock(const TimeLock&) = delete;
    TimeLock& operator=(const TimeLock&) = delete;

private:
    rig::RigMutex& lock_;
};

template <class T>
std::atomic_ref<T> Atomic(T& value)
{
    return std::atomic_ref<T>(value);
}

// Under the time lock: this process's record says what its threads in a Sleep or Step wait for.
void PublishTimeWaits(rig::RigShared& r)
{
    rig::ProcessRecord* own = rig::OwnRecord(r);
    if (own == nullptr) return;
    uint64_t earliest = 0;
    uint32_t count = 0;
    for (const uint64_t w : g_timeWaits) {
        if (w == 0) continue;
        ++count;
        if (earliest == 0 || w < earliest) earliest = w;
    }
    Atomic(own->sleepWakeNs).store(earliest);
    Atomic(own->timeWaits).store(count);
}

// One thread's Sleep or Step, seen by the other processes from its start to its end.
class TimeWait {
public:
    TimeWait(rig::RigShared& r, uint64_t end) : rig_(r)
    {
        TimeLock lock(r);
        for (int i = 0; i < kMaxTimeWaits; ++i) {
            if (g_timeWaits[i] != 0) continue;
            g_timeWaits[i] = end;
            slot_ = i;
            break;
        }
        PublishTimeWaits(r);
        rig::FutexBump(r.timeSeq, r.timeSeqWaiters);
    }
    ~TimeWait()
    {
        TimeLock lock(rig_);
        if (slot_ >= 0) g_timeWaits[slot_] = 0;
        PublishTimeWaits(rig_);
        rig::FutexBump(rig_.timeSeq, rig_.timeSeqWaiters);
    }
    TimeWait(const TimeWait&) = delete;
    TimeWait& operator=(const TimeWait&) = delete;

private:
    rig::RigShared& rig_;
    int slot_ = -1;
};

uint64_t LocalTimeWaitsEnd()
{
    uint64_t earliest = rig::kNoDeadline;
    for (const uint64_t w : g_timeWaits)
        if (w != 0 && w < earliest) earliest = w;
    return earliest;
}

// Under the time lock: the clock to t, then the timed actions due by then, before any process that
// wakes at the new time looks at the boards; then everything that waits on the clock is woken.
void AdvanceLocked(rig::RigShared& r, uint64_t t)
{
    rig::SetVirtualClock(r, t);
    ApplyDueTimedActions(r, rig::RigNow(&r));
    rig::MoveVirtualClock(r, t);
    rig::FutexBump(r.timeSeq, r.timeSeqWaiters);
}

void WaitForTimeSeq(rig::RigShared& r, uint32_t seq, rig::TimeHolder holder)
{
    const timespec bound{0, holder == rig::TimeHolder::Running ? kLookAgainNs : kLookForDeadNs};
    rig::FutexWait(r.timeSeq, r.timeSeqWaiters, seq, &bound);
}

// A platform thread (a routine that sleeps) must not wait for itself, nor for other processes that
// may wait for its routine: it moves the clock as it goes.
void StepAlone(rig::RigShared& r, uint64_t target)
{
    for (;;) {
        TimeLock lock(r);
        const uint64_t now = rig::RigNow(&r);
        if (now >= target) break;
        uint64_t next = TimersNextDeadline();
        const uint64_t boards = InterruptsNextDeadline(r, now);
        if (boards < next) next = boards;
        const uint64_t actions = rig::NextTimedAction(r);
        if (actions < next) next = actions;
        if (next <= now) next = now + 1;
        AdvanceLocked(r, next < target ? next : target);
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
    uint64_t target = rig::SaturatingAdd(rig::RigNow(r), nanoseconds);
    if (target > rig::kVirtualClockLimitNs) target = rig::kVirtualClockLimitNs;
    if (IsPlatformThread()) {
        StepAlone(*r, target);
        return;
    }
    bool quiet = WaitQuiet(kStepQuietMs);
    const TimeWait wait(*r, target);
    for (;;) {
        uint32_t seq = 0;
        rig::TimeHolder holder = rig::TimeHolder::None;
        bool ownWork = false;
        {
            TimeLock lock(*r);
            const uint64_t now = rig::RigNow(r);
            if (now >= target) break;
            seq = rig::LoadWord(r->timeSeq);
            // The boards first: what fell due at this time wakes its dispatchers, in whichever
            // process, before the others are asked whether they wait; otherwise the clock could move
            // on before another process's dispatcher has run.
            const uint64_t boards = InterruptsNextDeadline(*r, now);
            holder = rig::OthersWaiting(*r, now);
            // Nor before this process's own work: another process may have moved the clock here
            // after this one's last wait for quiet, or the look above woke its dispatchers. Work
            // that is still not done after the bound holds time no longer.
            ownWork = holder == rig::TimeHolder::None && quiet && !AllIdle();
            if (holder == rig::TimeHolder::None && !ownWork) {
                uint64_t next = LocalTimeWaitsEnd();
                for (const uint64_t t : {TimersNextDeadline(), boards, rig::NextTimedAction(*r),
                                         rig::OthersNextDeadline(*r)})
                    if (t < next) next = t;
                if (next <= now) next = now + 1;
                if (const uint32_t us = g_moveDelayUs.load(); us != 0) PauseNs(uint64_t{us} * 1000u);
                AdvanceLocked(*r, next);
            }
        }
        if (holder != rig::TimeHolder::None) WaitForTimeSeq(*r, seq, holder);
        quiet = WaitQuiet(kStepQuietMs);
    }
    // Another process may have moved the clock here just now: what fell due is served before the end.
    WaitQuiet(kStepQuietMs);
}

bool WaitRigQuiet(uint32_t timeoutMs)
{
    rig::RigShared* r = CurrentRig();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (!WaitQuiet(timeoutMs)) return false;
    if (r == nullptr || r->header.clock != rig::ClockMode::Virtual) return true;
    for (;;) {
        uint32_t seq = 0;
        rig::TimeHolder holder = rig::TimeHolder::None;
        {
            TimeLock lock(*r);
            seq = rig::LoadWord(r->timeSeq);
            holder = rig::OthersWaiting(*r, rig::RigNow(r));
            if (holder == rig::TimeHolder::None) return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        WaitForTimeSeq(*r, seq, holder);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (!WaitQuiet(left.count() > 0 ? static_cast<uint32_t>(left.count()) : 0)) return false;
    }
}

void HoldTime(bool hold)
{
    rig::RigShared* r = CurrentRig();
    if (r == nullptr) return;
    rig::ProcessRecord* own = rig::OwnRecord(*r);
    if (own == nullptr) return;
    // Under the lock: no other process is in the middle of deciding on the old value.
    TimeLock lock(*r);
    Atomic(own->holdsTime).store(hold ? 1 : 0);
    rig::FutexBump(r->timeSeq, r->timeSeqWaiters);
}

bool ScheduleTimedAction(const rig::TimedActionRecord& action)
{
    rig::RigShared* r = CurrentRig();
    if (r == nullptr) return false;
    TimeLock lock(*r);
    if (!rig::AddTimedAction(*r, action)) return false;
    // Due already: now, as if the clock had just come to it.
    ApplyDueTimedActions(*r, rig::RigNow(r));
    rig::FutexBump(r->timeSeq, r->timeSeqWaiters);
    return true;
}

int ListTimedActions(rig::TimedActionRecord* out, int capacity)
{
    rig::RigShared* r = CurrentRig();
    if (r == nullptr) return 0;
    TimeLock lock(*r);
    rig::TimedActionRecord all[rig::kMaxTimedActions];
    int count = 0;
    for (const rig::TimedActionRecord& a : r->timedActions)
        if (a.kind != rig::TimedActionKind::Free) all[count++] = a;
    // In the order they will be applied.
    for (int i = 1; i < count; ++i)
        for (int j = i; j > 0 && (all[j].atNs < all[j - 1].atNs || (all[j].atNs == all[j - 1].atNs && all[j].order < all[j - 1].order)); --j)
            std::swap(all[j], all[j - 1]);
    for (int i = 0; i < count && i < capacity; ++i) out[i] = all[i];
    return count;
}

void CancelTimedActions()
{
    rig::RigShared* r = CurrentRig();
    if (r == nullptr) return;
    TimeLock lock(*r);
    for (rig::TimedActionRecord& a : r->timedActions) a = rig::TimedActionRecord{};
}

bool CancelTimedAction(uint64_t order)
{
    rig::RigShared* r = CurrentRig();
    if (r == nullptr) return false;
    TimeLock lock(*r);
    return rig::RemoveTimedAction(*r, order);
}

}  // namespace zorvel48::platform

extern "C" void Sleep(uint32_t milliseconds) { zorvel48::platform::StepClock(uint64_t{milliseconds} * 1000000ull); }

namespace zorvel48::sim {

bool ClockIsVirtual() { return platform::VirtualClock(); }
void DelayClockMoves(uint32_t microseconds) { platform::g_moveDelayUs.store(microseconds); }
uint64_t NowNs() { return platform::Now(); }
void Step(uint64_t nanoseconds) { platform::StepClock(nanoseconds); }
bool WaitIdle(uint32_t timeoutMs) { return platform::WaitQuiet(timeoutMs); }
bool WaitRigIdle(uint32_t timeoutMs) { return platform::WaitRigQuiet(timeoutMs); }
void HoldTime(bool hold) { platform::HoldTime(hold); }

bool ProcessOnRig(int pid)
{
    rig::RigShared* r = platform::CurrentRig();
    if (r == nullptr || pid <= 0) return false;
    for (rig::ProcessRecord& p : r->processes)
        if (std::atomic_ref<int32_t>(p.pid).load() == pid && rig::ProcessAlive(pid, std::atomic_ref<uint64_t>(p.startTicks).load()))
            return true;
    return false;
}

}  // namespace zorvel48::sim
