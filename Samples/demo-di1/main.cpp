// demo-di1: reads input 6 of board 0 a hundred times.
#include <zorvel48/RtApi.h>
#include "SampleFrame.h"

namespace {

// Polls one digital input: RunFixedProgram gets the banner and Body, and Body reads and prints the
// input until its passes are done or a read fails, which ends it with false.
const sample::Banner kBanner = {"               Read1DigitalInput sample               ",
                                {" This sample demonstrates how to read the value of a  ",
                                 " digital input                                        "}};

constexpr uint8_t kChannel = 6;

bool Body(uint64_t handle)
{
    for (int cycle = 0; cycle < 100; ++cycle) {
        uint8_t state = 0;
        if (!sample::Ok(handle, i_Zorvel48_Read1DigitalInput(handle, kChannel, &state))) return false;
        RtPrintf("channel %d, status: %d\n", kChannel, state);
        Sleep(100);
    }
    return true;
}

}  // namespace

int main() { sample::RunFixedProgram(kBanner, Body); }
