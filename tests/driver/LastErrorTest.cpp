// The last-error text: fixed texts, the composed line and the message table.
#include <string>

#include "DriverFixture.h"

namespace zorvel48::test {
namespace {

// Checks the text pc_Zorvel48_GetLastError returns for handles that are not open, for a freshly
// opened board, and for recorded pairs of function name and status. Most tests plant such a pair
// straight in BoardTable through TextAfter, so no driver call has to fail to produce it. The kRows
// table pairs each planted record with the full line expected back. The remaining tests check that
// records stay separate between boards, are cleared by a close, and survive calls made with a bad
// handle.
const std::string kInvalid = "pc_Zorvel48_GetLastError failed: The h_DeviceHandle parameter is wrong (-1)";

class LastErrorTest : public DriverTest {
protected:
    // Two boards are needed: handle 1 can then be in range yet not open, and handle 2 is the first
    // one out of range.
    LastErrorTest() : DriverTest("2*bridge") {}

    // Overwrites the record of board h and returns the composed line. h indexes BoardTable without
    // a check, so pass only a handle that Open returned.
    std::string TextAfter(uint64_t h, const char* function, int32_t status)
    {
        BoardTable[h].LastError.pc_FunctionName = function;
        BoardTable[h].LastError.i_Code = status;
        // The std::string result is a copy, so a later call cannot change text already taken.
        return pc_Zorvel48_GetLastError(h);
    }
};

// The order matters: the first check has to run while no board is open, the others while only
// board 0 is.
TEST_F(LastErrorTest, FixedTexts)
{
    EXPECT_EQ(pc_Zorvel48_GetLastError(0), kInvalid);  // before any open
    const uint64_t h = Open(0);
    // A fresh board has no record, which differs from a recorded status 0: that reads "No error.
    // (0)" after the function name.
    EXPECT_EQ(std::string(pc_Zorvel48_GetLastError(h)), "No error information is available for this board.");
    EXPECT_EQ(pc_Zorvel48_GetLastError(1), kInvalid);     // below the count but not open
    EXPECT_EQ(pc_Zorvel48_GetLastError(2), kInvalid);     // not below the count
    // 0x100 is 256, whose low eight bits are 0. It must read like open board 0, not like an
    // invalid handle.
    EXPECT_EQ(pc_Zorvel48_GetLastError(0x100), pc_Zorvel48_GetLastError(0));
}

struct Row {
    const char* function;
    int32_t status;
    // The whole line: function name, colon, message, then the status in brackets, such as
    // "(-1006)".
    const char* text;
};

// Rows chosen so that a wrong lookup order (status before name), a missing row or a shared message
// attached to the wrong function shows.
const Row kRows[] = {
    {"i_Zorvel48_ReadTimerValue", 0, "i_Zorvel48_ReadTimerValue: No error. (0)"},
    {"i_Zorvel48_InitAndStartCounter", -3,
     "i_Zorvel48_InitAndStartCounter: The b_Direction parameter is wrong (value should be between 0 and 1) (-3)"},
    {"i_Zorvel48_InitAndStartCounter", -5,
     "i_Zorvel48_InitAndStartCounter: The dw_ReloadValue parameter is wrong (value should be between 1 and "
     "0xFFFFFFFF) (-5)"},
    {"i_Zorvel48_InitAndStartTimer", -4,
     "i_Zorvel48_InitAndStartTimer: The w_ReloadValue parameter is wrong (value should be between 1 and 0xFFF) (-4)"},
    {"i_Zorvel48_InitAndStartWatchdog", -2,
     "i_Zorvel48_InitAndStartWatchdog: The b_TimeBase parameter is wrong (value should be between 0 and 2) (-2)"},
    {"i_Zorvel48_Set1DigitalOutputOff", -3,
     "i_Zorvel48_Set1DigitalOutputOff: Can't set off a digital output while the output memory is off (-3)"},
    {"i_Zorvel48_Set4DigitalOutputsOff", -4,
     "i_Zorvel48_Set4DigitalOutputsOff: Can't set off digital outputs while the output memory is off (-4)"},
    {"i_Zorvel48_Set4DigitalOutputsOff", -3,
     "i_Zorvel48_Set4DigitalOutputsOff: The b_Mask parameter is wrong (value should be between 0 and 15) (-3)"},
    {"i_Zorvel48_Set8DigitalOutputsOff", -3,
     "i_Zorvel48_Set8DigitalOutputsOff: Can't set off digital outputs while the output memory is off (-3)"},
    {"i_Zorvel48_Set32DigitalOutputsOff", -2,
     "i_Zorvel48_Set32DigitalOutputsOff: Can't set off digital outputs while the output memory is off (-2)"},
    {"i_Zorvel48_Read16DigitalInputs", -2,
     "i_Zorvel48_Read16DigitalInputs: The b_Port parameter is wrong (value should be between 0 and 1) (-2)"},
    {"i_Zorvel48_Get1DigitalOutputStatus", -2,
     "i_Zorvel48_Get1DigitalOutputStatus: The b_Channel parameter is wrong (value should be between 0 and 31) (-2)"},
    {"i_Zorvel48_SetBoardIntRoutine", -2,
     "i_Zorvel48_SetBoardIntRoutine: An interrupt routine is already installed. Remove it with "
     "ResetBoardIntRoutine and retry (-2)"},
    {"i_Zorvel48_SetBoardIntRoutine", -1005, "i_Zorvel48_SetBoardIntRoutine: Error when building interrupt (-1005)"},
    {"i_Zorvel48_ResetBoardIntRoutine", -4,
     "i_Zorvel48_ResetBoardIntRoutine: This process is not the owner of this interrupt (-4)"},
    {"i_Zorvel48_StopAndReleaseCounter", -2,
     "i_Zorvel48_StopAndReleaseCounter: The b_CounterNbr parameter is wrong (value should be between 0 and 3) (-2)"},
    {"i_Zorvel48_TriggerTimer", -1006, "i_Zorvel48_TriggerTimer: Timeout while waiting for the board lock (-1006)"},
    // No row: the internal-error message.
    {"i_Zorvel48_Read32DigitalInputs", -2,
     "i_Zorvel48_Read32DigitalInputs: Internal or undocumented error, please contact Ostrevia GmbH "
     "(support@ostrevia.de) (-2)"},
    {"i_Zorvel48_Set16DigitalOutputsOn", -3,
     "i_Zorvel48_Set16DigitalOutputsOn: Internal or undocumented error, please contact Ostrevia GmbH "
     "(support@ostrevia.de) (-3)"},
    {"i_Zorvel48_ReadTimerStatus", -2147483647 - 1,
     "i_Zorvel48_ReadTimerStatus: Internal or undocumented error, please contact Ostrevia GmbH "
     "(support@ostrevia.de) (-2147483648)"},
};

TEST_F(LastErrorTest, ComposedTextForEveryKindOfRow)
{
    const uint64_t h = Open(0);
    // Each pass overwrites the record of the one before, so a single open board serves every row.
    // EXPECT lets the remaining rows run after a mismatch, and the streamed name and status
    // identify the row.
    for (const Row& row : kRows)
        EXPECT_EQ(TextAfter(h, row.function, row.status), row.text) << row.function << " " << row.status;
}

TEST_F(LastErrorTest, EachBoardHasItsOwnRecordAndCloseClearsIt)
{
    const uint64_t h0 = Open(0);
    const uint64_t h1 = Open(1);
    // Called only to plant a record on board 0; the text is not needed.
    TextAfter(h0, "i_Zorvel48_TriggerCounter", -2);
    EXPECT_EQ(std::string(pc_Zorvel48_GetLastError(h1)), "No error information is available for this board.");
    EXPECT_EQ(i_Zorvel48_CloseBoard(h0), 0);
    EXPECT_EQ(pc_Zorvel48_GetLastError(h0), kInvalid);
    EXPECT_EQ(Open(0), h0);
    // The handle is the same as before the close, so a record left behind would show here as the
    // -2 line of i_Zorvel48_TriggerCounter.
    EXPECT_EQ(std::string(pc_Zorvel48_GetLastError(h0)), "No error information is available for this board.");
}

TEST_F(LastErrorTest, InvalidHandleCallsChangeNoRecord)
{
    const uint64_t h = Open(0);
    TextAfter(h, "i_Zorvel48_ClearCounter", -2);
    const std::string before = pc_Zorvel48_GetLastError(h);
    // Board 1 is not open; board 5 does not exist.
    EXPECT_EQ(i_Zorvel48_ResetBoardIntRoutine(1), -1);
    EXPECT_EQ(i_Zorvel48_SetBoardIntRoutine(5, nullptr), -1);
    EXPECT_EQ(i_Zorvel48_CloseBoard(1), -1);
    // h is board 0, so a rejected call that wrote its -1 to the first record would replace the
    // planted -2 line.
    EXPECT_EQ(pc_Zorvel48_GetLastError(h), before);
}

}  // namespace
}  // namespace zorvel48::test
