// Which output faults may interrupt, and the re-arm of a muted short circuit. The service routine
// and the re-arm timer change bit 0 of the enable register without the digital output lock; the
// exported function replaces the whole register.
#include <atomic>
#include <thread>

#include "BoardCall.h"
#include "BoardManagement.h"

namespace zorvel48 {
namespace {

std::atomic_ref<uint32_t> Request(BoardContext& board) { return std::atomic_ref<uint32_t>(board.dw_OutputInterruptRequest); }
std::atomic_ref<uint32_t> RearmBusy(BoardContext& board) { return std::atomic_ref<uint32_t>(board.dw_RearmBusy); }
std::atomic_ref<uint8_t> Installed(BoardContext& board) { return std::atomic_ref<uint8_t>(board.b_IntRoutineInstalled); }

// A re-arm that read the previous request must have written before the caller's own write, or it
// would put the old short-circuit enable back over it. The routine makes two port accesses.
void StoreRequest(BoardContext& board, uint8_t mask)
{
    Request(board).store(OUTPUT_REQUEST_MADE | mask, std::memory_order_seq_cst);
    while (RearmBusy(board).load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
}

}  // namespace

void OutputRearmTimerHandler(void* context)
{
    auto* board = static_cast<BoardContext*>(context);
    if (board == nullptr || board->dw_Opened == 0) return;
    RearmBusy(*board).store(1, std::memory_order_seq_cst);
    // Without a request of this process's caller the enable is as another process left it.
    const uint32_t request = Request(*board).load(std::memory_order_seq_cst);
    if ((request & OUTPUT_REQUEST_MADE) == 0 || (request & DO_FAULT_SHORT_CIRCUIT) != 0) {
        const uint64_t port = DoPort(*board, DO_IRQ_ENABLE);
        WritePort(port, ReadPort(port) | DO_FAULT_SHORT_CIRCUIT);
        // With no routine left to serve it, a short that lasts would stay latched for the next
        // installation, which would take it for a new fault.
        if (Installed(*board).load(std::memory_order_seq_cst) == 0)
            WritePort(DoPort(*board, DO_FAULT_STATUS), DO_FAULT_ACKNOWLEDGE);
    }
    RearmBusy(*board).store(0, std::memory_order_release);
}

}  // namespace zorvel48

using namespace zorvel48;

int16_t i_Zorvel48_EnableDisableOutputInterrupts(uint64_t h_DeviceHandle, uint8_t b_InterruptMask)
{
    return BoardCall(h_DeviceHandle, __func__, [&](BoardContext& board) -> int16_t {
        return WithLock(board.h_DigitalOutputMutex, [&]() -> int16_t {
            StoreRequest(board, b_InterruptMask);
            WritePort(DoPort(board, DO_IRQ_ENABLE), b_InterruptMask);
            return ZORVEL48_OK;
        });
    });
}
