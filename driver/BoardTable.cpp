#include "BoardTable.h"

namespace zorvel48 {

BoardContext BoardTable[MAX_BOARDS];
uint8_t b_BoardCount;

BoardContext* BoardFromHandle(uint64_t h_DeviceHandle)
{
    const uint32_t index = static_cast<uint32_t>(h_DeviceHandle & 0xFF);
    if (index >= b_BoardCount || index >= MAX_BOARDS) return nullptr;
    BoardContext& board = BoardTable[index];
    return board.dw_Opened != 0 ? &board : nullptr;
}

}  // namespace zorvel48
