// The digital input event logic: two masks and the logic bit passed to the board, which evaluates
// every input change while the run bit is set. The registers are the only record of it.
#include "BoardCall.h"
#include "CallRules.h"

using namespace zorvel48;

namespace {

// Start and stop write back every other bit of EVL_CTRL as read; the board keeps the pending bit.
int16_t ChangeRunBit(BoardContext& board, bool run)
{
    return WithLock(board.h_EventLogicMutex, [&]() -> int16_t {
        const uint32_t control = ReadPort(DiPort(board, EVL_CTRL));
        WritePort(DiPort(board, EVL_CTRL), run ? control | EVL_CTRL_RUN : control & ~EVL_CTRL_RUN);
        return ZORVEL48_OK;
    });
}

}  // namespace

int16_t i_Zorvel48_InitDigitalInputEventLogic(uint64_t h_DeviceHandle, uint8_t b_InterruptLogic,
                                              uint32_t dw_EventLogicMask1, uint32_t dw_EventLogicMask2)
{
    return BoardCall(h_DeviceHandle, __func__, [&](BoardContext& board) -> int16_t {
        if (const int16_t refused = CheckParameters<rules::InitDigitalInputEventLogic>(b_InterruptLogic)) return refused;
        return WithLock(board.h_EventLogicMutex, [&]() -> int16_t {
            WritePort(DiPort(board, EVL_MASK1), dw_EventLogicMask1);
            WritePort(DiPort(board, EVL_MASK2), dw_EventLogicMask2);
            // The whole control word: a running logic stops until it is started again.
            WritePort(DiPort(board, EVL_CTRL), static_cast<uint32_t>(b_InterruptLogic) << EVL_CTRL_LOGIC_SHIFT);
            return ZORVEL48_OK;
        });
    });
}

int16_t i_Zorvel48_StartDigitalInputEventLogic(uint64_t h_DeviceHandle)
{
    return BoardCall(h_DeviceHandle, __func__, [&](BoardContext& board) { return ChangeRunBit(board, true); });
}

int16_t i_Zorvel48_StopDigitalInputEventLogic(uint64_t h_DeviceHandle)
{
    return BoardCall(h_DeviceHandle, __func__, [&](BoardContext& board) { return ChangeRunBit(board, false); });
}

int16_t i_Zorvel48_ReleaseDigitalInputEventLogic(uint64_t h_DeviceHandle)
{
    return BoardCall(h_DeviceHandle, __func__, [&](BoardContext& board) -> int16_t {
        return WithLock(board.h_EventLogicMutex, [&]() -> int16_t {
            WritePort(DiPort(board, EVL_MASK1), 0);
            WritePort(DiPort(board, EVL_MASK2), 0);
            WritePort(DiPort(board, EVL_CTRL), 0);
            return ZORVEL48_OK;
        });
    });
}
