/*
 * Checks the driver against a small model of its boards, one fuzzed call at a time. CallOnce draws
 * a function and its arguments from the byte source, works out from the model what status, lock
 * wait and record the call should give, makes the call, and then compares. The model follows open
 * count, installed routine, output memory and last recorded call, and changes only after a call
 * that bears on them. Reset has to bring driver, simulation and model to the same closed state
 * before a sequence of calls, since each prediction builds on the calls before it.
 */
#include "CallOracle.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include <zorvel48/Zorvel48.h>
#include <zorvel48/Zorvel48Sim.h>

namespace zorvel48::fuzz {
namespace {

// Compared as far as the caller's buffer size lets it be copied, so a short buffer checks just the
// beginning.
constexpr char kIdentifier[] = "Zorvel48 identifier not available under RTX";
// Expected from both version calls, the device driver's and the DLL's.
constexpr uint32_t kVersionWord = 0x01000613;
// This text and the next are compared whole with the driver's own, so a change of wording there
// has to be made here too.
constexpr char kInvalidHandleText[] = "pc_Zorvel48_GetLastError failed: The h_DeviceHandle parameter is wrong (-1)";
constexpr char kNothingRecordedText[] = "No error information is available for this board.";
// Larger than the limits 1 and 0xF that results are checked against, so a byte the driver forgot
// to write also fails its range check.
constexpr uint8_t kUntouched = 0xA5;
// The open after this many is expected to be refused. Reset also takes it as the bound of its
// closing loop.
constexpr int kMaxOpenCount = 255;
// Must match the switch in CallOnce: cases 0 to 49 plus the default. A function added there
// without raising this is never drawn.
constexpr int kFunctionCount = 51;
// How many of the 256 values of the choosing byte go to opens on top of their ordinary share, and
// as many again to closes.
constexpr uint8_t kExtraOpens = 6;

// Does nothing; it only provides a routine address that is not null.
void NoRoutine(uint64_t, uint8_t, uint32_t, uint32_t, uint32_t*, uint32_t) {}

// One set of out-parameters serves all the calls, so a write to the wrong one shows up on a
// refusal as well.
struct Outs {
    uint8_t b[3];
    uint16_t w;
    uint32_t dw[7];
    uint64_t handle;
    char text[64];

    // Fills the padding too, which lets Untouched compare the whole object as raw bytes.
    void Fill() { std::memset(static_cast<void*>(this), kUntouched, sizeof *this); }
    bool Untouched() const
    {
        const auto* bytes = reinterpret_cast<const uint8_t*>(this);
        for (size_t i = 0; i < sizeof *this; ++i)
            if (bytes[i] != kUntouched) return false;
        return true;
    }
};

// Values at and just past the ends of [lo, hi] come up as often as all others together.
uint32_t Pick(ByteSource& s, uint32_t lo, uint32_t hi, uint32_t typeMax)
{
    switch (s.Byte() % 8) {
    case 0: return lo;
    case 1: return hi;
    // Past the top of the type the value wraps to 0 by hand. For a reload of 1 to 0xFFFFFFFF that
    // is the one wrong value; for a channel of 0 to 31 the result is 32.
    case 2: return hi == typeMax ? 0 : hi + 1;
    case 3: return lo == 0 ? typeMax : lo - 1;
    default: break;
    }
    // The type also decides how much input is used up: one, two or four bytes.
    const uint32_t raw = typeMax == 0xFF ? s.Byte() : typeMax == 0xFFFF ? s.Word() : s.Dword();
    return raw & typeMax;
}
uint8_t Pick8(ByteSource& s, uint32_t lo, uint32_t hi) { return static_cast<uint8_t>(Pick(s, lo, hi, 0xFF)); }
uint16_t Pick16(ByteSource& s, uint32_t lo, uint32_t hi) { return static_cast<uint16_t>(Pick(s, lo, hi, 0xFFFF)); }
uint32_t Pick32(ByteSource& s, uint32_t lo, uint32_t hi) { return Pick(s, lo, hi, 0xFFFFFFFF); }

// Mostly the two boards, also the first index past them, the last index, upper bits over a valid
// index, and anything.
uint64_t PickHandle(ByteSource& s)
{
    const uint8_t k = s.Byte() % 16;
    if (k < 6) return 0;
    if (k < 12) return 1;
    if (k == 12) return 2;
    if (k == 13) return 0xFF;
    // Only the low byte of a handle names the board, so this one has to be accepted like a plain 0
    // or 1 whenever that board is open.
    if (k == 14) return (s.Qword() & ~uint64_t{0xFF}) | (s.Byte() & 1);
    return s.Qword();
}

// The code of the first wrong parameter: -2 for the first, -3 for the second, ...
int16_t FirstWrong(std::initializer_list<bool> wrong)
{
    int16_t code = -2;
    // Stops at the first wrong one, so the order of the list must be the parameter order: {false,
    // true, true} gives -3 and the third is never reported.
    for (bool w : wrong) {
        if (w) return code;
        --code;
    }
    return 0;
}

// A call as it was made, written out only when it has to be shown.
struct CallShown {
    const char* name = "";
    uint64_t args[8] = {};
    size_t count = 0;
    // Printed after the closing bracket; carries the text that pc_Zorvel48_GetLastError returned
    // when it was wrong.
    std::string note;

