// A board's change word: a futex word in the shared memory that moves on every change to the board,
// on which the dispatchers of every process attached to the rig wait.
#pragma once

#include <cstdint>

#include "RigLayout.h"

namespace zorvel48::rig {

// Wakes the dispatchers that wait on the board, without a change to it.
void SignalBoard(RigShared& rig, int board);

// The word and its waiter mask, for a dispatcher to wait on (rig::FutexWait).
struct ChangeWord {
    uint32_t& seq;
    uint64_t& waiters;
};
ChangeWord ChangeWordOf(RigShared& rig, int board);
// The board's latest change.
uint32_t ChangeOf(const RigShared& rig, int board);

}  // namespace zorvel48::rig
