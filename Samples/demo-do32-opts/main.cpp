// demo-do32-opts: switches the outputs of a 32-bit mask on or off, with or without the output
// memory, on one or all boards, and shows the outputs before and after.
#include <cstdint>
#include <zorvel48/RtApi.h>

#include "SampleFrame.h"

namespace {

// With no options given, the defaults ask for all 32 outputs to be switched off with the memory
// on: newState 0 and a mask with every bit set.
struct Options {
    uint8_t outputMemory = 1;
    uint8_t newState = 0;
    uint32_t outputMask = 0xFFFFFFFF;
};
Options options;

const sample::OptionSpec kOptions[] = {
    {"OutputMemory=", 'N', &options.outputMemory, 0, 1, "\t/OutputMemory=N where N can be 0 (Off) or 1 (On)\n"},
    {"NewState=", 'S', &options.newState, 0, 1, "\t/NewState=S where S can be 0 (Off) or 1 (On)\n"},
    {"OutputMask=", 'O', &options.outputMask, 0, INT32_MAX,
     "\t/OutputMask=O where O is a value between O and 0xFFFFFFFF\n"},
};

const sample::OptionProgram kProgram = {
    {"            Set32DigitalOutputsEx sample              ",
     {" This sample demonstrates how to set the value of all ", " digital outputs at once. Moreover, it returns the    ",
      " status of the digital outputs.                       "},
     true},
    kOptions,
};

bool Body(sample::Cards& cards)
{
    // Each board goes through open, memory setting, switch and both status prints before the next
    // is opened, so a failure on the second board leaves the first already switched.
    for (uint8_t card : cards) {
        if (!cards.Open(card)) return false;
        const uint64_t handle = cards.Handle(card);
        // The memory mode is set first because it decides below whether a switch-off is possible.
        const int16_t memory = options.outputMemory == 1 ? i_Zorvel48_SetDigitalOutputMemoryOn(handle)
                                                         : i_Zorvel48_SetDigitalOutputMemoryOff(handle);
        if (!sample::Ok(handle, memory)) return false;
        if (!sample::Ok(handle, sample::PrintOutputStatus(handle, card))) return false;

        // Switching on is tried with either memory setting; switching off needs the memory.
        // NewState=0 with OutputMemory=0 makes no switch call, prints the notice and still goes on
        // to the second status.
        if (options.newState == 1) {
            // Bit n of the mask stands for output n: 0x5 addresses outputs 0 and 2.
            if (!sample::Ok(handle, i_Zorvel48_Set32DigitalOutputsOn(handle, options.outputMask))) return false;
        } else if (options.outputMemory == 1) {
            if (!sample::Ok(handle, i_Zorvel48_Set32DigitalOutputsOff(handle, options.outputMask))) return false;
        } else {
            // Without the output memory the driver refuses every switch-off.
            RtPrintf("You cannot switch a channel off because the digital output memory is not enabled.\n");
        }
        if (!sample::Ok(handle, sample::PrintOutputStatus(handle, card))) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) { sample::RunOptionProgram(argc, argv, kProgram, Body); }
