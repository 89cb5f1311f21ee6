// The board's interrupt service routine (interrupt level: no lock, no wait, no allocation, no output)
// and the interrupt thread that hands the queued events to the caller's routine.
#include <atomic>

#include "BoardCall.h"
#include "InterruptFifo.h"
#include "Interrupts.h"

namespace zorvel48 {
namespace {

static_assert(std::atomic_ref<uint32_t>::is_always_lock_free && std::atomic_ref<uint64_t>::is_always_lock_free &&
                  std::atomic_ref<uint8_t>::is_always_lock_free && std::atomic_ref<DeliveryRun*>::is_always_lock_free,
              "the service routine may not wait");

constexpr int64_t kRearmDelay = 100000;  // 10 ms in units of 100 ns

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

    // Only a removal from inside the routine can meet this run: one from any other thread has the
    // platform end the run before the release returns.
    DeliveryRun run{};
    std::atomic_ref<DeliveryRun*>(board.p_DeliveryRun).store(&run, std::memory_order_relaxed);
    DeliverInterruptEvents(board, index, run);
    // Removed from inside: the slot is no longer this run's (a new installation's, or zeroed).
    if (run.b_Removed != 0) return TRUE;
    std::atomic_ref<DeliveryRun*>(board.p_DeliveryRun).store(nullptr, std::memory_order_relaxed);
    return TRUE;
}

}  // namespace zorvel48
