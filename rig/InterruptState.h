// A board's interrupt as the rig derives it from the register state: the condition, its rising edges,
// the bridge latch shown in the controller window, and the gates of the message path.
#pragma once

#include <cstdint>

#include "RigLayout.h"

namespace zorvel48::rig {

// Under the rig lock, after anything that may have changed the board (brought up to now): re-derives
// the condition, counts its rise (stamped assertNs) and an opening of the message path while it holds,
// sets or clears the bridge latch and shows it in the window. True when the condition changed, a
// source became pending or the path opened on the condition.
bool EvaluateBoard(RigShared& rig, int board, uint64_t now, uint64_t assertNs);

// Under the rig lock: IRQ_ENABLE is on and, behind the bridge, the controller forwards the board's input.
bool MessagePathOpen(RigShared& rig, int board, uint64_t now);

// A 32-bit register of a window, read and written as the bus would: the driver touches the same words
// with plain loads and stores.
uint32_t ReadWindowWord(RigShared& rig, int window, uint32_t offset);
void WriteWindowWord(RigShared& rig, int window, uint32_t offset, uint32_t value);

}  // namespace zorvel48::rig
