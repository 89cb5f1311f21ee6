// demo-eventlogic-opts: arms the input event logic of one or all boards and shows a status line
// every half second while the event interrupts arrive.
#include <cstdint>
#include <zorvel48/RtApi.h>
#include "SampleFrame.h"

namespace {

struct Options {
    int32_t sequences = 10;
};
Options options;

const sample::OptionSpec kOptions[] = {
    {"Sequences=", 'N', &options.sequences, 1, INT32_MAX, "\t/Sequences=N where N is the number of sequence(s)\n"},
};

const sample::OptionProgram kProgram = {
    {"              InputEventLogicEx sample                ",
     {" This sample demonstrates how to use the interrupts   ", " on the digital inputs.                               "}},
    kOptions,
};

// OR logic on inputs 4 to 19: any of them rising or falling is an event.
constexpr uint8_t kOrLogic = 0;
// Sixteen one bits shifted up by four: bit 4 is the lowest set and bit 19 the highest.
constexpr uint32_t kInputs4To19 = 0xFFFF0;

bool Body(sample::Cards& cards)
{
    for (uint8_t card : cards) {
        if (!cards.Open(card)) return false;
        const uint64_t handle = cards.Handle(card);
        // Cleared before the routine is installed and the logic started, so this clear cannot wipe
        // out an event that the same board raises afterwards.
        sample::ClearInterruptStatus();
        if (!SAMPLE_OK(handle, i_Zorvel48_SetBoardIntRoutine(handle, sample::SampleInterruptRoutine), .card = card))
            return false;
        if (!SAMPLE_OK(handle, i_Zorvel48_InitDigitalInputEventLogic(handle, kOrLogic, kInputs4To19, kInputs4To19),
                       .card = card))
            return false;
        if (!SAMPLE_OK(handle, i_Zorvel48_StartDigitalInputEventLogic(handle), .card = card)) return false;
    }

    // The counter is wider than the option because the limit is inclusive: with N = INT32_MAX a
    // 32-bit counter could not pass it and would overflow. The default 10 gives passes 0 to 10.
    for (int64_t line = 0; line <= options.sequences; ++line) {
        const sample::InterruptStatusRecord& record = sample::interruptStatus;
        // The fields are loaded one by one while interrupts may arrive, so one line can mix values
        // of two events.
        RtPrintf("\rInt #%lu, Overflow: %s, Event mask: %-8x, Input status: %-8x\n",
               static_cast<unsigned long>(record.interruptCount.load()), record.overflow.load() != 0 ? "yes" : "no",
               record.eventMask.load(), record.inputStatus.load());
        Sleep(500);
    }

    // Each board is taken down in reverse order of its set-up: the logic is stopped and released
    // first and the routine removed last, so it stays installed while events can still come.
    for (uint8_t card : cards) {
        const uint64_t handle = cards.Handle(card);
        if (!SAMPLE_OK(handle, i_Zorvel48_StopDigitalInputEventLogic(handle), .card = card, .blankLineBefore = true))
            return false;
        if (!SAMPLE_OK(handle, i_Zorvel48_ReleaseDigitalInputEventLogic(handle), .card = card)) return false;
        if (!SAMPLE_OK(handle, i_Zorvel48_ResetBoardIntRoutine(handle), .card = card)) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) { sample::RunOptionProgram(argc, argv, kProgram, Body); }
