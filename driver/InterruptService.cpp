// The board's interrupt service routine (interrupt level: no lock, no wait, no allocation, no output),
// the event queue between it and the interrupt thread, and the interrupt thread that hands the events
// to the caller's routine.
#include <atomic>

#include "BoardCall.h"
#include "InterruptFifo.h"
#include "Interrupts.h"

namespace zorvel48 {
namespace {

static_assert(std::atomic_ref<uint32_t>::is_always_lock_free && std::atomic_ref<uint64_t>::is_always_lock_free &&
                  std::atomic_ref<uint8_t>::is_always_lock_free,
              "the service routine may not wait");

constexpr uint32_t kDropMaskBits = 32;
constexpr uint32_t kDropSourceShift = 32;
constexpr uint64_t kDropSourceMask = 0xFF;
constexpr uint32_t kDropCountShift = 40;
constexpr uint64_t kDropCountMax = (uint64_t{1} << (64 - kDropCountShift)) - 1;
constexpr int64_t kRearmDelay = 100000;  // 10 ms in units of 100 ns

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

// The bridge's controller registers are memory that the bridge changes on its own.
std::atomic_ref<uint32_t> ControllerRegister(BoardContext& board, uint32_t offset)
{
    return std::atomic_ref<uint32_t>(
        *reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(board.p_ControllerRegisters) + offset));
}

uint8_t ControllerByte(BoardContext& board, uint32_t offset)
{
    return std::atomic_ref<uint8_t>(*(static_cast<uint8_t*>(board.p_ControllerRegisters) + offset))
        .load(std::memory_order_relaxed);
}

// Polls every source of the board once and queues what it found as one event.
bool CollectInterruptSources(BoardContext& board)
{
    uint32_t source = 0;
    uint32_t mask = 0;
    uint32_t valueCount = 0;
    uint32_t values[MAX_INTERRUPT_VALUES];

    if ((ReadPort(DiPort(board, EVL_CTRL)) & EVL_CTRL_PENDING) != 0) {
        values[0] = ReadPort(DiPort(board, DI_VALUE)) & DI_PORT_MASK16;
        mask = ReadPort(DiPort(board, EVL_STATUS));
        source = INT_SRC_EVENT_LOGIC;
        valueCount = 1;
    }

    if ((ReadPort(DoPort(board, DO_IRQ_STATUS)) & DO_IRQ_PENDING) != 0) {
        const uint32_t faults = ReadPort(DoPort(board, DO_FAULT_STATUS)) & DO_FAULT_BITS;
        mask = faults;
        if ((faults & DO_FAULT_SHORT_CIRCUIT) != 0) {
            // A lasting short would latch again at once: mute it until the re-arm timer has run.
            const uint64_t enable = DoPort(board, DO_IRQ_ENABLE);
            WritePort(enable, ReadPort(enable) & ~DO_FAULT_SHORT_CIRCUIT);
            // The read flushes the posted enable write before the acknowledge.
            ReadPort(DoPort(board, DO_FAULT_STATUS));
            std::atomic_ref<uint8_t>(board.b_RearmPending).store(1, std::memory_order_release);
        }
        WritePort(DoPort(board, DO_FAULT_STATUS), DO_FAULT_ACKNOWLEDGE);
        source |= INT_SRC_DIGITAL_OUTPUT;
    }

    for (uint32_t n = 0; n < TIMER_COUNT; ++n) {
        if ((ReadPort(TimerPort(board, n, TIM_IRQ_STATUS)) & TIM_IRQ_PENDING) != 0) {
            mask |= 1u << n;
            source |= INT_SRC_TIMER;
        }
    }

    for (uint32_t n = 0; n < COUNTERS_WITH_INTERRUPT; ++n) {
        if ((ReadPort(CounterPort(board, n, CNT_IRQ_STATUS)) & CNT_IRQ_PENDING) != 0) {
            mask |= 1u << n;
            source |= INT_SRC_COUNTER;
        }
    }

    if (source == 0) return false;
    QueueInterruptEvent(board, source, mask, values, valueCount);
    return true;
}

// A message comes only when the board's output rises: a source that fired after its poll while an
// earlier one still held the output would never be heard of. Closing and opening the path makes the
// board send a message for whatever is still pending, which the next call takes as its own event.
// A pass that found nothing cleared nothing, so anything that fired since raised the output anew.
// Never left open against a removal that switched the path off meanwhile.
void ReopenMessagePath(BoardContext& board)
{
    const std::atomic_ref<uint8_t> on(board.b_MessagePathOn);
    if (on.load() == 0) return;
    WritePort(IrqPort(board), IRQ_ENABLE_OFF);
    WritePort(IrqPort(board), IRQ_ENABLE_ON);
    if (on.load() == 0) WritePort(IrqPort(board), IRQ_ENABLE_OFF);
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

void DeliverInterruptEvents(BoardContext& board, uint64_t h_DeviceHandle)
{
    const std::atomic_ref<uint64_t> first(board.qw_FifoDropEvent);
    const std::atomic_ref<uint64_t> second(board.qw_FifoDropEvent2);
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
            continue;
        }

        if (read == write) return;
        InterruptEvent& entry = board.InterruptFifo[read];
        routine(h_DeviceHandle, entry.b_FifoOverflow, entry.dw_InterruptSource, entry.dw_InterruptMask,
                entry.dw_Values, entry.dw_ValueCount);
        Shared(board.dw_FifoReadIndex).store(NextIndex(read), std::memory_order_release);
    }
}

