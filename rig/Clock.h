// The rig's clock: CLOCK_MONOTONIC, or a virtual clock in the shared memory that moves only when
// stepped. Nanoseconds.
#pragma once

#include <time.h>

#include <cstdint>

#include "RigLayout.h"

namespace zorvel48::rig {

// A virtual clock starts at 0 when its rig is created: rig time is one scale everywhere. "Never" is
// kNoDeadline, not 0.
inline constexpr uint64_t kVirtualClockStartNs = 0;
// ... and stops here (about 292 years): a board's longest period (2^32 - 1 s) added to any rig time
// still fits in 64 bits, so no deadline wraps into the past.
inline constexpr uint64_t kVirtualClockLimitNs = 1ull << 63;

// a + b, or UINT64_MAX when that does not fit.
inline uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }
inline uint64_t SaturatingMultiply(uint64_t a, uint64_t b) { return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b; }

uint64_t MonotonicNs();
// Fixed when the rig is created.
ClockMode ClockOf(const RigShared& rig);
// The rig's time; the monotonic clock when there is no rig.
uint64_t RigNow(const RigShared* rig);
// Moves a virtual clock forward to t (never back, never past the limit) and wakes everything that
// waits on the clock.
void MoveVirtualClock(RigShared& rig, uint64_t t);
// Sets a virtual clock forward to t as MoveVirtualClock does, without waking anyone yet.
void SetVirtualClock(RigShared& rig, uint64_t t);
// Wakes the waiters of the clock word (timer services) without moving the clock.
void SignalClock(RigShared& rig);
// The clock word moves with the virtual clock and on timer changes; timer services wait on it.
uint32_t ClockSeqOf(const RigShared& rig);
void WaitClockSeq(RigShared& rig, uint32_t seen, const timespec* timeout);

}  // namespace zorvel48::rig
