// Counters 0 to 3, all under the board's one counter lock, so a start's three writes and each
// read-modify-write of CNT_CTRL run whole.
#include "BoardCall.h"
#include "CallRules.h"

using namespace zorvel48;

namespace {

// Rewrites CNT_CTRL with `clear` cleared and `set` set. Trigger and clear are actions that never go
// together in one write, whatever the register reads back.
int16_t ModifyCounterControl(BoardContext& board, uint8_t counter, uint32_t clear, uint32_t set)
{
    // The lock spans both the read and the write. Otherwise a call changing the same register in
    // between would have its change overwritten by the older value.
    return WithLock(board.h_CounterMutex, [&]() -> int16_t {
        const uint32_t control = ReadPort(CounterPort(board, counter, CNT_CTRL));
        // Bits in neither mask go back as they were read, and a bit in both ends up set. With
        // control 0b0101, clear 0b0001 and set 0b0010, the write is 0b0110.
        WritePort(CounterPort(board, counter, CNT_CTRL), (control & ~clear) | set);
        return ZORVEL48_OK;
    });
}

}  // namespace

int16_t i_Zorvel48_InitAndStartCounter(uint64_t h_DeviceHandle, uint8_t b_CounterNbr, uint8_t b_Direction,
                                       uint8_t b_ExtEdgeDetection, uint32_t dw_ReloadValue, uint8_t b_InterruptFlag)
{
    return BoardCall(h_DeviceHandle, __func__, [&](BoardContext& board) -> int16_t {
        // The values stand in the order of the rule table, which fixes their statuses from -2 to
        // -6. The check comes before the lock and the writes, so a refused call leaves the counter
        // as it was.
        if (const int16_t refused = CheckParameters<rules::InitAndStartCounter>(b_CounterNbr, b_Direction,
                                                                                 b_ExtEdgeDetection, dw_ReloadValue,
                                                                                 b_InterruptFlag))
            return refused;
        // The range checks above keep each value within its limits before it is shifted into
        // place. Widening to uint32_t first makes the shifts unsigned 32-bit ones.
        const uint32_t control = CNT_CTRL_STARTED | CNT_CTRL_RUN |
                                 (uint32_t{b_InterruptFlag} << CNT_CTRL_IRQ_ENABLE_SHIFT) |
                                 (uint32_t{b_ExtEdgeDetection} << CNT_CTRL_EDGE_SHIFT) |
                                 (uint32_t{b_Direction} << CNT_CTRL_DIRECTION_SHIFT);
        return WithLock(board.h_CounterMutex, [&]() -> int16_t {
            // Stopped first, so the counter does not count on the old settings while reprogrammed.
            WritePort(CounterPort(board, b_CounterNbr, CNT_CTRL), 0);
            // The reload value goes in while the counter is stopped, before the control write that
            // runs it.
            WritePort(CounterPort(board, b_CounterNbr, CNT_RELOAD), dw_ReloadValue);
            // Last, because this write carries the run bit together with the new edge, direction
            // and interrupt settings.
            WritePort(CounterPort(board, b_CounterNbr, CNT_CTRL), control);
            return ZORVEL48_OK;
        });
    });
}

int16_t i_Zorvel48_ReadCounterStatusAndValue(uint64_t h_DeviceHandle, uint8_t b_CounterNbr, uint8_t* pb_StatusBit1,
                                             uint8_t* pb_StatusBit3, uint32_t* pdw_CounterValue)
{
    return BoardCall(h_DeviceHandle, __func__, [&](BoardContext& board) -> int16_t {
        if (const int16_t refused = CheckParameters<rules::ReadCounterStatusAndValue>(b_CounterNbr)) return refused;
        return WithLock(board.h_CounterMutex, [&]() -> int16_t {
            // Both registers are read under one lock, so no start, stop, clear or trigger from
            // another call falls between them and the status bits belong to the same programming
            // as the value.
            const uint32_t control = ReadPort(CounterPort(board, b_CounterNbr, CNT_CTRL));
            const uint32_t value = ReadPort(CounterPort(board, b_CounterNbr, CNT_VALUE));
            *pb_StatusBit1 = (control & CNT_CTRL_IRQ_ENABLE) != 0 ? 1 : 0;
            *pb_StatusBit3 = (control & CNT_CTRL_END_REACHED) != 0 ? 1 : 0;
            *pdw_CounterValue = value;
            return ZORVEL48_OK;
        });
    });
}

int16_t i_Zorvel48_StopAndReleaseCounter(uint64_t h_DeviceHandle, uint8_t b_CounterNbr)
{
    return BoardCall(h_DeviceHandle, __func__, [&](BoardContext& board) -> int16_t {
        if (const int16_t refused = CheckParameters<rules::StopAndReleaseCounter>(b_CounterNbr)) return refused;
        // Takes the run bit away and sets nothing. The remaining control bits, the interrupt
        // enable among them, are written back as read, and the reload register is not touched.
        return ModifyCounterControl(board, b_CounterNbr, CNT_CTRL_RUN, 0);
    });
}

int16_t i_Zorvel48_ClearCounter(uint64_t h_DeviceHandle, uint8_t b_CounterNbr)
{
    return BoardCall(h_DeviceHandle, __func__, [&](BoardContext& board) -> int16_t {
        if (const int16_t refused = CheckParameters<rules::ClearCounter>(b_CounterNbr)) return refused;
        // Trigger is in the clear mask so that a trigger bit read back as set is not written again
        // with this clear.
        return ModifyCounterControl(board, b_CounterNbr, CNT_CTRL_TRIGGER, CNT_CTRL_CLEAR);
    });
}

int16_t i_Zorvel48_TriggerCounter(uint64_t h_DeviceHandle, uint8_t b_CounterNbr)
{
    return BoardCall(h_DeviceHandle, __func__, [&](BoardContext& board) -> int16_t {
        if (const int16_t refused = CheckParameters<rules::TriggerCounter>(b_CounterNbr)) return refused;
        // The mirror of ClearCounter: here the clear bit is masked out, so a trigger does not also
        // reset the counter.
        return ModifyCounterControl(board, b_CounterNbr, CNT_CTRL_CLEAR, CNT_CTRL_TRIGGER);
    });
}
