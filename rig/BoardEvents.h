// A board's events for the ring: what changed since the ring was last told about the board. Called
// by every evaluation of the board, under its lock, so that no change goes unreported whichever
// process made it.
#pragma once

#include <cstdint>

#include "RigLayout.h"

namespace zorvel48::rig {

// `assertNs`: when the condition rose, if it rose; `message`: the evaluation sent a message.
void ReportBoardEvents(RigShared& rig, int board, uint64_t now, uint64_t assertNs, bool message);

// A port access to the board's registers (offset in I/O range 3), while the rig's switch is on; and,
// when a service routine made it, what it collected: a read of a status register with bits set (with
// the inputs it read before, for the event logic).
void ReportPortAccess(RigShared& rig, int board, uint32_t port, uint32_t offset, uint32_t value, bool write,
                      bool serviceRoutine, uint64_t now);

}  // namespace zorvel48::rig
