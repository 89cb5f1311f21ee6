// demo-di32-opts: reads all 32 inputs of one or all boards, a chosen number of cycles.
#include <cstdint>
#include <zorvel48/RtApi.h>
#include "SampleFrame.h"

namespace {

struct Options {
    int32_t sequences = 100;
};
// Declared before kOptions, which stores the address of its field; Body reads the count from here.
Options options;

const sample::OptionSpec kOptions[] = {
    {"Sequences=", 'N', &options.sequences, 1, INT32_MAX, "\t/Sequences=N where N is the number of sequence(s)\n"},
};

const sample::OptionProgram kProgram = {
    {"           Read32DigitalInputsEx sample               ",
     {" This sample demonstrates how to read the value of    ", " all the digital inputs at once                       "}},
    kOptions,
};

bool Body(sample::Cards& cards)
{
    // Boards are opened in a loop of their own, so one that fails to open ends the run before any
    // input is read.
    for (uint8_t card : cards) {
        if (!cards.Open(card)) return false;
    }
    for (int32_t cycle = 0; cycle < options.sequences; ++cycle) {
        for (uint8_t card : cards) {
            const uint64_t handle = cards.Handle(card);
            uint32_t inputs = 0;
            if (!sample::Ok(handle, i_Zorvel48_Read32DigitalInputs(handle, &inputs))) return false;
            // %d prints the 32 inputs as a signed number: all inputs on, 0xFFFFFFFF, shows as -1.
            RtPrintf("Card #%d: Status: %d\n", card, static_cast<int32_t>(inputs));
        }
        // The pause comes once a cycle, however many boards are read.
        Sleep(100);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) { sample::RunOptionProgram(argc, argv, kProgram, Body); }
