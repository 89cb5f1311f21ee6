// Sources made pending at a service routine's port access (test seam).
#pragma once

#include <cstdint>

#include "BoardAccess.h"

namespace zorvel48::platform {

// The calling thread is inside a service routine called by a dispatcher.
bool InServiceRoutine();
// Under the rig lock, after a service routine's access to the board's registers: the armed sources
// whose access this was, to fire now (how many it wrote to `fire`).
uint32_t FireAtServiceAccess(rig::RigShared& rig, int board, rig::PendingSource* fire, uint32_t capacity);

}  // namespace zorvel48::platform
