// Which output faults may interrupt. The service routine and the re-arm timer change bit 0 of the
// same register without the digital output lock; this function replaces the whole register.
#include "BoardCall.h"

using namespace zorvel48;

int16_t i_Zorvel48_EnableDisableOutputInterrupts(uint64_t h_DeviceHandle, uint8_t b_InterruptMask)
{
    return BoardCall(h_DeviceHandle, __func__, [&](BoardContext& board) -> int16_t {
        return WithLock(board.h_DigitalOutputMutex, [&]() -> int16_t {
            WritePort(DoPort(board, DO_IRQ_ENABLE), b_InterruptMask);
            return ZORVEL48_OK;
        });
    });
}
