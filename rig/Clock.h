// The rig's clock: CLOCK_MONOTONIC, or a virtual clock in the shared memory that moves only when
// stepped. Nanoseconds.
#pragma once

#include <cstdint>

#include "RigLayout.h"

namespace zorvel48::rig {

// A virtual clock starts here, so that 0 can stand for "never".
inline constexpr uint64_t kVirtualClockStartNs = 1000000000ull;

uint64_t MonotonicNs();
// The rig's time; the monotonic clock when there is no rig.
uint64_t RigNow(const RigShared* rig);
// Moves a virtual clock forward to t (never back) and wakes everything that waits on the clock.
void MoveVirtualClock(RigShared& rig, uint64_t t);
// Wakes the waiters of the clock word (timer services) without moving the clock.
void SignalClock(RigShared& rig);

}  // namespace zorvel48::rig
