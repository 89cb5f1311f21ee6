// The text of a board's last recorded call: function name, message, status.
#include <cstring>

#include "BoardCall.h"

namespace zorvel48 {
namespace {

constexpr char kInvalidHandleText[] =
    "pc_Zorvel48_GetLastError failed: The h_DeviceHandle parameter is wrong (-1)";
constexpr char kNothingRecordedText[] = "No error information is available for this board.";
constexpr char kNoError[] = "No error.";
constexpr char kInternalError[] =
    "Internal or undocumented error, please contact Ostrevia GmbH (support@ostrevia.de)";

// A piece of text with its length known where it is written.
struct Text {
    const char* chars;
    uint32_t length;
    template <size_t N>
    constexpr Text(const char (&literal)[N]) : chars(literal), length(N - 1)
    {
    }
    constexpr Text(const char* text, uint32_t count) : chars(text), length(count) {}
};

// strnlen is not in every C runtime the driver is built for.
uint32_t BoundedLength(const char* text, uint32_t limit)
{
    const void* end = std::memchr(text, 0, limit);
    return end != nullptr ? static_cast<uint32_t>(static_cast<const char*>(end) - text) : limit;
}

struct MessageRow {
    const char* function;   // null: any function
    int16_t status;
    Text message;
};

constexpr char kChannel31[] = "The b_Channel parameter is wrong (value should be between 0 and 31)";
constexpr char kPort7[] = "The b_Port parameter is wrong (value should be between 0 and 7)";
constexpr char kPort3[] = "The b_Port parameter is wrong (value should be between 0 and 3)";
constexpr char kPort1[] = "The b_Port parameter is wrong (value should be between 0 and 1)";
constexpr char kMask15[] = "The b_Mask parameter is wrong (value should be between 0 and 15)";
constexpr char kMemoryOffOne[] = "Can't set off a digital output while the output memory is off";
constexpr char kMemoryOffMany[] = "Can't set off digital outputs while the output memory is off";
constexpr char kCounterNbr[] = "The b_CounterNbr parameter is wrong (value should be between 0 and 3)";
constexpr char kTimerNbr[] = "The b_TimerNbr parameter is wrong (value should be between 0 and 1)";
constexpr char kTimeBase[] = "The b_TimeBase parameter is wrong (value should be between 0 and 2)";
constexpr char kReload12[] = "The w_ReloadValue parameter is wrong (value should be between 1 and 0xFFF)";
constexpr char kInterruptFlag[] = "The b_InterruptFlag parameter is wrong (value should be between 0 and 1)";

constexpr MessageRow kMessages[] = {
    {"i_Zorvel48_SetBoardIntRoutine", -2,
     "An interrupt routine is already installed. Remove it with ResetBoardIntRoutine and retry"},
    {"i_Zorvel48_SetBoardIntRoutine", -1005, "Error when building interrupt"},
    {"i_Zorvel48_ResetBoardIntRoutine", -2, "No interrupt routine was installed"},
    {"i_Zorvel48_ResetBoardIntRoutine", -3, "Fail to detach interrupt"},
    {"i_Zorvel48_ResetBoardIntRoutine", -4, "This process is not the owner of this interrupt"},
    {"i_Zorvel48_InitDigitalInputEventLogic", -2,
     "The b_InterruptLogic parameter is wrong (value should be between 0 and 1)"},

    {"i_Zorvel48_Read1DigitalInput", -2, kChannel31},
    {"i_Zorvel48_Set1DigitalOutputOn", -2, kChannel31},
    {"i_Zorvel48_Set1DigitalOutputOff", -2, kChannel31},
    {"i_Zorvel48_Get1DigitalOutputStatus", -2, kChannel31},
    {"i_Zorvel48_Read4DigitalInputs", -2, kPort7},
    {"i_Zorvel48_Set4DigitalOutputsOn", -2, kPort7},
    {"i_Zorvel48_Set4DigitalOutputsOff", -2, kPort7},
    {"i_Zorvel48_Set4DigitalOutputsOn", -3, kMask15},
    {"i_Zorvel48_Set4DigitalOutputsOff", -3, kMask15},
    {"i_Zorvel48_Read8DigitalInputs", -2, kPort3},
    {"i_Zorvel48_Set8DigitalOutputsOn", -2, kPort3},
    {"i_Zorvel48_Set8DigitalOutputsOff", -2, kPort3},
    {"i_Zorvel48_Read16DigitalInputs", -2, kPort1},
    {"i_Zorvel48_Set16DigitalOutputsOn", -2, kPort1},
    {"i_Zorvel48_Set16DigitalOutputsOff", -2, kPort1},
    {"i_Zorvel48_Set1DigitalOutputOff", -3, kMemoryOffOne},
    {"i_Zorvel48_Set4DigitalOutputsOff", -4, kMemoryOffMany},
    {"i_Zorvel48_Set8DigitalOutputsOff", -3, kMemoryOffMany},
    {"i_Zorvel48_Set16DigitalOutputsOff", -3, kMemoryOffMany},
    {"i_Zorvel48_Set32DigitalOutputsOff", -2, kMemoryOffMany},

    {"i_Zorvel48_InitAndStartCounter", -2, kCounterNbr},
    {"i_Zorvel48_ReadCounterStatusAndValue", -2, kCounterNbr},
    {"i_Zorvel48_StopAndReleaseCounter", -2, kCounterNbr},
    {"i_Zorvel48_ClearCounter", -2, kCounterNbr},
    {"i_Zorvel48_TriggerCounter", -2, kCounterNbr},
    {"i_Zorvel48_InitAndStartCounter", -3, "The b_Direction parameter is wrong (value should be between 0 and 1)"},
    {"i_Zorvel48_InitAndStartCounter", -4,
     "The b_ExtEdgeDetection parameter is wrong (value should be between 1 and 3)"},
    {"i_Zorvel48_InitAndStartCounter", -5,
     "The dw_ReloadValue parameter is wrong (value should be between 1 and 0xFFFFFFFF)"},
    {"i_Zorvel48_InitAndStartCounter", -6, kInterruptFlag},

    {"i_Zorvel48_InitAndStartTimer", -2, kTimerNbr},
    {"i_Zorvel48_ReadTimerValue", -2, kTimerNbr},
    {"i_Zorvel48_ReadTimerStatus", -2, kTimerNbr},
    {"i_Zorvel48_StopAndReleaseTimer", -2, kTimerNbr},
    {"i_Zorvel48_TriggerTimer", -2, kTimerNbr},
    {"i_Zorvel48_InitAndStartTimer", -3, kTimeBase},
    {"i_Zorvel48_InitAndStartTimer", -4, kReload12},
    {"i_Zorvel48_InitAndStartTimer", -5, kInterruptFlag},
    {"i_Zorvel48_InitAndStartWatchdog", -2, kTimeBase},
    {"i_Zorvel48_InitAndStartWatchdog", -3, kReload12},
    {"i_Zorvel48_InitAndStartWatchdog", -4, kInterruptFlag},

    {nullptr, ZORVEL48_ERR_LOCK_TIMEOUT, "Timeout while waiting for the board lock"},
};

Text MessageFor(const char* function, int32_t status)
{
    if (status == 0) return kNoError;
    for (const MessageRow& row : kMessages) {
        if (row.status != status) continue;
        if (row.function == nullptr || std::strcmp(row.function, function) == 0) return row.message;
    }
    return kInternalError;
}

// Appends as much of `piece` as fits, keeping room for the terminating zero.
inline void Append(char* buffer, uint32_t& length, Text piece)
{
    const uint32_t room = LAST_ERROR_TEXT_SIZE - 1 - length;
    const uint32_t count = piece.length <= room ? piece.length : room;
    std::memcpy(buffer + length, piece.chars, count);
    length += count;
}

// The status in decimal with its sign; returns the number of characters.
uint32_t FormatStatus(int32_t status, char (&digits)[12])
{
    char reversed[11];
    uint32_t count = 0;
    // Negated as unsigned so the most negative value cannot overflow.
    uint32_t magnitude = status < 0 ? 0u - static_cast<uint32_t>(status) : static_cast<uint32_t>(status);
    do {
        reversed[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0 && count < 10);
    uint32_t length = 0;
    if (status < 0) digits[length++] = '-';
    while (count > 0) digits[length++] = reversed[--count];
    digits[length] = '\0';
    return length;
}

}  // namespace
}  // namespace zorvel48

using namespace zorvel48;

extern "C" const char* pc_Zorvel48_GetLastError(uint64_t h_DeviceHandle)
{
    BoardContext* board = BoardFromHandle(h_DeviceHandle);
    if (board == nullptr) return kInvalidHandleText;
    LastErrorRecord& record = board->LastError;
    const char* function = record.pc_FunctionName;
    if (function == nullptr) return kNothingRecordedText;
    const int32_t status = record.i_Code;
    if (function == record.pc_TextFunctionName && status == record.i_TextCode) return record.c_Text;

    char digits[12];  // sign, ten digits, terminator
    const uint32_t digitCount = FormatStatus(status, digits);
    char* text = record.c_Text;
    uint32_t length = 0;
    Append(text, length, Text(function, BoundedLength(function, LAST_ERROR_TEXT_SIZE)));
    Append(text, length, ": ");
    Append(text, length, MessageFor(function, status));
    Append(text, length, " (");
    Append(text, length, Text(digits, digitCount));
    Append(text, length, ")");
    text[length] = '\0';
    record.pc_TextFunctionName = function;
    record.i_TextCode = status;
    return record.c_Text;
}