    std::string Text() const
    {
        std::string text = std::string(name) + "(";
        for (size_t i = 0; i < count; ++i) {
            // Room enough: separator and "0x" take four characters, a 64-bit value up to sixteen
            // digits, and the terminator one.
            char number[24];
            std::snprintf(number, sizeof number, "%s0x%llx", i == 0 ? "" : ", ", static_cast<unsigned long long>(args[i]));
            text += number;
        }
        return text + ")" + note;
    }
};

CallShown Describe(const char* name, std::initializer_list<uint64_t> args)
{
    CallShown call;
    call.name = name;
    // Arguments beyond the array would be left out of the text without notice; the longest call
    // here has six.
    for (uint64_t a : args)
        if (call.count < sizeof call.args / sizeof call.args[0]) call.args[call.count++] = a;
    return call;
}

// What the model expects of one call.
struct Expected {
    int16_t status = 0;
    bool locks = false;     // waits for a family lock
    bool records = false;   // leaves its name and status in the board's record
};

bool ValidBit(uint8_t v) { return v <= 1; }

}  // namespace

// Ignores the upper bits of the handle. Gives nullptr for an index past the boards and for a board
// that is not open, the two cases in which a board function must refuse the handle.
CallOracle::Board* CallOracle::Valid(uint64_t handle)
{
    const uint64_t index = handle & 0xFF;
    if (index >= kModelBoards || boards_[index].openCount == 0) return nullptr;
    return &boards_[index];
}

// Forgets everything at once: routine, output memory and recorded call must not outlive the final
// close.
void CallOracle::Closed(Board& board) { board = Board{}; }

void CallOracle::Reset()
{
    for (uint8_t b = 0; b < kModelBoards; ++b) {
        // Closes until the driver refuses, whatever the model believes, since the two may disagree
        // after a failure. Up to 256 attempts cover 255 opens and the refusal that ends them.
        for (int attempt = 0; attempt <= kMaxOpenCount && i_Zorvel48_CloseBoard(b) == 0; ++attempt) {
        }
        Closed(boards_[b]);
    }
    sim::ResetBoards();
    // The handle check compares with the count of the last open: make it the rig's.
    uint64_t h = 0;
    // Closed again straight away, so the model's open count of 0 still holds.
    i_Zorvel48_OpenBoardViaIndex(0, &h);
    i_Zorvel48_CloseBoard(0);
}

std::string CallOracle::CallOnce(ByteSource& s)
{
    ++calls_;
    Outs o;
    o.Fill();
    // Opens and closes come more often than the other calls, so that boards open and close all the
    // time and are open most of it.
    const uint8_t choice = s.Byte();
    // Values 0 to 5 open and 6 to 11 close; the rest are spread over all functions. 12 gives
    // function 0, 62 gives 50, which is the default case, and 63 begins again at 0.
    const int which = choice < kExtraOpens ? 1 : choice < 2 * kExtraOpens ? 3 : (choice - 2 * kExtraOpens) % kFunctionCount;
    const uint64_t h = PickHandle(s);
    // Looked up before the call, so the prediction rests on the state the driver is about to see.
    Board* board = Valid(h);
    CallShown call;
    const char* name = "";
    Expected e;
    int16_t got = 0;
    bool outputsRight = true;   // on success: every out-parameter written and in its range

    // A board function: the handle, then its own checks; a family lock once they passed.
    auto boardCall = [&](const char* function, int16_t paramStatus, bool family) {
        name = function;
        // The handle comes before the parameters: with a bad handle, a wrong channel does not
        // matter, no lock is taken and no board has a record to fill.
        if (board == nullptr) {
            e = {ZORVEL48_INVALID_HANDLE, false, false};
            return;
        }
        // A refused parameter is still recorded but must not reach the lock.
        e = {paramStatus, family && paramStatus == 0, true};
    };
    // A switch-off: refused under the lock while the output memory is off.
    auto switchOff = [&](const char* function, int16_t paramStatus, int16_t refusal) {
        boardCall(function, paramStatus, true);
        // Changes the status alone and leaves the lock expected, because this refusal is decided
        // after the wait. A wrong parameter still comes first.
        if (board != nullptr && paramStatus == 0 && !board->outputMemory) e.status = refusal;
    };

    // The simulation's counter only grows in use, so the waits of this call are the difference
    // taken after it.
    const uint64_t waits = sim::CallCount("RtWaitForSingleObject");
    switch (which) {
    case 0: {
        call = Describe("i_Zorvel48_GetNumberOfBoards", {});
        name = "i_Zorvel48_GetNumberOfBoards";
        got = i_Zorvel48_GetNumberOfBoards(&o.b[0]);
        outputsRight = o.b[0] == kModelBoards;
        break;
    }
    case 1: {
        const uint8_t pick = s.Byte();
        // Three times in four bit 2 picks one of the two boards, so most opens can succeed: 6
        // gives board 1. Otherwise the edges of the index range are tried.
        const uint8_t index = pick % 4 != 0 ? pick >> 2 & 1 : Pick8(s, 0, kModelBoards - 1);
        call = Describe("i_Zorvel48_OpenBoardViaIndex", {index});
        name = "i_Zorvel48_OpenBoardViaIndex";
        // The index is tested first; it also keeps the count from being read outside the array.
        if (index >= kModelBoards) e.status = -2;
        else if (boards_[index].openCount == kMaxOpenCount) e.status = ZORVEL48_ERR_OPEN_COUNT;
        got = i_Zorvel48_OpenBoardViaIndex(index, &o.handle);
        outputsRight = o.handle == index;
        // Needs both statuses to be 0: an open that wrongly succeeded for an index past the boards
        // must not write outside the model.
        if (got == 0 && e.status == 0) ++boards_[index].openCount;
        break;
    }
    case 2: {
        call = Describe("i_Zorvel48_OpenBoardViaIdentifier", {});
        name = "i_Zorvel48_OpenBoardViaIdentifier";
        // Refused whatever the identifier, so this call checks that the handle is left alone.
        e.status = -1000;
        got = i_Zorvel48_OpenBoardViaIdentifier(o.text, &o.handle);
        break;
    }
    case 3: {
        call = Describe("i_Zorvel48_CloseBoard", {h});
        name = "i_Zorvel48_CloseBoard";
        e.status = board == nullptr ? ZORVEL48_INVALID_HANDLE : 0;
        got = i_Zorvel48_CloseBoard(h);
        // Each close takes back one open, and the model is cleared only at the last. Closing twice
        // after three opens leaves the board open with its routine and record.
        if (got == 0 && board != nullptr && --board->openCount == 0) {
            Closed(*board);
            ++finalCloses_;
        }
        break;
    }
    case 4: {
        const uint8_t index = Pick8(s, 0, kModelBoards - 1);
        const uint32_t size = Pick32(s, 0, 50);
        call = Describe("i_Zorvel48_GetBoardInformation", {index, size});
        name = "i_Zorvel48_GetBoardInformation";
        // Takes an index, not a handle, so a closed board is fine. One that is fully open is
        // refused with the same code as a bad index, and both come before the size check.
        if (index >= kModelBoards || boards_[index].openCount == kMaxOpenCount) e.status = -1;
        else if (size > 50) e.status = -1000;
        got = i_Zorvel48_GetBoardInformation(index, size, o.text, &o.dw[0], &o.dw[1], &o.dw[2], &o.dw[3], &o.dw[4],
                                             &o.dw[5], &o.dw[6], &o.b[0]);
        // Size 0 has no room even for the terminator, so no text is expected, and size - 1 would
        // wrap.
        if (size > 0 && size <= 50) {
            // The terminator counts towards the size: 5 gives four characters and a zero, 50 the
            // whole identifier of 43.
            const size_t copied = size - 1 < sizeof kIdentifier - 1 ? size - 1 : sizeof kIdentifier - 1;
            outputsRight = std::strncmp(o.text, kIdentifier, copied) == 0 && o.text[copied] == '\0';
        }
        break;
    }
    case 5: {
        call = Describe("i_Zorvel48_GetDeviceDriverVersion", {h});
        name = "i_Zorvel48_GetDeviceDriverVersion";
        // Expected to succeed for any handle, open or not, which is why no handle check is
        // modelled.
        got = i_Zorvel48_GetDeviceDriverVersion(h, &o.dw[0]);
        outputsRight = o.dw[0] == kVersionWord;
        break;
    }
    case 6: {
        call = Describe("i_Zorvel48_GetDLLVersion", {});
        name = "i_Zorvel48_GetDLLVersion";
        got = i_Zorvel48_GetDLLVersion(&o.dw[0]);
        outputsRight = o.dw[0] == kVersionWord;
        break;
    }
    case 7: {
        call = Describe("pc_Zorvel48_GetLastError", {h});
        name = "pc_Zorvel48_GetLastError";
        // Copied at once, because the driver composes its texts in a buffer of the board that a
        // later call may overwrite.
        const std::string text = pc_Zorvel48_GetLastError(h);
        if (board == nullptr) {
            outputsRight = text == kInvalidHandleText;
        } else if (board->recordedName.empty()) {
            outputsRight = text == kNothingRecordedText;
        } else {
            const std::string head = board->recordedName + ": ";
            const std::string tail = " (" + std::to_string(board->recordedStatus) + ")";
            // Only the function name in front and the status at the end are compared, for example
            // a tail of " (-2)". The message between them is free but may not be empty.
            outputsRight = text.size() > head.size() + tail.size() && text.compare(0, head.size(), head) == 0 &&
                           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
        }
        if (!outputsRight) call.note = " gave \"" + text + "\"";
        break;
    }
    case 8: {
        const bool null = (s.Byte() & 1) != 0;
        call = Describe("i_Zorvel48_SetBoardIntRoutine", {h, null ? 0u : 1u});
        // A second installation is refused until the first is reset. Null is expected to be
        // accepted and to count as installed, just like a real routine.
        boardCall("i_Zorvel48_SetBoardIntRoutine", board != nullptr && board->installed ? -2 : 0, false);
        got = i_Zorvel48_SetBoardIntRoutine(h, null ? nullptr : NoRoutine);
        if (got == 0 && board != nullptr) board->installed = true;
        break;
    }
    case 9: {
        call = Describe("i_Zorvel48_ResetBoardIntRoutine", {h});
        // The reverse of the installation: refused when nothing is installed, and no family lock
        // in either case.
        boardCall("i_Zorvel48_ResetBoardIntRoutine", board != nullptr && !board->installed ? -2 : 0, false);
        got = i_Zorvel48_ResetBoardIntRoutine(h);
        if (got == 0 && board != nullptr) board->installed = false;
        break;
    }
    case 10: {
        const uint8_t logic = Pick8(s, 0, 1);
        const uint32_t mask1 = s.Dword(), mask2 = s.Dword();
        call = Describe("i_Zorvel48_InitDigitalInputEventLogic", {h, logic, mask1, mask2});
        boardCall("i_Zorvel48_InitDigitalInputEventLogic", FirstWrong({logic > 1}), true);
        got = i_Zorvel48_InitDigitalInputEventLogic(h, logic, mask1, mask2);
        break;
    }
    case 11:
        call = Describe("i_Zorvel48_StartDigitalInputEventLogic", {h});
        boardCall("i_Zorvel48_StartDigitalInputEventLogic", 0, true);
        got = i_Zorvel48_StartDigitalInputEventLogic(h);
        break;
    case 12:
        call = Describe("i_Zorvel48_StopDigitalInputEventLogic", {h});
        boardCall("i_Zorvel48_StopDigitalInputEventLogic", 0, true);
        got = i_Zorvel48_StopDigitalInputEventLogic(h);
        break;
    case 13:
        call = Describe("i_Zorvel48_ReleaseDigitalInputEventLogic", {h});
        boardCall("i_Zorvel48_ReleaseDigitalInputEventLogic", 0, true);
        got = i_Zorvel48_ReleaseDigitalInputEventLogic(h);
        break;
    case 14: {
        const uint8_t mask = s.Byte();
        call = Describe("i_Zorvel48_EnableDisableOutputInterrupts", {h, mask});
        // Every mask value is accepted, so only the handle can be refused.
        boardCall("i_Zorvel48_EnableDisableOutputInterrupts", 0, true);
        got = i_Zorvel48_EnableDisableOutputInterrupts(h, mask);
        break;
    }
    case 15: {
        const uint8_t channel = Pick8(s, 0, 31);
        call = Describe("i_Zorvel48_Read1DigitalInput", {h, channel});
        boardCall("i_Zorvel48_Read1DigitalInput", FirstWrong({channel > 31}), false);
        got = i_Zorvel48_Read1DigitalInput(h, channel, &o.b[0]);
        outputsRight = o.b[0] <= 1;
        break;
    }
    case 16: {
        const uint8_t port = Pick8(s, 0, 7);
        call = Describe("i_Zorvel48_Read4DigitalInputs", {h, port});
        boardCall("i_Zorvel48_Read4DigitalInputs", FirstWrong({port > 7}), false);
        got = i_Zorvel48_Read4DigitalInputs(h, port, &o.b[0]);
        outputsRight = o.b[0] <= 0xF;
        break;
    }
    case 17: {
        const uint8_t port = Pick8(s, 0, 3);
        call = Describe("i_Zorvel48_Read8DigitalInputs", {h, port});
        boardCall("i_Zorvel48_Read8DigitalInputs", FirstWrong({port > 3}), false);
        got = i_Zorvel48_Read8DigitalInputs(h, port, &o.b[0]);
        // Any byte is a possible reading, so the neighbour is checked instead: the driver may
        // write one byte and no more.
        outputsRight = o.b[1] == kUntouched;
        break;
    }
    case 18: {
        const uint8_t port = Pick8(s, 0, 1);
        call = Describe("i_Zorvel48_Read16DigitalInputs", {h, port});
        boardCall("i_Zorvel48_Read16DigitalInputs", FirstWrong({port > 1}), false);
        got = i_Zorvel48_Read16DigitalInputs(h, port, &o.w);
        break;
    }
    case 19:
        call = Describe("i_Zorvel48_Read32DigitalInputs", {h});
        boardCall("i_Zorvel48_Read32DigitalInputs", 0, false);
        got = i_Zorvel48_Read32DigitalInputs(h, &o.dw[0]);
        break;
    case 20:
        call = Describe("i_Zorvel48_SetDigitalOutputMemoryOn", {h});
        boardCall("i_Zorvel48_SetDigitalOutputMemoryOn", 0, true);
        got = i_Zorvel48_SetDigitalOutputMemoryOn(h);
        // From here on the switch-off functions are expected to succeed on this board, until the
        // memory is turned off or the board finally closed.
        if (got == 0 && board != nullptr) board->outputMemory = true;
        break;
    case 21:
        call = Describe("i_Zorvel48_SetDigitalOutputMemoryOff", {h});
        boardCall("i_Zorvel48_SetDigitalOutputMemoryOff", 0, true);
        got = i_Zorvel48_SetDigitalOutputMemoryOff(h);
        if (got == 0 && board != nullptr) board->outputMemory = false;
        break;
    case 22: {
        const uint8_t channel = Pick8(s, 0, 31);
        call = Describe("i_Zorvel48_Set1DigitalOutputOn", {h, channel});
        boardCall("i_Zorvel48_Set1DigitalOutputOn", FirstWrong({channel > 31}), true);
        got = i_Zorvel48_Set1DigitalOutputOn(h, channel);
        break;
    }
    case 23: {
        const uint8_t channel = Pick8(s, 0, 31);
        call = Describe("i_Zorvel48_Set1DigitalOutputOff", {h, channel});
        // The refusal for missing output memory takes the code after the last parameter's: -3 here
        // with one parameter, -4 with a port and a mask, and -2 for the 32-bit form, which has
        // none to check.
        switchOff("i_Zorvel48_Set1DigitalOutputOff", FirstWrong({channel > 31}), -3);
        got = i_Zorvel48_Set1DigitalOutputOff(h, channel);
        break;
    }
    case 24: {
        const uint8_t port = Pick8(s, 0, 7), mask = Pick8(s, 0, 15);
        call = Describe("i_Zorvel48_Set4DigitalOutputsOn", {h, port, mask});
        boardCall("i_Zorvel48_Set4DigitalOutputsOn", FirstWrong({port > 7, mask > 15}), true);
        got = i_Zorvel48_Set4DigitalOutputsOn(h, port, mask);
        break;
    }
    case 25: {
        const uint8_t port = Pick8(s, 0, 7), mask = Pick8(s, 0, 15);
        call = Describe("i_Zorvel48_Set4DigitalOutputsOff", {h, port, mask});
        switchOff("i_Zorvel48_Set4DigitalOutputsOff", FirstWrong({port > 7, mask > 15}), -4);
        got = i_Zorvel48_Set4DigitalOutputsOff(h, port, mask);
        break;
    }
    case 26: {
        // The mask fills its whole type and cannot be wrong, so it is drawn plainly and left out
        // of the parameter check.
        const uint8_t port = Pick8(s, 0, 3), mask = s.Byte();
        call = Describe("i_Zorvel48_Set8DigitalOutputsOn", {h, port, mask});
        boardCall("i_Zorvel48_Set8DigitalOutputsOn", FirstWrong({port > 3}), true);
        got = i_Zorvel48_Set8DigitalOutputsOn(h, port, mask);
        break;
    }
    case 27: {
        const uint8_t port = Pick8(s, 0, 3), mask = s.Byte();
        call = Describe("i_Zorvel48_Set8DigitalOutputsOff", {h, port, mask});
        switchOff("i_Zorvel48_Set8DigitalOutputsOff", FirstWrong({port > 3}), -3);
        got = i_Zorvel48_Set8DigitalOutputsOff(h, port, mask);
        break;
    }
    case 28: {
        const uint8_t port = Pick8(s, 0, 1);
        const uint16_t mask = s.Word();
        call = Describe("i_Zorvel48_Set16DigitalOutputsOn", {h, port, mask});
        boardCall("i_Zorvel48_Set16DigitalOutputsOn", FirstWrong({port > 1}), true);
        got = i_Zorvel48_Set16DigitalOutputsOn(h, port, mask);
        break;
    }
    case 29: {
        const uint8_t port = Pick8(s, 0, 1);
        const uint16_t mask = s.Word();
        call = Describe("i_Zorvel48_Set16DigitalOutputsOff", {h, port, mask});
        switchOff("i_Zorvel48_Set16DigitalOutputsOff", FirstWrong({port > 1}), -3);
        got = i_Zorvel48_Set16DigitalOutputsOff(h, port, mask);
        break;
    }
    case 30: {
        const uint32_t mask = s.Dword();
        call = Describe("i_Zorvel48_Set32DigitalOutputsOn", {h, mask});
        boardCall("i_Zorvel48_Set32DigitalOutputsOn", 0, true);
        got = i_Zorvel48_Set32DigitalOutputsOn(h, mask);
        break;
    }
    case 31: {
        const uint32_t mask = s.Dword();
        call = Describe("i_Zorvel48_Set32DigitalOutputsOff", {h, mask});
        switchOff("i_Zorvel48_Set32DigitalOutputsOff", 0, -2);
        got = i_Zorvel48_Set32DigitalOutputsOff(h, mask);
        break;
    }
    case 32: {
        const uint32_t value = s.Dword();
        call = Describe("i_Zorvel48_SetAllDigitalOutputs", {h, value});
        // Not a switch-off in the model's sense: it must succeed without the output memory, even
        // where it clears outputs.
        boardCall("i_Zorvel48_SetAllDigitalOutputs", 0, true);
        got = i_Zorvel48_SetAllDigitalOutputs(h, value);
        break;
    }
    case 33:
        call = Describe("i_Zorvel48_Get32DigitalOutputsStatus", {h});
        boardCall("i_Zorvel48_Get32DigitalOutputsStatus", 0, true);
        got = i_Zorvel48_Get32DigitalOutputsStatus(h, &o.dw[0]);
        break;
    case 34: {
        const uint8_t channel = Pick8(s, 0, 31);
        call = Describe("i_Zorvel48_Get1DigitalOutputStatus", {h, channel});
        boardCall("i_Zorvel48_Get1DigitalOutputStatus", FirstWrong({channel > 31}), true);
        got = i_Zorvel48_Get1DigitalOutputStatus(h, channel, &o.b[0]);
        outputsRight = o.b[0] <= 1;
        break;
    }
    case 35: {
        const uint8_t timer = Pick8(s, 0, 1), base = Pick8(s, 0, 2), flag = Pick8(s, 0, 1);
        const uint16_t reload = Pick16(s, 1, 0xFFF);
        call = Describe("i_Zorvel48_InitAndStartTimer", {h, timer, base, reload, flag});
        // Timer 0, base 1, reload 0x1000 and flag 2 give -4: the reload is the third parameter,
        // and the flag behind it is not reported.
        boardCall("i_Zorvel48_InitAndStartTimer",
                  FirstWrong({timer > 1, base > 2, reload == 0 || reload > 0xFFF, !ValidBit(flag)}), true);
        got = i_Zorvel48_InitAndStartTimer(h, timer, base, reload, flag);
        break;
    }
    case 36: {
        const uint8_t timer = Pick8(s, 0, 1);
        call = Describe("i_Zorvel48_ReadTimerValue", {h, timer});
        boardCall("i_Zorvel48_ReadTimerValue", FirstWrong({timer > 1}), true);
        got = i_Zorvel48_ReadTimerValue(h, timer, &o.w);
        break;
    }
    case 37: {
        const uint8_t timer = Pick8(s, 0, 1);
        call = Describe("i_Zorvel48_ReadTimerStatus", {h, timer});
        boardCall("i_Zorvel48_ReadTimerStatus", FirstWrong({timer > 1}), true);
        got = i_Zorvel48_ReadTimerStatus(h, timer, &o.b[0], &o.b[1], &o.w);
        // Only the two flags are judged. The model does not follow time, so it cannot say what the
        // timer value should be.
        outputsRight = ValidBit(o.b[0]) && ValidBit(o.b[1]);
        break;
    }
    case 38: {
        const uint8_t timer = Pick8(s, 0, 1);
        call = Describe("i_Zorvel48_StopAndReleaseTimer", {h, timer});
        boardCall("i_Zorvel48_StopAndReleaseTimer", FirstWrong({timer > 1}), true);
        got = i_Zorvel48_StopAndReleaseTimer(h, timer);
        break;
    }
    case 39: {
        const uint8_t timer = Pick8(s, 0, 1);
        call = Describe("i_Zorvel48_TriggerTimer", {h, timer});
        boardCall("i_Zorvel48_TriggerTimer", FirstWrong({timer > 1}), true);
        got = i_Zorvel48_TriggerTimer(h, timer);
        break;
    }
    case 40: {
        const uint8_t counter = Pick8(s, 0, 3), direction = Pick8(s, 0, 1), edges = Pick8(s, 1, 3),
                      flag = Pick8(s, 0, 1);
        const uint32_t reload = Pick32(s, 1, 0xFFFFFFFF);
        call = Describe("i_Zorvel48_InitAndStartCounter", {h, counter, direction, edges, reload, flag});
        // The reload uses the full 32 bits, so 0 is its only wrong value and there is no upper
        // limit to test.
        boardCall("i_Zorvel48_InitAndStartCounter",
                  FirstWrong({counter > 3, direction > 1, edges == 0 || edges > 3, reload == 0, !ValidBit(flag)}), true);
        got = i_Zorvel48_InitAndStartCounter(h, counter, direction, edges, reload, flag);
        break;
    }
    case 41: {
        const uint8_t counter = Pick8(s, 0, 3);
        call = Describe("i_Zorvel48_ReadCounterStatusAndValue", {h, counter});
        boardCall("i_Zorvel48_ReadCounterStatusAndValue", FirstWrong({counter > 3}), true);
        got = i_Zorvel48_ReadCounterStatusAndValue(h, counter, &o.b[0], &o.b[1], &o.dw[0]);
        outputsRight = ValidBit(o.b[0]) && ValidBit(o.b[1]);
        break;
    }
    case 42: {
        const uint8_t counter = Pick8(s, 0, 3);
        call = Describe("i_Zorvel48_StopAndReleaseCounter", {h, counter});
        boardCall("i_Zorvel48_StopAndReleaseCounter", FirstWrong({counter > 3}), true);
        got = i_Zorvel48_StopAndReleaseCounter(h, counter);
        break;
    }
    case 43: {
        const uint8_t counter = Pick8(s, 0, 3);
        call = Describe("i_Zorvel48_ClearCounter", {h, counter});
        boardCall("i_Zorvel48_ClearCounter", FirstWrong({counter > 3}), true);
        got = i_Zorvel48_ClearCounter(h, counter);
        break;
    }
    case 44: {
        const uint8_t counter = Pick8(s, 0, 3);
        call = Describe("i_Zorvel48_TriggerCounter", {h, counter});
        boardCall("i_Zorvel48_TriggerCounter", FirstWrong({counter > 3}), true);
        got = i_Zorvel48_TriggerCounter(h, counter);
        break;
    }
    case 45: {
        const uint8_t base = Pick8(s, 0, 2), flag = Pick8(s, 0, 1);
        const uint16_t reload = Pick16(s, 1, 0xFFF);
        call = Describe("i_Zorvel48_InitAndStartWatchdog", {h, base, reload, flag});
        // Without a timer number the time base is the first parameter, so a wrong one gives -2 and
        // a wrong flag -4.
        boardCall("i_Zorvel48_InitAndStartWatchdog", FirstWrong({base > 2, reload == 0 || reload > 0xFFF, !ValidBit(flag)}),
                  true);
        got = i_Zorvel48_InitAndStartWatchdog(h, base, reload, flag);
        break;
    }
    case 46:
        call = Describe("i_Zorvel48_TriggerWatchdog", {h});
        boardCall("i_Zorvel48_TriggerWatchdog", 0, true);
        got = i_Zorvel48_TriggerWatchdog(h);
        break;
    case 47:
        call = Describe("i_Zorvel48_ReadWatchdogValue", {h});
        boardCall("i_Zorvel48_ReadWatchdogValue", 0, true);
        got = i_Zorvel48_ReadWatchdogValue(h, &o.w);
        break;
    case 48:
        call = Describe("i_Zorvel48_ReadWatchdogStatus", {h});
        boardCall("i_Zorvel48_ReadWatchdogStatus", 0, true);
        got = i_Zorvel48_ReadWatchdogStatus(h, &o.b[0]);
        outputsRight = ValidBit(o.b[0]);
        break;
    case 49:
        call = Describe("i_Zorvel48_ReadWatchdogInformations", {h});
        boardCall("i_Zorvel48_ReadWatchdogInformations", 0, true);
        got = i_Zorvel48_ReadWatchdogInformations(h, &o.b[0], &o.b[1], &o.w);
        outputsRight = ValidBit(o.b[0]) && ValidBit(o.b[1]);
        break;
    // Stands for function 50, the last that the choice can give.
    default:
        call = Describe("i_Zorvel48_StopAndReleaseWatchdog", {h});
        boardCall("i_Zorvel48_StopAndReleaseWatchdog", 0, true);
        got = i_Zorvel48_StopAndReleaseWatchdog(h);
        break;
    }
    const uint64_t waited = sim::CallCount("RtWaitForSingleObject") - waits;

    std::string wrong;
    if (got != e.status) wrong += " status " + std::to_string(got) + ", expected " + std::to_string(e.status) + ";";
    // Exactly one wait where a family lock is expected and none elsewhere, so both a forgotten
    // lock and a doubled one are reported.
    if (waited != (e.locks ? 1u : 0u)) wrong += " lock waits: " + std::to_string(waited) + ";";
    // Covers the whole set, including parameters this function was never given.
    if (got != 0 && !o.Untouched()) wrong += " an out-parameter written on a refusal;";
    if (got == 0 && !outputsRight) wrong += " out-parameters wrong;";
    // Other refusals are counted in neither total, so the two need not add up to the number of
    // calls.
    if (got == 0) ++succeeded_;
    else if (got == ZORVEL48_INVALID_HANDLE) ++invalidHandles_;
    if (e.records && board != nullptr) {
        board->recordedName = name;
        // The expected status is kept, not the one received; where they differ, this call is
        // already reported as wrong.
        board->recordedStatus = e.status;
    }
    // Empty means the call agreed with the model. Otherwise the call is written out with all its
    // complaints, as in "i_Zorvel48_TriggerTimer(0x0, 0x2): status 0, expected -2;".
    return wrong.empty() ? std::string() : call.Text() + ":" + wrong;
}

}  // namespace zorvel48::fuzz
