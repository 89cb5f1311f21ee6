// demo-outint-opts: enables both output fault interrupts of one or all boards and drives every
// output for about ten seconds, so that a short circuit or a low supply can interrupt.
#include <cstdint>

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
