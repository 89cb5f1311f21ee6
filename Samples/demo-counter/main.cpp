// demo-counter: counter 0 of board 0 with interrupt, read a hundred times, triggered half-way, then
// cleared, read and stopped.
#include <zorvel48/RtApi.h>
#include "SampleFrame.h"

namespace {

// Runs one counter on board 0, showing its value on a console line that is rewritten in place.
// RunFixedProgram opens the board, hands Body the handle and closes the board afterwards, even
// when Body returns early. Interrupts reach SampleInterruptRoutine on the driver's threads, and
// PrintCounter reads the totals it keeps in interruptStatus.
const sample::Banner kBanner = {"                  Counter sample                      ",
                                {" This sample demonstrates how to configure, start and ",
                                 " get the value of a counter                           "}};

constexpr uint8_t kCounter = 0;
constexpr uint8_t kCountUp = 1;
constexpr uint8_t kFallingEdges = 2;
constexpr uint32_t kReloadValue = 10;
// With the 100 ms pause after each pass, the loop sleeps for about ten seconds.
constexpr int kPasses = 100;

// Without a line feed the line is overwritten in place on the console.
bool PrintCounter(uint64_t handle, const char* lineEnd)
{
    uint8_t statusBit1 = 0, statusBit3 = 0;
    uint32_t value = 0;
    if (!sample::Ok(handle, i_Zorvel48_ReadCounterStatusAndValue(handle, kCounter, &statusBit1, &statusBit3, &value)))
        return false;
    RtPrintf("\rCounter number: %d, Value: %-10lu, Interrupt: %lu, Overflow: %s%s", kCounter,
           static_cast<unsigned long>(value), static_cast<unsigned long>(sample::interruptStatus.interruptCount.load()),
           sample::interruptStatus.overflow.load() != 0 ? "yes" : "no", lineEnd);
    return true;
}

bool Body(uint64_t handle)
{
    // Clears the record while no routine is installed yet, so no interrupt of this run is lost
    // from the count.
    sample::ClearInterruptStatus();
    if (!SAMPLE_OK(handle, i_Zorvel48_SetBoardIntRoutine(handle, sample::SampleInterruptRoutine))) return false;
    if (!SAMPLE_OK(handle, i_Zorvel48_InitAndStartCounter(handle, kCounter, kCountUp, kFallingEdges, kReloadValue, 1)))
        return false;

    for (int pass = 1; pass <= kPasses; ++pass) {
        if (!PrintCounter(handle, "")) return false;
        // 100 / 2 gives 50, so the trigger follows the fiftieth read and its effect can show from
        // the next one.
        if (pass == kPasses / 2) {
            // The value line has no line feed yet, so the OK line needs one first or it would
            // continue on the same line.
            if (!SAMPLE_OK(handle, i_Zorvel48_TriggerCounter(handle, kCounter), .blankLineBefore = true)) return false;
        }
        Sleep(100);
    }

    if (!SAMPLE_OK(handle, i_Zorvel48_ClearCounter(handle, kCounter), .blankLineBefore = true)) return false;
    // The last read ends with a line feed so that the OK line of the stop call starts on a new
    // line.
    if (!PrintCounter(handle, "\n")) return false;
    if (!SAMPLE_OK(handle, i_Zorvel48_StopAndReleaseCounter(handle, kCounter))) return false;
    if (!SAMPLE_OK(handle, i_Zorvel48_ResetBoardIntRoutine(handle))) return false;
    return true;
}

}  // namespace

int main() { sample::RunFixedProgram(kBanner, Body); }
