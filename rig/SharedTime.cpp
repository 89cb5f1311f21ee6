/*
 * Lets the processes of a rig agree on when virtual time may move: a process publishes its own
 * word into its ProcessRecord, and the others judge from the records whether it waits and until
 * when. ParticipantWaits is the test for one record, on which OthersWait and StateText build.
 * Record fields are accessed atomically and need no lock, while the timed-action table uses plain
 * accesses and relies on the caller holding a TimeLock. A changed word goes out through
 * SignalTime, which wakes whoever sleeps in WaitTimeSeq to judge again.
 */
#include "SharedTime.h"

#include <unistd.h>

#include <atomic>
#include <utility>

#include "Futex.h"
#include "Processes.h"
#include "Rig.h"

namespace zorvel48::rig {
namespace {

template <class T>
std::atomic_ref<T> Atomic(const T& value)
{
    // atomic_ref needs a non-const object here, hence the cast; callers only load through it, with
    // the default sequentially consistent order that ParticipantWaits builds on.
    return std::atomic_ref<T>(const_cast<T&>(value));
}

// The thread that holds named mutex `slot`, 0 when none: the lock word holds the owner's thread id
// (a holder that died leaves only its flag bits).
int32_t LockOwner(const RigShared& rig, uint32_t slot)
{
    // Reads glibc's own lock word. The mask drops the two top flag bits: 0x800004D2 gives thread
    // 1234, and 0x40000000 gives 0.
    const pthread_mutex_t& m = rig.mutexes[slot].mutex;
    return static_cast<int32_t>(__atomic_load_n(&m.__data.__lock, __ATOMIC_ACQUIRE) & 0x3FFFFFFF);
}

}  // namespace

bool ParticipantWaits(const RigShared& rig, const ProcessRecord& r, uint64_t now, TimeHolder* holder)
{
    *holder = TimeHolder{};
    holder->pid = Atomic(r.pid).load();
    // What the word rests on is read before the word: the process says busy before it moves them on,
    // so a word read after them is never older than they are.
    const uint32_t seen = Atomic(r.seenChanges).load();
    // Boards outside the mask stay 0 and are not compared, since the check below tests the same
    // copy of `seen`.
    uint32_t seenChange[kMaxBoards] = {};
    for (uint32_t b = 0; b < kMaxBoards && b < rig.boardCount; ++b)
        if ((seen & (1u << b)) != 0) seenChange[b] = Atomic(r.seenChange[b]).load();
    const uint32_t lock = Atomic(r.lockWait).load();
    const int32_t knownTid = Atomic(r.knownTid).load();
    const auto state = static_cast<TimeState>(Atomic(r.timeState).load());
    if (state == TimeState::Observer) return true;
    if (state != TimeState::Waiting) {
        holder->kind = HoldKind::Busy;
        holder->why = static_cast<BusyWhy>(Atomic(r.busyWhy).load());
        return false;
    }
    // A deadline equal to `now` is already due: at 500 a deadline of 500 holds time, one of 501
    // does not.
    if (Atomic(r.nextDeadlineNs).load() <= now) {
        holder->kind = HoldKind::Due;
        return false;
    }
    // A change its dispatcher has not looked at: it was woken and has not run yet.
    for (uint32_t b = 0; b < kMaxBoards && b < rig.boardCount; ++b) {
        // Tested for inequality, not for less-than, so a wrapped change number still counts as a
        // change.
        if ((seen & (1u << b)) != 0 && seenChange[b] != LoadWord(rig.boards[b].changeSeq)) {
            holder->kind = HoldKind::BoardChange;
            holder->detail = static_cast<int>(b);
            return false;
        }
    }
    // A lock it waits for that is free, or already its own: handed over, and it has not run yet.
    if (lock < kMaxNamedMutexes) {
        // The default lockWait of UINT32_MAX fails the range test, so a process that waits for no
        // mutex skips this.
        const int32_t owner = LockOwner(rig, lock);
        if (owner == 0 || owner == knownTid) {
            holder->kind = HoldKind::FreedLock;
            holder->detail = static_cast<int>(lock);
            return false;
        }
    }
    return true;
}

bool OthersWait(RigShared& rig, uint64_t now, TimeHolder* holder)
{
    const auto self = static_cast<int32_t>(getpid());
    bool gone = false;
    bool all = true;
    *holder = TimeHolder{};
    for (const ProcessRecord& r : rig.processes) {
        const int32_t pid = Atomic(r.pid).load();
        // The caller is left out: it asks about the others, and its own word would only block it.
        if (pid <= 0 || pid == self || Atomic(r.timeState).load() == 0) continue;
        TimeHolder h;
        if (ParticipantWaits(rig, r, now, &h)) continue;
        // A dead participant says nothing more: it leaves the set.
        if (!ProcessAlive(pid, Atomic(r.startTicks).load())) {
            // Liveness is asked only about a participant that holds time. A dead one whose last
            // word was a wait passes until its deadline comes due, and is then found here.
            gone = true;
            continue;
        }
        *holder = h;
        all = false;
        break;
    }
    // Done after the loop, so records are not cleaned while being walked, and also when the loop
    // stopped early at a live holder.
    if (gone) CleanDeadProcesses(rig);
    return all;
}

uint64_t OthersNextDeadline(const RigShared& rig)
{
    const auto self = static_cast<int32_t>(getpid());
    uint64_t earliest = kNoDeadline;
    for (const ProcessRecord& r : rig.processes) {
        const int32_t pid = Atomic(r.pid).load();
        if (pid <= 0 || pid == self || Atomic(r.timeState).load() != static_cast<uint32_t>(TimeState::Waiting)) continue;
        const uint64_t t = Atomic(r.nextDeadlineNs).load();
        // The liveness check comes last, so it runs only for a deadline that would lower the
        // result.
        if (t < earliest && ProcessAlive(pid, Atomic(r.startTicks).load())) earliest = t;
    }
    return earliest;
}

const char* HolderText(const TimeHolder& holder)
{
    switch (holder.kind) {
    case HoldKind::None: return "waiting";
    case HoldKind::Due: return "with a Sleep or timer due now";
    case HoldKind::BoardChange: return "woken by a change of a board its routine serves";
    case HoldKind::FreedLock: return "handed a named mutex it waits for";
    case HoldKind::Busy: break;
    }
    // The reason was cast from a shared word; a value that matches no case falls through to plain
    // "busy".
    switch (holder.why) {
    case BusyWhy::Thread: return "busy in a thread the platform knows";
    case BusyWhy::PlatformWork: return "busy with its timer or interrupt work";
    case BusyWhy::HoldsTime: return "holding time";
    case BusyWhy::None: break;
    }
    return "busy";
}

const char* StateText(const RigShared& rig, const ProcessRecord& r, uint64_t now)
{
    // Asked first because ParticipantWaits answers true for an observer too, which would then show
    // as "waiting".
    if (Atomic(r.timeState).load() == 0) return "observer";
    TimeHolder h;
    if (ParticipantWaits(rig, r, now, &h)) return "waiting";
    return HolderText(h);
}

bool AddTimedAction(RigShared& rig, const TimedActionRecord& action)
{
    for (TimedActionRecord& slot : rig.timedActions) {
        if (slot.kind != TimedActionKind::Free) continue;
        slot = action;
        // Overwrites whatever order the caller passed. The number breaks ties between equal times
        // and is what RemoveTimedAction looks for; a full table uses none up.
        slot.order = rig.nextActionOrder++;
        return true;
    }
    return false;
}

bool RemoveTimedAction(RigShared& rig, uint64_t order)
{
    for (TimedActionRecord& slot : rig.timedActions) {
        // The kind is tested first, since a free slot still carries an order value that could
        // match.
        if (slot.kind == TimedActionKind::Free || slot.order != order) continue;
        slot = TimedActionRecord{};
        return true;
    }
    return false;
}

uint64_t NextTimedAction(const RigShared& rig)
{
    uint64_t earliest = kNoDeadline;
    for (const TimedActionRecord& slot : rig.timedActions)
        if (slot.kind != TimedActionKind::Free && slot.atNs < earliest) earliest = slot.atNs;
    return earliest;
}

bool TakeDueTimedAction(RigShared& rig, uint64_t now, TimedActionRecord* action)
{
    TimedActionRecord* first = nullptr;
    for (TimedActionRecord& slot : rig.timedActions) {
        if (slot.kind == TimedActionKind::Free || slot.atNs > now) continue;
        // With `now` 100 and actions at 90 (order 7), 90 (order 5) and 120 (order 2), successive
        // calls take order 5, then 7, then return false.
        if (first == nullptr || slot.atNs < first->atNs || (slot.atNs == first->atNs && slot.order < first->order))
            first = &slot;
    }
    if (first == nullptr) return false;
    *action = *first;
    *first = TimedActionRecord{};
    return true;
}

void WatchBoardChanges(ProcessRecord& r, const RigShared& rig, int board)
{
    // One less than the current number, so the two differ until NoteSeenChange: at 8 it stores 7.
    // At 0 it wraps to UINT32_MAX, which differs as well.
    std::atomic_ref<uint32_t>(r.seenChange[board]).store(LoadWord(rig.boards[board].changeSeq) - 1);
    // The bit is set last; otherwise a reader could compare a leftover number from an earlier
    // watch and take the change as seen.
    std::atomic_ref<uint32_t>(r.seenChanges).fetch_or(1u << board);
}

void UnwatchBoardChanges(ProcessRecord& r, int board)
{
    std::atomic_ref<uint32_t>(r.seenChanges).fetch_and(~(1u << board));
}

// Takes the number the dispatcher really looked at, so a change that arrives meanwhile still
// differs and holds time.
void NoteSeenChange(ProcessRecord& r, int board, uint32_t seq) { std::atomic_ref<uint32_t>(r.seenChange[board]).store(seq); }

int PendingTimedActions(const RigShared& rig, TimedActionRecord (&out)[kMaxTimedActions])
{
    int count = 0;
    for (const TimedActionRecord& a : rig.timedActions)
        if (a.kind != TimedActionKind::Free) out[count++] = a;
    // Insertion sort by the same time-then-order rule as TakeDueTimedAction; slot positions say
    // nothing, as freed slots are reused.
    for (int i = 1; i < count; ++i)
        for (int j = i; j > 0 && (out[j].atNs < out[j - 1].atNs || (out[j].atNs == out[j - 1].atNs && out[j].order < out[j - 1].order)); --j)
            std::swap(out[j], out[j - 1]);
    return count;
}

void ClearTimedActions(RigShared& rig)
{
    // nextActionOrder keeps counting, so a number from before the clearing does not match a later
    // action.
    for (TimedActionRecord& a : rig.timedActions) a = TimedActionRecord{};
}

TimeLock::TimeLock(RigShared& rig) : rig_(rig) { LockRigMutex(rig_.timeLock, kTimeLockBoard); }

TimeLock::~TimeLock() { UnlockRigMutex(rig_.timeLock); }

void PublishTimeWord(RigShared& rig, ProcessRecord& own, const TimeWord& word)
{
    // These two stores do not count as a change: a word that differs only in them wakes nobody.
    std::atomic_ref<int32_t>(own.knownTid).store(word.knownTid);
    std::atomic_ref<uint32_t>(own.lockWait).store(word.lockWait);
    bool changed = false;
    // exchange returns the old value, so publishing the same word again causes no wake.
    const auto store32 = [&](uint32_t& w, uint32_t value) { changed |= std::atomic_ref<uint32_t>(w).exchange(value) != value; };
    const auto store64 = [&](uint64_t& w, uint64_t value) { changed |= std::atomic_ref<uint64_t>(w).exchange(value) != value; };
    if (word.state == TimeState::Waiting) {
        store64(own.nextDeadlineNs, word.deadline);
        store32(own.busyWhy, static_cast<uint32_t>(word.why));
        store32(own.timeState, static_cast<uint32_t>(word.state));
    } else {
        // If the deadline went first, a reader could find the state still Waiting beside the new
        // deadline, perhaps kNoDeadline, and let the clock pass.
        store32(own.timeState, static_cast<uint32_t>(word.state));
        store32(own.busyWhy, static_cast<uint32_t>(word.why));
        store64(own.nextDeadlineNs, word.deadline);
    }
    if (changed) SignalTime(rig);
}

void PublishBusyFromStart(RigShared& rig, ProcessRecord& own)
{
    std::atomic_ref<uint32_t>(own.timeState).store(static_cast<uint32_t>(TimeState::Busy));
    std::atomic_ref<uint32_t>(own.busyWhy).store(static_cast<uint32_t>(BusyWhy::Thread));
    SignalTime(rig);
}

bool HoldsTime(const ProcessRecord& own) { return std::atomic_ref<const uint32_t>(own.holdsTime).load() != 0; }

// Only sets the flag and signals nobody; ParticipantWaits does not read it, so others see the hold
// once a busy word is published.
void SetHoldsTime(ProcessRecord& own, bool hold) { std::atomic_ref<uint32_t>(own.holdsTime).store(hold ? 1 : 0); }

// Take this number before judging the records and hand it to WaitTimeSeq: a signal in between then
// makes the wait return instead of being missed.
uint32_t TimeSeqOf(const RigShared& rig) { return LoadWord(rig.timeSeq); }

void SignalTime(RigShared& rig) { FutexBump(rig.timeSeq, rig.timeSeqWaiters); }

void WaitTimeSeq(RigShared& rig, uint32_t seen, const timespec* timeout) { FutexWait(rig.timeSeq, rig.timeSeqWaiters, seen, timeout); }

int ParticipantsOf(const RigShared& rig, const ProcessRecord* (&out)[kMaxProcessRecords])
{
    int count = 0;
    for (const ProcessRecord& p : rig.processes) {
        const int32_t pid = Atomic(p.pid).load();
        if (pid <= 0 || Atomic(p.timeState).load() == 0 || !ProcessAlive(pid, Atomic(p.startTicks).load())) continue;
        // Points into the rig, not at a copy, so the record can change after the call.
        out[count++] = &p;
    }
    return count;
}

int32_t PidOf(const ProcessRecord& r) { return Atomic(r.pid).load(); }

uint64_t PublishedDeadline(const ProcessRecord& r)
{
    // State before deadline, matching PublishTimeWord, which stores the deadline first when it
    // begins a wait.
    if (Atomic(r.timeState).load() != static_cast<uint32_t>(TimeState::Waiting)) return kNoDeadline;
    return Atomic(r.nextDeadlineNs).load();
}

bool ClaimRun(RigShared& rig, int32_t pid, int32_t* holder)
{
    const int32_t running = std::atomic_ref<int32_t>(rig.runPid).load();
    // A claim by the same pid succeeds again, and one left by a dead process is taken over.
    if (running > 0 && running != pid && ProcessAlive(running, std::atomic_ref<uint64_t>(rig.runStartTicks).load())) {
        if (holder != nullptr) *holder = running;
        return false;
    }
    // The ticks go first, so whoever loads the new pid also finds the start ticks that belong to
    // it.
    std::atomic_ref<uint64_t>(rig.runStartTicks).store(ProcessStartTicks(pid));
    std::atomic_ref<int32_t>(rig.runPid).store(pid);
    return true;
}

// Clears the claim only while it is still this pid's, so a late release leaves another process's
// run alone.
void ReleaseRun(RigShared& rig, int32_t pid) { std::atomic_ref<int32_t>(rig.runPid).compare_exchange_strong(pid, 0); }

}  // namespace zorvel48::rig
