// The event queue under load: the service routine and the interrupt thread on two threads at once
// for 100,000 events, and four boards interrupting at once through the platform.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "DriverFixture.h"
#include "InterruptFifo.h"
#include "Interrupts.h"

namespace zorvel48::test {
namespace {

constexpr uint32_t kEvents = 100000;
constexpr auto kBound = std::chrono::seconds(60);

// Filled by the consumer thread only; read after it is joined.
struct ConsumerView {
    uint32_t delivered = 0;
    uint32_t markers = 0;
    uint32_t errors = 0;
    uint32_t last = 0;
    bool markerSinceLast = true;
};
ConsumerView g_view;
std::atomic<uint32_t> g_produced{0};
std::atomic<bool> g_producerDone{false};

// Stalls now and then until the producer has overrun the queue, so drops happen under load.
void StallUntilOverrun()
{
    const uint32_t target = g_produced.load() + INTERRUPT_FIFO_SIZE + 100;
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (g_produced.load() < target && !g_producerDone.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
}

// Consecutive entries carry consecutive 16-bit values unless a drop report stands between them.
void CheckingRoutine(uint64_t, uint8_t overflow, uint32_t source, uint32_t mask, uint32_t* values, uint32_t count)
{
    if (overflow != 0) {
        ++g_view.markers;
        g_view.markerSinceLast = true;
        if (count != 0 || source != INT_SRC_EVENT_LOGIC || mask != 0x1) ++g_view.errors;
        return;
    }
    if (count != 1) {
        ++g_view.errors;
        return;
    }
    if (!g_view.markerSinceLast && values[0] != ((g_view.last + 1) & 0xFFFF)) ++g_view.errors;
    g_view.last = values[0];
    g_view.markerSinceLast = false;
    if (++g_view.delivered % 20000 == 0) StallUntilOverrun();
}

class InterruptStress : public DriverTest {
protected:
    explicit InterruptStress(const std::string& topology = "direct") : DriverTest(topology) {}
};

TEST_F(InterruptStress, HundredThousandEventsThroughOneQueue)
{
    Open();
    BoardContext& board = BoardTable[0];
    board.b_MsiMode = 1;  // a board without the bridge claims only a message-signalled interrupt
    ResetInterruptFifo(board);
    board.p_InterruptRoutine = CheckingRoutine;
    g_view = {};
    g_produced = 0;
    g_producerDone = false;

    std::atomic<uint32_t> unclaimed{0};
    std::thread producer([&] {
        for (uint32_t i = 0; i < kEvents; ++i) {
            sim::SetInputs(0, i & 0xFFFF);
            sim::SetPending(0, 0, 0);
            if (InterruptServiceRoutine(&board) != RT_ISR_RUN_THREAD) ++unclaimed;
            g_produced.store(i + 1);
        }
        g_producerDone.store(true);
    });
    std::thread consumer([&] {
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        for (;;) {
            // Once the producer is done, one more run delivers everything it left.
            const bool done = g_producerDone.load();
            InterruptServiceThread(&board);
            if (done || std::chrono::steady_clock::now() > deadline) break;
            std::this_thread::yield();
        }
    });
    producer.join();
    consumer.join();
    board.p_InterruptRoutine = nullptr;

    EXPECT_EQ(unclaimed.load(), 0u);
    EXPECT_EQ(g_view.errors, 0u);
    EXPECT_GT(board.dw_FifoDropCount, 0u) << "the stalls should have overrun the queue";
    EXPECT_EQ(g_view.delivered + board.dw_FifoDropCount, kEvents) << "every event delivered or counted as dropped";
    EXPECT_EQ(board.dw_FifoDropReported, board.dw_FifoDropCount) << "every drop reported";
    EXPECT_GE(g_view.markers, 4u) << "one report at least per stall";
    EXPECT_EQ(board.dw_FifoReadIndex, board.dw_FifoWriteIndex);
}

// ---- Four boards through the platform ----

constexpr int kBoards = 4;
constexpr uint32_t kPerBoard = 1000;

struct BoardLog {
    uint32_t count = 0;
    uint32_t wrong = 0;
};
std::mutex g_mutex;
std::condition_variable g_changed;
std::array<BoardLog, kBoards> g_logs;

void FourBoardRoutine(uint64_t h, uint8_t overflow, uint32_t source, uint32_t mask, uint32_t*, uint32_t)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (h >= kBoards) return;
    BoardLog& log = g_logs[h];
    // Board h raises timer (count % 2) for its count-th event.
    if (overflow != 0 || source != INT_SRC_TIMER || mask != 1u << (log.count % 2)) ++log.wrong;
    ++log.count;
    g_changed.notify_all();
}

class FourBoards : public InterruptStress {
protected:
    FourBoards() : InterruptStress("4*bridge") {}
};

TEST_F(FourBoards, InterruptAtOnce)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_logs = {};
    }
    // Every open rescans and rewrites the position fields of all slots: all opens come first.
    for (uint8_t i = 0; i < kBoards; ++i) ASSERT_EQ(Open(i), i);
    for (uint8_t i = 0; i < kBoards; ++i) ASSERT_EQ(i_Zorvel48_SetBoardIntRoutine(i, FourBoardRoutine), 0);

    std::vector<std::thread> raisers;
    std::array<bool, kBoards> timedOut{};
    for (int b = 0; b < kBoards; ++b) {
        raisers.emplace_back([b, &timedOut] {
            for (uint32_t k = 0; k < kPerBoard; ++k) {
                sim::SetPending(b, 2, static_cast<int>(k % 2));
                std::unique_lock<std::mutex> lock(g_mutex);
                if (!g_changed.wait_for(lock, std::chrono::seconds(10), [&] { return g_logs[b].count > k; })) {
                    timedOut[b] = true;
                    return;
                }
            }
        });
    }
    for (std::thread& t : raisers) t.join();

    for (uint8_t i = 0; i < kBoards; ++i) EXPECT_EQ(i_Zorvel48_ResetBoardIntRoutine(i), 0);
    std::lock_guard<std::mutex> lock(g_mutex);
    for (int b = 0; b < kBoards; ++b) {
        SCOPED_TRACE(b);
        EXPECT_FALSE(timedOut[b]);
        EXPECT_EQ(g_logs[b].count, kPerBoard);
        EXPECT_EQ(g_logs[b].wrong, 0u);
    }
}

}  // namespace
}  // namespace zorvel48::test
