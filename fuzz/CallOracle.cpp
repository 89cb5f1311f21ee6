/*
 * Drives the driver's exported functions with calls drawn from fuzz bytes and checks each against
 * a small model of every board: its open count, whether a routine is installed, whether the output
 * memory is on, and the last recorded call. CallOnce picks a row of the function table and a
 * handle, then hands a Call to the row's own routine or to OfBoard. That routine works out the
 * expected result from the model, calls the driver, and changes the model only after a success.
 * CallOnce then compares status, lock waits and out-parameters, and notes what the board should
 * have recorded. Reset has to bring driver and model to the same closed state before a new
 * sequence.
 */
#include "CallOracle.h"

#include <cstdio>
#include <cstring>
#include <array>

#include <zorvel48/Zorvel48.h>
#include <zorvel48/Zorvel48Sim.h>

namespace zorvel48::fuzz {
namespace {

constexpr char kIdentifier[] = "Zorvel48 identifier not available under RTX";
constexpr uint32_t kVersionWord = 0x01000613;
// Compared in full with what the driver returns, so this and the next text must match the driver's
// wording character for character.
constexpr char kInvalidHandleText[] = "pc_Zorvel48_GetLastError failed: The h_DeviceHandle parameter is wrong (-1)";
constexpr char kNothingRecordedText[] = "No error information is available for this board.";
// Fills the out-parameters before a call. As 0xA5 is above 1 and above 0xF, a bit or a group of
// four inputs the driver failed to write also falls outside its allowed range.
constexpr uint8_t kUntouched = 0xA5;
// The model expects a further open to be refused at this count; it also bounds the closing loop in
// Reset.
constexpr int kMaxOpenCount = 255;
constexpr int kFunctionCount = 51;
// The first six values of the choice byte become an open and the next six a close, on top of those
// rows' normal share.
constexpr uint8_t kExtraOpens = 6;

// Gives the install call a non-null routine; the model expects the same status whether this or
// null is passed.
void NoRoutine(uint64_t, uint8_t, uint32_t, uint32_t, uint32_t*, uint32_t) {}

// One set of out-parameters for all calls. Each call passes the driver only the members it needs,
// so the rest must keep the fill pattern.
struct Outs {
    uint8_t b[3];
    uint16_t w;
    uint32_t dw[7];
    uint64_t handle;
    char text[64];

    // Covers the padding between members as well, because Untouched compares every byte of the
    // object.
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
    // Cases 0 to 3 use up one input byte only. For the range 0 to 31 in a byte they give 0, 31, 32
    // and 255; for 1 to 0xFFF in a word they give 1, 0xFFF, 0x1000 and 0. Where the range ends at
    // the type's limit, the step past it wraps to the other end.
    switch (s.Byte() % 8) {
    case 0: return lo;
    case 1: return hi;
    case 2: return hi == typeMax ? 0 : hi + 1;
    case 3: return lo == 0 ? typeMax : lo - 1;
    default: break;
    }
    // Takes just as many bytes as the type is wide, so a byte parameter costs two input bytes in
    // all and a 32-bit one five.
    const uint32_t raw = typeMax == 0xFF ? s.Byte() : typeMax == 0xFFFF ? s.Word() : s.Dword();
    return raw & typeMax;
}
uint8_t Pick8(ByteSource& s, uint32_t lo, uint32_t hi) { return static_cast<uint8_t>(Pick(s, lo, hi, 0xFF)); }
uint32_t Pick32(ByteSource& s, uint32_t lo, uint32_t hi) { return Pick(s, lo, hi, 0xFFFFFFFF); }

// Mostly the two boards, also the first index past them, the last index, upper bits over a valid
// index, and anything.
uint64_t PickHandle(ByteSource& s)
{
    // Twelve of sixteen values give a plain handle for board 0 or 1. The value 14 keeps a valid
    // index in the low byte under random upper bits, which the model still takes for that board.
    const uint8_t k = s.Byte() % 16;
    if (k < 6) return 0;
    if (k < 12) return 1;
    if (k == 12) return 2;
    if (k == 13) return 0xFF;
    if (k == 14) return (s.Qword() & ~uint64_t{0xFF}) | (s.Byte() & 1);
    return s.Qword();
}

// A call as it was made, written out only when it has to be shown.
struct CallShown {
    const char* name = "";
    uint64_t args[8] = {};
    size_t count = 0;
    // Added after the closing bracket; LastError uses it to show the text it got.
    std::string note;

