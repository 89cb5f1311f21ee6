// SampleInterruptRoutine: one block per interrupt, printed from the driver's interrupt thread.
#include <zorvel48/RtApi.h>
#include "SampleFrame.h"

namespace sample {
namespace {

// Several boards' interrupt threads may run the routine at once.
std::atomic<uint32_t> interruptCounter{0};

struct SourceHeading {
    uint32_t bit;
    const char* heading;
};

// The table order is the print order when one interrupt carries several sources. A source bit
// without an entry here produces no heading or "Irq Nr." line.
constexpr SourceHeading kHeadings[] = {
    {INT_SRC_EVENT_LOGIC, "\nDigitalInputEventLogic interrupt!\n"},
    {INT_SRC_DIGITAL_OUTPUT, "\nDigitalOutput interrupt!\n"},
    {INT_SRC_TIMER, "\nTimer interrupt!\n"},
    {INT_SRC_COUNTER, "\nCounter interrupt!\n"},
};

}  // namespace

InterruptStatusRecord interruptStatus;

void ClearInterruptStatus()
{
    // Each field is atomic by itself, but the four are not cleared as one unit. The running
    // interrupt number is separate and keeps counting.
    interruptStatus.overflow.store(0);
    interruptStatus.eventMask.store(0);
    interruptStatus.inputStatus.store(0);
    interruptStatus.interruptCount.store(0);
}

void SampleInterruptRoutine(uint64_t h_DeviceHandle, uint8_t b_FifoOverflow, uint32_t dw_InterruptSource,
                            uint32_t dw_InterruptMask, uint32_t* pdw_Values, uint32_t dw_ValueCount)
{
    // fetch_add returns the old value, so adding 1 numbers the first interrupt 1, and two threads
    // can never get the same number.
    const uint32_t number = interruptCounter.fetch_add(1) + 1;
    interruptStatus.interruptCount.fetch_add(1);
    // The flag is only ever set here, so one overflow stays visible until ClearInterruptStatus is
    // called.
    if (b_FifoOverflow != 0) interruptStatus.overflow.store(1);
    if ((dw_InterruptSource & INT_SRC_EVENT_LOGIC) != 0) {
        // Mask and input status change only for event logic interrupts; other sources leave the
        // last recorded event in place.
        interruptStatus.eventMask.store(dw_InterruptMask);
        // The values of an event lost to a full queue were dropped.
        if (dw_ValueCount > 0) interruptStatus.inputStatus.store(pdw_Values[0]);
    }

    if (b_FifoOverflow != 0)
        RtPrintf("Error: The interrupt FIFO buffer has overflowed!This means that your software does not handle "
                 "the interrupts fast enough.\n");
    // An interrupt with two known source bits prints two blocks with the same number, because the
    // number was taken once above.
    for (const SourceHeading& source : kHeadings) {
        if ((dw_InterruptSource & source.bit) == 0) continue;
        RtPrintf("%s", source.heading);
        RtPrintf("Irq Nr. %ld - Handle: %ld - Interrupt source: 0x%x - Interrupt mask: 0x%x\n",
                 static_cast<long>(number), static_cast<long>(h_DeviceHandle), dw_InterruptSource,
                 dw_InterruptMask);
    }
    RtPrintf("\n");
}

}  // namespace sample
