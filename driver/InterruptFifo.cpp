// The board's event queue between the service routine (producer) and the interrupt thread (consumer).
#include <atomic>

#include "InterruptFifo.h"

namespace zorvel48 {
namespace {

static_assert(std::atomic_ref<uint32_t>::is_always_lock_free && std::atomic_ref<uint64_t>::is_always_lock_free,
              "the producer may not wait");

constexpr uint32_t kDropMaskBits = 32;
constexpr uint32_t kDropSourceShift = 32;
constexpr uint64_t kDropSourceMask = 0xFF;
constexpr uint32_t kDropCountShift = 40;
constexpr uint64_t kDropCountMax = (uint64_t{1} << (64 - kDropCountShift)) - 1;

uint32_t NextIndex(uint32_t index) { return (index + 1) % INTERRUPT_FIFO_SIZE; }

uint64_t DropsIn(uint64_t word) { return word >> kDropCountShift; }
uint32_t DropSource(uint64_t word) { return static_cast<uint32_t>((word >> kDropSourceShift) & kDropSourceMask); }
uint32_t DropMask(uint64_t word) { return static_cast<uint32_t>(word & ((uint64_t{1} << kDropMaskBits) - 1)); }
uint64_t DropWord(uint64_t drops, uint32_t source, uint32_t mask)
{
    return drops << kDropCountShift | (source & kDropSourceMask) << kDropSourceShift | mask;
}

std::atomic_ref<uint32_t> Shared(uint32_t& field) { return std::atomic_ref<uint32_t>(field); }

void CountDrop(BoardContext& board)
{
    Shared(board.dw_FifoDropCount).store(Shared(board.dw_FifoDropCount).load(std::memory_order_relaxed) + 1,
                                         std::memory_order_relaxed);
}

// Adds a drop to a report that still waits; false when none waits (never made, or just taken by the
// consumer, which alone clears the word).
bool JoinReport(std::atomic_ref<uint64_t> report, uint32_t source, uint32_t mask)
{
    uint64_t waiting = report.load(std::memory_order_acquire);
    while (DropsIn(waiting) != 0) {
        const uint64_t drops = DropsIn(waiting) < kDropCountMax ? DropsIn(waiting) + 1 : kDropCountMax;
        if (report.compare_exchange_weak(waiting, DropWord(drops, source, mask), std::memory_order_release,
                                         std::memory_order_acquire)) {
            return true;
        }
    }
    return false;
}

void StartReport(std::atomic_ref<uint64_t> report, uint32_t& index, uint32_t write, uint32_t source, uint32_t mask)
{
    Shared(index).store(write, std::memory_order_relaxed);
    report.store(DropWord(1, source, mask), std::memory_order_release);
}

// The consumer's side: the report waiting at `read`, taken whole, or 0.
uint64_t TakeReport(std::atomic_ref<uint64_t> report, uint32_t& index, uint32_t read)
{
    if (DropsIn(report.load(std::memory_order_acquire)) == 0) return 0;
    if (Shared(index).load(std::memory_order_relaxed) != read) return 0;
    return report.exchange(0, std::memory_order_acq_rel);
}

}  // namespace

void ResetInterruptFifo(BoardContext& board)
{
    board.dw_FifoReadIndex = 0;
    board.dw_FifoWriteIndex = 0;
    board.dw_FifoSize = INTERRUPT_FIFO_SIZE;
    board.dw_FifoDropIndex = 0;
    board.dw_FifoDropCount = 0;
    board.dw_FifoDropReported = 0;
    board.qw_FifoDropEvent = 0;
    board.dw_FifoDropIndex2 = 0;
    board.qw_FifoDropEvent2 = 0;
}

void QueueInterruptEvent(BoardContext& board, uint32_t source, uint32_t mask, const uint32_t* values,
                         uint32_t valueCount)
{
    const std::atomic_ref<uint64_t> first(board.qw_FifoDropEvent);
    const std::atomic_ref<uint64_t> second(board.qw_FifoDropEvent2);
    if (JoinReport(second, source, mask)) {
        CountDrop(board);
        return;
    }
    const uint32_t write = Shared(board.dw_FifoWriteIndex).load(std::memory_order_relaxed);
    const uint32_t next = NextIndex(write);
    if (next == Shared(board.dw_FifoReadIndex).load(std::memory_order_acquire)) {
        // Full: the free entry at the write index is the one the consumer would take as "empty".
        CountDrop(board);
        if (Shared(board.dw_FifoDropIndex).load(std::memory_order_relaxed) == write && JoinReport(first, source, mask))
            return;
        if (DropsIn(first.load(std::memory_order_acquire)) == 0) {
            StartReport(first, board.dw_FifoDropIndex, write, source, mask);
        } else {
            // The first report stands before the entries queued since; this drop needs its own place.
            StartReport(second, board.dw_FifoDropIndex2, write, source, mask);
        }
        return;
    }
    InterruptEvent& entry = board.InterruptFifo[write];
    entry.b_FifoOverflow = 0;
    for (uint32_t i = 0; i < valueCount; ++i) entry.dw_Values[i] = values[i];
    entry.dw_InterruptSource = source;
    entry.dw_InterruptMask = mask;
    entry.dw_ValueCount = valueCount;
    Shared(board.dw_FifoWriteIndex).store(next, std::memory_order_release);
}

void DeliverInterruptEvents(BoardContext& board, uint64_t h_DeviceHandle, const DeliveryRun& run)
{
    const std::atomic_ref<uint64_t> first(board.qw_FifoDropEvent);
    const std::atomic_ref<uint64_t> second(board.qw_FifoDropEvent2);
    // After each call: a routine that removed itself may have been installed again, by itself or by
    // another thread, or its board closed; the queue and the slot are then not this run's. Marked by
    // this thread, inside the call, so no other thread's timing enters into it.
    const auto removedMeanwhile = [&] { return run.b_Removed != 0; };
    for (;;) {
        const InterruptRoutine routine = board.p_InterruptRoutine;
        if (routine == nullptr) return;
        const uint32_t read = Shared(board.dw_FifoReadIndex).load(std::memory_order_relaxed);
        // The write index before the reports: an entry queued after a drop is then never seen
        // without the report that must come before it.
        const uint32_t write = Shared(board.dw_FifoWriteIndex).load(std::memory_order_acquire);

        uint64_t taken = TakeReport(first, board.dw_FifoDropIndex, read);
        if (taken == 0) taken = TakeReport(second, board.dw_FifoDropIndex2, read);
        if (taken != 0) {
            Shared(board.dw_FifoDropReported)
                .store(Shared(board.dw_FifoDropReported).load(std::memory_order_relaxed) +
                           static_cast<uint32_t>(DropsIn(taken)),
                       std::memory_order_relaxed);
            uint32_t noValues[1] = {0};
            routine(h_DeviceHandle, 1, DropSource(taken), DropMask(taken), noValues, 0);
            if (removedMeanwhile()) return;
            continue;
        }

        if (read == write) return;
        InterruptEvent& entry = board.InterruptFifo[read];
        routine(h_DeviceHandle, entry.b_FifoOverflow, entry.dw_InterruptSource, entry.dw_InterruptMask,
                entry.dw_Values, entry.dw_ValueCount);
        if (removedMeanwhile()) return;
        Shared(board.dw_FifoReadIndex).store(NextIndex(read), std::memory_order_release);
    }
}

}  // namespace zorvel48
