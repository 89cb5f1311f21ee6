// demo-counter-opts: counters 0 to 2 (or one of them) of one or all boards with interrupts, read
// repeatedly, triggered half-way, then cleared, read and stopped.
#include <cstdint>
#include <zorvel48/RtApi.h>
#include "SampleFrame.h"

namespace {

// Runs counters on the selected boards, prints their values in repeated passes, triggers them once
// midway and finally clears and stops them. Command-line values land in the shared options object
// before Body runs, and the helpers derive the counter range from it. SampleInterruptRoutine
// updates interruptStatus from the driver's threads while PrintCounter reads it on the main
// thread. A failed call ends Body early, and the frame then closes the opened cards.
struct Options {
    // Lies outside the accepted range of 0 to 2, so it can only mean that no counter was chosen.
    uint8_t counterNumber = 0xFF;   // counters 0, 1 and 2
    uint32_t reloadValue = 10;
    int32_t sequences = 10;
};
Options options;

const sample::OptionSpec kOptions[] = {
    {"CounterNumber=", 'N', &options.counterNumber, 0, 2,
     "\t/CounterNumber=N where N is the counter number [0..2] 0 = counter 0 only, 1 = counter 1 only, etc...\n"},
    {"ReloadValue=", 'R', &options.reloadValue, 1, INT32_MAX,
     "\t/ReloadValue=R where R is value of the counter reload value (max. 4294967295). If both timers are activated "
     "value of 2nd timer is ReloadValue * 2\n"},
    {"Sequences=", 'S', &options.sequences, 1, INT32_MAX, "\t/Sequences=S where S is the number of sequence(s)\n"},
};

// With no fixed usage text given, the usage line is built from the program path and the option
// names.
const sample::OptionProgram kProgram = {
    {"                CounterEx sample                      ",
     {" This sample demonstrates how to configure, start and ", "  get the value of a counter                          "}},
    kOptions,
};

constexpr uint8_t kCountUp = 1;
constexpr uint8_t kFallingEdges = 2;

bool AllCounters() { return options.counterNumber == 0xFF; }
uint8_t FirstCounter() { return AllCounters() ? 0 : options.counterNumber; }
// Exclusive end: counter 2 alone gives the range 2 to 3, all counters give 0 to 3.
uint8_t EndCounter() { return AllCounters() ? 3 : static_cast<uint8_t>(options.counterNumber + 1); }

bool PrintCounter(uint64_t handle, uint8_t card, uint8_t counter)
{
    uint8_t statusBit1 = 0, statusBit3 = 0;
    uint32_t value = 0;
    if (!sample::Ok(handle, i_Zorvel48_ReadCounterStatusAndValue(handle, counter, &statusBit1, &statusBit3, &value)))
        return false;
    RtPrintf("\rCard #%d: Counter number: %d, Value: %-10lu, Interrupt: %lu, Overflow: %s\n", card, counter,
           static_cast<unsigned long>(value), static_cast<unsigned long>(sample::interruptStatus.interruptCount.load()),
           sample::interruptStatus.overflow.load() != 0 ? "yes" : "no");
    return true;
}

bool Body(sample::Cards& cards)
{
    if (!AllCounters()) RtPrintf("Counter #%d is selected.\n", options.counterNumber);

    for (uint8_t card : cards) {
        if (!cards.Open(card)) return false;
        const uint64_t handle = cards.Handle(card);
        sample::ClearInterruptStatus();
        if (!SAMPLE_OK(handle, i_Zorvel48_SetBoardIntRoutine(handle, sample::SampleInterruptRoutine), .card = card))
            return false;
        for (uint8_t counter = FirstCounter(); counter < EndCounter(); ++counter) {
            if (!SAMPLE_OK(handle, i_Zorvel48_InitAndStartCounter(handle, counter, kCountUp, kFallingEdges,
                                                                   options.reloadValue, 1), .card = card))
                return false;
        }
    }

    for (int64_t pass = 1; pass <= options.sequences; ++pass) {
        for (uint8_t card : cards) {
            const uint64_t handle = cards.Handle(card);
            for (uint8_t counter = FirstCounter(); counter < EndCounter(); ++counter) {
                if (!PrintCounter(handle, card, counter)) return false;
                if (pass == options.sequences / 2) {
                    if (!SAMPLE_OK(handle, i_Zorvel48_TriggerCounter(handle, counter),
                                   .card = card, .blankLineBefore = true))
                        return false;
                }
            }
        }
        Sleep(100);
    }

    for (uint8_t card : cards) {
        const uint64_t handle = cards.Handle(card);
        for (uint8_t counter = FirstCounter(); counter < EndCounter(); ++counter) {
            if (!SAMPLE_OK(handle, i_Zorvel48_ClearCounter(handle, counter), .card = card, .blankLineBefore = true))
                return false;
            if (!PrintCounter(handle, card, counter)) return false;
            if (!SAMPLE_OK(handle, i_Zorvel48_StopAndReleaseCounter(handle, counter), .card = card)) return false;
        }
        if (!SAMPLE_OK(handle, i_Zorvel48_ResetBoardIntRoutine(handle), .card = card)) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) { sample::RunOptionProgram(argc, argv, kProgram, Body); }
