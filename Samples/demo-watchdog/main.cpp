// demo-watchdog: starts the watchdog of board 0 with interrupt, switches output 6 on, triggers the
// watchdog once and prints its value without pause until it has run down.
#include <zorvel48/RtApi.h>

#include "SampleFrame.h"

namespace {

const sample::Banner kBanner = {"                  Watchdog sample                     ",
                                {" This sample demonstrates how to configure, start and ",
                                 " get the value of the watchdog.                       "}};

constexpr uint8_t kSeconds = 2;
constexpr uint16_t kReloadValue = 10;
constexpr uint8_t kOutput = 6;
constexpr uint8_t kRunDown = 0x1;

bool Body(uint64_t handle)
{
    if (!SAMPLE_OK(handle, i_Zorvel48_SetBoardIntRoutine(handle, sample::SampleInterruptRoutine))) return false;
    if (!SAMPLE_OK(handle, i_Zorvel48_InitAndStartWatchdog(handle, kSeconds, kReloadValue, 1))) return false;
    // A watchdog that runs down switches every output off: output 6 shows it.
    if (!sample::Ok(handle, i_Zorvel48_Set32DigitalOutputsOn(handle, 1u << kOutput))) return false;
    RtPrintf("i_Zorvel48_Set32DigitalOutputsOn channel 0x%x set OK\n", kOutput);
    if (!SAMPLE_OK(handle, i_Zorvel48_TriggerWatchdog(handle))) return false;

    uint8_t status = 0;
    do {
        uint16_t value = 0;
        if (!sample::Ok(handle, i_Zorvel48_ReadWatchdogValue(handle, &value))) return false;
        if (!sample::Ok(handle, i_Zorvel48_ReadWatchdogStatus(handle, &status))) return false;
        RtPrintf("\rwatchdogValue 0x%x\n", value);
    } while ((status & kRunDown) == 0);
    RtPrintf("watchdog run down\n");

    if (!SAMPLE_OK(handle, i_Zorvel48_StopAndReleaseWatchdog(handle))) return false;
    if (!SAMPLE_OK(handle, i_Zorvel48_ResetBoardIntRoutine(handle))) return false;
    return true;
}

}  // namespace

int main() { sample::RunFixedProgram(kBanner, Body); }
