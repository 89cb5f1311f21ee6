// The refusals of every exported board function, one table each, in the order of their codes: row i
// is status -2 - i. A parameter row gives the range that the function's check tests and that its
// last-error text states; a condition row (a refusal of the board's state) gives only its text.
#pragma once

#include <cstdint>

#include "Registers.h"
#include "TimerBlock.h"
#include <zorvel48/Zorvel48.h>

namespace zorvel48 {

// pc_Parameter decides which kind of row this is. A parameter row uses the limits and leaves
// pc_Text null; a condition row uses pc_Text and leaves the limits at 0, where they mean nothing.
struct Refusal {
    const char* pc_Parameter;   // null: a condition row
    uint32_t dw_Lowest;
    uint32_t dw_Highest;
    uint8_t b_HexHighest;       // the text writes the upper limit in hexadecimal
    const char* pc_Text;        // a condition row's text; a parameter row's text is composed
};

constexpr Refusal Range(const char* parameter, uint32_t lowest, uint32_t highest)
{
    return {parameter, lowest, highest, 0, nullptr};
}
// The limits are tested exactly as with Range; the flag changes how the text shows the upper one.
constexpr Refusal HexRange(const char* parameter, uint32_t lowest, uint32_t highest)
{
    return {parameter, lowest, highest, 1, nullptr};
}
constexpr Refusal Condition(const char* text) { return {nullptr, 0, 0, 0, text}; }

// Row 0 gives -2 and row 3 gives -5. The row is made signed before the subtraction, so the result
// is negative without passing through unsigned wraparound.
constexpr int16_t RefusalStatus(uint32_t row) { return static_cast<int16_t>(-2 - static_cast<int32_t>(row)); }

namespace rules {

// These rows are shared between tables and carry no status of their own, because the status comes
// from the place in the table: kTimeBase is row 1 of InitAndStartTimer, so -3, but row 0 of
// InitAndStartWatchdog, so -2.
inline constexpr Refusal kChannel = Range("b_Channel", 0, CHANNEL_COUNT - 1);
inline constexpr Refusal kPortOf4 = Range("b_Port", 0, PORT4_COUNT - 1);
inline constexpr Refusal kPortOf8 = Range("b_Port", 0, PORT8_COUNT - 1);
inline constexpr Refusal kPortOf16 = Range("b_Port", 0, PORT16_COUNT - 1);
inline constexpr Refusal kMaskOf4 = Range("b_Mask", 0, PORT4_MASK);
inline constexpr Refusal kOneMemoryOff = Condition("Can't set off a digital output while the output memory is off");
inline constexpr Refusal kManyMemoryOff = Condition("Can't set off digital outputs while the output memory is off");
inline constexpr Refusal kTimerNbr = Range("b_TimerNbr", 0, TIMER_COUNT - 1);
inline constexpr Refusal kTimeBase = Range("b_TimeBase", 0, kLastTimeBase);
// The lowest value is 1, so a reload of 0 is refused.
inline constexpr Refusal kTimerReload = HexRange("w_ReloadValue", 1, TIM_RELOAD_HIGHEST);
inline constexpr Refusal kInterruptFlag = Range("b_InterruptFlag", 0, 1);
inline constexpr Refusal kCounterNbr = Range("b_CounterNbr", 0, COUNTER_COUNT - 1);

// Callers see a row's place as a status, so inserting, removing or swapping rows in any of these
// tables changes the codes of the rows behind. A new row keeps the existing codes if it goes last,
// but a parameter row cannot follow a condition row that way, since CheckFrom needs the parameters
// first.
inline constexpr Refusal SetBoardIntRoutine[] = {
    Condition("An interrupt routine is already installed. Remove it with ResetBoardIntRoutine and retry")};
// Three condition rows, with the statuses -2, -3 and -4. ConditionStatus gives the first of them;
// the other two have to be named by their row.
inline constexpr Refusal ResetBoardIntRoutine[] = {Condition("No interrupt routine was installed"),
                                                   Condition("Fail to detach interrupt"),
                                                   Condition("This process is not the owner of this interrupt")};
inline constexpr Refusal InitDigitalInputEventLogic[] = {Range("b_InterruptLogic", 0, EVL_CTRL_LOGIC_HIGHEST)};

inline constexpr Refusal Read1DigitalInput[] = {kChannel};
inline constexpr Refusal Read4DigitalInputs[] = {kPortOf4};
inline constexpr Refusal Read8DigitalInputs[] = {kPortOf8};
inline constexpr Refusal Read16DigitalInputs[] = {kPortOf16};

inline constexpr Refusal Set1DigitalOutputOn[] = {kChannel};
inline constexpr Refusal Set1DigitalOutputOff[] = {kChannel, kOneMemoryOff};
inline constexpr Refusal Set4DigitalOutputsOn[] = {kPortOf4, kMaskOf4};
// The parameters take -2 and -3, so the refusal for the output memory is -4 here, while the same
// row is -3 in Set8DigitalOutputsOff.
inline constexpr Refusal Set4DigitalOutputsOff[] = {kPortOf4, kMaskOf4, kManyMemoryOff};
inline constexpr Refusal Set8DigitalOutputsOn[] = {kPortOf8};
inline constexpr Refusal Set8DigitalOutputsOff[] = {kPortOf8, kManyMemoryOff};
inline constexpr Refusal Set16DigitalOutputsOn[] = {kPortOf16};
inline constexpr Refusal Set16DigitalOutputsOff[] = {kPortOf16, kManyMemoryOff};
// With no parameter before it, the condition is row 0 and its status is -2.
inline constexpr Refusal Set32DigitalOutputsOff[] = {kManyMemoryOff};
inline constexpr Refusal Get1DigitalOutputStatus[] = {kChannel};

inline constexpr Refusal InitAndStartTimer[] = {kTimerNbr, kTimeBase, kTimerReload, kInterruptFlag};
inline constexpr Refusal ReadTimerValue[] = {kTimerNbr};
inline constexpr Refusal ReadTimerStatus[] = {kTimerNbr};
inline constexpr Refusal StopAndReleaseTimer[] = {kTimerNbr};
inline constexpr Refusal TriggerTimer[] = {kTimerNbr};

// Statuses run from -2 for the counter number to -6 for the interrupt flag. The reload value may
// be anything but 0: its upper limit is the largest 32-bit value, so no upper test is compiled for
// it.
inline constexpr Refusal InitAndStartCounter[] = {
    kCounterNbr, Range("b_Direction", 0, CNT_CTRL_DIRECTION_HIGHEST), Range("b_ExtEdgeDetection", CNT_CTRL_EDGE_RISING, CNT_CTRL_EDGE_BOTH),
    HexRange("dw_ReloadValue", 1, 0xFFFFFFFF), kInterruptFlag};
inline constexpr Refusal ReadCounterStatusAndValue[] = {kCounterNbr};
inline constexpr Refusal StopAndReleaseCounter[] = {kCounterNbr};
inline constexpr Refusal ClearCounter[] = {kCounterNbr};
inline constexpr Refusal TriggerCounter[] = {kCounterNbr};

inline constexpr Refusal InitAndStartWatchdog[] = {kTimeBase, kTimerReload, kInterruptFlag};

}  // namespace rules

// The tables by exported name, for the last-error text.
struct FunctionRefusals {
    const char* pc_Function;
    const Refusal* p_Rows;
    uint32_t dw_RowCount;
};

// The row count is deduced from the array itself, so it follows the table when rows are added or
// removed.
template <uint32_t N>
constexpr FunctionRefusals Rows(const char* function, const Refusal (&rows)[N])
{
    return {function, rows, N};
}

// The strings are the exported names as __func__ spells them, which is what the counter functions
// hand to BoardCall. Renaming a function means changing its string here too, as the compiler does
// not compare them.
inline constexpr FunctionRefusals kRefusalTables[] = {
    Rows("i_Zorvel48_SetBoardIntRoutine", rules::SetBoardIntRoutine),
    Rows("i_Zorvel48_ResetBoardIntRoutine", rules::ResetBoardIntRoutine),
    Rows("i_Zorvel48_InitDigitalInputEventLogic", rules::InitDigitalInputEventLogic),
    Rows("i_Zorvel48_Read1DigitalInput", rules::Read1DigitalInput),
    Rows("i_Zorvel48_Read4DigitalInputs", rules::Read4DigitalInputs),
    Rows("i_Zorvel48_Read8DigitalInputs", rules::Read8DigitalInputs),
    Rows("i_Zorvel48_Read16DigitalInputs", rules::Read16DigitalInputs),
    Rows("i_Zorvel48_Set1DigitalOutputOn", rules::Set1DigitalOutputOn),
    Rows("i_Zorvel48_Set1DigitalOutputOff", rules::Set1DigitalOutputOff),
    Rows("i_Zorvel48_Set4DigitalOutputsOn", rules::Set4DigitalOutputsOn),
    Rows("i_Zorvel48_Set4DigitalOutputsOff", rules::Set4DigitalOutputsOff),
    Rows("i_Zorvel48_Set8DigitalOutputsOn", rules::Set8DigitalOutputsOn),
    Rows("i_Zorvel48_Set8DigitalOutputsOff", rules::Set8DigitalOutputsOff),
    Rows("i_Zorvel48_Set16DigitalOutputsOn", rules::Set16DigitalOutputsOn),
    Rows("i_Zorvel48_Set16DigitalOutputsOff", rules::Set16DigitalOutputsOff),
    Rows("i_Zorvel48_Set32DigitalOutputsOff", rules::Set32DigitalOutputsOff),
    Rows("i_Zorvel48_Get1DigitalOutputStatus", rules::Get1DigitalOutputStatus),
    Rows("i_Zorvel48_InitAndStartTimer", rules::InitAndStartTimer),
    Rows("i_Zorvel48_ReadTimerValue", rules::ReadTimerValue),
    Rows("i_Zorvel48_ReadTimerStatus", rules::ReadTimerStatus),
    Rows("i_Zorvel48_StopAndReleaseTimer", rules::StopAndReleaseTimer),
    Rows("i_Zorvel48_TriggerTimer", rules::TriggerTimer),
    Rows("i_Zorvel48_InitAndStartCounter", rules::InitAndStartCounter),
    Rows("i_Zorvel48_ReadCounterStatusAndValue", rules::ReadCounterStatusAndValue),
    Rows("i_Zorvel48_StopAndReleaseCounter", rules::StopAndReleaseCounter),
    Rows("i_Zorvel48_ClearCounter", rules::ClearCounter),
    Rows("i_Zorvel48_TriggerCounter", rules::TriggerCounter),
    Rows("i_Zorvel48_InitAndStartWatchdog", rules::InitAndStartWatchdog),
};

// Codes beyond the parameter codes that have a text of their own; a null function: any function.
struct StatusText {
    const char* pc_Function;
    int16_t i_Status;
    const char* pc_Text;
};

inline constexpr StatusText kStatusTexts[] = {
    {"i_Zorvel48_SetBoardIntRoutine", ZORVEL48_ERR_INTERRUPT, "Error when building interrupt"},
    {nullptr, ZORVEL48_ERR_LOCK_TIMEOUT, "Timeout while waiting for the board lock"},
};

// The table is a template argument, so the count is a constant that the static assertions can use.
// Inside this template Rows means that table, not the function template of the same name.
template <const auto& Rows>
constexpr uint32_t RowCount()
{
    return sizeof(Rows) / sizeof(Rows[0]);
}

namespace detail {

// Ends the recursion once no value is left. Condition rows that follow are not looked at; the
// function tests those states itself and returns their status.
template <const auto& Rows, uint32_t I>
inline int16_t CheckFrom()
{
    return ZORVEL48_OK;
}

// The limits are constants here, so each test compiles to the comparison written out by hand.
template <const auto& Rows, uint32_t I, class Value, class... Rest>
inline int16_t CheckFrom(Value value, Rest... rest)
{
    // The copy is a compile-time constant, which lets the assertion and both if constexpr tests
    // below depend on the row.
    constexpr Refusal row = Rows[I];
    static_assert(row.pc_Parameter != nullptr, "the checked values come before the condition rows");
    // A lower limit of 0 needs no test, since an unsigned value cannot be below it.
    if constexpr (row.dw_Lowest > 0) {
        if (value < row.dw_Lowest) return RefusalStatus(I);
    }
    // In the same way, no 32-bit value can exceed 0xFFFFFFFF.
    if constexpr (row.dw_Highest < 0xFFFFFFFFu) {
        if (value > row.dw_Highest) return RefusalStatus(I);
    }
    // Reached when this value is in range; the next value meets the next row. An earlier refusal
    // therefore wins: for InitAndStartCounter, a bad direction together with a reload of 0 gives
    // -3, not -5.
    return CheckFrom<Rows, I + 1>(rest...);
}

}  // namespace detail

// The function's parameters in the order of its table: the status of the first one out of its
// range, or 0.
template <const auto& Rows, class... Values>
inline int16_t CheckParameters(Values... values)
{
    // This stops a call with more values than rows. Fewer values still compile and leave the
    // remaining rows unchecked, and two values passed in the wrong order are tested against each
    // other's limits, so the call must follow the table.
    static_assert(sizeof...(Values) <= RowCount<Rows>());
    return detail::CheckFrom<Rows, 0>(values...);
}

// The status of the table's first condition row.
template <const auto& Rows>
constexpr int16_t ConditionStatus()
{
    // Counts the leading parameter rows at compile time. For Set4DigitalOutputsOff it passes
    // b_Port and b_Mask, stops at row 2, and the status is -4.
    constexpr uint32_t row = [] {
        uint32_t i = 0;
        while (i < RowCount<Rows>() && Rows[i].pc_Parameter != nullptr) ++i;
        return i;
    }();
    // In a table without a condition row the search ends at the row count, which this turns into a
    // compile error instead of a status that no row describes.
    static_assert(row < RowCount<Rows>(), "the table has a condition row");
    return RefusalStatus(row);
}

}  // namespace zorvel48
