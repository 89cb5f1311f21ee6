// demo-outint-opts: enables both output fault interrupts of one or all boards and drives every
// output for about ten seconds, so that a short circuit or a low supply can interrupt.
#include <cstdint>
#include <cstdio>

#include "RtApi.h"
#include "SampleFrame.h"

namespace {

struct Options {
    uint8_t card = sample::NO_CARD_CHOSEN;
};
Options options;

const sample::OptionSpec kOptions[] = {
    {"Card=", 'C', &options.card, 0, 7, "\t/Card=C where C is the card number [0..7]\n"},
};

const sample::OptionProgram kProgram = {
    {"            Set32DigitalOutputsEx sample              ",
     {" This sample demonstrates how to set the value of all ", " digital outputs at once. Moreover, it returns the    ",
      " status of the digital outputs.                       "},
     true},
    kOptions,
};

constexpr uint8_t kShortCircuitAndSupply = 3;
constexpr uint32_t kAllOutputs = 0xFFFFFFFF;

bool Body(sample::Cards& cards)
{
    for (uint8_t card : cards) {
        if (!cards.Open(card)) return false;
        const uint64_t handle = cards.Handle(card);
        if (!sample::Ok(handle, i_Zorvel48_SetBoardIntRoutine(handle, sample::SampleInterruptRoutine))) return false;
        printf("i_Zorvel48_SetBoardIntRoutine OK\n");
        if (!sample::Ok(handle, i_Zorvel48_EnableDisableOutputInterrupts(handle, kShortCircuitAndSupply))) return false;
        printf("i_Zorvel48_EnableDisableOutputInterrupts OK\n");
        if (!sample::Ok(handle, i_Zorvel48_SetDigitalOutputMemoryOn(handle))) return false;
        printf("i_Zorvel48_SetDigitalOutputMemoryOn OK\n");
        if (!sample::Ok(handle, i_Zorvel48_Set32DigitalOutputsOn(handle, kAllOutputs))) return false;
        printf("i_Zorvel48_Set32DigitalOutputsOn OK\n");
    }

    printf("\n****   If an output is short-circuited, a CC interrupt should   ****\n");
    printf("****   occur (if enabled).                                      ****\n");
    printf("****   If outputs are supplied with a voltage lower than 3 V,   ****\n");
    printf("****   a VCC interrupt should occur (if enabled).               ****\n");
    for (int wait = 0; wait < 100; ++wait) Sleep(100);

    for (uint8_t card : cards) {
        const uint64_t handle = cards.Handle(card);
        if (!sample::Ok(handle, i_Zorvel48_Set32DigitalOutputsOff(handle, kAllOutputs))) return false;
        printf("i_Zorvel48_Set32DigitalOutputsOff OK\n");
        if (!sample::Ok(handle, i_Zorvel48_SetDigitalOutputMemoryOff(handle))) return false;
        printf("i_Zorvel48_SetDigitalOutputMemoryOff OK\n");
        if (!sample::Ok(handle, i_Zorvel48_EnableDisableOutputInterrupts(handle, 0))) return false;
        printf("i_Zorvel48_EnableDisableOutputInterrupts OK\n");
        if (!sample::Ok(handle, i_Zorvel48_ResetBoardIntRoutine(handle))) return false;
        printf("i_Zorvel48_ResetBoardIntRoutine OK\n");
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) { sample::RunOptionProgram(argc, argv, kProgram, Body); }
