// Installing and removing the caller's interrupt routine: the board's interrupt attached to the
// driver's service routine and interrupt thread, and the interrupt path of the board and its bridge
// switched on and off. No lock: installation and removal are not called concurrently on one board.
#include <atomic>

#include "BoardCall.h"
#include "InterruptFifo.h"
#include "Interrupts.h"

using namespace zorvel48;

namespace {

constexpr uint32_t kInterruptThreadPriority = 126;
constexpr uint32_t kProcessorMaskBits = 64;

// The bridge's controller registers are memory that the bridge changes on its own.
std::atomic_ref<uint32_t> ControllerRegister(BoardContext& board, uint32_t offset)
{
    return std::atomic_ref<uint32_t>(
        *reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(board.p_ControllerRegisters) + offset));
}

void SetControllerBits(BoardContext& board, uint32_t offset, uint32_t bits)
{
    std::atomic_ref<uint32_t> reg = ControllerRegister(board, offset);
    reg.store(reg.load(std::memory_order_relaxed) | bits, std::memory_order_relaxed);
}

void ClearControllerBits(BoardContext& board, uint32_t offset, uint32_t bits)
{
    std::atomic_ref<uint32_t> reg = ControllerRegister(board, offset);
    reg.store(reg.load(std::memory_order_relaxed) & ~bits, std::memory_order_relaxed);
}

void WriteController(BoardContext& board, uint32_t offset, uint32_t value)
{
    ControllerRegister(board, offset).store(value, std::memory_order_relaxed);
}

void SwitchInterruptPathOn(BoardContext& board)
{
    WritePort(IrqPort(board), IRQ_ENABLE_ON);
    if (board.dw_BehindBridge != 1) return;
    // A board interrupt latched before the attachment would otherwise arrive as a stale one.
    SetControllerBits(board, CTRL_BOARD_IRQ_STATUS, CTRL_BOARD_IRQ_STATUS_FIRED);
    WriteController(board, CTRL_IRQ_ENABLE, CTRL_IRQ_ENABLE_ALWAYS | CTRL_IRQ_ENABLE_FORWARD);
    SetControllerBits(board, CTRL_BOARD_IRQ_CONTROL, CTRL_BOARD_IRQ_CONTROL_INPUT);
}

// Opened last, closed first: the service routine reopens the path only while this is set.
void MarkMessagePath(BoardContext& board, uint8_t on) { std::atomic_ref<uint8_t>(board.b_MessagePathOn).store(on); }

void SwitchInterruptPathOff(BoardContext& board)
{
    MarkMessagePath(board, 0);
    if (board.dw_BehindBridge == 1) {
        SetControllerBits(board, CTRL_BOARD_IRQ_STATUS, CTRL_BOARD_IRQ_STATUS_FIRED);
        WriteController(board, CTRL_IRQ_ENABLE, CTRL_IRQ_ENABLE_ALWAYS);
        ClearControllerBits(board, CTRL_BOARD_IRQ_CONTROL, CTRL_BOARD_IRQ_CONTROL_INPUT);
    }
    WritePort(IrqPort(board), IRQ_ENABLE_OFF);
    // The board may have fired between the bridge's input closing and its own output closing.
    if (board.dw_BehindBridge == 1) SetControllerBits(board, CTRL_BOARD_IRQ_STATUS, CTRL_BOARD_IRQ_STATUS_FIRED);
}

