// A board model driven as the rig's entry point drives it: each access first brings the board up to
// the access's time, then acts at that time. The model tests' fixtures act on the board through it.
#pragma once

#include <cstdint>

#include "Board.h"
#include "BoardState.h"

namespace zorvel48::rig {

struct SteppedBoard {
    BoardState& Stepped()
    {
        BoardAdvance(board, now);
        return board;
    }
    uint32_t Read(uint32_t offset) { return BoardRead(Stepped(), offset, now); }
    void Write(uint32_t offset, uint32_t value) { BoardWrite(Stepped(), offset, value, now); }
    uint32_t Peek(uint32_t offset) { return BoardPeek(Stepped(), offset, now); }

    BoardState board{};
    uint64_t now = 0;
};

}  // namespace zorvel48::rig
