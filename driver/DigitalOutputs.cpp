// Digital outputs. With the output memory on, the driver keeps the output word in dw_OutputShadow
// and every switch changes only its own pattern in it; with the memory off a switch-on writes its
// pattern as the whole word and a switch-off is refused. The memory test, the word update and the
// DO_VALUE write happen under one holding of the digital output lock, so no other output call of
// the board can split them.
#include "BoardCall.h"
#include "CallRules.h"

using namespace zorvel48;

namespace {

// `pattern` is already shifted to its place in the output word. An empty pattern changes nothing
// in the shadow while the memory is on, but switches every output off while it is off.
int16_t SwitchOn(BoardContext& board, uint32_t pattern)
{
    return WithLock(board.h_DigitalOutputMutex, [&]() -> int16_t {
        // With shadow 0x5 and pattern 0x2 the new word is 0x7 while the memory is on and 0x2 while
        // it is off. The shadow takes the result in both cases, so one port write serves both.
        board.dw_OutputShadow = board.dw_OutputMemory != 0 ? board.dw_OutputShadow | pattern : pattern;
        WritePort(DoPort(board, DO_VALUE), board.dw_OutputShadow);
        return ZORVEL48_OK;
    });
}

// `refusal` is the function's own status for a switch-off while the memory is off.
int16_t SwitchOff(BoardContext& board, uint32_t pattern, int16_t refusal)
{
    return WithLock(board.h_DigitalOutputMutex, [&]() -> int16_t {
        // The refusal comes before the shadow and the port are touched, so a refused switch-off
        // leaves both as they were.
        if (board.dw_OutputMemory == 0) return refusal;
        // Shadow 0x7 with pattern 0x2 becomes 0x5. Bits that are already off stay off, so
        // repeating a switch-off only writes the same word again.
        board.dw_OutputShadow &= ~pattern;
        WritePort(DoPort(board, DO_VALUE), board.dw_OutputShadow);
        return ZORVEL48_OK;
    });
}

// Mask 0x5 for port 2 of width 4 becomes 0x500. Callers check the port first, because a shift of
// 32 or more is undefined; mask bits beyond the width would land in the next port.
uint32_t PortPattern(uint32_t mask, uint32_t width, uint32_t port) { return mask << (width * port); }

}  // namespace

int16_t i_Zorvel48_SetDigitalOutputMemoryOn(uint64_t h_DeviceHandle)
{
    return BoardCall(h_DeviceHandle, __func__, [&](BoardContext& board) -> int16_t {
        // Flag and shadow change under one holding of the lock, so no switch can find the memory
        // on with the shadow not yet loaded.
        return WithLock(board.h_DigitalOutputMutex, [&]() -> int16_t {
            board.dw_OutputMemory = 1;
            // Loaded from the board, so that outputs already on at this moment survive the next
            // switch; an old shadow would overwrite them.
            board.dw_OutputShadow = ReadPort(DoPort(board, DO_VALUE));
            return ZORVEL48_OK;
        });
    });
}

int16_t i_Zorvel48_SetDigitalOutputMemoryOff(uint64_t h_DeviceHandle)
{
    return BoardCall(h_DeviceHandle, __func__, [&](BoardContext& board) -> int16_t {
        return WithLock(board.h_DigitalOutputMutex, [&]() -> int16_t {
            // Only the flag changes: the outputs keep their state until the next write, and the
            // shadow can stay as it is because switching the memory on loads it afresh.
            board.dw_OutputMemory = 0;
            return ZORVEL48_OK;
        });
    });
}

int16_t i_Zorvel48_Set1DigitalOutputOn(uint64_t h_DeviceHandle, uint8_t b_Channel)
{
    return BoardCall(h_DeviceHandle, __func__, [&](BoardContext& board) -> int16_t {
        // The check has to precede the shift below, which is defined only for channels up to 31.
        if (const int16_t refused = CheckParameters<rules::Set1DigitalOutputOn>(b_Channel)) return refused;
        return SwitchOn(board, 1u << b_Channel);
    });
}

int16_t i_Zorvel48_Set1DigitalOutputOff(uint64_t h_DeviceHandle, uint8_t b_Channel)
{
    return BoardCall(h_DeviceHandle, __func__, [&](BoardContext& board) -> int16_t {
        // The channel is judged before the memory state, so a bad channel gets its own status even
        // while the memory is off.
        if (const int16_t refused = CheckParameters<rules::Set1DigitalOutputOff>(b_Channel)) return refused;
        return SwitchOff(board, 1u << b_Channel, ConditionStatus<rules::Set1DigitalOutputOff>());
    });
}

int16_t i_Zorvel48_Set4DigitalOutputsOn(uint64_t h_DeviceHandle, uint8_t b_Port, uint8_t b_Mask)
{
    return BoardCall(h_DeviceHandle, __func__, [&](BoardContext& board) -> int16_t {
        // The mask is checked along with the port, since a uint8_t can carry bits above the four
        // of this port, and PortPattern would move them into its neighbour.
        if (const int16_t refused = CheckParameters<rules::Set4DigitalOutputsOn>(b_Port, b_Mask)) return refused;
        return SwitchOn(board, PortPattern(b_Mask, PORT4_CHANNELS, b_Port));
    });
}

