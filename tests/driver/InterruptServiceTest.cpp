// The service routine and the interrupt thread, called directly on an open board the way the
// platform calls them, with the board's pending bits set from outside.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "DriverFixture.h"
#include "InterruptFifo.h"
#include "Interrupts.h"
#include "PortAccesses.h"

namespace zorvel48::test {
namespace {

enum Source : int { kEventLogic = 0, kOutputFault = 1, kTimer = 2, kCounter = 3 };

struct Pending {
    int source;
    int unit;
};

struct Delivery {
    uint8_t overflow;
    uint32_t source;
    uint32_t mask;
    std::vector<uint32_t> values;
    const uint32_t* pointer;
    uint32_t readIndex;
};

// The routine runs in the calling thread here (the thread routine is called directly).
std::vector<Delivery> g_deliveries;
std::function<void()> g_duringDelivery;

void RecordingRoutine(uint64_t h, uint8_t overflow, uint32_t source, uint32_t mask, uint32_t* values, uint32_t count)
{
    EXPECT_EQ(h, 0u);
    g_deliveries.push_back({overflow, source, mask, std::vector<uint32_t>(values, values + count), values,
                            BoardTable[0].dw_FifoReadIndex});
    if (g_duringDelivery) g_duringDelivery();
}

class InterruptService : public DriverTest {
protected:
    explicit InterruptService(const std::string& topology = "bridge") : DriverTest(topology) {}

    void SetUp() override
    {
        Open();
        g_deliveries.clear();
        g_duringDelivery = nullptr;
        ResetInterruptFifo(board());
        board().p_InterruptRoutine = RecordingRoutine;
        // As a message-signalled installation leaves them.
        board().b_MsiMode = 1;
        board().b_MessagePathOn = 1;
    }
    void TearDown() override
    {
        board().p_InterruptRoutine = nullptr;
        g_duringDelivery = nullptr;
        DriverTest::TearDown();
    }

    static BoardContext& board() { return BoardTable[0]; }

    static std::atomic_ref<uint32_t> Controller(uint32_t offset)
    {
        return std::atomic_ref<uint32_t>(
            *reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(board().p_ControllerRegisters) + offset));
    }

    // The bridge's two latches as the bridge sets them when the board raises its interrupt.
    static void SetBridgeLatches(bool bridge, bool boardInput)
    {
        Controller(CTRL_IRQ_STATUS).store(bridge ? CTRL_IRQ_STATUS_BOARD : 0);
        Controller(CTRL_BOARD_IRQ_STATUS).store(boardInput ? CTRL_BOARD_IRQ_STATUS_FIRED : 0);
    }

    // One interrupt of the board: the bridge latched, the routine called as the platform does.
    static int Interrupt()
    {
        SetBridgeLatches(true, true);
        return InterruptServiceRoutine(&board());
    }

    // An event-logic event whose captured value is `sequence` (inputs 0 to 15).
    void FireEvent(uint32_t sequence)
    {
        rig_.SetInputs(sequence & 0xFFFF);
        sim::SetPending(0, kEventLogic, 0);
        ASSERT_EQ(Interrupt(), RT_ISR_RUN_THREAD);
    }

    static void RunThread() { EXPECT_TRUE(InterruptServiceThread(&board())); }

