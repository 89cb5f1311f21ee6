// How rig time moves. On a virtual clock, Step and Sleep move the clock from deadline to deadline
// (this process's RTAPI timers, the boards, the timed actions, the deadlines other participants
// published) and at each one wait until the due work is done: timer routines run, dispatchers served
// their boards, interrupt threads delivered. The clock moves only when every other participant on the
// rig says it waits (SharedTime.h); this process says it here, whenever what it knows of itself
// changes: its known thread entering or leaving a platform wait, its platform threads going idle or
// getting work, its deadlines. On the monotonic clock Step and Sleep wait the time.
#include <errno.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <utility>

#include "Clock.h"
#include "Futex.h"
#include "CurrentRig.h"
#include "Fork.h"
#include "Quiescence.h"
#include "Threads.h"
#include "Recording.h"
#include "Processes.h"
#include "Rig.h"
#include "SharedTime.h"
#include <zorvel48/RtApi.h>
#include <zorvel48/Zorvel48Sim.h>

namespace zorvel48::platform {
namespace {

constexpr uint32_t kStepQuietMs = 5000;
// A step that waits for a participant is woken when that participant says something; it looks again
// this often only to find one that died without a word.
constexpr long kLookForDeadNs = 100000000;
// A wait for time this long is reported once, with the participant it waits for.
constexpr uint64_t kReportWaitNs = 2000000000ull;

// Never destroyed: the platform's detached threads may still notify while the process exits.
std::mutex& g_idleMutex = *new std::mutex;
std::condition_variable& g_idleCv = *new std::condition_variable;
// What this process says of itself, and the state it says it from.
std::mutex& g_publishMutex = *new std::mutex;

// After the ones above in this file's initialisation.
const bool g_forkRegistered = (RegisterForkLock(g_idleMutex, ForkRank::Idle), RegisterForkCondition(g_idleCv),
                               RegisterForkLock(g_publishMutex, ForkRank::Publish), true);

// A slow step (sim::DelayClockMoves): real microseconds between deciding to move the clock and
// moving it.
std::atomic<uint32_t> g_moveDelayUs{0};

// One thread's Sleep or Step: a node on that thread's stack, so that any number of threads may sleep.
struct TimeWaitNode {
    uint64_t end;
    TimeWaitNode* next;
    TimeWaitNode* previous;
};

// Under g_publishMutex: the ends of this process's Sleeps and Steps, one node each; whether it
// takes part in shared time; its known thread (the one that attached it, or the one that forked it)
// and how deep that thread is in platform waits, and the named mutex it waits for.
TimeWaitNode* g_timeWaits = nullptr;
std::atomic<bool> g_participant{false};
std::atomic<pid_t> g_knownTid{0};
int g_knownWaits = 0;
uint32_t g_knownLockWait = UINT32_MAX;
thread_local int t_outsideDepth = 0;

pid_t OwnTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }
bool ThisThreadKnown() { return g_knownTid.load() == OwnTid(); }

// A forked child has none of its parent's sleeping threads, and takes part only once it does itself;
// the thread that forked is its known thread.
void ForgetTimeWaits()
{
    g_timeWaits = nullptr;
    // A program of a scenario run takes part from its first moment, as its record says.
    g_participant.store(rig::RunOfProcess() != 0);
    g_knownTid.store(OwnTid());
    g_knownWaits = 0;
    g_knownLockWait = UINT32_MAX;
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

using rig::TimeLock;

// Under g_publishMutex.
uint64_t LocalTimeWaitsEndLocked()
{
    uint64_t earliest = rig::kNoDeadline;
    for (const TimeWaitNode* w = g_timeWaits; w != nullptr; w = w->next)
        if (w->end < earliest) earliest = w->end;
    return earliest;
}

bool AnyTimeWaitLocked() { return g_timeWaits != nullptr; }

// Under g_publishMutex: the process's word, computed from what it knows of itself.
void PublishLocked(rig::RigShared& r)
{
    rig::ProcessRecord* own = rig::OwnRecord(r);
    if (own == nullptr) return;
    rig::TimeWord word;
    if (g_participant.load()) {
        word.state = rig::TimeState::Busy;
        if (rig::HoldsTime(*own) && !AnyTimeWaitLocked()) word.why = rig::BusyWhy::HoldsTime;
        else if (g_knownTid.load() != 0 && g_knownWaits == 0) word.why = rig::BusyWhy::Thread;
        else if (!AllIdle()) word.why = rig::BusyWhy::PlatformWork;
        else word.state = rig::TimeState::Waiting;
        word.deadline = LocalTimeWaitsEndLocked();
        const uint64_t timers = TimersNextDeadline();
        if (timers < word.deadline) word.deadline = timers;
    }
    word.knownTid = g_knownTid.load();
    word.lockWait = g_knownLockWait;
    rig::PublishTimeWord(r, *own, word);
}

void Publish()
{
    rig::RigShared* r = CurrentRig();
    if (r == nullptr || rig::ClockOf(*r) != rig::ClockMode::Virtual) return;
    std::lock_guard<std::mutex> lock(g_publishMutex);
    PublishLocked(*r);
}

// The known thread inside a platform wait from its start to its end; any other thread: nothing.
void EnterWaitLocked()
{
    if (ThisThreadKnown()) ++g_knownWaits;
}
void LeaveWaitLocked()
{
    if (ThisThreadKnown() && g_knownWaits > 0) --g_knownWaits;
}

// One thread's Sleep or Step, published from its start to its end with its end.
class TimeWait {
public:
    TimeWait(rig::RigShared& r, uint64_t end) : rig_(r)
    {
        std::lock_guard<std::mutex> lock(g_publishMutex);
        node_ = {end, g_timeWaits, nullptr};
        if (g_timeWaits != nullptr) g_timeWaits->previous = &node_;
        g_timeWaits = &node_;
        EnterWaitLocked();
        PublishLocked(r);
    }
    ~TimeWait()
    {
        std::lock_guard<std::mutex> lock(g_publishMutex);
        LeaveWaitLocked();
        if (node_.previous != nullptr) node_.previous->next = node_.next;
        else if (g_timeWaits == &node_) g_timeWaits = node_.next;
        if (node_.next != nullptr) node_.next->previous = node_.previous;
        PublishLocked(rig_);
    }
    TimeWait(const TimeWait&) = delete;
    TimeWait& operator=(const TimeWait&) = delete;

private:
    rig::RigShared& rig_;
    TimeWaitNode node_{};
};

uint64_t LocalTimeWaitsEnd()
{
    std::lock_guard<std::mutex> lock(g_publishMutex);
    return LocalTimeWaitsEndLocked();
}

// Under the time lock: the clock to t, then the timed actions due by then, before any process that
// wakes at the new time looks at the boards; then everything that waits on the clock is woken.
void AdvanceLocked(rig::RigShared& r, uint64_t t)
{
    rig::SetVirtualClock(r, t);
    ApplyDueTimedActions(r, rig::RigNow(&r));
    rig::MoveVirtualClock(r, t);
    rig::SignalTime(r);
}

// The line of a wait for time that lasts, once per wait, without allocating.
class WaitReport {
public:
    void Note(const rig::RigShared& r, const rig::TimeHolder& holder)
    {
        const uint64_t now = rig::MonotonicNs();
        if (from_ == 0) from_ = now;
        if (reported_ || now - from_ < kReportWaitNs || holder.pid <= 0) return;
        reported_ = true;
        char program[rig::kProgramName] = {};
        rig::ProgramOf(r, holder.pid, program);
        const char state = rig::ProcessState(holder.pid);
        char reason[96];
        if (holder.kind == rig::HoldKind::BoardChange)
            std::snprintf(reason, sizeof reason, "%s %d", "woken by a change of board", holder.detail);
        else std::snprintf(reason, sizeof reason, "%s", rig::HolderText(holder));
        char line[320];
        const int n = std::snprintf(line, sizeof line,
                                    "%s: waiting %llu s for process %d (%s)%s, %s, to let rig time move; still waiting\n",
                                    program_invocation_short_name,
                                    static_cast<unsigned long long>(kReportWaitNs / 1000000000ull), holder.pid,
                                    program[0] != 0 ? program : "?", state == 'T' || state == 't' ? " (stopped)" : "",
                                    reason);
        if (n > 0) {
            const ssize_t ignored =
                write(STDERR_FILENO, line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
            (void)ignored;
        }
    }

private:
    uint64_t from_ = 0;
    bool reported_ = false;
};

void WaitForTimeSeq(rig::RigShared& r, uint32_t seq)
{
    const timespec bound{0, kLookForDeadNs};
    rig::WaitTimeSeq(r, seq, &bound);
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

void BecomeParticipant(bool publish)
{
    rig::RigShared* r = CurrentRig();
    if (r == nullptr || rig::ClockOf(*r) != rig::ClockMode::Virtual) return;
    if (g_participant.exchange(true) || !publish) return;
    Publish();
}

// A program that a scenario run started takes part from the start: the run waits for it.
void NoteAttachingThread(rig::RigShared* r)
{
    // A process takes part on a rig by what it does there, not by what it did on another.
    g_participant.store(false);
    if (r != nullptr && rig::ClockOf(*r) == rig::ClockMode::Virtual && rig::RunOfProcess() != 0) {
        g_participant.store(true);
        // Busy from the start: its first word comes before it can do anything on the rig.
        if (rig::ProcessRecord* own = rig::OwnRecord(*r)) rig::PublishBusyFromStart(*r, *own);
    }
    pid_t none = 0;
    if (!g_knownTid.compare_exchange_strong(none, OwnTid())) return;
    // A known thread that ends waits no more for anything: the process has no known thread then. The
    // main thread ends with the process, busy until it is gone.
    struct Leaving {
        ~Leaving()
        {
            pid_t self = OwnTid();
            if (self != getpid() && g_knownTid.compare_exchange_strong(self, 0)) Publish();
        }
    };
    thread_local Leaving leaving;
    (void)leaving;
}

void PublishTimeState() { Publish(); }

LockWait::LockWait(uint32_t slot) : slot_(slot)
{
    rig::RigShared* r = CurrentRig();
    if (r == nullptr || rig::ClockOf(*r) != rig::ClockMode::Virtual || slot >= rig::kMaxNamedMutexes ||
        !ThisThreadKnown() || !g_participant.load()) {
        slot_ = UINT32_MAX;
        return;
    }
    std::lock_guard<std::mutex> lock(g_publishMutex);
    g_knownLockWait = slot_;
    EnterWaitLocked();
    PublishLocked(*r);
}

LockWait::~LockWait()
{
    if (slot_ == UINT32_MAX) return;
    rig::RigShared* r = CurrentRig();
    std::lock_guard<std::mutex> lock(g_publishMutex);
    LeaveWaitLocked();
    // Busy first, the end of the lock wait after: a reader never sees neither.
    if (r != nullptr) PublishLocked(*r);
    g_knownLockWait = UINT32_MAX;
    if (r != nullptr) PublishLocked(*r);
}

void EnterOutsideWait()
{
    if (t_outsideDepth++ != 0) return;
    std::lock_guard<std::mutex> lock(g_publishMutex);
    EnterWaitLocked();
    if (rig::RigShared* r = CurrentRig(); r != nullptr && rig::ClockOf(*r) == rig::ClockMode::Virtual) PublishLocked(*r);
}

void LeaveOutsideWait()
{
    if (t_outsideDepth == 0 || --t_outsideDepth != 0) return;
    std::lock_guard<std::mutex> lock(g_publishMutex);
    LeaveWaitLocked();
    if (rig::RigShared* r = CurrentRig(); r != nullptr && rig::ClockOf(*r) == rig::ClockMode::Virtual) PublishLocked(*r);
}

void NotifyActivity()
{
    {
        std::lock_guard<std::mutex> lock(g_idleMutex);
    }
    g_idleCv.notify_all();
    if (g_participant.load(std::memory_order_relaxed)) Publish();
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
    if (r == nullptr || rig::ClockOf(*r) != rig::ClockMode::Virtual) {
        PauseNs(nanoseconds);
        return;
    }
    uint64_t target = rig::SaturatingAdd(rig::RigNow(r), nanoseconds);
    if (target > rig::kVirtualClockLimitNs) target = rig::kVirtualClockLimitNs;
    if (IsPlatformThread()) {
        StepAlone(*r, target);
        return;
    }
    BecomeParticipant(false);
    bool quiet = WaitQuiet(kStepQuietMs);
    const TimeWait wait(*r, target);
    WaitReport report;
    for (;;) {
        uint32_t seq = 0;
        rig::TimeHolder holder;
        bool othersWait = false;
        {
            TimeLock lock(*r);
            const uint64_t now = rig::RigNow(r);
            if (now >= target) break;
            seq = rig::TimeSeqOf(*r);
            // The boards first: what fell due at this time wakes its dispatchers, in whichever
            // process; each says so by the change it has not yet looked at.
            const uint64_t boards = InterruptsNextDeadline(*r, now);
            othersWait = rig::OthersWait(*r, now, &holder);
            // Nor before this process's own work: another process may have moved the clock here
            // after this one's last wait for quiet, or the look above woke its dispatchers. Work
            // that is still not done after the bound holds time no longer.
            const bool ownWork = othersWait && quiet && !AllIdle();
            if (othersWait && !ownWork) {
                uint64_t next = LocalTimeWaitsEnd();
                for (const uint64_t t : {TimersNextDeadline(), boards, rig::NextTimedAction(*r),
                                         rig::OthersNextDeadline(*r)})
                    if (t < next) next = t;
                if (next <= now) next = now + 1;
                if (const uint32_t us = g_moveDelayUs.load(); us != 0) PauseNs(uint64_t{us} * 1000u);
                AdvanceLocked(*r, next);
            }
        }
        if (!othersWait) {
            report.Note(*r, holder);
            WaitForTimeSeq(*r, seq);
        }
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
    if (r == nullptr || rig::ClockOf(*r) != rig::ClockMode::Virtual) return true;
    WaitReport report;
    for (;;) {
        uint32_t seq = 0;
        rig::TimeHolder holder;
        {
            TimeLock lock(*r);
            seq = rig::TimeSeqOf(*r);
            if (rig::OthersWait(*r, rig::RigNow(r), &holder)) return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        report.Note(*r, holder);
        WaitForTimeSeq(*r, seq);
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
    if (hold) BecomeParticipant(false);
    // Under the lock: no other process is in the middle of deciding on the old value.
    TimeLock lock(*r);
    rig::SetHoldsTime(*own, hold);
    Publish();
    rig::SignalTime(*r);
}

bool ScheduleTimedAction(const rig::TimedActionRecord& action)
{
    rig::RigShared* r = CurrentRig();
    if (r == nullptr) return false;
    TimeLock lock(*r);
    if (!rig::AddTimedAction(*r, action)) return false;
    // Due already: now, as if the clock had just come to it.
    ApplyDueTimedActions(*r, rig::RigNow(r));
    rig::SignalTime(*r);
    return true;
}

bool ScheduleTimedActionFor(rig::TimedActionRecord action, bool afterNow, uint64_t* atNs, uint64_t* order)
{
    rig::RigShared* r = CurrentRig();
    if (r == nullptr) return false;
    TimeLock lock(*r);
    const uint64_t now = rig::RigNow(r);
    if (afterNow) {
        // A time of its own: a routine that an action wakes runs before the next action, as it would
        // between two actions at one time only by chance.
        action.atNs = now + 1;
        for (bool taken = true; taken;) {
            taken = false;
            for (const rig::TimedActionRecord& a : r->timedActions)
                if (a.kind != rig::TimedActionKind::Free && a.atNs == action.atNs) taken = true;
            if (taken) ++action.atNs;
        }
    }
    *order = r->nextActionOrder;
    if (!rig::AddTimedAction(*r, action)) return false;
    *atNs = std::max(action.atNs, now);
    ApplyDueTimedActions(*r, now);
    rig::FutexBump(r->timeSeq, r->timeSeqWaiters);
    return true;
}

int ListTimedActions(rig::TimedActionRecord* out, int capacity)
{
    rig::RigShared* r = CurrentRig();
    if (r == nullptr) return 0;
    TimeLock lock(*r);
    rig::TimedActionRecord all[rig::kMaxTimedActions];
    const int count = rig::PendingTimedActions(*r, all);
    for (int i = 0; i < count && i < capacity; ++i) out[i] = all[i];
    return count;
}

void CancelTimedActions()
{
    rig::RigShared* r = CurrentRig();
    if (r == nullptr) return;
    TimeLock lock(*r);
    rig::ClearTimedActions(*r);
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
WaitingOutside::WaitingOutside() { platform::EnterOutsideWait(); }
WaitingOutside::~WaitingOutside() { platform::LeaveOutsideWait(); }

std::vector<TimeParticipant> TimeParticipants()
{
    std::vector<TimeParticipant> out;
    rig::RigShared* r = platform::CurrentRig();
    if (r == nullptr || rig::ClockOf(*r) != rig::ClockMode::Virtual) return out;
    const uint64_t now = rig::RigNow(r);
    const rig::ProcessRecord* records[rig::kMaxProcessRecords];
    const int count = rig::ParticipantsOf(*r, records);
    for (int i = 0; i < count; ++i) {
        const rig::ProcessRecord& p = *records[i];
        const int32_t pid = rig::PidOf(p);
        TimeParticipant t;
        t.pid = pid;
        char program[rig::kProgramName] = {};
        rig::ProgramOf(*r, pid, program);
        t.program = program;
        t.state = rig::StateText(*r, p, now);
        const char state = rig::ProcessState(pid);
        if (state == 'T' || state == 't') t.state += " (stopped)";
        t.nextDeadlineNs = rig::PublishedDeadline(p);
        out.push_back(t);
    }
    return out;
}

std::string TimeHolderText()
{
    rig::RigShared* r = platform::CurrentRig();
    if (r == nullptr || rig::ClockOf(*r) != rig::ClockMode::Virtual) return "";
    rig::TimeHolder holder;
    {
        platform::TimeLock lock(*r);
        if (rig::OthersWait(*r, rig::RigNow(r), &holder)) return "";
    }
    char program[rig::kProgramName] = {};
    rig::ProgramOf(*r, holder.pid, program);
    const char state = rig::ProcessState(holder.pid);
    std::string text = "process " + std::to_string(holder.pid) + " (" + (program[0] != 0 ? program : "?") + ")" +
                       (state == 'T' || state == 't' ? " (stopped)" : "") + ", " + rig::HolderText(holder);
    if (holder.kind == rig::HoldKind::BoardChange) text += " " + std::to_string(holder.detail);
    return text;
}

int RunProcesses(uint64_t run)
{
    rig::RigShared* r = platform::CurrentRig();
    if (r == nullptr || run == 0) return 0;
    return rig::ProcessesOfRun(*r, run);
}

bool ClaimRun(int* holder)
{
    rig::RigShared* r = platform::CurrentRig();
    if (r == nullptr) return false;
    platform::TimeLock lock(*r);
    int32_t running = 0;
    if (rig::ClaimRun(*r, getpid(), &running)) return true;
    if (holder != nullptr) *holder = running;
    return false;
}

void ReleaseRun()
{
    rig::RigShared* r = platform::CurrentRig();
    if (r == nullptr) return;
    platform::TimeLock lock(*r);
    rig::ReleaseRun(*r, getpid());
}

bool ProcessOnRig(int pid)
{
    rig::RigShared* r = platform::CurrentRig();
    if (r == nullptr || pid <= 0) return false;
    return rig::ProcessOnRig(*r, pid);
}

}  // namespace zorvel48::sim
