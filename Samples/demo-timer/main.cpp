// demo-timer: timer 1 of board 0, four seconds with interrupt, read once a second for ten seconds.
#include <zorvel48/RtApi.h>
#include "SampleFrame.h"

namespace {

const sample::Banner kBanner = {"                   Timer sample                       ",
                                {" This sample demonstrates how to configure, start and ",
                                 " get the value of a timer.                            "}};

constexpr uint8_t kTimer = 1;
// This selects the unit, not a length of two seconds; together with the reload value 4 it gives
// the four-second period.
constexpr uint8_t kSeconds = 2;
constexpr uint16_t kReloadValue = 4;

bool Body(uint64_t handle)
{
    // The routine is installed before the timer starts, so it is in place for the first interrupt.
    if (!SAMPLE_OK(handle, i_Zorvel48_SetBoardIntRoutine(handle, sample::SampleInterruptRoutine))) return false;
    if (!SAMPLE_OK(handle, i_Zorvel48_InitAndStartTimer(handle, kTimer, kSeconds, kReloadValue, 1),
                   .spaceBeforeLineEnd = true))
        return false;

    // Ten passes a second apart outlast the four-second period, so the interrupt can arrive while
    // the loop is still printing.
    for (int pass = 0; pass < 10; ++pass) {
        uint8_t timerStatus = 0, softwareTriggerStatus = 0;
        uint16_t timerValue = 0;
        if (!sample::Ok(handle,
                        i_Zorvel48_ReadTimerStatus(handle, kTimer, &timerStatus, &softwareTriggerStatus, &timerValue)))
            return false;
        RtPrintf("timerValue = %x timerStatus = %x, softwareTriggerStatus = %x\n", timerValue, timerStatus,
               softwareTriggerStatus);
        Sleep(1000);
    }

    // The timer is stopped before the routine is removed, the reverse of the start-up order.
    if (!SAMPLE_OK(handle, i_Zorvel48_StopAndReleaseTimer(handle, kTimer), .spaceBeforeLineEnd = true)) return false;
    if (!SAMPLE_OK(handle, i_Zorvel48_ResetBoardIntRoutine(handle), .spaceBeforeLineEnd = true)) return false;
    return true;
}

}  // namespace

int main() { sample::RunFixedProgram(kBanner, Body); }