    static uint32_t Waiting() { return (board().dw_FifoWriteIndex + INTERRUPT_FIFO_SIZE - board().dw_FifoReadIndex) % INTERRUPT_FIFO_SIZE; }
};

// ---- The service routine, one interrupt at a time ----

enum class Latch { Both, BridgeClear, BoardInputClear };

struct ServiceCase {
    const char* what;
    Latch latch;
    std::vector<Pending> pending;
    int disposition;
    uint32_t source;    // of the queued event, when one is queued (disposition 2)
    uint32_t mask;
    std::vector<uint32_t> values;
    uint32_t enableAfter;  // DO_IRQ_ENABLE, written 3 before the interrupt
    uint8_t rearmPending;
};

void PrintTo(const ServiceCase& c, std::ostream* os) { *os << c.what; }

class ServiceRoutine : public InterruptService, public ::testing::WithParamInterface<ServiceCase> {};

TEST_P(ServiceRoutine, PollsEverySourceOnceAndQueuesOneEvent)
{
    const ServiceCase& c = GetParam();
    ASSERT_EQ(i_Zorvel48_EnableDisableOutputInterrupts(0, 3), 0);
    rig_.SetInputs(0xABCD1234);
    for (const Pending& p : c.pending) sim::SetPending(0, p.source, p.unit);
    SetBridgeLatches(c.latch != Latch::BridgeClear, c.latch != Latch::BoardInputClear);

    sim::StartRecording();
    const int disposition = InterruptServiceRoutine(&board());
    const std::vector<sim::PortAccess> accesses = sim::StopRecording();

    EXPECT_EQ(disposition, c.disposition);
    // After a pass that found something, the message path is closed and opened (IRQ_ENABLE 0, 1).
    const size_t reopen = c.disposition == RT_ISR_RUN_THREAD ? 2 : 0;
    ASSERT_GE(accesses.size(), reopen);
    const size_t firstPass = accesses.size() - reopen;
    if (reopen != 0) {
        EXPECT_EQ(accesses[firstPass], Write(0x30, 0));
        EXPECT_EQ(accesses[firstPass + 1], Write(0x30, 1));
    }
    int reads = 0, writes = 0;
    for (size_t i = 0; i < firstPass; ++i) (accesses[i].write ? writes : reads)++;
    EXPECT_LE(reads, 12);
    EXPECT_LE(writes, 2);
    if (c.disposition == RT_ISR_NOT_MINE) {
        EXPECT_TRUE(accesses.empty()) << "an interrupt not ours reads no board register";
    }

    ASSERT_EQ(Waiting(), c.disposition == RT_ISR_RUN_THREAD ? 1u : 0u);
    if (c.disposition == RT_ISR_RUN_THREAD) {
        const InterruptEvent& e = board().InterruptFifo[0];
        EXPECT_EQ(e.dw_InterruptSource, c.source);
        EXPECT_EQ(e.dw_InterruptMask, c.mask);
        EXPECT_EQ(e.b_FifoOverflow, 0);
        ASSERT_EQ(e.dw_ValueCount, c.values.size());
        for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(e.dw_Values[i], c.values[i]);
    }
    EXPECT_EQ(rig_.Peek(DO_BLOCK + DO_IRQ_ENABLE), c.enableAfter);
    EXPECT_EQ(board().b_RearmPending, c.rearmPending);
    EXPECT_EQ(rig_.Peek(DO_BLOCK + DO_FAULT_STATUS), 0u) << "a fault found is acknowledged";
    EXPECT_EQ(rig_.Peek(DO_BLOCK + DO_IRQ_STATUS), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    OneInterrupt, ServiceRoutine,
    ::testing::Values(
        ServiceCase{"no source", Latch::Both, {}, RT_ISR_HANDLED, 0, 0, {}, 3, 0},
        ServiceCase{"bridge latch clear", Latch::BridgeClear, {{kTimer, 0}}, RT_ISR_NOT_MINE, 0, 0, {}, 3, 0},
        ServiceCase{"board input latch clear", Latch::BoardInputClear, {{kTimer, 0}}, RT_ISR_NOT_MINE, 0, 0, {}, 3, 0},
        // Inputs 16 to 31 (0xABCD) are never reported.
        ServiceCase{"event logic alone", Latch::Both, {{kEventLogic, 3}, {kEventLogic, 5}}, RT_ISR_RUN_THREAD,
                    0x1, 0x28, {0x1234}, 3, 0},
        ServiceCase{"event logic and low supply", Latch::Both, {{kEventLogic, 3}, {kOutputFault, 1}},
                    RT_ISR_RUN_THREAD, 0x3, 0x2, {0x1234}, 3, 0},
        ServiceCase{"timer 1 alone", Latch::Both, {{kTimer, 1}}, RT_ISR_RUN_THREAD, 0x4, 0x2, {}, 3, 0},
        ServiceCase{"counter 2 alone", Latch::Both, {{kCounter, 2}}, RT_ISR_RUN_THREAD, 0x8, 0x4, {}, 3, 0},
        ServiceCase{"timer 0 and counter 1", Latch::Both, {{kTimer, 0}, {kCounter, 1}}, RT_ISR_RUN_THREAD, 0xC,
                    0x3, {}, 3, 0},
        ServiceCase{"counter 3 is not wired", Latch::Both, {{kCounter, 3}}, RT_ISR_HANDLED, 0, 0, {}, 3, 0},
        // A low supply is not muted: enable bit 0 stays, no re-arm.
        ServiceCase{"low supply", Latch::Both, {{kOutputFault, 1}}, RT_ISR_RUN_THREAD, 0x2, 0x2, {}, 3, 0},
        ServiceCase{"short circuit", Latch::Both, {{kOutputFault, 0}}, RT_ISR_RUN_THREAD, 0x2, 0x1, {}, 2, 1},
        ServiceCase{"both faults and timer 0", Latch::Both, {{kOutputFault, 0}, {kOutputFault, 1}, {kTimer, 0}},
                    RT_ISR_RUN_THREAD, 0x6, 0x3, {}, 2, 1}));

TEST_F(InterruptService, EveryPendingBitIsTakenByOneInterrupt)
{
    for (int unit = 0; unit < 2; ++unit) sim::SetPending(0, kTimer, unit);
    for (int unit = 0; unit < 3; ++unit) sim::SetPending(0, kCounter, unit);
    sim::SetPending(0, kEventLogic, 0);
    sim::SetPending(0, kOutputFault, 0);

    sim::StartRecording();
    EXPECT_EQ(Interrupt(), RT_ISR_RUN_THREAD);
    const std::vector<sim::PortAccess> accesses = sim::StopRecording();
    int reads = 0, writes = 0;
    for (const sim::PortAccess& a : accesses) (a.write ? writes : reads)++;
    EXPECT_EQ(reads, 12);
    EXPECT_EQ(writes, 2 + 2) << "2 in the pass, then IRQ_ENABLE 0 and 1";
    EXPECT_EQ(board().InterruptFifo[0].dw_InterruptSource, 0xFu);

    // Nothing left for a second interrupt.
    EXPECT_EQ(Interrupt(), RT_ISR_HANDLED);
    EXPECT_EQ(Waiting(), 1u);
}

class DirectBoard : public InterruptService {
protected:
    DirectBoard() : InterruptService("direct") {}
};

// Without a bridge there is no latch to ask: a message is the board's own, and on a line the board's
// sources say whether the interrupt is its own (a line shared with another board passes it on).
TEST_F(DirectBoard, OnALineClaimsOnlyWhatItsSourcesShow)
{
    struct Row {
        uint8_t msiMode;
        bool pending;
        int disposition;
        size_t accesses;
    };
    // The 7 reads of the pass; a message-signalled path that found timer 0 is closed and opened.
    for (const Row& row : {Row{1, true, RT_ISR_RUN_THREAD, 9}, Row{0, true, RT_ISR_RUN_THREAD, 7},
                           Row{0, false, RT_ISR_NOT_MINE, 7}, Row{1, false, RT_ISR_HANDLED, 7}}) {
        SCOPED_TRACE(std::to_string(row.msiMode) + (row.pending ? " pending" : " nothing"));
        board().b_MsiMode = row.msiMode;
        if (row.pending) sim::SetPending(0, kTimer, 0);
        sim::StartRecording();
        EXPECT_EQ(InterruptServiceRoutine(&board()), row.disposition);
        EXPECT_EQ(sim::StopRecording().size(), row.accesses);
        EXPECT_EQ(Waiting(), 0u + (row.pending ? 1u : 0u));
        RunThread();
    }
}

// ---- The queue and the thread ----

TEST_F(InterruptService, OrderIsKeptAcrossManyLapsOfTheQueue)
{
    constexpr uint32_t kEvents = 3000;
    for (uint32_t i = 0; i < kEvents; ++i) {
        FireEvent(i);
        if (i % 700 == 699) RunThread();
    }
    RunThread();

    ASSERT_EQ(g_deliveries.size(), kEvents);
    for (uint32_t i = 0; i < kEvents; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(g_deliveries[i].overflow, 0);
        EXPECT_EQ(g_deliveries[i].source, INT_SRC_EVENT_LOGIC);
        ASSERT_EQ(g_deliveries[i].values.size(), 1u);
        EXPECT_EQ(g_deliveries[i].values[0], i);
    }
    EXPECT_EQ(board().dw_FifoDropCount, 0u);
}

// Events beyond 1023 waiting, each given as the pending bit it raises, and the one marker they give.
struct OverflowCase {
    const char* what;
    std::vector<Pending> dropped;
    uint32_t markerSource;
    uint32_t markerMask;
};

void PrintTo(const OverflowCase& c, std::ostream* os) { *os << c.what; }

class FullQueue : public InterruptService, public ::testing::WithParamInterface<OverflowCase> {};

TEST_P(FullQueue, GivesOneMarkerAfterTheWaitingEvents)
{
    const OverflowCase& c = GetParam();
    for (uint32_t i = 0; i < INTERRUPT_FIFO_SIZE - 1; ++i) FireEvent(i);
    for (const Pending& p : c.dropped) {
        sim::SetPending(0, p.source, p.unit);
        EXPECT_EQ(Interrupt(), RT_ISR_RUN_THREAD);
    }
    EXPECT_EQ(Waiting(), INTERRUPT_FIFO_SIZE - 1);

    RunThread();

    ASSERT_EQ(g_deliveries.size(), INTERRUPT_FIFO_SIZE);
    for (uint32_t i = 0; i < INTERRUPT_FIFO_SIZE - 1; ++i) {
        ASSERT_EQ(g_deliveries[i].overflow, 0) << i;
        ASSERT_EQ(g_deliveries[i].values, std::vector<uint32_t>{i}) << "entry " << i << " overwritten";
    }
    const Delivery& marker = g_deliveries.back();
    EXPECT_EQ(marker.overflow, 1);
    EXPECT_EQ(marker.source, c.markerSource);
    EXPECT_EQ(marker.mask, c.markerMask);
    EXPECT_TRUE(marker.values.empty());

    // The queue goes on as before.
    FireEvent(7);
    RunThread();
    ASSERT_EQ(g_deliveries.size(), INTERRUPT_FIFO_SIZE + 1);
    EXPECT_EQ(g_deliveries.back().overflow, 0);
    EXPECT_EQ(g_deliveries.back().values, std::vector<uint32_t>{7});
}

INSTANTIATE_TEST_SUITE_P(
    Drops, FullQueue,
    ::testing::Values(OverflowCase{"one timer 1 event", {{kTimer, 1}}, 0x4, 0x2},
                      // Drops before the marker is delivered share it; it carries the last one.
                      OverflowCase{"timer 1 then counter 2", {{kTimer, 1}, {kCounter, 2}}, 0x8, 0x4}));

// A drop that happens after the first report, once the entries queued since fill the queue again,
// needs a marker of its own at its place: folded into the first report it would leave a silent gap.
TEST_F(InterruptService, ALaterDropGetsItsOwnMarkerAfterTheEntriesBeforeIt)
{
    for (uint32_t i = 0; i < INTERRUPT_FIFO_SIZE - 1; ++i) FireEvent(i);
    sim::SetPending(0, kTimer, 1);
    ASSERT_EQ(Interrupt(), RT_ISR_RUN_THREAD);

    g_duringDelivery = [this] {
        if (g_deliveries.size() == 4) {
            for (uint32_t v = 2000; v < 2003; ++v) FireEvent(v);  // fills the queue again
            sim::SetPending(0, kCounter, 2);
            Interrupt();                                           // the second drop
            FireEvent(3000);                                       // joins the second report
        }
    };
    RunThread();

    ASSERT_EQ(g_deliveries.size(), INTERRUPT_FIFO_SIZE - 1 + 1 + 3 + 1);
    EXPECT_EQ(g_deliveries[INTERRUPT_FIFO_SIZE - 1].overflow, 1);
    EXPECT_EQ(g_deliveries[INTERRUPT_FIFO_SIZE - 1].source, INT_SRC_TIMER);
    for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(g_deliveries[INTERRUPT_FIFO_SIZE + k].values, std::vector<uint32_t>{2000 + k});
    const Delivery& second = g_deliveries.back();
    EXPECT_EQ(second.overflow, 1);
    EXPECT_EQ(second.source, INT_SRC_EVENT_LOGIC);  // the last event it took
    EXPECT_EQ(board().dw_FifoDropCount, 3u);
    EXPECT_EQ(board().dw_FifoDropReported, 3u);
}

// A producer that wrote into the free entry, or a marker placed at the wrong index, would reorder
// the events that arrive while the full queue drains.
TEST_F(InterruptService, EventsQueuedAfterADropFollowItsMarker)
{
    for (uint32_t i = 0; i < INTERRUPT_FIFO_SIZE - 1; ++i) FireEvent(i);
    sim::SetPending(0, kTimer, 1);
    ASSERT_EQ(Interrupt(), RT_ISR_RUN_THREAD);

    // While the fourth event is delivered three entries are free (the one kept free and two passed).
    g_duringDelivery = [this] {
        if (g_deliveries.size() == 4) {
            for (uint32_t v = 2000; v < 2003; ++v) FireEvent(v);
        }
    };
    RunThread();

    ASSERT_EQ(g_deliveries.size(), INTERRUPT_FIFO_SIZE - 1 + 1 + 3);
    for (uint32_t i = 0; i < INTERRUPT_FIFO_SIZE - 1; ++i) ASSERT_EQ(g_deliveries[i].values, std::vector<uint32_t>{i}) << i;
    EXPECT_EQ(g_deliveries[INTERRUPT_FIFO_SIZE - 1].overflow, 1);
    EXPECT_EQ(g_deliveries[INTERRUPT_FIFO_SIZE - 1].source, INT_SRC_TIMER);
    for (uint32_t k = 0; k < 3; ++k) {
        const Delivery& d = g_deliveries[INTERRUPT_FIFO_SIZE + k];
        EXPECT_EQ(d.overflow, 0);
        EXPECT_EQ(d.values, std::vector<uint32_t>{2000 + k});
    }
    EXPECT_EQ(board().dw_FifoDropCount, 1u);
    EXPECT_EQ(board().dw_FifoDropReported, 1u);
}

TEST_F(InterruptService, ValuesPointIntoTheEntryBeingDelivered)
{
    for (uint32_t i = 0; i < 5; ++i) FireEvent(i);
    RunThread();
    ASSERT_EQ(g_deliveries.size(), 5u);
    for (const Delivery& d : g_deliveries) EXPECT_EQ(d.pointer, board().InterruptFifo[d.readIndex].dw_Values);
}

TEST_F(InterruptService, WithoutARoutineTheEventsStayQueued)
{
    board().p_InterruptRoutine = nullptr;
    FireEvent(1);
    FireEvent(2);
    RunThread();
    EXPECT_EQ(Waiting(), 2u);

    board().p_InterruptRoutine = RecordingRoutine;
    RunThread();
    ASSERT_EQ(g_deliveries.size(), 2u);
    EXPECT_EQ(g_deliveries[1].values, std::vector<uint32_t>{2});
    EXPECT_EQ(Waiting(), 0u);
}

}  // namespace
}  // namespace zorvel48::test
