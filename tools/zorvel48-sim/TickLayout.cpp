/*
 * Gathers the changes that fall in one tick and, once the next occupied tick is known, spreads
 * their steps over the ticks before it. Add fills group_ and calls Flush when a later tick
 * arrives; Put and PutEnds do the emitting and keep held strobe ends in tick order with the rest.
 * Add needs times that never go back, and Finish must follow the last Add, or the final group
 * stays unwritten.
 */
#include "TickLayout.h"

#include <algorithm>

namespace zorvel48::tool {

TickLayout::TickLayout(uint64_t tickNs, Emit emit, size_t groupLimit)
    : tickNs_(std::max<uint64_t>(tickNs, 1)), emit_(std::move(emit)), groupLimit_(std::max<size_t>(groupLimit, 1))
{
}

bool TickLayout::Put(uint64_t tick, const Change& c)
{
    // Ends due by this tick go out first; emit_ would otherwise see the ticks run backwards.
    if (!ends_.empty() && endTick_ <= tick && !PutEnds()) return false;
    last_ = tick;
    return emit_(tick, c);
}

bool TickLayout::PutEnds()
{
    const std::vector<Change> ends = std::move(ends_);
    ends_.clear();
    for (const Change& c : ends) {
        last_ = endTick_;
        if (!emit_(endTick_, c)) return false;
    }
    return true;
}

bool TickLayout::Add(const Change& c)
{
    const uint64_t tick = c.time / tickNs_;
    if (!open_ || tick != groupTick_) {
        if (open_ && !Flush(tick)) return false;
        open_ = true;
        unspread_ = false;
        groupTick_ = tick;
    }
    if (unspread_) {
        if ((c.flags & kChangeStrobeEnd) == 0) return Put(groupTick_, c);
        ends_.push_back(c);
        endTick_ = groupTick_ + 1;
        return true;
    }
    group_.push_back(c);
    if (group_.size() < groupLimit_) return true;
    // The room before the next tick is not known yet and the group may not grow: all of it at its tick.
    ++crowded_;
    unspread_ = true;
    std::vector<Change> group = std::move(group_);
    group_.clear();
    for (const Change& g : group) {
        if ((g.flags & kChangeStrobeEnd) != 0) {
            ends_.push_back(g);
            endTick_ = groupTick_ + 1;
        } else if (!Put(groupTick_, g)) {
            return false;
        }
    }
    return true;
}

bool TickLayout::Flush(uint64_t nextTick)
{
    const uint64_t lastFree = nextTick - 1;   // nextTick > groupTick_
    uint64_t at = groupTick_;
    bool crowded = false;
    for (size_t i = 0; i < group_.size();) {
        size_t j = i + 1;
        while (j < group_.size() && (group_[j].flags & kChangeStepStart) == 0) ++j;
        if (at > lastFree) crowded = true;
        // With groupTick_ 10 and nextTick 12, three plain steps go to 10, 11 and 11, and the tick
        // counts as crowded once.
        const uint64_t tick = std::min(at, lastFree);
        bool strobes = false;
        for (size_t k = i; k < j; ++k) {
            if ((group_[k].flags & kChangeStrobeEnd) != 0) {
                // Earlier ends still waiting are due at the same tick: this step shares the last one.
                if (!ends_.empty() && endTick_ <= tick && !PutEnds()) return false;
                ends_.push_back(group_[k]);
                endTick_ = tick + 1;
                strobes = true;
            } else if (!Put(tick, group_[k])) {
                return false;
            }
        }
        // A step with a strobe takes two ticks: one at 10 has its end at 11, and the next step
        // starts at 12 if there is room.
        at = tick + (strobes ? 2 : 1);
        i = j;
    }
    group_.clear();
    if (crowded) ++crowded_;
    return ends_.empty() || PutEnds();
}

bool TickLayout::Finish()
{
    // No later event limits the last group, so it gets practically endless room to spread.
    if (open_ && !Flush(UINT64_MAX)) return false;
    open_ = false;
    return ends_.empty() || PutEnds();
}

}  // namespace zorvel48::tool
