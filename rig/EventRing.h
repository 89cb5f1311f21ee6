// The rig's event ring: a bounded record of what happened on the boards (edges, interrupts, expiries,
// faults, port accesses), in the shared memory so that any process can watch. Whoever causes an event
// writes it, lock-free and bounded (a service routine may be the writer); readers keep their own
// positions and are told how many events they missed when they fell behind by more than the ring.
#pragma once

#include <cstddef>
#include <cstdint>

#include "RigLayout.h"

namespace zorvel48::rig {

// The fields of one event as its writer gives them; the ring adds the sequence number.
struct EventFields {
    uint64_t timeNs = 0;
    EventKind kind = EventKind::Input;
    int32_t board = -1;
    uint32_t unit = 0;
    uint32_t edge = 0;
    uint32_t lines = 0;
    uint32_t value = 0;
    uint32_t count = 0;
    uint32_t port = 0;
    uint32_t write = 0;
};

// An event as a reader gets it.
struct EventCopy {
    uint64_t sequence;
    uint32_t pid;
    EventFields fields;
};

// No allocation, no lock, no system call: a fixed number of atomic stores.
void WriteEvent(RigShared& rig, const EventFields& event);

// Events of one evaluation, with consecutive numbers taken by one atomic add: every add is a trip of
// the counter's cache line between the boards' writers.
void WriteEvents(RigShared& rig, const EventFields* events, size_t count);

// The sequence number the next event will get.
uint64_t NextEventSequence(const RigShared& rig);

// Copies the events from *position on, at most max, and moves *position past them. Events that were
// overwritten before this reader came to them are skipped and added to *missed. An event still being
// written ends the copy (the next call gets it), unless the ring has moved half its size past it: its
// writer is taken to be gone and the event is counted as missed.
size_t ReadEvents(const RigShared& rig, uint64_t* position, EventCopy* out, size_t max, uint64_t* missed);

// The rig-wide switch that makes every port access an event.
bool PortAccessEventsOn(const RigShared& rig);
void SetPortAccessEvents(RigShared& rig, bool on);

}  // namespace zorvel48::rig