// The attachment step: empties the queue, attaches message-signalled when the function can, else
// line-based, and opens the interrupt path of a message-signalled attachment. 0 or -1005.
int16_t i_Zorvel48_SetInterruptProperties(BoardContext& board)
{
    ResetInterruptFifo(board);

    const bool messageSignalled = RtQueryPciMsiCapability(board.dw_ControllerBus, board.dw_ControllerSlot) != 0;
    const uint64_t processorMask = uint64_t{1} << (RtGetCurrentProcessorNumber() % kProcessorMaskBits);

    RT_ATTACH_PARAMETERS parameters{};
    parameters.threadAttributes = nullptr;
    parameters.stackSize = 0;
    parameters.threadRoutine = InterruptServiceThread;
    parameters.context = &board;
    parameters.threadPriority = kInterruptThreadPriority;
    if (messageSignalled) {
        parameters.kind = RT_ATTACH_MESSAGE_SIGNALLED;
        parameters.u.message.busNumber = board.dw_ControllerBus;
        parameters.u.message.slotNumber = board.dw_ControllerSlot;
        parameters.u.message.serviceRoutine = InterruptServiceRoutine;
        parameters.u.message.processorMask = processorMask;
    } else {
        parameters.kind = RT_ATTACH_LINE_BASED;
        parameters.u.line.busType = RT_BUS_TYPE_PCI;
        parameters.u.line.busNumber = board.dw_ControllerBus;
        parameters.u.line.slotNumber = board.dw_ControllerSlot;
        parameters.u.line.interruptLevel = board.b_InterruptLine;
        parameters.u.line.interruptVector = board.b_InterruptLine;
        parameters.u.line.shared = 0;
        parameters.u.line.interruptMode = RT_INTERRUPT_LEVEL_SENSITIVE;
        parameters.u.line.serviceRoutine = InterruptServiceRoutine;
        parameters.u.line.processorMask = processorMask;
    }
    board.b_MsiMode = messageSignalled ? 1 : 0;

    HANDLE interrupt = RtAttachInterrupt(&parameters);
    if (interrupt == nullptr) {
        RtWprintf(L"Error: %s (0x%X)\n", L"Could not attach to the interrupt for this device.", GetLastError());
        return Record(board, __func__, ZORVEL48_ERR_INTERRUPT);
    }
    board.h_Interrupt = interrupt;

    // A line-based attachment leaves the board's and the bridge's enables as they are.
    if (board.b_MsiMode == 1) {
        SwitchInterruptPathOn(board);
        MarkMessagePath(board, 1);
    }
    return Record(board, __func__, ZORVEL48_OK);
}

}  // namespace

namespace zorvel48 {

int16_t DetachInterruptRoutine(BoardContext& board)
{
    if (board.b_MsiMode == 1) SwitchInterruptPathOff(board);
    if (board.h_Interrupt != nullptr && !RtReleaseInterrupt(board.h_Interrupt)) return -3;
    // A run still on: this removal was made from inside its routine (the release ends any other
    // before it returns). It stops touching the slot once the routine returns, so the next
    // installation may empty the queue, and a close zero the slot, at once.
    const std::atomic_ref<DeliveryRun*> run(board.p_DeliveryRun);
    if (DeliveryRun* const current = run.load(std::memory_order_relaxed)) {
        current->b_Removed = 1;
        run.store(nullptr, std::memory_order_relaxed);
    }
    // Only now: until the release the interrupt thread may still call the routine.
    board.p_InterruptRoutine = nullptr;
    // The re-arm timer's routine reads it without a lock.
    std::atomic_ref<uint8_t>(board.b_IntRoutineInstalled).store(0, std::memory_order_seq_cst);
    board.h_Interrupt = nullptr;
    return ZORVEL48_OK;
}

}  // namespace zorvel48

int16_t i_Zorvel48_SetBoardIntRoutine(uint64_t h_DeviceHandle, InterruptRoutine p_UserRoutine)
{
    return BoardCall(h_DeviceHandle, __func__, [&](BoardContext& board) -> int16_t {
        if (board.b_IntRoutineInstalled == 1) return -2;
        // Before the attachment, so that the first interrupt already finds the routine.
        board.p_InterruptRoutine = p_UserRoutine;
        const int16_t status = i_Zorvel48_SetInterruptProperties(board);
        if (status != ZORVEL48_OK) {
            board.p_InterruptRoutine = nullptr;
            return status;
        }
        board.dw_OwnerProcessId = GetCurrentProcessId();
        std::atomic_ref<uint8_t>(board.b_IntRoutineInstalled).store(1, std::memory_order_seq_cst);
        board.dw_FifoSize = INTERRUPT_FIFO_SIZE;
        return ZORVEL48_OK;
    });
}

int16_t i_Zorvel48_ResetBoardIntRoutine(uint64_t h_DeviceHandle)
{
    return BoardCall(h_DeviceHandle, __func__, [&](BoardContext& board) -> int16_t {
        if (board.b_IntRoutineInstalled != 1) return -2;
        if (GetCurrentProcessId() != board.dw_OwnerProcessId) return -4;
        return DetachInterruptRoutine(board);
    });
}
