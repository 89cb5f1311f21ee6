// Which output faults may interrupt, and the re-arm of a muted short circuit. The service routine
// and the re-arm timer change bit 0 of the enable register without the digital output lock; the
// exported function replaces the whole register.
#include <atomic>

#include "BoardCall.h"
#include "BoardManagement.h"

namespace zorvel48 {
namespace {

constexpr uint32_t kRequestMaskBits = 0xFF;
constexpr uint32_t kRequestCountUnit = 1u << 8;
constexpr uint32_t kRequestCountBits = ~(OUTPUT_REQUEST_MADE | kRequestMaskBits);

std::atomic_ref<uint32_t> Request(BoardContext& board) { return std::atomic_ref<uint32_t>(board.dw_OutputInterruptRequest); }

bool AllowsShortCircuit(uint32_t request)
{
    return (request & OUTPUT_REQUEST_MADE) == 0 || (request & DO_FAULT_SHORT_CIRCUIT) != 0;
}

// Published before the caller's write, and different from every earlier request, so that a re-arm
// that read an earlier one sees the change once its own write is done. Under the digital output lock:
// one writer per process.
void StoreRequest(BoardContext& board, uint8_t mask)
{
    const uint32_t count = (Request(board).load(std::memory_order_relaxed) + kRequestCountUnit) & kRequestCountBits;
    Request(board).store(OUTPUT_REQUEST_MADE | count | mask, std::memory_order_seq_cst);
}

}  // namespace

void OutputRearmTimerHandler(void* context)
{
    auto* board = static_cast<BoardContext*>(context);
    if (board == nullptr || board->dw_Opened == 0) return;
    const uint64_t port = DoPort(*board, DO_IRQ_ENABLE);
    // Without a request of this process's caller the enable is as another process left it.
    uint32_t seen = Request(*board).load(std::memory_order_seq_cst);
    if (AllowsShortCircuit(seen)) WritePort(port, ReadPort(port) | DO_FAULT_SHORT_CIRCUIT);
    // A request made meanwhile may have been written between this routine's read and its write, and
    // so overwritten with the old value: its mask is written again. The caller never waits for this
    // routine; a request published after the check is followed by its own write, which then comes last.
    for (uint32_t now = Request(*board).load(std::memory_order_seq_cst); now != seen;
         now = Request(*board).load(std::memory_order_seq_cst)) {
        seen = now;
        WritePort(port, now & kRequestMaskBits);
    }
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