    std::string Text() const
    {
        std::string text = std::string(name) + "(";
        for (size_t i = 0; i < count; ++i) {
            // The longest piece is a comma, a space, 0x and sixteen digits: 20 characters and the
            // terminator.
            char number[24];
            std::snprintf(number, sizeof number, "%s0x%llx", i == 0 ? "" : ", ", static_cast<unsigned long long>(args[i]));
            text += number;
        }
        return text + ")" + note;
    }
};

// What the model expects of one call.
struct Expected {
    // The defaults describe a success that takes no lock and leaves no record; routines with their
    // own model change only what differs.
    int16_t status = 0;
    bool locks = false;     // waits for a family lock
    bool records = false;   // leaves its name and status in the board's record
};

bool ValidBit(uint8_t v) { return v <= 1; }

// One call being made: the bytes it is drawn from, the model's boards, what was called with what,
// what the model expects and what the driver gave.
struct Call {
    ByteSource& s;
    ModelBoard* boards;
    // Refers to the oracle's own counter, so a close counted here outlives the call.
    uint64_t& finalCloses;
    uint64_t h;
    ModelBoard* board;   // the handle's board when it is open, else null
    Outs o;
    CallShown shown;
    Expected e;
    int16_t got = 0;
    bool outputsRight = true;   // on success: every out-parameter written and in its range

