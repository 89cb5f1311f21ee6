// Interrupt level takes at most half of a processor over time. Boards that interrupt faster than
// their service path goes would otherwise keep everything else off the processor their dispatchers
// stand on for good: the interrupt threads beside them, the program's calls, a release waiting for
// both. Once the processor's interrupt level owes it a rest, its dispatchers rest; a board holds what
// comes meanwhile in its pending bits, as hardware holds an interrupt while the processor has it
// masked.
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>

#include "Attachment.h"

namespace zorvel48::platform {
namespace {

constexpr uint64_t kRestNs = 200000;
// Idle time saved towards a burst, so that interrupts after a quiet spell are never held back.
constexpr int64_t kSavedIdleNs = 1000000;
// Of a wait, the part that no other thread can use: a short wait is spent on the two switches.
constexpr uint64_t kSwitchesNs = 20000;

// Per processor: half of the time passed, less what its dispatchers took of it. Dispatchers on one
// processor never run at once, so their charges add up to the interrupt level's own time there. The
// ledgers are the rig's: dispatchers of several processes on one processor share one.
void Charge(rig::ProcessorLedgerRecord& l, uint64_t now, uint64_t busyNs)
{
    const uint64_t previous = std::atomic_ref<uint64_t>(l.last).exchange(now);
    const int64_t credit = previous == 0 || now < previous ? 0 : static_cast<int64_t>((now - previous) / 2);
    // Owing more than one rest (a long wait for the delivery turn) asks for no more than one.
    const std::atomic_ref<int64_t> balanceWord(l.balance);
    int64_t balance = balanceWord.load();
    while (!balanceWord.compare_exchange_weak(
        balance, std::clamp(balance + credit - static_cast<int64_t>(busyNs), -static_cast<int64_t>(kRestNs), kSavedIdleNs))) {
    }
}

}  // namespace

void ServiceShare::BeforePass(uint64_t waitedNs)
{
    const uint64_t now = rig::MonotonicNs();
    const uint64_t usable = waitedNs > kSwitchesNs ? waitedNs - kSwitchesNs : 0;
    const uint64_t busy = now - busyFrom_ > usable ? now - busyFrom_ - usable : 0;
    rig::ProcessorLedgerRecord& ledger =
        rig_.processorLedgers[static_cast<unsigned>(std::max(sched_getcpu(), 0)) % rig::kMaxProcessorLedgers];
    Charge(ledger, now, busy);
    busyFrom_ = now;
    if (std::atomic_ref<int64_t>(ledger.balance).load() > -static_cast<int64_t>(kRestNs / 2)) return;
    const timespec rest{0, static_cast<long>(kRestNs)};
    clock_nanosleep(CLOCK_MONOTONIC, 0, &rest, nullptr);
    busyFrom_ = rig::MonotonicNs();
    Charge(ledger, busyFrom_, 0);
}

}  // namespace zorvel48::platform
