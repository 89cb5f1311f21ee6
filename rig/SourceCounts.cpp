/*
 * Gathers a board's scattered interrupt pending flags into one bit mask and compares two such
 * masks to count, source by source, how often a flag rose and how often it fell.
 */
#include "SourceCounts.h"

#include "Registers.h"

namespace zorvel48::rig {

uint32_t PendingBits(const BoardState& state)
{
    uint32_t bits = 0;
    if ((state.eventLogic.ctrl & EVL_CTRL_PENDING) != 0) bits |= 1u << 0;
    if ((state.outputs.irqStatus & DO_IRQ_PENDING) != 0) bits |= 1u << 1;
    for (uint32_t n = 0; n < TIMER_COUNT; ++n)
        if ((state.timers[n].irqStatus & TIM_IRQ_PENDING) != 0) bits |= 1u << (2 + n);
    for (uint32_t n = 0; n < COUNTERS_WITH_INTERRUPT; ++n)
        if ((state.counters[n].irqStatus & CNT_IRQ_PENDING) != 0) bits |= 1u << (2 + TIMER_COUNT + n);
    return bits;
}

void CountPending(BoardSlot& slot, uint32_t before, uint32_t after)
{
    if (before == after) return;
    for (uint32_t s = 0; s < kInterruptSources; ++s) {
        const uint32_t bit = 1u << s;
        // Before 0x5 and after 0x6, source 1 counts as raised and source 0 as collected; source 2
        // stayed set.
        if ((after & bit) != 0 && (before & bit) == 0) ++slot.raised[s];
        if ((before & bit) != 0 && (after & bit) == 0) ++slot.collected[s];
    }
}

}  // namespace zorvel48::rig
