// Morvain: starts one or both timers of one or all boards with interrupts and reads their status
// once a second for ten seconds.
#include <zorvel48/RtApi.h>
#include "SampleFrame.h"

namespace {

// Runs timers on the selected boards with an interrupt routine installed, polls them, then stops
// them. The option table writes command-line values straight into the shared options object, and
// the helper functions turn those values into a half-open timer range and a reload value.
// RunOptionProgram parses the options and selects the cards before it calls Body, so Body sees the
// final values. Body makes three passes over the cards: open and start, read, stop and release. A
// failed call makes Body return false at once, and the frame then closes the cards that were
// opened.
struct Options {
    // The option accepts only 0 and 1, so 0xFF cannot be typed and remains a clear mark for "not
    // given".
    uint8_t timerNumber = 0xFF;   // both timers
    uint8_t timeBase = 1;
    uint16_t reloadValue = 1000;
};
Options options;

// The entries hold addresses of fields in options, so that object must have static lifetime and be
// declared before this table.
const sample::OptionSpec kOptions[] = {
    {"TimerNumber=", 'N', &options.timerNumber, 0, 1,
     "\t/TimerNumber=N where N is the timer number [0..1] 0 = timer 0 only, 1 = timer 1 only\n"},
    {"TimerBase=", 'B', &options.timeBase, 0, 2, "\t/TimerBase=B where B is the time base [0..2]  0 us, 1 ms, 2 s\n"},
    {"ReloadValue=", 'R', &options.reloadValue, 1, 2048,
     "\t/ReloadValue=R where R is value of the timer reload value (max. 2048). If both timers are activated value of "
     "2nd timer is ReloadValue * 2\n"},
};

const sample::OptionProgram kProgram = {
    {"                 Morvain sample                       ",
     {" This sample demonstrates how to configure, start and ", " get the value of one or multiple timer(s).           "}},
    kOptions,
    "Usage: Morvain [/Card=C /TimerNumber=N /TimerBase=B /ReloadValue=R]\n",
};

constexpr int kPasses = 10;

bool BothTimers() { return options.timerNumber == 0xFF; }
uint8_t FirstTimer() { return BothTimers() ? 0 : options.timerNumber; }
// The end is exclusive: timer 1 alone gives the range 1 to 2, both timers give 0 to 2.
uint8_t EndTimer() { return BothTimers() ? 2 : static_cast<uint8_t>(options.timerNumber + 1); }

// With both timers running, timer 1 gets one and a half times the reload value.
uint16_t ReloadOf(uint8_t timer)
{
    // The product is computed as int and divided afterwards, so 1000 gives 1500, and the largest
    // option value, 2048, gives 3072, which fits 16 bits.
    if (BothTimers() && timer == 1) return static_cast<uint16_t>(options.reloadValue * 3 / 2);
    return options.reloadValue;
}

bool Body(sample::Cards& cards)
{
    for (uint8_t card : cards) {
        if (!cards.Open(card)) return false;
        const uint64_t handle = cards.Handle(card);
        if (!SAMPLE_OK(handle, i_Zorvel48_SetBoardIntRoutine(handle, sample::SampleInterruptRoutine), .card = card))
            return false;
        for (uint8_t timer = FirstTimer(); timer < EndTimer(); ++timer) {
            if (!SAMPLE_OK(handle, i_Zorvel48_InitAndStartTimer(handle, timer, options.timeBase, ReloadOf(timer), 1),
                           .card = card))
                return false;
        }
    }

    for (int pass = 0; pass < kPasses; ++pass) {
        for (uint8_t card : cards) {
            const uint64_t handle = cards.Handle(card);
            for (uint8_t timer = FirstTimer(); timer < EndTimer(); ++timer) {
                uint8_t timerStatus = 0, softwareTriggerStatus = 0;
                uint16_t timerValue = 0;
                if (!sample::Ok(handle, i_Zorvel48_ReadTimerStatus(handle, timer, &timerStatus, &softwareTriggerStatus,
                                                                   &timerValue)))
                    return false;
                RtPrintf("Card #%d Timer #%d: timerValue = %d timerStatus = %x, softwareTriggerStatus = %x\n", card, timer,
                       timerValue, timerStatus, softwareTriggerStatus);
            }
        }
        Sleep(1000);
    }

    for (uint8_t card : cards) {
        const uint64_t handle = cards.Handle(card);
        for (uint8_t timer = FirstTimer(); timer < EndTimer(); ++timer) {
            if (!SAMPLE_OK(handle, i_Zorvel48_StopAndReleaseTimer(handle, timer), .card = card)) return false;
        }
        if (!SAMPLE_OK(handle, i_Zorvel48_ResetBoardIntRoutine(handle), .card = card)) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) { sample::RunOptionProgram(argc, argv, kProgram, Body); }
