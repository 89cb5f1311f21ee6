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

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZORVEL48_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZORVEL48_SANITIZED 1
#endif
#endif

namespace {

thread_local bool t_counting = false;
std::atomic<int> g_allocations{0};

void Count()
{
    if (t_counting) g_allocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

// Outside the sanitizer builds the malloc below counts it.
void* operator new(std::size_t size)
{
#ifdef ZORVEL48_SANITIZED
    Count();
#endif
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

#ifndef ZORVEL48_SANITIZED
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void __libc_free(void* p);

void* malloc(std::size_t size) noexcept
{
    Count();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) noexcept
{
    Count();
    return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) noexcept
{
    Count();
    return __libc_realloc(p, size);
}
void free(void* p) noexcept { __libc_free(p); }
}
#endif

namespace zorvel48::test {
namespace {

// Allocations made by this thread while `work` runs.
template <class Work>
int AllocationsIn(Work&& work)
{
    g_allocations = 0;
    t_counting = true;
    work();
    t_counting = false;
    return g_allocations.load();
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
#ifndef ZORVEL48_SANITIZED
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
