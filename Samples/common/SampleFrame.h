// The frame every demonstration program is built on: banners, options, board count and selection,
// opening, the error report, the close step and the exit, and the common interrupt routine.
// A program holds only its banner, its option table and its body.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <variant>

#include <zorvel48/Zorvel48.h>

namespace sample {

inline constexpr uint8_t MAX_SAMPLE_CARDS = 8;
inline constexpr uint8_t NO_CARD_CHOSEN = 0xFF;

// ---- Banners ------------------------------------------------------------------------------------

struct Banner {
    const char* title;               // the whole 54-character title line
    const char* description[3];      // one to three lines; unused entries are null
    bool emptyLineBeforeStart = false;   // option form: an empty line after the asterisk line
};

// "Running RTX64 v..." between asterisk lines, or nothing when the version cannot be read.
void PrintVersionBanner();
// The fixed-form banner (also demo-boardinfo's).
void PrintFixedBanner(const Banner& banner);

// ---- Options ------------------------------------------------------------------------------------

using OptionField = std::variant<uint8_t*, uint16_t*, uint32_t*, int32_t*>;

struct OptionSpec {
    const char* name;        // with its "=", compared case-sensitively over its whole length
    char placeholder;        // the letter shown in the usage line
    OptionField field;       // keeps its value unless a number in [min, max] is given
    int32_t min;
    int32_t max;
    const char* help;        // the help line, from its tab to its line feed
};

struct OptionProgram {
    Banner banner;
    std::span<const OptionSpec> options;   // the program's own; the frame's "Card=" comes before them
    const char* fixedUsage = nullptr;      // else built from the program path and the option names
};

// ---- Working with boards ------------------------------------------------------------------------

// The selected cards of an option-form program and their handles.
class Cards {
public:
    struct Iterator {
        uint8_t card;
        uint8_t operator*() const { return card; }
        Iterator& operator++()
        {
            ++card;
            return *this;
        }
        bool operator!=(const Iterator& other) const { return card != other.card; }
    };

    Iterator begin() const { return {first_}; }
    Iterator end() const { return {end_}; }
    uint64_t Handle(uint8_t card) const { return handles_[card]; }
    // Opens the card and prints its OK line; on failure prints the error report and returns false.
    bool Open(uint8_t card);

private:
    friend void CloseCards(const Cards& cards);
    friend bool SelectCards(Cards& cards, uint8_t chosenCard);
    uint8_t first_ = 0;
    uint8_t end_ = 0;
    uint64_t handles_[MAX_SAMPLE_CARDS] = {};
    bool opened_[MAX_SAMPLE_CARDS] = {};
};

// The result of a driver call made with `handle`: true on success; otherwise the error report with
// that handle is printed and false returned, and the program goes on to its close step.
bool Ok(uint64_t handle, int16_t status);

// How an OK line reads around "<function> OK".
struct OkLine {
    int card = -1;                     // "Card #%d: " first when not negative
    bool blankLineBefore = false;      // a line feed first
    bool spaceBeforeLineEnd = false;   // "OK \n"
};

// Ok(handle, status), and on success the OK line named after the function called in `callText`
// (the call as written, up to its parenthesis).
bool OkWithLine(uint64_t handle, int16_t status, const char* callText, const OkLine& line);

// Checks a driver call and prints its OK line, named after the call itself: the name is written once.
#define SAMPLE_OK(handle, call, ...) ::sample::OkWithLine((handle), (call), #call, ::sample::OkLine{__VA_ARGS__})

// "%s \n" with the last error of `handle`.
void ReportError(uint64_t handle);

// The error report of a call that records no last error (board count, opening): its own name and
// status, "Card #%d: " first when card is not negative.
void ReportFailedCall(const char* function, int16_t status, int card = -1);

// Option form: version banner, banner, options, board count and selection, then `body`, the close
// step of the selected cards and ExitProcess(0). `body` returns false after a failed call.
[[noreturn]] void RunOptionProgram(int argc, char** argv, const OptionProgram& program, bool (*body)(Cards& cards));

// Fixed form: version banner, banner, board count, opening of board 0, then `body` with its handle,
// the close step and ExitProcess(0).
[[noreturn]] void RunFixedProgram(const Banner& banner, bool (*body)(uint64_t handle));

// ---- Interrupts ---------------------------------------------------------------------------------

// What the installed routine has seen since the program last cleared it; shown by the counter and
// event-logic programs. Written by the driver's interrupt threads, read by the main thread.
struct InterruptStatusRecord {
    std::atomic<uint32_t> overflow{0};
    std::atomic<uint32_t> eventMask{0};
    std::atomic<uint32_t> inputStatus{0};
    std::atomic<uint32_t> interruptCount{0};
};

extern InterruptStatusRecord interruptStatus;

// Called just before a board's routine is installed; no routine of that board runs meanwhile.
void ClearInterruptStatus();

// Prints every interrupt as a heading and an "Irq Nr." line per source bit; fills interruptStatus.
void SampleInterruptRoutine(uint64_t h_DeviceHandle, uint8_t b_FifoOverflow, uint32_t dw_InterruptSource,
                            uint32_t dw_InterruptMask, uint32_t* pdw_Values, uint32_t dw_ValueCount);

// ---- Output status table (digital output programs) ----------------------------------------------

// Reads the output word and prints it as two blocks of outputs and bits. card < 0: no card prefix in
// the heading. On a failed read prints nothing and returns the driver's status.
int16_t PrintOutputStatus(uint64_t handle, int card);

// The output interrupt demonstrations: the set-up of one board (routine, both fault interrupts, output
// memory, every output on), the notice and the ten-second wait, and the teardown of one board.
bool SetUpOutputFaultInterrupts(uint64_t handle);
void WaitForOutputFaults();
bool TearDownOutputFaultInterrupts(uint64_t handle);

}  // namespace sample