int InterruptServiceRoutine(void* context)
{
    BoardContext& board = *static_cast<BoardContext*>(context);
    if (board.dw_BehindBridge == 1) {
        if ((ControllerByte(board, CTRL_IRQ_STATUS) & CTRL_IRQ_STATUS_BOARD) == 0) return RT_ISR_NOT_MINE;
        std::atomic_ref<uint32_t> latch = ControllerRegister(board, CTRL_BOARD_IRQ_STATUS);
        const uint32_t fired = latch.load(std::memory_order_relaxed);
        if ((fired & CTRL_BOARD_IRQ_STATUS_FIRED) == 0) return RT_ISR_NOT_MINE;
        // Cleared before the sources are polled, so an edge during the poll latches anew.
        latch.store(fired | CTRL_BOARD_IRQ_STATUS_FIRED, std::memory_order_relaxed);
    } else if (board.b_MsiMode != 1) {
        // A line without the bridge's latch: the board's own sources say whether it is this board's.
        // A level line that stays asserted interrupts again by itself.
        return CollectInterruptSources(board) ? RT_ISR_RUN_THREAD : RT_ISR_NOT_MINE;
    }
    if (!CollectInterruptSources(board)) return RT_ISR_HANDLED;
    if (board.b_MsiMode == 1) ReopenMessagePath(board);
    return RT_ISR_RUN_THREAD;
}

BOOL InterruptServiceThread(void* context)
{
    BoardContext& board = *static_cast<BoardContext*>(context);
    const auto index = static_cast<uint64_t>(&board - BoardTable);

    // Taken before the timer is set, so a fault muted again meanwhile asks for its own re-arm.
    if (std::atomic_ref<uint8_t>(board.b_RearmPending).exchange(0, std::memory_order_acq_rel) != 0 &&
        board.h_RearmTimer != nullptr) {
        const int64_t dueTime = kRearmDelay;
        const int64_t noPeriod = 0;
        if (!RtSetTimerRelative(board.h_RearmTimer, &dueTime, &noPeriod)) {
            RtPrintf("ERROR: Could not set and start the RTAPI timer.\n");
        }
    }

    DeliverInterruptEvents(board, index);
    return TRUE;
}

}  // namespace zorvel48
