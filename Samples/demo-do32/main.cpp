// demo-do32: switches all outputs of board 0 off with the output memory.
#include "SampleFrame.h"

namespace {

// Turns the output memory on and clears all 32 outputs in one call, printing their status before
// and after. Each step runs only if the one before it succeeded.
const sample::Banner kBanner = {"              Set32DigitalOutputs sample              ",
                                {" This sample demonstrates how to set the value of all ",
                                 " digital outputs at once. Moreover, it returns the    ",
                                 " status of the digital outputs.                       "}};

bool Body(uint64_t handle)
{
    // Needed first, because the driver refuses to switch outputs off while the memory is disabled.
    if (!sample::Ok(handle, i_Zorvel48_SetDigitalOutputMemoryOn(handle))) return false;
    if (!sample::Ok(handle, sample::PrintOutputStatus(handle, -1))) return false;
    if (!sample::Ok(handle, i_Zorvel48_Set32DigitalOutputsOff(handle, 0xFFFFFFFF))) return false;
    return sample::Ok(handle, sample::PrintOutputStatus(handle, -1));
}

}  // namespace

int main() { sample::RunFixedProgram(kBanner, Body); }