int16_t i_Zorvel48_Set4DigitalOutputsOff(uint64_t h_DeviceHandle, uint8_t b_Port, uint8_t b_Mask)
{
    return BoardCall(h_DeviceHandle, __func__, [&](BoardContext& board) -> int16_t {
        if (const int16_t refused = CheckParameters<rules::Set4DigitalOutputsOff>(b_Port, b_Mask)) return refused;
        return SwitchOff(board, PortPattern(b_Mask, PORT4_CHANNELS, b_Port), ConditionStatus<rules::Set4DigitalOutputsOff>());
    });
}

int16_t i_Zorvel48_Set8DigitalOutputsOn(uint64_t h_DeviceHandle, uint8_t b_Port, uint8_t b_Mask)
{
    return BoardCall(h_DeviceHandle, __func__, [&](BoardContext& board) -> int16_t {
        // Only the port needs a check here: no uint8_t mask can reach beyond eight outputs.
        if (const int16_t refused = CheckParameters<rules::Set8DigitalOutputsOn>(b_Port)) return refused;
        return SwitchOn(board, PortPattern(b_Mask, PORT8_CHANNELS, b_Port));
    });
}

int16_t i_Zorvel48_Set8DigitalOutputsOff(uint64_t h_DeviceHandle, uint8_t b_Port, uint8_t b_Mask)
{
    return BoardCall(h_DeviceHandle, __func__, [&](BoardContext& board) -> int16_t {
        if (const int16_t refused = CheckParameters<rules::Set8DigitalOutputsOff>(b_Port)) return refused;
        return SwitchOff(board, PortPattern(b_Mask, PORT8_CHANNELS, b_Port), ConditionStatus<rules::Set8DigitalOutputsOff>());
    });
}

int16_t i_Zorvel48_Set16DigitalOutputsOn(uint64_t h_DeviceHandle, uint8_t b_Port, uint16_t w_Mask)
{
    return BoardCall(h_DeviceHandle, __func__, [&](BoardContext& board) -> int16_t {
        if (const int16_t refused = CheckParameters<rules::Set16DigitalOutputsOn>(b_Port)) return refused;
        return SwitchOn(board, PortPattern(w_Mask, PORT16_CHANNELS, b_Port));
    });
}

int16_t i_Zorvel48_Set16DigitalOutputsOff(uint64_t h_DeviceHandle, uint8_t b_Port, uint16_t w_Mask)
{
    return BoardCall(h_DeviceHandle, __func__, [&](BoardContext& board) -> int16_t {
        if (const int16_t refused = CheckParameters<rules::Set16DigitalOutputsOff>(b_Port)) return refused;
        return SwitchOff(board, PortPattern(w_Mask, PORT16_CHANNELS, b_Port), ConditionStatus<rules::Set16DigitalOutputsOff>());
    });
}

int16_t i_Zorvel48_Set32DigitalOutputsOn(uint64_t h_DeviceHandle, uint32_t dw_Mask)
{
    // The mask covers the whole word and is the pattern itself, bit n for output n, so there is
    // neither a port to check nor a shift to make.
    return BoardCall(h_DeviceHandle, __func__,
                     [&](BoardContext& board) -> int16_t { return SwitchOn(board, dw_Mask); });
}

int16_t i_Zorvel48_Set32DigitalOutputsOff(uint64_t h_DeviceHandle, uint32_t dw_Mask)
{
    return BoardCall(h_DeviceHandle, __func__,
                     [&](BoardContext& board) -> int16_t { return SwitchOff(board, dw_Mask, ConditionStatus<rules::Set32DigitalOutputsOff>()); });
}

int16_t i_Zorvel48_SetAllDigitalOutputs(uint64_t h_DeviceHandle, uint32_t dw_Value)
{
    return BoardCall(h_DeviceHandle, __func__, [&](BoardContext& board) -> int16_t {
        return WithLock(board.h_DigitalOutputMutex, [&]() -> int16_t {
            WritePort(DoPort(board, DO_VALUE), dw_Value);
            return ZORVEL48_OK;
        });
    });
}

int16_t i_Zorvel48_Get32DigitalOutputsStatus(uint64_t h_DeviceHandle, uint32_t* pdw_OutputStatus)
{
    return BoardCall(h_DeviceHandle, __func__, [&](BoardContext& board) -> int16_t {
        // The status comes from the board and not from the shadow, so it does not depend on the
        // memory being on.
        return WithLock(board.h_DigitalOutputMutex, [&]() -> int16_t {
            *pdw_OutputStatus = ReadPort(DoPort(board, DO_VALUE));
            return ZORVEL48_OK;
        });
    });
}

int16_t i_Zorvel48_Get1DigitalOutputStatus(uint64_t h_DeviceHandle, uint8_t b_Channel, uint8_t* pb_ChannelStatus)
{
    return BoardCall(h_DeviceHandle, __func__, [&](BoardContext& board) -> int16_t {
        if (const int16_t refused = CheckParameters<rules::Get1DigitalOutputStatus>(b_Channel)) return refused;
        // The channel's bit is moved down to bit 0, so the caller gets 0 or 1: an output word of
        // 0x14 gives 1 for channel 4 and 0 for channel 3.
        return WithLock(board.h_DigitalOutputMutex, [&]() -> int16_t {
            *pb_ChannelStatus = static_cast<uint8_t>((ReadPort(DoPort(board, DO_VALUE)) >> b_Channel) & 1u);
            return ZORVEL48_OK;
        });
    });
}
