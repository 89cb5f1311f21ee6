// Nothing of the interrupt path allocates once the board is open: the service routine, the interrupt
// thread's delivery and the event logic, output interrupt and routine installation functions. The
// test binary counts every operator new (and, outside the sanitizer builds, every malloc) made by
// the thread under test.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "DriverFixture.h"
#include "InterruptFifo.h"
#include "Interrupts.h"
#include "Registers.h"

#include "AllocationHook.h"

namespace zorvel48::test {
namespace {

// Allocations made by this thread while `work` runs.
template <class Work>
int AllocationsIn(Work&& work)
{
    return static_cast<int>(allocation_hook::During(work));
}

uint32_t g_delivered = 0;
uint32_t g_markers = 0;
void CountingRoutine(uint64_t, uint8_t overflow, uint32_t, uint32_t, uint32_t*, uint32_t)
{
    ++(overflow != 0 ? g_markers : g_delivered);
}

class InterruptAllocation : public DriverTest {
protected:
    void SetUp() override { handle_ = Open(); }

    static std::atomic_ref<uint32_t> Controller(uint32_t offset)
    {
        return std::atomic_ref<uint32_t>(
            *reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(BoardTable[0].p_ControllerRegisters) + offset));
    }

    uint64_t handle_ = 0;
};

TEST_F(InterruptAllocation, CounterSeesADeliberateAllocation)
{
    EXPECT_EQ(AllocationsIn([] {
                  int* volatile p = new int(1);
                  delete p;
              }),
              1);
#ifndef ZORVEL48_SANITIZED_MALLOC
    EXPECT_EQ(AllocationsIn([] {
                  void* volatile p = std::malloc(16);
                  std::free(p);
              }),
              1);
#endif
}

TEST_F(InterruptAllocation, ServiceRoutineAndThreadDoNotAllocate)
{
    BoardContext& board = BoardTable[0];
    ResetInterruptFifo(board);
    board.p_InterruptRoutine = CountingRoutine;
    g_delivered = g_markers = 0;

    // Enough to fill the queue and drop, every source at least once.
    int allocations = 0;
    for (uint32_t i = 0; i < INTERRUPT_FIFO_SIZE + 10; ++i) {
        sim::SetPending(0, static_cast<int>(i % 4), static_cast<int>((i / 4) % 2));
        Controller(CTRL_IRQ_STATUS).store(CTRL_IRQ_STATUS_BOARD);
        Controller(CTRL_BOARD_IRQ_STATUS).store(CTRL_BOARD_IRQ_STATUS_FIRED);
        allocations += AllocationsIn([&] { EXPECT_EQ(InterruptServiceRoutine(&board), RT_ISR_RUN_THREAD); });
    }
    allocations += AllocationsIn([&] { EXPECT_TRUE(InterruptServiceThread(&board)); });
    board.p_InterruptRoutine = nullptr;

    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(g_delivered, INTERRUPT_FIFO_SIZE - 1);
    EXPECT_EQ(g_markers, 1u);
}

TEST_F(InterruptAllocation, FamilyFunctionsDoNotAllocate)
{
    // The first attachment lets the C library set up the stacks of the platform's two interrupt
    // threads; the measured one reuses them, so what remains would be the driver's own.
    ASSERT_EQ(i_Zorvel48_SetBoardIntRoutine(handle_, CountingRoutine), 0);
    ASSERT_EQ(i_Zorvel48_ResetBoardIntRoutine(handle_), 0);
    const int allocations = AllocationsIn([&] {
        EXPECT_EQ(i_Zorvel48_InitDigitalInputEventLogic(handle_, 1, 0x3, 0x4), 0);
        EXPECT_EQ(i_Zorvel48_InitDigitalInputEventLogic(handle_, 2, 0x3, 0x4), -2);
        EXPECT_EQ(i_Zorvel48_StartDigitalInputEventLogic(handle_), 0);
        EXPECT_EQ(i_Zorvel48_StopDigitalInputEventLogic(handle_), 0);
        EXPECT_EQ(i_Zorvel48_ReleaseDigitalInputEventLogic(handle_), 0);
        EXPECT_EQ(i_Zorvel48_EnableDisableOutputInterrupts(handle_, 3), 0);
        EXPECT_EQ(i_Zorvel48_ResetBoardIntRoutine(handle_), -2);
        EXPECT_EQ(i_Zorvel48_SetBoardIntRoutine(handle_, CountingRoutine), 0);
        EXPECT_EQ(i_Zorvel48_SetBoardIntRoutine(handle_, CountingRoutine), -2);
        EXPECT_EQ(i_Zorvel48_ResetBoardIntRoutine(handle_), 0);
    });
    EXPECT_EQ(allocations, 0);
}

}  // namespace
}  // namespace zorvel48::test
