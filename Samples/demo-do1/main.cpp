// demo-do1: switches output 8 of board 0 on with the output memory.
#include <zorvel48/RtApi.h>

#include "SampleFrame.h"

namespace {

const sample::Banner kBanner = {"              Set1DigitalOutput sample                ",
                                {" This sample demonstrates how to set the value of one ",
                                 " digital output.                                      ",
                                 " Moreover, it returns the status of the digital outputs."}};

constexpr uint8_t kChannel = 8;

bool Body(uint64_t handle)
{
    // Set before the switch below, which then runs with the memory on; a failure here ends the
    // body before output 8 is switched.
    if (!sample::Ok(handle, i_Zorvel48_SetDigitalOutputMemoryOn(handle))) return false;
    RtPrintf("i_Zorvel48_SetDigitalOutputMemory OK\n");
    // Status before the switch, to compare with the one printed after it.
    if (!sample::Ok(handle, sample::PrintOutputStatus(handle, -1))) return false;
    if (!sample::Ok(handle, i_Zorvel48_Set1DigitalOutputOn(handle, kChannel))) return false;
    // A failed status print fails the body even though the switch itself succeeded.
    return sample::Ok(handle, sample::PrintOutputStatus(handle, -1));
}

}  // namespace

int main() { sample::RunFixedProgram(kBanner, Body); }
