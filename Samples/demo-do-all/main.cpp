// demo-do-all: writes the whole output word of board 0 without the output memory.
#include <zorvel48/RtApi.h>
#include "SampleFrame.h"

namespace {

// Switches all 32 outputs with one write and prints their status before and after it; the first
// step that fails ends Body with false.
const sample::Banner kBanner = {"              SetAllDigitalOutputs sample             ",
                                {" This sample demonstrates how to set the value of all ",
                                 " digital outputs without using the digital output memory."}};

bool Body(uint64_t handle)
{
    if (!sample::Ok(handle, sample::PrintOutputStatus(handle, -1))) return false;
    // Keeps the first status in view for two seconds, so the change made by the write can be
    // followed.
    Sleep(2000);
    if (!sample::Ok(handle, i_Zorvel48_SetAllDigitalOutputs(handle, 0xFFFFFFFF))) return false;
    return sample::Ok(handle, sample::PrintOutputStatus(handle, -1));
}

}  // namespace

int main() { sample::RunFixedProgram(kBanner, Body); }
