// Digital inputs: every call is one read of DI_VALUE, sliced to the asked width. No lock: a read
// never waits behind another thread.
#include "BoardCall.h"
#include "CallRules.h"

using namespace zorvel48;

namespace {

// Port `port` of `width` inputs, with its first input in bit 0.
uint32_t PortBits(uint32_t inputs, uint32_t width, uint32_t port)
{
    // The shift drops the inputs below the port and the mask drops those above it: with width 4
    // and port 2, inputs 0x00000A70 give 0xA. Both the width and width times port must stay below
    // 32, since shifting a 32-bit value by 32 or more is undefined.
    return (inputs >> (width * port)) & ((1u << width) - 1u);
}

// Nothing is cached, so two narrow reads in a row can show the inputs at different moments; inputs
// that must belong together have to come from one wider read.
uint32_t ReadInputs(const BoardContext& board) { return ReadPort(DiPort(board, DI_VALUE)); }

}  // namespace

int16_t i_Zorvel48_Read1DigitalInput(uint64_t h_DeviceHandle, uint8_t b_Channel, uint8_t* pb_ChannelValue)
{
    return BoardCall(h_DeviceHandle, __func__, [&](BoardContext& board) -> int16_t {
        // A refused channel returns before the register is read, and the caller's byte keeps its
        // old value.
        if (const int16_t refused = CheckParameters<rules::Read1DigitalInput>(b_Channel)) return refused;
        *pb_ChannelValue = static_cast<uint8_t>(PortBits(ReadInputs(board), 1, b_Channel));
        return ZORVEL48_OK;
    });
}

int16_t i_Zorvel48_Read4DigitalInputs(uint64_t h_DeviceHandle, uint8_t b_Port, uint8_t* pb_PortValue)
{
    return BoardCall(h_DeviceHandle, __func__, [&](BoardContext& board) -> int16_t {
        if (const int16_t refused = CheckParameters<rules::Read4DigitalInputs>(b_Port)) return refused;
        *pb_PortValue = static_cast<uint8_t>(PortBits(ReadInputs(board), PORT4_CHANNELS, b_Port));
        return ZORVEL48_OK;
    });
}

int16_t i_Zorvel48_Read8DigitalInputs(uint64_t h_DeviceHandle, uint8_t b_Port, uint8_t* pb_PortValue)
{
    return BoardCall(h_DeviceHandle, __func__, [&](BoardContext& board) -> int16_t {
        if (const int16_t refused = CheckParameters<rules::Read8DigitalInputs>(b_Port)) return refused;
        *pb_PortValue = static_cast<uint8_t>(PortBits(ReadInputs(board), PORT8_CHANNELS, b_Port));
        return ZORVEL48_OK;
    });
}

int16_t i_Zorvel48_Read16DigitalInputs(uint64_t h_DeviceHandle, uint8_t b_Port, uint16_t* pw_PortValue)
{
    return BoardCall(h_DeviceHandle, __func__, [&](BoardContext& board) -> int16_t {
        if (const int16_t refused = CheckParameters<rules::Read16DigitalInputs>(b_Port)) return refused;
        *pw_PortValue = static_cast<uint16_t>(PortBits(ReadInputs(board), PORT16_CHANNELS, b_Port));
        return ZORVEL48_OK;
    });
}

int16_t i_Zorvel48_Read32DigitalInputs(uint64_t h_DeviceHandle, uint32_t* pdw_InputValue)
{
    // The word goes out as read: PortBits cannot take a width of 32, and with no port to choose
    // there is no parameter to check.
    return BoardCall(h_DeviceHandle, __func__, [&](BoardContext& board) -> int16_t {
        *pdw_InputValue = ReadInputs(board);
        return ZORVEL48_OK;
    });
}
