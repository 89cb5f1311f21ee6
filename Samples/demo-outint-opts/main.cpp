// demo-outint-opts: enables both output fault interrupts of one or all boards and drives every
// output for about ten seconds, so that a short circuit or a low supply can interrupt.
#include <cstdint>

#include "SampleFrame.h"

namespace {

const sample::OptionProgram kProgram = {
    {"            Set32DigitalOutputsEx sample              ",
     {" This sample demonstrates how to set the value of all ", " digital outputs at once. Moreover, it returns the    ",
      " status of the digital outputs.                       "},
     true},
    {},   // the frame's "Card=" only
};

bool Body(sample::Cards& cards)
{
    for (uint8_t card : cards) {
        if (!cards.Open(card)) return false;
        if (!sample::SetUpOutputFaultInterrupts(cards.Handle(card))) return false;
    }
    sample::WaitForOutputFaults();
    for (uint8_t card : cards) {
        if (!sample::TearDownOutputFaultInterrupts(cards.Handle(card))) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) { sample::RunOptionProgram(argc, argv, kProgram, Body); }
