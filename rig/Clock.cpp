/*
 * Rig time comes from the monotonic clock or, in virtual mode, from a shared word that is only
 * raised. A step stores the time before it wakes the clock's waiters and the boards, so whoever
 * wakes reads the new time. A waiter takes ClockSeqOf before it checks its work and passes that
 * value to WaitClockSeq, so a change in between ends the wait.
 */
#include "Clock.h"

#include <time.h>

#include <atomic>

#include "BoardSignal.h"
#include "Futex.h"

namespace zorvel48::rig {

uint64_t MonotonicNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t RigNow(const RigShared* rig)
{
    if (rig == nullptr || rig->header.clock != ClockMode::Virtual) return MonotonicNs();
    return LoadWord64(rig->virtualNowNs);
}

void SetVirtualClock(RigShared& rig, uint64_t t)
{
    if (t > kVirtualClockLimitNs) t = kVirtualClockLimitNs;
    std::atomic_ref<uint64_t> now(rig.virtualNowNs);
    uint64_t current = now.load(std::memory_order_acquire);
    // A failed exchange reloads current: racing steps to 50 and 80 end at 80 in either order.
    while (current < t && !now.compare_exchange_weak(current, t, std::memory_order_acq_rel)) {
    }
}

void MoveVirtualClock(RigShared& rig, uint64_t t)
{
    SetVirtualClock(rig, t);
    SignalClock(rig);
    for (uint32_t b = 0; b < rig.boardCount && b < kMaxBoards; ++b) SignalBoard(rig, static_cast<int>(b));
}

void SignalClock(RigShared& rig) { FutexBump(rig.clockSeq, rig.clockWaiters); }

ClockMode ClockOf(const RigShared& rig) { return rig.header.clock; }

uint32_t ClockSeqOf(const RigShared& rig) { return LoadWord(rig.clockSeq); }

void WaitClockSeq(RigShared& rig, uint32_t seen, const timespec* timeout) { FutexWait(rig.clockSeq, rig.clockWaiters, seen, timeout); }

}  // namespace zorvel48::rig
