// Waking a board's dispatchers on this host: the board's change word is a futex in the shared memory,
// so the dispatchers of every process attached to the rig hear of the change.
#include "BoardSignal.h"
#include "Futex.h"

namespace zorvel48::rig {

void SignalBoard(RigShared& rig, int board)
{
    BoardSlot& slot = rig.boards[board];
    FutexBump(slot.changeSeq, slot.waiters);
}

ChangeWord ChangeWordOf(RigShared& rig, int board)
{
    BoardSlot& slot = rig.boards[board];
    return {slot.changeSeq, slot.waiters};
}

uint32_t ChangeOf(const RigShared& rig, int board) { return LoadWord(rig.boards[board].changeSeq); }

}  // namespace zorvel48::rig
