// The processes attached to a rig: one record each, the threads each has asleep on the rig's futex
// words, and the cleaning of the records of processes that are gone. A thread that dies asleep
// never takes itself off a word; its process's record does it for it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "RigLayout.h"

namespace zorvel48::rig {

// Takes a record for this process in the mapping `rig` (after cleaning the records of processes
// that are gone). Without a free record the process still works: its waiters count as unrecorded.
void JoinRig(RigShared& rig);
// Gives the record back as the mapping goes (no thread of the process may wait on the rig then).
void LeaveRig(RigShared& rig);
// In a forked child that has yet to take its records, takes them for every rig it inherited; else
// one relaxed load. Called before a rig lock is taken.
void TakeRecordsAfterFork();
// This process's record on the mapping `rig` (a forked child takes its own); null without one.
ProcessRecord* OwnRecord(RigShared& rig);
// Clears the records and waiter bits of processes that are gone; returns how many.
int CleanDeadProcesses(RigShared& rig);

// Whether thread `tid` belongs to a live process that has a record on the rig; true as well when
// the table is full, so that a process beyond it is not taken for a stranger.
bool ThreadOfRigProcess(const RigShared& rig, int32_t tid);
// Whether process `pid` is running and started at `startTicks` (a zombie counts as gone).
bool ProcessAlive(int32_t pid, uint64_t startTicks);
// The start time of a process in clock ticks, 0 when it does not exist.
uint64_t ProcessStartTicks(int32_t pid);

// What this process has of a board, as the platform sees it: a mapping of one of the board's windows
// or an enabled port range of it is one use (delta +1, -1 when it goes); the board is open in the
// process while it has a use. `rig` may be a mapping this process has left: then nothing is noted.
void NoteBoardUse(const RigShared* rig, int board, int delta);
// This process's interrupt attachment on the board was made (its routine installed) or released.
void NoteRoutine(const RigShared* rig, int board, bool attached);
// The board this thread last began to use, kNone when none: the driver creates a board's locks right
// after it has mapped its windows and enabled its ports.
int16_t BoardBeingOpened();

// A process that has a board open or its interrupt routine on it, read from its record.
struct BoardUserRecord {
    int32_t pid = 0;
    char program[kProgramName] = {};
    uint64_t routineSerial = 0;   // 0: no routine; else the order in which the routines were installed
};
// The live processes with a record that have the board open or a routine on it; returns how many
// (at most kMaxProcessRecords).
int BoardUsersOf(const RigShared& rig, int board, BoardUserRecord* users);
// The program name of a process: from its record, else from /proc; empty when it is gone.
// The scenario run this process belongs to (ZORVEL48_RUN, inherited through wrappers); 0: none.
uint64_t RunOfProcess();
// The live processes on the rig that scenario run `run` started.
int ProcessesOfRun(const RigShared& rig, uint64_t run);
// A live process with a record on the rig.
bool ProcessOnRig(const RigShared& rig, int32_t pid);
// The live processes with a record on the rig, in record order; returns how many.
int LiveProcessesOf(const RigShared& rig, int32_t (&pids)[kMaxProcessRecords]);
// The process's state letter in /proc (R, S, T...), 0 when it cannot be read; for messages only.
char ProcessState(int32_t pid);
void ProgramOf(const RigShared& rig, int32_t pid, char (&program)[kProgramName]);

// Futex wake system calls this process made on the rig's words (a test seam).
uint64_t RigWakeCalls();

}  // namespace zorvel48::rig
