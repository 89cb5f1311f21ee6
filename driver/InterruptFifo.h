// The board's event queue: the service routine is its one producer, the interrupt thread its one
// consumer. The indices stay plain fields of BoardContext; every access to them goes through
// std::atomic_ref, so neither side keeps a copy across the other's work.
//
// An event that finds the queue full is dropped and counted. Drops not yet reported live in
// qw_FifoDropEvent, one word so that the producer adding a drop and the consumer taking the report
// never split: bits 0-31 the last dropped mask, 32-39 its source, 40-63 the drops in the report
// (saturating). dw_FifoDropIndex is the write index at the first drop of the report; the consumer
// delivers the report there, after every entry queued before that drop.
#pragma once

#include <cstdint>

#include "BoardTable.h"

namespace zorvel48 {

// Empty queue, no drop waiting. Only while no service routine and no delivery runs for the board: a
// run whose routine removed itself no longer counts (it leaves the queue alone from the removal on).
void ResetInterruptFifo(BoardContext& board);

// Producer: one event with valueCount (0 or 1) values. Never waits, never allocates.
void QueueInterruptEvent(BoardContext& board, uint32_t source, uint32_t mask, const uint32_t* values,
                         uint32_t valueCount);

// Consumer: hands every waiting event, oldest first, and every drop report to the board's routine;
// stops when the queue is empty or the routine is null, and at once, touching nothing more, when a
// call of the routine removed it (`run` marked).
void DeliverInterruptEvents(BoardContext& board, uint64_t h_DeviceHandle, const DeliveryRun& run);

}  // namespace zorvel48
