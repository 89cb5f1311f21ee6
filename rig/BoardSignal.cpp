// Waking a board's dispatchers on this host: the board's change word is a futex in the shared memory,
// so the dispatchers of every process attached to the rig hear of the change.
#include "BoardAccess.h"
#include "Futex.h"

namespace zorvel48::rig {

void SignalBoard(RigShared& rig, int board)
{
    BoardSlot& slot = rig.boards[board];
    FutexBump(slot.changeSeq, slot.waiters);
}

}  // namespace zorvel48::rig
