// The steps both output interrupt demonstrations take on each board, with their messages (which
// carry no card prefix in either form).
#include <zorvel48/RtApi.h>
#include "SampleFrame.h"

namespace sample {
namespace {

// Arms the output fault interrupts of one board, waits while faults can be provoked, and undoes
// the set-up. The set-up and teardown take the same four steps in opposite order, each stopping at
// the first failed call. During the wait the calling thread only sleeps; interrupts are reported
// by SampleInterruptRoutine on the driver's threads.
constexpr uint8_t kShortCircuitAndSupply = 3;
constexpr uint8_t kNoFaultInterrupt = 0;
constexpr uint32_t kAllOutputs = 0xFFFFFFFF;

}  // namespace

bool SetUpOutputFaultInterrupts(uint64_t handle)
{
    // The routine comes first, so it is in place before any fault interrupt is enabled, and the
    // outputs go on last, when fault reporting is already active.
    if (!SAMPLE_OK(handle, i_Zorvel48_SetBoardIntRoutine(handle, SampleInterruptRoutine))) return false;
    if (!SAMPLE_OK(handle, i_Zorvel48_EnableDisableOutputInterrupts(handle, kShortCircuitAndSupply))) return false;
    if (!SAMPLE_OK(handle, i_Zorvel48_SetDigitalOutputMemoryOn(handle))) return false;
    if (!SAMPLE_OK(handle, i_Zorvel48_Set32DigitalOutputsOn(handle, kAllOutputs))) return false;
    return true;
}

void WaitForOutputFaults()
{
    RtPrintf("\n****   If an output is short-circuited, a CC interrupt should   ****\n");
    RtPrintf("****   occur (if enabled).                                      ****\n");
    RtPrintf("****   If outputs are supplied with a voltage lower than 3 V,   ****\n");
    RtPrintf("****   a VCC interrupt should occur (if enabled).               ****\n");
    for (int wait = 0; wait < 100; ++wait) Sleep(100);
}

bool TearDownOutputFaultInterrupts(uint64_t handle)
{
    if (!SAMPLE_OK(handle, i_Zorvel48_Set32DigitalOutputsOff(handle, kAllOutputs))) return false;
    if (!SAMPLE_OK(handle, i_Zorvel48_SetDigitalOutputMemoryOff(handle))) return false;
    // Interrupts are disabled before the routine is removed, so the source is off by the time
    // nothing handles it.
    if (!SAMPLE_OK(handle, i_Zorvel48_EnableDisableOutputInterrupts(handle, kNoFaultInterrupt))) return false;
    if (!SAMPLE_OK(handle, i_Zorvel48_ResetBoardIntRoutine(handle))) return false;
    return true;
}

}  // namespace sample
