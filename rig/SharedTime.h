// Virtual time shared by the processes on a rig, moved as a conservative simulation moves its time:
// each participant says itself, in its record, whether it is busy or waits and until which rig time
// it will do nothing (its earliest Sleep, Step or RTAPI timer). The clock moves only while every
// participant waits, and then to the earliest time any of them, the boards or the timed actions
// name. What a participant cannot say without running (a change of a board that its dispatcher has
// not looked at yet, a named mutex freed for its waiting thread) is read from the rig beside its
// word: the change it last looked at, the locks it waits for.
#pragma once

#include <time.h>

#include <cstdint>

#include "RigLayout.h"

namespace zorvel48::rig {

// Why a participant keeps time still.
enum class HoldKind { None, Busy, Due, BoardChange, FreedLock };

struct TimeHolder {
    HoldKind kind = HoldKind::None;
    int32_t pid = 0;
    BusyWhy why = BusyWhy::None;   // Busy: what it said
    int detail = -1;               // BoardChange: the board; FreedLock: the mutex slot
};

// Whether the participant of record r waits at `now` (holder: why not).
bool ParticipantWaits(const RigShared& rig, const ProcessRecord& r, uint64_t now, TimeHolder* holder);
// Under the rig's time lock, at `now`: whether every other live participant waits; the first that
// does not in *holder. Records of processes found gone are cleaned.
bool OthersWait(RigShared& rig, uint64_t now, TimeHolder* holder);
// The earliest deadline another live participant published; kNoDeadline when none.
uint64_t OthersNextDeadline(const RigShared& rig);
// "busy in a thread the platform knows" and the like, for the line of a stepper that waits.
const char* HolderText(const TimeHolder& holder);
// A participant's state in words ("busy in a thread the platform knows", "waiting until 2.5 s",
// "observer"), for show and --json.
const char* StateText(const RigShared& rig, const ProcessRecord& r, uint64_t now);

// ---- A process's own word, written by itself ----
// The rig's time lock: moving the virtual clock for everyone, and the timed actions.
class TimeLock {
public:
    explicit TimeLock(RigShared& rig);
    ~TimeLock();
    TimeLock(const TimeLock&) = delete;
    TimeLock& operator=(const TimeLock&) = delete;

private:
    RigShared& rig_;
};

struct TimeWord {
    TimeState state = TimeState::Observer;
    BusyWhy why = BusyWhy::None;
    uint64_t deadline = kNoDeadline;
    int32_t knownTid = 0;
    uint32_t lockWait = UINT32_MAX;
};
// Stores that make it busy come before the deadline, those that make it wait after, so that a
// reader never takes a stale deadline for a wait; a change wakes whoever waits on the time word.
void PublishTimeWord(RigShared& rig, ProcessRecord& own, const TimeWord& word);
// A process started by a scenario run is busy from the start, before it can do anything on the rig.
void PublishBusyFromStart(RigShared& rig, ProcessRecord& own);
bool HoldsTime(const ProcessRecord& own);
void SetHoldsTime(ProcessRecord& own, bool hold);
// The time word moves when a process began or ended a Sleep or Step, or the clock moved.
uint32_t TimeSeqOf(const RigShared& rig);
void SignalTime(RigShared& rig);
void WaitTimeSeq(RigShared& rig, uint32_t seen, const timespec* timeout);

// ---- Who takes part, as a look at the rig shows it ----
// The live processes that take part in shared time, in record order; returns how many.
int ParticipantsOf(const RigShared& rig, const ProcessRecord* (&out)[kMaxProcessRecords]);
int32_t PidOf(const ProcessRecord& r);
// The deadline a waiting participant published; kNoDeadline while it is busy.
uint64_t PublishedDeadline(const ProcessRecord& r);
// The scenario run on the rig: under the time lock, taken by `pid` unless another live process has it
// (then false, with that process in *holder), and given back by it.
bool ClaimRun(RigShared& rig, int32_t pid, int32_t* holder);
void ReleaseRun(RigShared& rig, int32_t pid);

// ---- What a process's dispatchers looked at, so that time waits for a change they have not seen ----
// Its dispatcher on the board begins to look: the board's latest change counts as not yet seen.
void WatchBoardChanges(ProcessRecord& r, const RigShared& rig, int board);
void UnwatchBoardChanges(ProcessRecord& r, int board);
// Its dispatcher on the board looked at change `seq`.
void NoteSeenChange(ProcessRecord& r, int board, uint32_t seq);

// ---- Timed actions, under the time lock ----
// Adds one; false when the table is full.
bool AddTimedAction(RigShared& rig, const TimedActionRecord& action);
// Takes out the one scheduled as number `order`; false when there is none.
bool RemoveTimedAction(RigShared& rig, uint64_t order);
// The earliest one's time; kNoDeadline when none.
uint64_t NextTimedAction(const RigShared& rig);
// Takes out the earliest action due by `now` (the first scheduled of those at one time); false when
// none is due.
bool TakeDueTimedAction(RigShared& rig, uint64_t now, TimedActionRecord* action);
// The actions still to come, in the order they will be applied; returns how many.
int PendingTimedActions(const RigShared& rig, TimedActionRecord (&out)[kMaxTimedActions]);
void ClearTimedActions(RigShared& rig);

}  // namespace zorvel48::rig
