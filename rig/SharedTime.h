// Virtual time shared by the processes on a rig. A process that moves the clock (a Sleep or Step of
// one of its threads) moves it to the earliest deadline anyone has only when every other process on
// the rig waits: none of its threads runs, none of its Sleeps or RTAPI timers is due, and it does not
// hold time (sim::HoldTime) outside a Sleep or Step. Each process publishes its own deadlines in its
// record; the boards' deadlines and the timed actions are rig state.
#pragma once

#include <cstdint>

#include "RigLayout.h"

namespace zorvel48::rig {

// What keeps time still for this process: nothing (every other process waits), a process that holds
// it or has a Sleep or timer due (it says so on the time word when that changes), or one that runs
// (it says nothing when it stops: look again soon).
enum class TimeHolder { None, Holding, Running };
// Under the rig's time lock, at `now`. A process found gone is left out (and its record cleaned).
TimeHolder OthersWaiting(RigShared& rig, uint64_t now);
// The earliest Sleep or timer deadline another live process published; kNoDeadline when none.
uint64_t OthersNextDeadline(const RigShared& rig);
// Whether every thread of process `pid` is blocked, looked at twice with no thread having run in
// between (its context switch counts unchanged). False when the process cannot be read.
bool AllThreadsBlocked(int32_t pid);

// The published deadlines of this process; 0 for none.
void PublishTimerWake(RigShared& rig, uint64_t deadline);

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

}  // namespace zorvel48::rig
