// demo-di32: reads all 32 inputs of board 0 a hundred times.
#include <zorvel48/RtApi.h>
#include "SampleFrame.h"

namespace {

const sample::Banner kBanner = {"              Read32DigitalInputs sample              ",
                                {" This sample demonstrates how to read the value of all",
                                 " the digital inputs at once.                          "}};

bool Body(uint64_t handle)
{
    // A hundred passes with 100 ms of sleep each make the run last at least ten seconds, unless a
    // failed read ends it early.
    for (int cycle = 0; cycle < 100; ++cycle) {
        uint32_t inputs = 0;
        if (!sample::Ok(handle, i_Zorvel48_Read32DigitalInputs(handle, &inputs))) return false;
        // The cast matches %d, so bit 31 shows as the sign: 0x80000000 prints as -2147483648.
        RtPrintf("Status: %d\n", static_cast<int32_t>(inputs));
        Sleep(100);
    }
    return true;
}

}  // namespace

int main() { sample::RunFixedProgram(kBanner, Body); }
