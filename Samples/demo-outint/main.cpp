// demo-outint: enables both output fault interrupts of board 0 and drives every output for about
// ten seconds, so that a short circuit or a low supply can interrupt.
#include <cstdio>

#include "RtApi.h"
#include "SampleFrame.h"

namespace {

const sample::Banner kBanner = {"               OutputInterrupt sample                 ",
                                {" This sample demonstrates how to use the interrupts on",
                                 " the digital outputs.                                 "}};

constexpr uint8_t kShortCircuitAndSupply = 3;
constexpr uint32_t kAllOutputs = 0xFFFFFFFF;

bool Body(uint64_t handle)
{
    if (!sample::Ok(handle, i_Zorvel48_SetBoardIntRoutine(handle, sample::SampleInterruptRoutine))) return false;
    printf("i_Zorvel48_SetBoardIntRoutine OK\n");
    if (!sample::Ok(handle, i_Zorvel48_EnableDisableOutputInterrupts(handle, kShortCircuitAndSupply))) return false;
    printf("i_Zorvel48_EnableDisableOutputInterrupts OK\n");
    if (!sample::Ok(handle, i_Zorvel48_SetDigitalOutputMemoryOn(handle))) return false;
    printf("i_Zorvel48_SetDigitalOutputMemoryOn OK\n");
    if (!sample::Ok(handle, i_Zorvel48_Set32DigitalOutputsOn(handle, kAllOutputs))) return false;
    printf("i_Zorvel48_Set32DigitalOutputsOn OK\n");

    printf("\n****   If an output is short-circuited, a CC interrupt should   ****\n");
    printf("****   occur (if enabled).                                      ****\n");
    printf("****   If outputs are supplied with a voltage lower than 3 V,   ****\n");
    printf("****   a VCC interrupt should occur (if enabled).               ****\n");
    for (int wait = 0; wait < 100; ++wait) Sleep(100);

    if (!sample::Ok(handle, i_Zorvel48_Set32DigitalOutputsOff(handle, kAllOutputs))) return false;
    printf("i_Zorvel48_Set32DigitalOutputsOff OK\n");
    if (!sample::Ok(handle, i_Zorvel48_SetDigitalOutputMemoryOff(handle))) return false;
    printf("i_Zorvel48_SetDigitalOutputMemoryOff OK\n");
    if (!sample::Ok(handle, i_Zorvel48_EnableDisableOutputInterrupts(handle, 0))) return false;
    printf("i_Zorvel48_EnableDisableOutputInterrupts OK\n");
    if (!sample::Ok(handle, i_Zorvel48_ResetBoardIntRoutine(handle))) return false;
    printf("i_Zorvel48_ResetBoardIntRoutine OK\n");
    return true;
}

}  // namespace

int main() { sample::RunFixedProgram(kBanner, Body); }
