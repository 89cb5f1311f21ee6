// The text of a board's last recorded call: function name, message, status. The messages of
// refusals come from the functions' own tables.
#include <cstring>

#include "BoardCall.h"
#include "CallRules.h"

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

// The driver's own string routines: the real-time DLL links no C runtime.
uint32_t BoundedLength(const char* text, uint32_t limit)
{
    uint32_t length = 0;
    while (length < limit && text[length] != '\0') ++length;
    return length;
}

bool SameText(const char* a, const char* b)
{
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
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

// The upper limit of a range in hexadecimal, as "0xFFF"; returns the number of characters.
uint32_t FormatHex(uint32_t value, char (&digits)[12])
{
    char reversed[8];
    uint32_t count = 0;
    do {
        reversed[count++] = "0123456789ABCDEF"[value & 0xFu];
        value >>= 4;
    } while (value != 0);
    uint32_t length = 0;
    digits[length++] = '0';
    digits[length++] = 'x';
    while (count > 0) digits[length++] = reversed[--count];
    digits[length] = '\0';
    return length;
}

const Refusal* RefusalFor(const char* function, int32_t status)
{
    for (const FunctionRefusals& table : kRefusalTables) {
        if (!SameText(table.pc_Function, function)) continue;
        const int32_t row = -2 - status;
        return row >= 0 && static_cast<uint32_t>(row) < table.dw_RowCount ? &table.p_Rows[row] : nullptr;
    }
    return nullptr;
}

// "The <parameter> parameter is wrong (value should be between <lowest> and <highest>)".
void AppendRange(char* buffer, uint32_t& length, const Refusal& refusal)
{
    char lowest[12];
    const uint32_t lowestCount = FormatStatus(static_cast<int32_t>(refusal.dw_Lowest), lowest);
    char highest[12];
    const uint32_t highestCount = refusal.b_HexHighest != 0
                                      ? FormatHex(refusal.dw_Highest, highest)
                                      : FormatStatus(static_cast<int32_t>(refusal.dw_Highest), highest);
    Append(buffer, length, "The ");
    Append(buffer, length, Text(refusal.pc_Parameter, BoundedLength(refusal.pc_Parameter, LAST_ERROR_TEXT_SIZE)));
    Append(buffer, length, " parameter is wrong (value should be between ");
    Append(buffer, length, Text(lowest, lowestCount));
    Append(buffer, length, " and ");
    Append(buffer, length, Text(highest, highestCount));
    Append(buffer, length, ")");
}

Text Literal(const char* text) { return Text(text, BoundedLength(text, LAST_ERROR_TEXT_SIZE)); }

// The message of a failed call: a refused parameter's range, a condition's text, a code beyond the
// parameter codes, or the internal error. Kept out of line: the text of a success stays as short to
// compose as it was.
[[gnu::noinline]] void AppendFailure(char* buffer, uint32_t& length, const char* function, int32_t status)
{
    if (const Refusal* refusal = RefusalFor(function, status)) {
        if (refusal->pc_Parameter == nullptr) return Append(buffer, length, Literal(refusal->pc_Text));
        return AppendRange(buffer, length, *refusal);
    }
    for (const StatusText& row : kStatusTexts) {
        if (row.i_Status != status) continue;
        if (row.pc_Function == nullptr || SameText(row.pc_Function, function))
            return Append(buffer, length, Literal(row.pc_Text));
    }
    Append(buffer, length, kInternalError);
}

void AppendMessage(char* buffer, uint32_t& length, const char* function, int32_t status)
{
    if (status == 0) return Append(buffer, length, kNoError);
    AppendFailure(buffer, length, function, status);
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
    AppendMessage(text, length, function, status);
    Append(text, length, " (");
    Append(text, length, Text(digits, digitCount));
    Append(text, length, ")");
    text[length] = '\0';
    record.pc_TextFunctionName = function;
    record.i_TextCode = status;
    return record.c_Text;
}
