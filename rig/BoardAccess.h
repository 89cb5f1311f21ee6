// The one way into a board from outside the rig: a port access, an outside action (a wire, the supply,
// a counter signal, a reset), a dispatcher's look and claim. Each runs the whole sequence once, under
// the board's lock: bring the board up to the time, act, count the pending bits that came and went,
// re-derive the interrupt, and wake the board's dispatchers when there is news for them. The platform
// reaches the boards only through this header.
#pragma once

#include <cstdint>

#include "RigLayout.h"

namespace zorvel48::rig {

enum class BoardAct : uint8_t {
    Look,          // nothing: the board brought up to the time and evaluated, with its next deadline
    Read,          // a port read of `offset` (relative to I/O range 3)
    Write,         // a port write of `value` to `offset`
    Peek,          // `offset` as the board holds it, without the side effects of a read
    Inputs,        // the input lines
    Outputs,       // what the board drives
    Faults,        // the fault conditions present now, latched or not (DO_FAULT_STATUS bits)
    SetInputs,     // `value`: the input lines
    ShortOutputs,  // `value`: the outputs shorted to ground
    SetSupply,     // `value`: millivolts
    FeedPulses,    // `value` pulses into counter `unit`
    FeedSignal,    // a square wave of `hertz` into counter `unit`
    ToggleInputs,  // toggles the inputs of mask `value` every `periodNs`
    SetPending,    // makes `source`'s `unit` pending
    Claim,         // a service routine claimed the board's interrupt
    PowerOn,       // power-on state: registers, the rig's bookkeeping and the window's board bits
};

// Who hears of the act: nobody (the dispatcher looking itself), the dispatchers when their interrupt
// changed or the act may have armed something they wait for, or always (an edge from outside).
enum class Wake : uint8_t { Never, OnNews, Always };

struct PendingSource {
    int source;
    int unit;
};

// The platform's test seams inside a port access, both called under the board's lock.
struct AccessHooks {
    // First thing once the lock is held (a process stopped inside an access).
    void (*entered)(int board) = nullptr;
    // The sources to make pending right after the access, with the board evaluated in between;
    // returns how many it wrote to `fire` (at most `capacity`).
    uint32_t (*fireAfter)(RigShared& rig, int board, PendingSource* fire, uint32_t capacity) = nullptr;
};

inline constexpr uint64_t kRigTimeNow = 0;

struct BoardRequest {
    BoardAct act = BoardAct::Look;
    Wake wake = Wake::OnNews;
    uint32_t offset = 0;
    uint32_t value = 0;
    int source = 0;
    int unit = 0;
    double hertz = 0;
    uint64_t periodNs = 0;
    // The time of the act; kRigTimeNow: the rig's time once the lock is held.
    uint64_t at = kRigTimeNow;
    // Look: a condition found raised rose no later than this (the deadline the dispatcher slept to).
    uint64_t risenBy = kNoDeadline;
    AccessHooks hooks{};
    // Read and Write: the access is made by a service routine (what it collects is an event).
    bool serviceRoutine = false;
};

struct BoardOutcome {
    uint32_t value = 0;       // Read, Peek, Inputs, Outputs, Faults
    uint64_t now = 0;         // the time of the act
    bool condition = false;   // the interrupt condition after it
    bool pathOpen = false;    // the message path after it
    uint32_t edges = 0;       // rises of the condition and openings of the path on it, since creation
    uint64_t deadline = kNoDeadline;  // Look: the board's next change by itself
};

BoardOutcome ActOnBoard(RigShared& rig, int board, const BoardRequest& request);

// An access to I/O ranges 1 and 2, which decode no register: counted, nothing else.
void CountUndecodedRange(RigShared& rig, int board);

// Read-backs under the board's lock, without bringing the board up to time.
struct BoardWiring {
    uint32_t shortedOutputs = 0;
    uint32_t supplyMillivolts = 0;
    uint64_t signalMicrohertz[COUNTER_COUNT] = {};   // 0: nothing connected
    uint32_t toggleMask = 0;                         // 0: no toggler
    uint64_t togglePeriodNs = 0;
};
BoardWiring WiringOf(RigShared& rig, int board);
uint64_t UndecodedAccesses(RigShared& rig, int board);

// One look at a board for a reader that must not hang with it (the rig tool): under one hold of its
// lock, waited for at most boundNs, the board is brought up to the time and evaluated as a Look is,
// and the registers at `offsets` are peeked into `values`, beside its wires and what it drives.
// False when the lock was not had by then: only the holder is filled in.
struct BoardPicture {
    uint32_t inputs = 0;
    uint32_t outputs = 0;
    uint32_t faultConditions = 0;   // present now, latched or not
    BoardWiring wiring;
    uint32_t holder = 0;          // the lock's holder when it was not had (0: not known)
    bool holderStopped = false;
};
bool PictureOf(RigShared& rig, int board, uint64_t boundNs, const uint32_t* offsets, uint32_t* values, uint32_t count,
               BoardPicture* picture);
struct SourceCount {
    uint64_t raised = 0, collected = 0;
    bool pending = false;
};
void CountsOf(RigShared& rig, int board, SourceCount (&counts)[kInterruptSources]);

// How the board's interrupt is wired, fixed by the topology.
struct InterruptWiring {
    uint32_t line = 0;
    bool msiCapable = false;
    int16_t function = kNone;
};
InterruptWiring InterruptWiringOf(const RigShared& rig, int board);
// Under the board's lock: rises of its interrupt condition and openings of its message path so far.
uint32_t EdgesOf(RigShared& rig, int board);
// When the board last asserted its interrupt (atomic, no lock).
uint64_t LastAssertNs(const RigShared& rig, int board);
// Under the board's lock: an interrupt attachment on the board made (+1) or released (-1) in any
// process.
void CountAttachment(RigShared& rig, int board, int change);

}  // namespace zorvel48::rig
