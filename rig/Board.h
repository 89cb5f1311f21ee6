// One Zorvel48 board: its register state and behaviour, as plain data that lives in the rig's shared
// memory, and the handlers that act on it. Time-driven behaviour is computed from the clock value
// passed in (nanoseconds); nothing here reads a clock or takes a lock (the caller holds the rig lock).
// Every handler acts on a board already brought up to `now` by BoardAdvance: the rig's entry point
// steps the board once per access, before it acts, so that it can tell what time raised from what the
// access did.
#pragma once

#include <cstdint>
#include <string>

#include "BoardState.h"

namespace zorvel48::rig {

inline constexpr uint32_t kDefaultSupplyMillivolts = 24000;

// Sources for SetPending (test seam)
enum BoardSource : int { kSourceEventLogic = 0, kSourceOutputFault = 1, kSourceTimer = 2, kSourceCounter = 3 };

// Power-on state of every register and signal.
void BoardPowerOn(BoardState& board, uint64_t now);

// Port accesses, offset relative to I/O range 3. An offset the board does not decode reads 0, ignores
// the write and is counted.
uint32_t BoardRead(BoardState& board, uint32_t offset, uint64_t now);
void BoardWrite(BoardState& board, uint32_t offset, uint32_t value, uint64_t now);
// The register as the board holds it, without read side effects (clear-on-read bits stay).
uint32_t BoardPeek(BoardState& board, uint32_t offset, uint64_t now);

// Brings the time-driven state (timers, watchdog, counters under a signal) up to now.
void BoardAdvance(BoardState& board, uint64_t now);
// Earliest time after now at which the board's state changes by itself; kNoDeadline if none.
uint64_t BoardNextDeadline(const BoardState& board, uint64_t now);
// The board's interrupt condition (before the IRQ_ENABLE and bridge gates).
bool BoardInterruptCondition(const BoardState& board);

// Signals from outside.
void BoardSetInputs(BoardState& board, uint32_t inputs, uint64_t now);
void BoardShortOutputs(BoardState& board, uint32_t mask, uint64_t now);
void BoardSetSupply(BoardState& board, uint32_t millivolts, uint64_t now);
void BoardFeedPulses(BoardState& board, int counter, uint32_t pulses, uint64_t now);
void BoardFeedSignal(BoardState& board, int counter, double hertz, uint64_t now);
// Toggles the masked inputs every periodNs from now on (mask 0 or period 0 stops it); each toggle is an
// input change the event logic sees.
void BoardToggleInputs(BoardState& board, uint32_t mask, uint64_t periodNs, uint64_t now);
void BoardSetPending(BoardState& board, int source, int unit, uint64_t now);
uint64_t BoardUndecoded(const BoardState& board);
// What of the state the model divides by or counts with that no board could hold (shared memory
// damaged from outside); empty when there is nothing.
std::string BoardStateProblem(const BoardState& board);
uint32_t BoardInputs(const BoardState& board);
uint32_t BoardOutputs(BoardState& board, uint64_t now);

}  // namespace zorvel48::rig
