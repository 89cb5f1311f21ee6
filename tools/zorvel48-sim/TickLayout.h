// Where a trace's changes go on the file's ticks. A change goes at its rig time rounded down to the
// tick. The events that fall in one tick (on a virtual clock, a service routine's accesses and what
// they caused share one rig time) go one tick apart in their order, so that a viewer shows the order,
// and never as far as the tick of the next later event: that one is still at its own tick, so the
// spread never adds up. A strobe's end goes one tick after it. Where the ticks run out, the remaining
// events share the last one left (the rig time is "crowded").
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "ChangeSort.h"

namespace zorvel48::tool {

// Change::flags of a trace.
inline constexpr uint32_t kChangeReal = 1;        // the variable is a real
inline constexpr uint32_t kChangeStepStart = 2;   // the first change of an event
inline constexpr uint32_t kChangeStrobeEnd = 4;   // a strobe back to 0, a tick after the event

class TickLayout {
public:
    using Emit = std::function<bool(uint64_t tick, const Change&)>;
    // `emit` is called in tick order; false from it stops the layout (Add and Finish return false).
    TickLayout(uint64_t tickNs, Emit emit, size_t groupLimit = kGroupLimit);

    // The changes by rig time, as ChangeSort gives them.
    bool Add(const Change& c);
    bool Finish();

    // Rig times whose events did not all get a tick of their own.
    uint64_t Crowded() const { return crowded_; }
    // The last tick emitted (0 before any).
    uint64_t LastTick() const { return last_; }

    // The changes of one tick held to find the room before the next; a tick of more events than
    // that is written at its own tick without a spread (memory stays bounded).
    static constexpr size_t kGroupLimit = 1 << 18;   // 8 MiB, as much as the sorter holds

private:
    bool Flush(uint64_t nextTick);
    bool Put(uint64_t tick, const Change& c);
    bool PutEnds();

    uint64_t tickNs_;
    Emit emit_;
    size_t groupLimit_;
    bool open_ = false;
    bool unspread_ = false;   // this tick passed the limit
    uint64_t groupTick_ = 0;
    std::vector<Change> group_;
    std::vector<Change> ends_;
    uint64_t endTick_ = 0;
    uint64_t last_ = 0;
    uint64_t crowded_ = 0;
};

}  // namespace zorvel48::tool