    // Appends, so the handle and the parameters can be added in separate steps; values past the
    // eighth are dropped from the shown text.
    void Shown(std::initializer_list<uint64_t> args)
    {
        for (uint64_t a : args)
            if (shown.count < sizeof shown.args / sizeof shown.args[0]) shown.args[shown.count++] = a;
    }
};

// ---- The functions that take no board handle, or whose model is their own -----------------------

void NumberOfBoards(Call& c)
{
    c.got = i_Zorvel48_GetNumberOfBoards(&c.o.b[0]);
    c.outputsRight = c.o.b[0] == kModelBoards;
}

void OpenViaIndex(Call& c)
{
    // Three of four values choose a real board by bit 2: 5 gives board 1, and 1 gives board 0.
    // Multiples of four draw around the ends of the index range to reach the refusals.
    const uint8_t pick = c.s.Byte();
    const uint8_t index = pick % 4 != 0 ? pick >> 2 & 1 : Pick8(c.s, 0, kModelBoards - 1);
    c.Shown({index});
    // The index is judged first, since an index past the boards has no model entry whose open
    // count could be read.
    if (index >= kModelBoards) c.e.status = -2;
    else if (c.boards[index].openCount == kMaxOpenCount) c.e.status = ZORVEL48_ERR_OPEN_COUNT;
    c.got = i_Zorvel48_OpenBoardViaIndex(index, &c.o.handle);
    c.outputsRight = c.o.handle == index;
    // Counts the open only when driver and model agree on success; a disagreement is reported by
    // CallOnce through the status.
    if (c.got == 0 && c.e.status == 0) ++c.boards[index].openCount;
}

// The model expects this refusal whatever the boards' state. As the status is not 0, CallOnce also
// requires the handle to stay untouched.
void OpenViaIdentifier(Call& c)
{
    c.e.status = -1000;
    c.got = i_Zorvel48_OpenBoardViaIdentifier(c.o.text, &c.o.handle);
}

void Close(Call& c)
{
    c.Shown({c.h});
    c.e.status = c.board == nullptr ? ZORVEL48_INVALID_HANDLE : 0;
    c.got = i_Zorvel48_CloseBoard(c.h);
    // The count drops only if the driver accepted the close and the model had the board open. On
    // reaching zero the whole model entry is reset, so the recorded call and the installed routine
    // are forgotten with it; earlier closes keep them.
    if (c.got == 0 && c.board != nullptr && --c.board->openCount == 0) {
        *c.board = ModelBoard{};
        ++c.finalCloses;
    }
}

void BoardInformation(Call& c)
{
    const uint8_t index = Pick8(c.s, 0, kModelBoards - 1);
    const uint32_t size = Pick32(c.s, 0, 50);
    c.Shown({index, size});
    // The order matters when both are wrong: a bad index, or a board already opened 255 times,
    // gives -1 even if the size is above 50 too.
    if (index >= kModelBoards || c.boards[index].openCount == kMaxOpenCount) c.e.status = -1;
    else if (size > 50) c.e.status = -1000;
    Outs& o = c.o;
    c.got = i_Zorvel48_GetBoardInformation(index, size, o.text, &o.dw[0], &o.dw[1], &o.dw[2], &o.dw[3], &o.dw[4], &o.dw[5],
                                           &o.dw[6], &o.b[0]);
    if (size > 0 && size <= 50) {
        // One place is kept for the terminator. Size 10 gives nine characters and a zero at index
        // 9; from size 44 on, the whole 43-character identifier fits. Size 1 leaves just the zero.
        const size_t copied = size - 1 < sizeof kIdentifier - 1 ? size - 1 : sizeof kIdentifier - 1;
        c.outputsRight = std::strncmp(o.text, kIdentifier, copied) == 0 && o.text[copied] == '\0';
    }
}

// No status is set for a closed or impossible handle: the model expects success and the version
// with any handle.
void DriverVersion(Call& c)
{
    c.Shown({c.h});
    c.got = i_Zorvel48_GetDeviceDriverVersion(c.h, &c.o.dw[0]);
    c.outputsRight = c.o.dw[0] == kVersionWord;
}

void LibraryVersion(Call& c)
{
    c.got = i_Zorvel48_GetDLLVersion(&c.o.dw[0]);
    c.outputsRight = c.o.dw[0] == kVersionWord;
}

// There is no status to compare here, so got and the expected status both stay 0 and the text
// decides through outputsRight.
void LastError(Call& c)
{
    c.Shown({c.h});
    const std::string text = pc_Zorvel48_GetLastError(c.h);
    if (c.board == nullptr) {
        c.outputsRight = text == kInvalidHandleText;
    } else if (c.board->recordedName.empty()) {
        c.outputsRight = text == kNothingRecordedText;
    } else {
        // Only the frame is checked: the function name in front and the status in brackets at the
        // end, such as " (-2)". The strict size comparison demands some message between them,
        // whose wording is left open.
        const std::string head = c.board->recordedName + ": ";
        const std::string tail = " (" + std::to_string(c.board->recordedStatus) + ")";
        c.outputsRight = text.size() > head.size() + tail.size() && text.compare(0, head.size(), head) == 0 &&
                         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
    }
    if (!c.outputsRight) c.shown.note = " gave \"" + text + "\"";
}

// ---- The board functions: a handle, parameters checked in order, maybe a lock, one state rule -----

// How a parameter's value is drawn: within a range the function checks (its ends and just past them
// come often), or any value of its width, or a coin.
enum class Draw : uint8_t { Checked, Any, Coin };

// Only a Checked parameter can cause a refusal and take up a status code; Any and Coin values are
// passed through without using one.
struct Parameter {
    Draw draw;
    uint8_t bits;        // 8, 16 or 32
    uint32_t lo, hi;     // Checked: the range; a value outside it is refused
};

constexpr Parameter In8(uint32_t lo, uint32_t hi) { return {Draw::Checked, 8, lo, hi}; }
constexpr Parameter In16(uint32_t lo, uint32_t hi) { return {Draw::Checked, 16, lo, hi}; }
constexpr Parameter In32(uint32_t lo, uint32_t hi) { return {Draw::Checked, 32, lo, hi}; }
constexpr Parameter Any(uint8_t bits) { return {Draw::Any, bits, 0, 0}; }
constexpr Parameter kCoin = {Draw::Coin, 8, 0, 1};

// What the board's state adds to the parameter checks.
enum class State : uint8_t {
    None,
    MemoryOffRefused,   // a switch-off, refused under the lock while the output memory is off
    NoRoutine,          // refused (-2) while a routine is installed
    Routine,            // refused (-2) while none is installed
};

// What a success changes in the model.
enum class Effect : uint8_t { None, MemoryOn, MemoryOff, Install, Uninstall };

using Args = std::array<uint32_t, 5>;

// Describes a board function as data, so that OfBoard can draw its parameters, predict the result
// and update the model without code per function.
struct BoardShape {
    std::array<Parameter, 5> parameters;
    uint8_t count;
    bool lock;   // takes its family lock once its checks passed
    State state;
    Effect effect;
    // Gets each parameter as 32 bits; the table's lambdas narrow it to the width of the driver's
    // argument.
    int16_t (*call)(uint64_t h, const Args& a, Outs& o);
    bool (*outputsRight)(const Outs& o);   // null: any value is right
};

// The order of the trailing parameters is the order of the driver's arguments and of the refusal
// codes. Unused places stay zeroed, and the count keeps them from being drawn.
template <typename... P>
constexpr BoardShape Shape(bool lock, int16_t (*call)(uint64_t, const Args&, Outs&), bool (*right)(const Outs&), P... p)
{
    return {{p...}, sizeof...(P), lock, State::None, Effect::None, call, right};
}
// Works on its own copy and returns it, so it can wrap a Shape inside the constant table.
constexpr BoardShape With(BoardShape shape, State state, Effect effect = Effect::None)
{
    shape.state = state;
    shape.effect = effect;
    return shape;
}

constexpr bool kLock = true, kNoLock = false;

uint8_t U8(uint32_t v) { return static_cast<uint8_t>(v); }
uint16_t U16(uint32_t v) { return static_cast<uint16_t>(v); }

// The expectation is settled before the driver is called, from the model as it stood then; the
// effect is applied afterwards.
void OfBoard(Call& c, const BoardShape& shape)
{
    Args a{};
    // The byte-wide parameters are drawn first, then the wider ones: the order the corpus was made in.
    for (uint8_t pass = 0; pass < 2; ++pass) {
        for (uint8_t i = 0; i < shape.count; ++i) {
            const Parameter& p = shape.parameters[i];
            // For i_Zorvel48_InitAndStartCounter this draws places 0, 1, 2 and 4 in the first pass
            // and the 32-bit place 3 in the second. Changing the order would give saved inputs
            // another meaning.
            if ((p.bits == 8) != (pass == 0)) continue;
            const uint32_t typeMax = p.bits == 8 ? 0xFF : p.bits == 16 ? 0xFFFF : 0xFFFFFFFF;
            if (p.draw == Draw::Checked) a[i] = Pick(c.s, p.lo, p.hi, typeMax);
            else if (p.draw == Draw::Coin) a[i] = (c.s.Byte() & 1) != 0 ? 0 : 1;
            else a[i] = p.bits == 8 ? c.s.Byte() : p.bits == 16 ? c.s.Word() : c.s.Dword();
        }
    }
    c.Shown({c.h});
    for (uint8_t i = 0; i < shape.count; ++i) c.Shown({a[i]});

    // The first parameter out of its range: -2 for the first checked one, -3 for the next, ...
    int16_t status = 0, next = -2;
    // The code steps down for checked parameters only. For a timer start with timer 0, time base 2
    // and reload 0, the third check fails and the status is -4. When none fails, next ends one
    // past the last parameter's code, which the output memory condition uses below.
    for (uint8_t i = 0; i < shape.count && status == 0; ++i) {
        const Parameter& p = shape.parameters[i];
        if (p.draw != Draw::Checked) continue;
        if (a[i] < p.lo || a[i] > p.hi) status = next;
        --next;
    }
    ModelBoard* board = c.board;
    if (board != nullptr && status == 0) {
        // The table rows with these two states have no checked parameter, so -2 is still free for
        // the condition.
        if ((shape.state == State::NoRoutine && board->installed) || (shape.state == State::Routine && !board->installed))
            status = -2;
    }
    if (board == nullptr) {
        c.e = {ZORVEL48_INVALID_HANDLE, false, false};
    } else {
        // The lock is settled before the output memory condition changes the status, so a
        // switch-off refused for that reason still has to show one wait. With two checked
        // parameters that refusal is -4, with none it is -2. Refusals are recorded as well as
        // successes.
        c.e = {status, shape.lock && status == 0, true};
        // The condition row comes after the parameters' rows.
        if (shape.state == State::MemoryOffRefused && status == 0 && !board->outputMemory) c.e.status = next;
    }
    c.got = shape.call(c.h, a, c.o);
    if (shape.outputsRight != nullptr) c.outputsRight = shape.outputsRight(c.o);
    // A refused call must leave the model as it was; a success on a closed board has no entry to
    // change and shows up as a wrong status.
    if (c.got != 0 || board == nullptr) return;
    switch (shape.effect) {
    case Effect::MemoryOn: board->outputMemory = true; break;
    case Effect::MemoryOff: board->outputMemory = false; break;
    case Effect::Install: board->installed = true; break;
    case Effect::Uninstall: board->installed = false; break;
    case Effect::None: break;
    }
}

bool BitInB0(const Outs& o) { return o.b[0] <= 1; }
bool BitsInB0B1(const Outs& o) { return ValidBit(o.b[0]) && ValidBit(o.b[1]); }

// ---- The 51 functions -----------------------------------------------------------------------------

struct Function {
    // Also the name expected at the front of the board's last error text, so it must be spelled
    // exactly as the driver records it.
    const char* name;
    // When set, CallOnce leaves the shape unused.
    void (*special)(Call& c);   // null: a board function of `shape`
    BoardShape shape;
};

constexpr Function Own(const char* name, void (*special)(Call&)) { return {name, special, {}}; }
constexpr Function Board(const char* name, BoardShape shape) { return {name, nullptr, shape}; }

// The lambda captures nothing, so it converts to the plain function pointer BoardShape holds. The
// casts to void quiet warnings where a call uses no parameters or no outputs.
#define Z48_CALL(expression) [](uint64_t h, const Args& a, Outs& o) -> int16_t { (void)a; (void)o; return expression; }

// The position of a row has meaning: CallOnce reaches the open by index 1 and the close by index
// 3, and maps input bytes to rows by number. Moving or inserting rows changes which calls a saved
// input makes.
const Function kFunctions[] = {
    Own("i_Zorvel48_GetNumberOfBoards", NumberOfBoards),
    Own("i_Zorvel48_OpenBoardViaIndex", OpenViaIndex),
    Own("i_Zorvel48_OpenBoardViaIdentifier", OpenViaIdentifier),
    Own("i_Zorvel48_CloseBoard", Close),
    Own("i_Zorvel48_GetBoardInformation", BoardInformation),
    Own("i_Zorvel48_GetDeviceDriverVersion", DriverVersion),
    Own("i_Zorvel48_GetDLLVersion", LibraryVersion),
    Own("pc_Zorvel48_GetLastError", LastError),
    Board("i_Zorvel48_SetBoardIntRoutine",
          With(Shape(kNoLock, Z48_CALL(i_Zorvel48_SetBoardIntRoutine(h, a[0] != 0 ? NoRoutine : nullptr)), nullptr, kCoin),
               State::NoRoutine, Effect::Install)),
    Board("i_Zorvel48_ResetBoardIntRoutine",
          With(Shape(kNoLock, Z48_CALL(i_Zorvel48_ResetBoardIntRoutine(h)), nullptr), State::Routine, Effect::Uninstall)),
    Board("i_Zorvel48_InitDigitalInputEventLogic",
          Shape(kLock, Z48_CALL(i_Zorvel48_InitDigitalInputEventLogic(h, U8(a[0]), a[1], a[2])), nullptr, In8(0, 1), Any(32),
                Any(32))),
    Board("i_Zorvel48_StartDigitalInputEventLogic", Shape(kLock, Z48_CALL(i_Zorvel48_StartDigitalInputEventLogic(h)), nullptr)),
    Board("i_Zorvel48_StopDigitalInputEventLogic", Shape(kLock, Z48_CALL(i_Zorvel48_StopDigitalInputEventLogic(h)), nullptr)),
    Board("i_Zorvel48_ReleaseDigitalInputEventLogic",
          Shape(kLock, Z48_CALL(i_Zorvel48_ReleaseDigitalInputEventLogic(h)), nullptr)),
    Board("i_Zorvel48_EnableDisableOutputInterrupts",
          Shape(kLock, Z48_CALL(i_Zorvel48_EnableDisableOutputInterrupts(h, U8(a[0]))), nullptr, Any(8))),
    Board("i_Zorvel48_Read1DigitalInput",
          Shape(kNoLock, Z48_CALL(i_Zorvel48_Read1DigitalInput(h, U8(a[0]), &o.b[0])), BitInB0, In8(0, 31))),
    Board("i_Zorvel48_Read4DigitalInputs",
          Shape(kNoLock, Z48_CALL(i_Zorvel48_Read4DigitalInputs(h, U8(a[0]), &o.b[0])),
                [](const Outs& o) { return o.b[0] <= 0xF; }, In8(0, 7))),
    Board("i_Zorvel48_Read8DigitalInputs",
          Shape(kNoLock, Z48_CALL(i_Zorvel48_Read8DigitalInputs(h, U8(a[0]), &o.b[0])),
                [](const Outs& o) { return o.b[1] == kUntouched; }, In8(0, 3))),
    Board("i_Zorvel48_Read16DigitalInputs",
          Shape(kNoLock, Z48_CALL(i_Zorvel48_Read16DigitalInputs(h, U8(a[0]), &o.w)), nullptr, In8(0, 1))),
    Board("i_Zorvel48_Read32DigitalInputs", Shape(kNoLock, Z48_CALL(i_Zorvel48_Read32DigitalInputs(h, &o.dw[0])), nullptr)),
    Board("i_Zorvel48_SetDigitalOutputMemoryOn",
          With(Shape(kLock, Z48_CALL(i_Zorvel48_SetDigitalOutputMemoryOn(h)), nullptr), State::None, Effect::MemoryOn)),
    Board("i_Zorvel48_SetDigitalOutputMemoryOff",
          With(Shape(kLock, Z48_CALL(i_Zorvel48_SetDigitalOutputMemoryOff(h)), nullptr), State::None, Effect::MemoryOff)),
    Board("i_Zorvel48_Set1DigitalOutputOn", Shape(kLock, Z48_CALL(i_Zorvel48_Set1DigitalOutputOn(h, U8(a[0]))), nullptr, In8(0, 31))),
    Board("i_Zorvel48_Set1DigitalOutputOff",
          With(Shape(kLock, Z48_CALL(i_Zorvel48_Set1DigitalOutputOff(h, U8(a[0]))), nullptr, In8(0, 31)), State::MemoryOffRefused)),
    Board("i_Zorvel48_Set4DigitalOutputsOn",
          Shape(kLock, Z48_CALL(i_Zorvel48_Set4DigitalOutputsOn(h, U8(a[0]), U8(a[1]))), nullptr, In8(0, 7), In8(0, 15))),
    Board("i_Zorvel48_Set4DigitalOutputsOff",
          With(Shape(kLock, Z48_CALL(i_Zorvel48_Set4DigitalOutputsOff(h, U8(a[0]), U8(a[1]))), nullptr, In8(0, 7), In8(0, 15)),
               State::MemoryOffRefused)),
    Board("i_Zorvel48_Set8DigitalOutputsOn",
          Shape(kLock, Z48_CALL(i_Zorvel48_Set8DigitalOutputsOn(h, U8(a[0]), U8(a[1]))), nullptr, In8(0, 3), Any(8))),
    Board("i_Zorvel48_Set8DigitalOutputsOff",
          With(Shape(kLock, Z48_CALL(i_Zorvel48_Set8DigitalOutputsOff(h, U8(a[0]), U8(a[1]))), nullptr, In8(0, 3), Any(8)),
               State::MemoryOffRefused)),
    Board("i_Zorvel48_Set16DigitalOutputsOn",
          Shape(kLock, Z48_CALL(i_Zorvel48_Set16DigitalOutputsOn(h, U8(a[0]), U16(a[1]))), nullptr, In8(0, 1), Any(16))),
    Board("i_Zorvel48_Set16DigitalOutputsOff",
          With(Shape(kLock, Z48_CALL(i_Zorvel48_Set16DigitalOutputsOff(h, U8(a[0]), U16(a[1]))), nullptr, In8(0, 1), Any(16)),
               State::MemoryOffRefused)),
    Board("i_Zorvel48_Set32DigitalOutputsOn", Shape(kLock, Z48_CALL(i_Zorvel48_Set32DigitalOutputsOn(h, a[0])), nullptr, Any(32))),
    Board("i_Zorvel48_Set32DigitalOutputsOff",
          With(Shape(kLock, Z48_CALL(i_Zorvel48_Set32DigitalOutputsOff(h, a[0])), nullptr, Any(32)), State::MemoryOffRefused)),
    Board("i_Zorvel48_SetAllDigitalOutputs", Shape(kLock, Z48_CALL(i_Zorvel48_SetAllDigitalOutputs(h, a[0])), nullptr, Any(32))),
    Board("i_Zorvel48_Get32DigitalOutputsStatus",
          Shape(kLock, Z48_CALL(i_Zorvel48_Get32DigitalOutputsStatus(h, &o.dw[0])), nullptr)),
    Board("i_Zorvel48_Get1DigitalOutputStatus",
          Shape(kLock, Z48_CALL(i_Zorvel48_Get1DigitalOutputStatus(h, U8(a[0]), &o.b[0])), BitInB0, In8(0, 31))),
    Board("i_Zorvel48_InitAndStartTimer",
          Shape(kLock, Z48_CALL(i_Zorvel48_InitAndStartTimer(h, U8(a[0]), U8(a[1]), U16(a[2]), U8(a[3]))), nullptr, In8(0, 1),
                In8(0, 2), In16(1, 0xFFF), In8(0, 1))),
    Board("i_Zorvel48_ReadTimerValue", Shape(kLock, Z48_CALL(i_Zorvel48_ReadTimerValue(h, U8(a[0]), &o.w)), nullptr, In8(0, 1))),
    Board("i_Zorvel48_ReadTimerStatus",
          Shape(kLock, Z48_CALL(i_Zorvel48_ReadTimerStatus(h, U8(a[0]), &o.b[0], &o.b[1], &o.w)), BitsInB0B1, In8(0, 1))),
    Board("i_Zorvel48_StopAndReleaseTimer", Shape(kLock, Z48_CALL(i_Zorvel48_StopAndReleaseTimer(h, U8(a[0]))), nullptr, In8(0, 1))),
    Board("i_Zorvel48_TriggerTimer", Shape(kLock, Z48_CALL(i_Zorvel48_TriggerTimer(h, U8(a[0]))), nullptr, In8(0, 1))),
    Board("i_Zorvel48_InitAndStartCounter",
          Shape(kLock, Z48_CALL(i_Zorvel48_InitAndStartCounter(h, U8(a[0]), U8(a[1]), U8(a[2]), a[3], U8(a[4]))), nullptr,
                In8(0, 3), In8(0, 1), In8(1, 3), In32(1, 0xFFFFFFFF), In8(0, 1))),
    Board("i_Zorvel48_ReadCounterStatusAndValue",
          Shape(kLock, Z48_CALL(i_Zorvel48_ReadCounterStatusAndValue(h, U8(a[0]), &o.b[0], &o.b[1], &o.dw[0])), BitsInB0B1,
                In8(0, 3))),
    Board("i_Zorvel48_StopAndReleaseCounter",
          Shape(kLock, Z48_CALL(i_Zorvel48_StopAndReleaseCounter(h, U8(a[0]))), nullptr, In8(0, 3))),
    Board("i_Zorvel48_ClearCounter", Shape(kLock, Z48_CALL(i_Zorvel48_ClearCounter(h, U8(a[0]))), nullptr, In8(0, 3))),
    Board("i_Zorvel48_TriggerCounter", Shape(kLock, Z48_CALL(i_Zorvel48_TriggerCounter(h, U8(a[0]))), nullptr, In8(0, 3))),
    Board("i_Zorvel48_InitAndStartWatchdog",
          Shape(kLock, Z48_CALL(i_Zorvel48_InitAndStartWatchdog(h, U8(a[0]), U16(a[1]), U8(a[2]))), nullptr, In8(0, 2),
                In16(1, 0xFFF), In8(0, 1))),
    Board("i_Zorvel48_TriggerWatchdog", Shape(kLock, Z48_CALL(i_Zorvel48_TriggerWatchdog(h)), nullptr)),
    Board("i_Zorvel48_ReadWatchdogValue", Shape(kLock, Z48_CALL(i_Zorvel48_ReadWatchdogValue(h, &o.w)), nullptr)),
    Board("i_Zorvel48_ReadWatchdogStatus",
          Shape(kLock, Z48_CALL(i_Zorvel48_ReadWatchdogStatus(h, &o.b[0])), [](const Outs& o) { return ValidBit(o.b[0]); })),
    Board("i_Zorvel48_ReadWatchdogInformations",
          Shape(kLock, Z48_CALL(i_Zorvel48_ReadWatchdogInformations(h, &o.b[0], &o.b[1], &o.w)), BitsInB0B1)),
    Board("i_Zorvel48_StopAndReleaseWatchdog", Shape(kLock, Z48_CALL(i_Zorvel48_StopAndReleaseWatchdog(h)), nullptr)),
};

#undef Z48_CALL

// Checks the number of rows, which CallOnce relies on as its divisor when it turns a byte into an
// index.
static_assert(sizeof kFunctions / sizeof kFunctions[0] == kFunctionCount, "every exported function, once");

}  // namespace

void CallOracle::Reset()
{
    for (uint8_t b = 0; b < kModelBoards; ++b) {
        // Closes until the driver refuses, since a board may have been opened many times. The
        // bound of 256 attempts, one more than the highest open count, ends the loop even if
        // closes went on succeeding.
        for (int attempt = 0; attempt <= kMaxOpenCount && i_Zorvel48_CloseBoard(b) == 0; ++attempt) {
        }
        boards_[b] = ModelBoard{};
    }
    sim::ResetBoards();
    // The handle check compares with the count of the last open: make it the rig's.
    uint64_t h = 0;
    // The pair leaves board 0 closed again, in step with the model entry cleared above.
    i_Zorvel48_OpenBoardViaIndex(0, &h);
    i_Zorvel48_CloseBoard(0);
}

// Returns an empty string when driver and model agree, otherwise the call with its arguments and
// everything that differed.
std::string CallOracle::CallOnce(ByteSource& s)
{
    ++calls_;
    // Opens and closes come more often than the other calls, so that boards open and close all the
    // time and are open most of it.
    const uint8_t choice = s.Byte();
    // Values 0 to 5 open, 6 to 11 close, and the rest go round the table: 12 is row 0, 62 is row
    // 50 and 63 is row 0 again.
    const int which = choice < kExtraOpens ? 1 : choice < 2 * kExtraOpens ? 3 : (choice - 2 * kExtraOpens) % kFunctionCount;
    const Function& f = kFunctions[which];
    // Drawn even for functions that take no handle, so every call begins with the same two
    // choices.
    const uint64_t h = PickHandle(s);
    const uint64_t index = h & 0xFF;
    // Only the low byte selects the board. The pointer is null for an index past the boards and
    // for a closed one, which the model treats alike.
    ModelBoard* board = index < kModelBoards && boards_[index].openCount != 0 ? &boards_[index] : nullptr;
    Call c{s, boards_, finalCloses_, h, board, {}, {}, {}};
    // Must come before the call, as the untouched and range checks both depend on the pattern.
    c.o.Fill();
    c.shown.name = f.name;

    // The simulation's counter keeps running across calls, so the waits of this call are the
    // difference between the readings on either side of it.
    const uint64_t waits = sim::CallCount("RtWaitForSingleObject");
    if (f.special != nullptr) f.special(c);
    else OfBoard(c, f.shape);
    const uint64_t waited = sim::CallCount("RtWaitForSingleObject") - waits;

    std::string wrong;
    if (c.got != c.e.status) wrong += " status " + std::to_string(c.got) + ", expected " + std::to_string(c.e.status) + ";";
    // A locking function must wait exactly once, so both a forgotten lock and a second one are
    // reported.
    if (waited != (c.e.locks ? 1u : 0u)) wrong += " lock waits: " + std::to_string(waited) + ";";
    if (c.got != 0 && !c.o.Untouched()) wrong += " an out-parameter written on a refusal;";
    if (c.got == 0 && !c.outputsRight) wrong += " out-parameters wrong;";
    // Refusals with any other status appear in neither of these two counts.
    if (c.got == 0) ++succeeded_;
    else if (c.got == ZORVEL48_INVALID_HANDLE) ++invalidHandles_;
    // Stores the expected status rather than the one received, so a later LastError call is judged
    // by the model. The board was looked up before the call and is still open, as none of the
    // recording rows closes it.
    if (c.e.records && board != nullptr) {
        board->recordedName = f.name;
        board->recordedStatus = c.e.status;
    }
    return wrong.empty() ? std::string() : c.shown.Text() + ":" + wrong;
}

}  // namespace zorvel48::fuzz
