// What happened to each interrupt source's pending bit on its way to a service routine: how often
// the board set it and how often a read or acknowledge cleared it. An interrupt lost between the
// board and the routine shows as a raise that was neither collected nor is still pending.
#pragma once

#include <cstdint>

#include "RigLayout.h"

namespace zorvel48::rig {

// The pending bit of every source as the board holds it (enabled or not), one bit per source in the
// order of the condition's OR.
uint32_t PendingBits(const BoardState& state);

// Under the board's lock: counts the bits that came and went between two looks at PendingBits.
void CountPending(BoardSlot& slot, uint32_t before, uint32_t after);

}  // namespace zorvel48::rig
