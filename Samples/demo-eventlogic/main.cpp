// demo-eventlogic: arms the input event logic of board 0 and shows a status line every half second
// while the event interrupts arrive.
#include <zorvel48/RtApi.h>
#include "SampleFrame.h"

namespace {

const sample::Banner kBanner = {"                 InputEventLogic sample               ",
                                {" This sample demonstrates how to use the interrupts on",
                                 " the digital inputs.                                  "}};

// OR logic on inputs 4 to 19: any of them rising or falling is an event.
constexpr uint8_t kOrLogic = 0;
constexpr uint32_t kInputs4To19 = 0xFFFF0;

bool Body(uint64_t handle)
{
    sample::ClearInterruptStatus();
    if (!SAMPLE_OK(handle, i_Zorvel48_SetBoardIntRoutine(handle, sample::SampleInterruptRoutine))) return false;
    if (!SAMPLE_OK(handle, i_Zorvel48_InitDigitalInputEventLogic(handle, kOrLogic, kInputs4To19, kInputs4To19)))
        return false;
    if (!SAMPLE_OK(handle, i_Zorvel48_StartDigitalInputEventLogic(handle))) return false;

    // Without a line feed the status line is overwritten in place on the console.
    for (int line = 0; line < 11; ++line) {
        const sample::InterruptStatusRecord& record = sample::interruptStatus;
        RtPrintf("\rInt #%lu, Overflow: %s, Event mask: %-8x, Input status: %-8x",
               static_cast<unsigned long>(record.interruptCount.load()), record.overflow.load() != 0 ? "yes" : "no",
               record.eventMask.load(), record.inputStatus.load());
        Sleep(500);
    }

    if (!SAMPLE_OK(handle, i_Zorvel48_StopDigitalInputEventLogic(handle), .blankLineBefore = true)) return false;
    if (!SAMPLE_OK(handle, i_Zorvel48_ReleaseDigitalInputEventLogic(handle))) return false;
    if (!SAMPLE_OK(handle, i_Zorvel48_ResetBoardIntRoutine(handle))) return false;
    return true;
}

}  // namespace

int main() { sample::RunFixedProgram(kBanner, Body); }
