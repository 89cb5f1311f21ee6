#include "InterruptState.h"

#include <atomic>

#include "Board.h"
#include "Futex.h"
#include "Registers.h"

#if defined(__SANITIZE_THREAD__)
#define ZORVEL48_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZORVEL48_TSAN 1
#endif
#endif

#ifdef ZORVEL48_TSAN
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
extern "C" void AnnotateIgnoreWritesBegin(const char* file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char* file, int line);
#endif

namespace zorvel48::rig {
namespace {

// The controller window is device memory shared with the driver's plain accesses, like a register
// file on a bus: the rig's side is kept out of the race detector's view.
struct [[maybe_unused]] WindowAccess {
#ifdef ZORVEL48_TSAN
    WindowAccess()
    {
        AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
        AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
    }
    ~WindowAccess()
    {
        AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
        AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
    }
#endif
};

volatile uint32_t* WindowAddress(RigShared& rig, int window, uint32_t offset)
{
    return reinterpret_cast<volatile uint32_t*>(rig.windowMemory[window] + offset);
}

void ShowLatch(RigShared& rig, const BoardSlot& slot)
{
    if (slot.behindBridge == 0 || slot.controllerWindow < 0) return;
    const int w = slot.controllerWindow;
    const uint32_t bit = slot.latched != 0 ? CTRL_IRQ_STATUS_BOARD : 0;
    const uint32_t status = ReadWindowWord(rig, w, CTRL_IRQ_STATUS);
    if ((status & CTRL_IRQ_STATUS_BOARD) != bit) WriteWindowWord(rig, w, CTRL_IRQ_STATUS, (status & ~CTRL_IRQ_STATUS_BOARD) | bit);
    // Without a condition the driver's write-back of bit 1 clears it; with one it stays latched.
    const uint32_t fired = slot.latched != 0 ? CTRL_BOARD_IRQ_STATUS_FIRED : 0;
    const uint32_t boardStatus = ReadWindowWord(rig, w, CTRL_BOARD_IRQ_STATUS);
    if ((boardStatus & CTRL_BOARD_IRQ_STATUS_FIRED) != fired)
        WriteWindowWord(rig, w, CTRL_BOARD_IRQ_STATUS, (boardStatus & ~CTRL_BOARD_IRQ_STATUS_FIRED) | fired);
}

}  // namespace

uint32_t ReadWindowWord(RigShared& rig, int window, uint32_t offset)
{
    [[maybe_unused]] WindowAccess access;
    return *WindowAddress(rig, window, offset);
}

void WriteWindowWord(RigShared& rig, int window, uint32_t offset, uint32_t value)
{
    [[maybe_unused]] WindowAccess access;
    *WindowAddress(rig, window, offset) = value;
}

bool EvaluateBoard(RigShared& rig, int board, uint64_t assertNs)
{
    BoardSlot& slot = rig.boards[board];
    const uint32_t condition = BoardInterruptCondition(slot.state) ? 1 : 0;
    const bool changed = condition != slot.condition;
    if (condition != 0 && slot.condition == 0) {
        ++slot.riseCount;
        std::atomic_ref<uint64_t>(slot.lastAssertNs).store(assertNs, std::memory_order_release);
        if (slot.behindBridge != 0) {
            slot.latched = 1;
            slot.claimed = 0;
        }
    }
    if (slot.latched != 0 && slot.claimed != 0 && condition == 0) {
        slot.latched = 0;
        slot.claimed = 0;
    }
    slot.condition = condition;
    ShowLatch(rig, slot);
    return changed;
}

void ClaimBoard(RigShared& rig, int board, uint64_t now)
{
    BoardSlot& slot = rig.boards[board];
    if (slot.latched != 0) slot.claimed = 1;
    EvaluateBoard(rig, board, now);
}

bool MessagePathOpen(RigShared& rig, int board, uint64_t now)
{
    BoardSlot& slot = rig.boards[board];
    if (BoardPeek(slot.state, IRQ_BLOCK + IRQ_ENABLE, now) != IRQ_ENABLE_ON) return false;
    if (slot.behindBridge == 0) return true;
    const int w = slot.controllerWindow;
    return (ReadWindowWord(rig, w, CTRL_IRQ_ENABLE) & CTRL_IRQ_ENABLE_FORWARD) != 0 &&
           (ReadWindowWord(rig, w, CTRL_BOARD_IRQ_CONTROL) & CTRL_BOARD_IRQ_CONTROL_INPUT) != 0;
}

void SignalBoard(RigShared& rig, int board)
{
    BoardSlot& slot = rig.boards[board];
    FutexBump(slot.changeSeq, slot.waiters);
}

}  // namespace zorvel48::rig
