// The rig's event rings: a bounded record of what happened on each board (edges, interrupts, expiries,
// faults, port accesses), in the shared memory so that any process can watch. Each board has a ring of
// its own, written by whoever holds the board's lock (a service routine may be the writer) without a
// wait; readers keep their own positions, one per board, merge the boards by rig time and are told per
// board how many events they missed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "RigLayout.h"

namespace zorvel48::rig {

// An event as its writer gives it (the ring sets its sequence, board and pid) and as a reader gets it,
// with its board's own sequence number (from 0, one more per event).
using sim::Event;

// What the ring was last told about the board; the caller holds the board's lock.
const ObservedBoard& ObservedOf(const RigShared& rig, int board);

// Under the board's lock: writes count (at most kMaxEventsPerCommit) events of the board and, when
// observed is given, what the ring has now been told, and makes both visible with one store. No
// allocation, no wait, no system call.
void CommitEvents(RigShared& rig, int board, const Event* events, size_t count, const ObservedBoard* observed);
// Maps every present board's ring into this process ahead of its first event, data unchanged: a
// process's first write to each page of a ring would otherwise fault, on a service routine's path
// among others, long after the board was opened.
void MapEventRingsAhead(RigShared& rig);

// The sequence number the board's next event will get.
uint64_t NextEventSequence(const RigShared& rig, int board);

// A reader's place: per board, the sequence number of its next event and the events it missed.
struct EventPositions {
    uint64_t next[kMaxBoards];
    uint64_t missed[kMaxBoards];
};

// Copies at most max events, the boards merged by (rig time, board, sequence) among those written by
// now, and moves the positions past them. Events overwritten before this reader came to them, and a
// record that does not hold the event its place says (being overwritten, or spoiled), are skipped and
// counted in positions.missed and *missed. Never waits and never reads a record twice in one call.
size_t ReadEvents(const RigShared& rig, EventPositions& positions, Event* out, size_t max, uint64_t* missed);

// What is wrong with the boards' rings ("" when nothing): a count beyond any real one, a record that
// does not hold the event its place says and is not being rewritten by the board's next commit.
std::string EventRingProblem(const RigShared& rig);

// The rig-wide switch that makes every port access an event.
bool PortAccessEventsOn(const RigShared& rig);
void SetPortAccessEvents(RigShared& rig, bool on);

}  // namespace zorvel48::rig
