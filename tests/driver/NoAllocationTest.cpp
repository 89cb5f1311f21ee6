// Every call of the input, output, timer, counter and watchdog families runs without allocating, so
// it can be made from a real-time loop. A counting hook on operator new and malloc sees each
// allocation of the calling thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "DriverFixture.h"

#include "AllocationHook.h"

namespace zorvel48::test {
namespace {

// Checks that driver calls make no heap allocation on the thread that issues them. One test first
// proves that the counting hook reacts to known allocations, so the zero expected by the other
// test means something. That other test opens the board, runs a long sequence of driver calls
// inside one counted lambda and keeps their results in a local array. The allocation count and the
// results are asserted only after counting has ended.
template <class Calls>
uint64_t AllocationsDuring(Calls&& calls)
{
    return allocation_hook::During(calls);
}

class NoAllocation : public DriverTest {};

TEST_F(NoAllocation, HookCountsADeliberateAllocation)
{
    // Calling the operator functions directly matters: a compiler may drop a matched new and
    // delete expression, but not these calls.
    EXPECT_EQ(AllocationsDuring([] { ::operator delete(::operator new(16)); }), 1u);
#ifndef ZORVEL48_SANITIZED_MALLOC
    EXPECT_EQ(AllocationsDuring([] {
                  // The volatile pointer keeps the optimizer from removing the unused malloc and
                  // free pair, which would leave a count of 0.
                  void* volatile block = std::malloc(24);
                  std::free(block);
              }),
              1u);
#endif
    EXPECT_EQ(AllocationsDuring([] {}), 0u);
}

TEST_F(NoAllocation, EveryFamilyCallAfterTheOpen)
{
    // Opening stays outside the counted lambda, so allocations made by it do not matter here.
    const uint64_t h = Open();
    rig_.SetInputs(0x1234);
    uint8_t b = 0, b2 = 0;
    uint16_t w = 0;
    uint32_t dw = 0;
    // Fixed stack storage, because a growing container would itself allocate while counting. The
    // lambda stores 41 results, so a longer sequence must stay within 64.
    int status[64] = {};
    int n = 0;

    const uint64_t counted = AllocationsDuring([&] {
        status[n++] = i_Zorvel48_Read1DigitalInput(h, 3, &b);
        status[n++] = i_Zorvel48_Read4DigitalInputs(h, 1, &b);
        status[n++] = i_Zorvel48_Read8DigitalInputs(h, 2, &b);
        status[n++] = i_Zorvel48_Read16DigitalInputs(h, 1, &w);
        status[n++] = i_Zorvel48_Read32DigitalInputs(h, &dw);
        // Adding the negated error code turns an expected refusal into 0: -2 + 2 = 0. Refusal
        // paths are thereby counted too, and one check fits every slot.
        status[n++] = i_Zorvel48_Read8DigitalInputs(h, 9, &b) + 2;  // refused: -2

        status[n++] = i_Zorvel48_Set1DigitalOutputOff(h, 1) + 3;    // refused with the memory off: -3
        status[n++] = i_Zorvel48_Set1DigitalOutputOn(h, 1);
        // Must precede the Off calls below, since the one above was refused without the memory.
        status[n++] = i_Zorvel48_SetDigitalOutputMemoryOn(h);
        status[n++] = i_Zorvel48_Set4DigitalOutputsOn(h, 1, 0xF);
        status[n++] = i_Zorvel48_Set4DigitalOutputsOff(h, 1, 0x3);
        status[n++] = i_Zorvel48_Set8DigitalOutputsOn(h, 2, 0xFF);
        status[n++] = i_Zorvel48_Set8DigitalOutputsOff(h, 2, 0x0F);
        status[n++] = i_Zorvel48_Set16DigitalOutputsOn(h, 1, 0xFFFF);
        status[n++] = i_Zorvel48_Set16DigitalOutputsOff(h, 1, 0x00FF);
        status[n++] = i_Zorvel48_Set32DigitalOutputsOn(h, 0x80000000);
        status[n++] = i_Zorvel48_Set32DigitalOutputsOff(h, 0x1);
        status[n++] = i_Zorvel48_Set1DigitalOutputOff(h, 2);
        status[n++] = i_Zorvel48_SetAllDigitalOutputs(h, 0x55);
        status[n++] = i_Zorvel48_Get32DigitalOutputsStatus(h, &dw);
        status[n++] = i_Zorvel48_Get1DigitalOutputStatus(h, 0, &b);
        status[n++] = i_Zorvel48_SetDigitalOutputMemoryOff(h);

        status[n++] = i_Zorvel48_InitAndStartTimer(h, 1, 1, 100, 1);
        status[n++] = i_Zorvel48_ReadTimerValue(h, 1, &w);
        status[n++] = i_Zorvel48_ReadTimerStatus(h, 1, &b, &b2, &w);
        status[n++] = i_Zorvel48_TriggerTimer(h, 1);
        status[n++] = i_Zorvel48_StopAndReleaseTimer(h, 1);
        status[n++] = i_Zorvel48_InitAndStartTimer(h, 0, 3, 100, 1) + 3;  // refused: -3

        status[n++] = i_Zorvel48_InitAndStartCounter(h, 0, 1, 2, 10, 1);
        status[n++] = i_Zorvel48_ReadCounterStatusAndValue(h, 0, &b, &b2, &dw);
        status[n++] = i_Zorvel48_ClearCounter(h, 0);
        status[n++] = i_Zorvel48_TriggerCounter(h, 0);
        status[n++] = i_Zorvel48_StopAndReleaseCounter(h, 0);
        // Differs from the accepted start above only in 0 replacing 10, which gives -5 + 5 = 0.
        status[n++] = i_Zorvel48_InitAndStartCounter(h, 0, 1, 2, 0, 1) + 5;  // refused: -5

        status[n++] = i_Zorvel48_InitAndStartWatchdog(h, 2, 10, 0);
        status[n++] = i_Zorvel48_TriggerWatchdog(h);
        status[n++] = i_Zorvel48_ReadWatchdogValue(h, &w);
        status[n++] = i_Zorvel48_ReadWatchdogStatus(h, &b);
        status[n++] = i_Zorvel48_ReadWatchdogInformations(h, &b, &b2, &w);
        status[n++] = i_Zorvel48_StopAndReleaseWatchdog(h);
        status[n++] = i_Zorvel48_InitAndStartWatchdog(h, 2, 0, 0) + 3;  // refused: -3
    });

    EXPECT_EQ(counted, 0u);
    // Only the n filled slots are checked. The printed index is zero-based, so "call 5" is the
    // refused 8-input read.
    for (int i = 0; i < n; ++i) EXPECT_EQ(status[i], 0) << "call " << i;
}

}  // namespace
}  // namespace zorvel48::test
