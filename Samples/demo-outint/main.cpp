// demo-outint: enables both output fault interrupts of board 0 and drives every output for about
// ten seconds, so that a short circuit or a low supply can interrupt.
#include "SampleFrame.h"

namespace {

const sample::Banner kBanner = {"               OutputInterrupt sample                 ",
                                {" This sample demonstrates how to use the interrupts on",
                                 " the digital outputs.                                 "}};

bool Body(uint64_t handle)
{
    if (!sample::SetUpOutputFaultInterrupts(handle)) return false;
    sample::WaitForOutputFaults();
    return sample::TearDownOutputFaultInterrupts(handle);
}

}  // namespace

int main() { sample::RunFixedProgram(kBanner, Body); }
