#include "InterruptState.h"

#include <atomic>

#include "Board.h"
#include "BoardEvents.h"
#include "Registers.h"

#include "Sanitizers.h"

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

// One bit per interrupt source of the board, in the order of the condition's OR.
uint32_t PendingSources(BoardState& state, uint64_t now)
{
    uint32_t sources = 0;
    const uint32_t evl = BoardPeek(state, DI_BLOCK + EVL_CTRL, now);
    if ((evl & EVL_CTRL_RUN) != 0 && (evl & EVL_CTRL_PENDING) != 0) sources |= 1u << 0;
    if ((BoardPeek(state, DO_BLOCK + DO_IRQ_STATUS, now) & DO_IRQ_PENDING) != 0) sources |= 1u << 1;
    for (uint32_t n = 0; n < TIMER_COUNT; ++n)
        if ((BoardPeek(state, TimerBlock(n) + TIM_IRQ_STATUS, now) & TIM_IRQ_PENDING) != 0) sources |= 1u << (2 + n);
    for (uint32_t n = 0; n < COUNTERS_WITH_INTERRUPT; ++n)
        if ((BoardPeek(state, CounterBlock(n) + CNT_IRQ_STATUS, now) & CNT_IRQ_PENDING) != 0) sources |= 1u << (4 + n);
    return sources;
}

constexpr uint32_t kConditionOnly = 1u << 31;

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

bool EvaluateBoard(RigShared& rig, int board, uint64_t now, uint64_t assertNs)
{
    BoardSlot& slot = rig.boards[board];
    const uint32_t condition = BoardInterruptCondition(slot.state) ? 1 : 0;
    uint32_t sources = condition != 0 ? PendingSources(slot.state, now) : 0;
    if (condition != 0 && sources == 0) sources = kConditionOnly;
    const bool fresh = (sources & ~slot.pendingSources) != 0;
    const bool changed = condition != slot.condition || fresh;
    // Only the rise of the output is an edge: a source that fires while another one holds the output
    // raised sends nothing, as on the board.
    const bool rose = condition != 0 && slot.condition == 0;
    if (rose) {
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
    // The path opening while the output is raised sends a message of its own; it is seen here, at the
    // access that opened it, even when it closes and opens again before a dispatcher looks.
    const uint32_t open = MessagePathOpen(rig, board, now) ? 1 : 0;
    const bool opened = open != 0 && slot.pathOpen == 0 && condition != 0;
    if (opened) ++slot.openCount;
    slot.pathOpen = open;
    slot.condition = condition;
    slot.pendingSources = sources;
    ShowLatch(rig, slot);
    ReportBoardEvents(rig, board, now, assertNs, (rose && open != 0) || opened);
    return changed || opened;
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

}  // namespace zorvel48::rig
