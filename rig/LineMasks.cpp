// Interrupt lines masked by the platform's storm guard, kept in the rig so that every process on it
// and the rig tool see the same mask.
#include <atomic>

#include "BoardSignal.h"
#include "LineMasks.h"

namespace zorvel48::rig {

// The masks belong to no board: whole-word atomics instead of a lock.
bool LineMasked(const RigShared& rig, uint32_t line)
{
    if (line >= kMaxInterruptLines) return false;
    const uint32_t word = std::atomic_ref<uint32_t>(const_cast<uint32_t&>(rig.maskedLines[line / 32])).load();
    return (word & (1u << (line % 32))) != 0;
}

bool SetLineMasked(RigShared& rig, uint32_t line, bool masked)
{
    if (line >= kMaxInterruptLines) return false;
    const std::atomic_ref<uint32_t> word(rig.maskedLines[line / 32]);
    const uint32_t bit = 1u << (line % 32);
    const uint32_t before = masked ? word.fetch_or(bit) : word.fetch_and(~bit);
    return ((before & bit) != 0) != masked;
}

void SignalLine(RigShared& rig, uint32_t line)
{
    for (uint32_t b = 0; b < rig.boardCount && b < kMaxBoards; ++b)
        if (rig.boards[b].interruptLine == line) SignalBoard(rig, static_cast<int>(b));
}

}  // namespace zorvel48::rig
