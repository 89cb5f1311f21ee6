// Interrupt attachment and dispatch: validation of the record, the level-triggered line with its
// re-calls and pass-on along a shared line, one message per rising condition, and the bridge latch.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PrivateRig.h"
#include "Registers.h"
#include <zorvel48/RtApi.h>
#include <zorvel48/Zorvel48Sim.h>

namespace zorvel48::test {
namespace {

// What a routine saw; the service routine's behaviour is chosen per test.
struct Probe {
    uint32_t io3 = 0;
    volatile uint32_t* window = nullptr;   // controller window behind a bridge
    int claimUntilCall = 0;                // level re-call: claim without clearing until this call
    int disposition = RT_ISR_HANDLED;
    bool clearsSource = true;
    std::atomic<int> serviceCalls{0};
    std::atomic<int> threadCalls{0};
    std::atomic<uint32_t> latchSeen{0};    // CTRL_IRQ_STATUS and CTRL_BOARD_IRQ_STATUS bit 1, as seen
    std::atomic<uint64_t> calledAt{0};
    std::atomic<uint64_t> serviceThread{0}, threadThread{0};
    std::atomic<int> serviceCpus{-1}, threadCpus{-1};     // processors each routine's thread may run on
    std::atomic<int> serviceCpu{-1}, threadCpu{-1};       // the lowest of them
    // Set together with order or not at all: Service locks it whenever order is set. Probes on one
    // line share both, so the list shows the sequence across routines.
    std::mutex* orderMutex = nullptr;
    std::vector<int>* order = nullptr;
    int id = 0;
};

uint32_t TimerIrqStatus(const Probe& p) { return p.io3 + TimerBlock(0) + TIM_IRQ_STATUS; }

// Stores how many processors the calling thread may run on and the lowest of them: a thread pinned
// to processor 3 gives 1 and 3. If the query fails, both keep their -1, which no expectation here
// matches.
void RecordAffinity(std::atomic<int>& count, std::atomic<int>& lowest)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (pthread_getaffinity_np(pthread_self(), sizeof set, &set) != 0) return;
    count = CPU_COUNT(&set);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &set)) continue;
        lowest = cpu;
        break;
    }
}

// Shared service routine of the Probe tests, run on the dispatcher's thread. It first records what
// it sees, then decides in this order: claim blindly while below claimUntilCall, read the source
// away if clearsSource is set, and finally answer with disposition.
int Service(void* context)
{
    auto* p = static_cast<Probe*>(context);
    RecordAffinity(p->serviceCpus, p->serviceCpu);
    const int call = ++p->serviceCalls;
    p->calledAt = sim::NowNs();
    p->serviceThread = static_cast<uint64_t>(gettid());
    if (p->order != nullptr) {
        std::lock_guard<std::mutex> lock(*p->orderMutex);
        p->order->push_back(p->id);
    }
    if (p->window != nullptr) {
        // Register offsets are in bytes and the window is indexed in 32-bit words, hence the
        // division by 4. The shift by 4 keeps the second register's bit apart from the first's, so
        // one word shows both. This is sampled before the source is cleared below.
        const uint32_t seen = ((p->window[CTRL_IRQ_STATUS / 4] & 0xFF) & CTRL_IRQ_STATUS_BOARD) |
                              ((p->window[CTRL_BOARD_IRQ_STATUS / 4] & CTRL_BOARD_IRQ_STATUS_FIRED) << 4);
        p->latchSeen = seen;
    }
    // With claimUntilCall at 3, calls 1 and 2 claim and leave the source pending; call 3 goes on
    // and clears it.
    if (call < p->claimUntilCall) return RT_ISR_HANDLED;
    if (p->clearsSource) {
        const uint32_t pending = RtReadPortUlong(TimerIrqStatus(*p));  // clear on read
        if (p->disposition == RT_ISR_NOT_MINE && pending != 0) return RT_ISR_NOT_MINE;
        // On a shared line a routine must decline when its own timer is idle, or it would claim an
        // interrupt that belongs to another board. Limited to probes with an order list; the
        // others answer with disposition whatever they read.
        if ((pending & TIM_IRQ_PENDING) == 0 && p->claimUntilCall == 0 && p->order != nullptr) return RT_ISR_NOT_MINE;
    }
    return p->disposition;
}

BOOL Thread(void* context)
{
    auto* p = static_cast<Probe*>(context);
    p->threadThread = static_cast<uint64_t>(gettid());
    RecordAffinity(p->threadCpus, p->threadCpu);
    // Counted last, so a thread that sees the new count also finds the thread id and processors
    // stored before it.
    ++p->threadCalls;
    return TRUE;
}

// Builds a valid line-based record for the board. Behind a bridge it names the bridge function,
// otherwise the board itself; level and vector both carry the board's interrupt line, and a wrong
// value in either one gets the record refused.
RT_ATTACH_PARAMETERS LineRecord(const sim::BoardPosition& pos, Probe* probe)
{
    RT_ATTACH_PARAMETERS a{};
    a.kind = RT_ATTACH_LINE_BASED;
    a.threadRoutine = Thread;
    a.context = probe;
    a.threadPriority = 126;
    a.u.line.busType = RT_BUS_TYPE_PCI;
    a.u.line.busNumber = pos.behindBridge ? pos.bridgeBus : pos.bus;
    a.u.line.slotNumber = pos.behindBridge ? pos.bridgeDevice : pos.device;
    a.u.line.interruptLevel = pos.interruptLine;
    a.u.line.interruptVector = pos.interruptLine;
    a.u.line.serviceRoutine = Service;
    // Picks the processor the test runs on, so it is one that exists and is allowed. The mask has
    // 64 bits, and the 1ull matters from processor 31 up, where an int would not do.
    a.u.line.processorMask = 1ull << RtGetCurrentProcessorNumber();
    return a;
}

// The message-signalled counterpart of LineRecord, with the same choice between bridge and board.
// It carries no bus type, level or vector, since a message does not travel on a line.
RT_ATTACH_PARAMETERS MessageRecord(const sim::BoardPosition& pos, Probe* probe)
{
    RT_ATTACH_PARAMETERS a{};
    a.kind = RT_ATTACH_MESSAGE_SIGNALLED;
    a.threadRoutine = Thread;
    a.context = probe;
    a.threadPriority = 126;
    a.u.message.busNumber = pos.behindBridge ? pos.bridgeBus : pos.bus;
    a.u.message.slotNumber = pos.behindBridge ? pos.bridgeDevice : pos.device;
    a.u.message.serviceRoutine = Service;
    a.u.message.processorMask = 1ull << RtGetCurrentProcessorNumber();
    return a;
}

class Interrupts : public ::testing::Test {
protected:
    explicit Interrupts(const char* topology = "bridge") : rig_(topology) {}
    Interrupts(const char* topology, sim::ClockKind clock) : rig_(topology, clock) {}
    void SetUp() override
    {
        ASSERT_TRUE(rig_.Ok());
        // Taken before the ports are enabled, so TearDown has to give those back too before it
        // compares.
        before_ = sim::Live();
        for (int b = 0; b < sim::BoardCount(); ++b) {
            const uint32_t io3 = sim::Position(b).bar[3] & 0xFFFFFFFE;
            ASSERT_EQ(RtEnablePortIo(io3, 256), TRUE);
            io3_.push_back(io3);
        }
    }
    void TearDown() override
    {
        // Attachments go first: their routines read ports and the window, which must stay open
        // until no call can come.
        for (HANDLE h : attached_) RtReleaseInterrupt(h);
        for (uint32_t io3 : io3_) RtDisablePortIo(io3, 256);
        for (void* m : mapped_) RtUnmapMemory(m);
        EXPECT_EQ(sim::Live(), before_) << "left something live";
    }
    // Remembers the handle for TearDown. A refused attachment returns null and is not stored, so
    // tests can use this for records they expect to fail.
    HANDLE Attach(const RT_ATTACH_PARAMETERS& record)
    {
        HANDLE h = RtAttachInterrupt(&record);
        if (h != nullptr) attached_.push_back(h);
        return h;
    }
    // Takes the handle off the list so that TearDown does not release it a second time. It must
    // have come from Attach and still be listed, since erase needs an element that was found.
    void Release(HANDLE h)
    {
        EXPECT_EQ(RtReleaseInterrupt(h), TRUE);
        attached_.erase(std::find(attached_.begin(), attached_.end(), h));
    }
    // The probes live on the heap one by one, so the pointers handed out and used as attachment
    // contexts stay valid when the vector grows. They are destroyed after TearDown has released
    // the attachments.
    Probe* NewProbe(int board)
    {
        probes_.push_back(std::make_unique<Probe>());
        probes_.back()->io3 = io3_[board];
        return probes_.back().get();
    }
    // Opens the gates between the board's interrupt and its message: the board's own enable, and
    // behind a bridge the controller's forwarding and its input for the board as well. Opening it
    // on a condition that already holds sends a message at once.
    void OpenMessagePath(int board)
    {
        RtWritePortUlong(io3_[board] + IRQ_BLOCK + IRQ_ENABLE, IRQ_ENABLE_ON);
        if (!sim::Position(board).behindBridge) return;
        volatile uint32_t* w = Window(board);
        w[CTRL_IRQ_ENABLE / 4] = CTRL_IRQ_ENABLE_ALWAYS | CTRL_IRQ_ENABLE_FORWARD;
        w[CTRL_BOARD_IRQ_CONTROL / 4] = w[CTRL_BOARD_IRQ_CONTROL / 4] | CTRL_BOARD_IRQ_CONTROL_INPUT;
    }
    // Maps the controller window of a board behind a bridge. It finds the address in the bridge's
    // configuration header, where BAR 0 lies at offset 0x10, and masks off the four flag bits.
    // Every call makes a new mapping, which TearDown undoes; null means the mapping failed.
    volatile uint32_t* Window(int board)
    {
        const sim::BoardPosition p = sim::Position(board);
        uint8_t header[64];
        RtGetBusDataByOffset(PCIConfiguration, p.bridgeBus, p.bridgeDevice, header, 0, 64);
        uint32_t bar0;
        std::memcpy(&bar0, header + 0x10, 4);
        void* m = RtMapMemory(bar0 & 0xFFFFFFF0, 0xFFFF, 0);
        if (m != nullptr) mapped_.push_back(m);
        return static_cast<volatile uint32_t*>(m);
    }
    void SetTimerPending(int board) { sim::SetPending(board, kTimerSource, 0); }
    static constexpr int kTimerSource = 2;
    static constexpr int kCounterSource = 3;

    PrivateRig rig_;
    sim::LiveResources before_;
    std::vector<uint32_t> io3_;
    std::vector<HANDLE> attached_;
    std::vector<void*> mapped_;
    std::vector<std::unique_ptr<Probe>> probes_;
};

// Board 0 sits behind a bridge and board 1 has no message-signalled interrupts, so one fixture
// covers both ways of naming a board and the missing capability.
class AttachValidation : public Interrupts {
protected:
    AttachValidation() : Interrupts("bridge,direct:nomsi,empty-bridge") {}
};

struct RecordCase {
    const char* what;
    void (*spoil)(RT_ATTACH_PARAMETERS&);
    uint32_t error;
};

TEST_F(AttachValidation, RecordsThatNameNoInterruptOfASimulatedBoardAreRefused)
{
    const sim::BoardPosition bridged = sim::Position(0);
    // Two kinds of refusal: a field that cannot be right gives ERROR_INVALID_PARAMETER, while a
    // well-formed record whose bus and slot lead to no simulated board gives
    // ERROR_DEVICE_NOT_AVAILABLE.
    const RecordCase lineCases[] = {
        {"another kind", [](RT_ATTACH_PARAMETERS& a) { a.kind = 3; }, ERROR_INVALID_PARAMETER},
        {"level of another line", [](RT_ATTACH_PARAMETERS& a) { a.u.line.interruptLevel += 1; }, ERROR_INVALID_PARAMETER},
        {"vector of another line", [](RT_ATTACH_PARAMETERS& a) { a.u.line.interruptVector += 1; }, ERROR_INVALID_PARAMETER},
        {"not the PCI bus", [](RT_ATTACH_PARAMETERS& a) { a.u.line.busType = 1; }, ERROR_INVALID_PARAMETER},
        {"no processor", [](RT_ATTACH_PARAMETERS& a) { a.u.line.processorMask = 0; }, ERROR_INVALID_PARAMETER},
        {"no service routine", [](RT_ATTACH_PARAMETERS& a) { a.u.line.serviceRoutine = nullptr; }, ERROR_INVALID_PARAMETER},
        {"slot with nothing", [](RT_ATTACH_PARAMETERS& a) { a.u.line.slotNumber = 31; }, ERROR_DEVICE_NOT_AVAILABLE},
        {"unrelated function", [](RT_ATTACH_PARAMETERS& a) { a.u.line.busNumber = 0, a.u.line.slotNumber = 0; },
         ERROR_DEVICE_NOT_AVAILABLE},
        {"bus past the last", [](RT_ATTACH_PARAMETERS& a) { a.u.line.busNumber = 9; }, ERROR_DEVICE_NOT_AVAILABLE},
    };
    Probe* probe = NewProbe(0);
    for (const RecordCase& c : lineCases) {
        RT_ATTACH_PARAMETERS record = LineRecord(bridged, probe);
        c.spoil(record);
        SetLastError(0);
        EXPECT_EQ(RtAttachInterrupt(&record), nullptr) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    EXPECT_EQ(RtAttachInterrupt(nullptr), nullptr);
    RT_ATTACH_PARAMETERS messageOnNoMsi = MessageRecord(sim::Position(1), probe);
    EXPECT_EQ(RtAttachInterrupt(&messageOnNoMsi), nullptr) << "message-signalled on a board without it";
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_AVAILABLE);
    EXPECT_EQ(sim::Live().attachments, before_.attachments);
}

TEST_F(AttachValidation, BridgeOrTheBoardItselfNamesTheInterrupt)
{
    Probe* probe = NewProbe(0);
    sim::BoardPosition own = sim::Position(0);
    own.behindBridge = false;  // the record names the board function instead of its bridge
    HANDLE viaBridge = Attach(LineRecord(sim::Position(0), probe));
    ASSERT_NE(viaBridge, nullptr);
    // Neither another function nor another kind gets around the rule: both records lead to board
    // 0, which is taken by the first.
    EXPECT_EQ(Attach(MessageRecord(own, probe)), nullptr) << "one attachment per board and process";
    EXPECT_EQ(GetLastError(), ERROR_BUSY);
    Release(viaBridge);
    EXPECT_EQ(RtReleaseInterrupt(viaBridge), FALSE) << "released already";
    EXPECT_NE(Attach(MessageRecord(own, probe)), nullptr);
    EXPECT_NE(Attach(LineRecord(sim::Position(1), NewProbe(1))), nullptr) << "line-based on the board without MSI";
    EXPECT_EQ(sim::Live().attachments, before_.attachments + 2);
}

// Three boards without bridges. The tests rely on boards 0 and 2 sharing an interrupt line and
// board 1 having another.
class DirectBoards : public Interrupts {
protected:
    DirectBoards() : Interrupts("3*direct") {}
};

// Where the interrupt thread runs: beside its dispatcher on the real clock; wherever it can on the
// virtual clock, where order comes from the delivery turn and a step must not wait for a crowded
// processor.
class ThreadPlacement : public Interrupts, public ::testing::WithParamInterface<sim::ClockKind> {
protected:
    ThreadPlacement() : Interrupts("3*direct", GetParam()) {}
};

TEST_F(DirectBoards, LevelLineCallsAgainWhileItStaysAssertedAfterAClaim)
{
    Probe* probe = NewProbe(0);
    probe->claimUntilCall = 3;  // the first two calls claim without clearing the source
    ASSERT_NE(Attach(LineRecord(sim::Position(0), probe)), nullptr);
    SetTimerPending(0);
    ASSERT_TRUE(sim::WaitIdle());
    EXPECT_EQ(probe->serviceCalls.load(), 3);
    EXPECT_EQ(rig_.Peek(TimerBlock(0) + TIM_IRQ_STATUS), 0u);
    EXPECT_NE(probe->serviceThread.load(), static_cast<uint64_t>(gettid())) << "runs in the dispatcher";
}

// A level line that stays asserted interrupts again at once, claimed or not; the storm guard masks it
// after 100 unclaimed offers in a row, says so once, and lifts the mask when an attachment on the line
// is made or released.
TEST_F(DirectBoards, UnclaimedAssertedLineIsOfferedAgainUntilTheStormGuardMasksIt)
{
    Probe* probe = NewProbe(0);
    probe->disposition = RT_ISR_NOT_MINE;
    probe->clearsSource = false;
    ASSERT_NE(Attach(LineRecord(sim::Position(0), probe)), nullptr);
    ASSERT_TRUE(sim::WaitIdle());
    ::testing::internal::CaptureStdout();
    SetTimerPending(0);
    // Kept instead of asserted here: a failing ASSERT leaves the function and would leave stdout
    // captured.
    const bool idle = sim::WaitIdle();
    std::string console = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(idle) << "a masked line must let the dispatcher rest";
    EXPECT_EQ(probe->serviceCalls.load(), 100);
    EXPECT_EQ(console, "zorvel48: interrupt line 11 masked: asserted and claimed by no routine 100 times in a row\n");
    EXPECT_TRUE(sim::LineMasked(0));
    EXPECT_TRUE(sim::LineMasked(2)) << "board 2 shares line 11";
    EXPECT_FALSE(sim::LineMasked(1));

    ::testing::internal::CaptureStdout();
    rig_.SetInputs(0x1);  // a change on the board: a masked line is not offered
    ASSERT_TRUE(sim::WaitIdle());
    EXPECT_EQ(probe->serviceCalls.load(), 100);

    // A routine attached on the line lifts the mask: offered again, and masked again.
    Probe* other = NewProbe(2);
    other->disposition = RT_ISR_NOT_MINE;
    other->clearsSource = false;
    ASSERT_NE(Attach(LineRecord(sim::Position(2), other)), nullptr);
    ASSERT_TRUE(sim::WaitIdle());
    console = ::testing::internal::GetCapturedStdout();
    // The second round offers the interrupt to both routines 100 times: 100 + 100 for the first
    // probe, 100 for the new one.
    EXPECT_EQ(probe->serviceCalls.load(), 200);
    EXPECT_EQ(other->serviceCalls.load(), 100);
    EXPECT_EQ(console, "zorvel48: interrupt line 11 masked: asserted and claimed by no routine 100 times in a row\n");
    EXPECT_TRUE(sim::LineMasked(0));
}

TEST_F(DirectBoards, LineStaysOfferedWhileARoutineClaimsNowAndThen)
{
    Probe* probe = NewProbe(0);
    probe->claimUntilCall = 150;  // claims every call without clearing the source, past the guard's count
    ASSERT_NE(Attach(LineRecord(sim::Position(0), probe)), nullptr);
    SetTimerPending(0);
    ASSERT_TRUE(sim::WaitIdle());
    // Calls 1 to 149 claim and leave the line asserted, call 150 clears it. The guard counts
    // unclaimed offers in a row, and a claim each time keeps that count from growing.
    EXPECT_EQ(probe->serviceCalls.load(), 150);
    EXPECT_FALSE(sim::LineMasked(0)) << "a claimed line is no storm";
}

TEST_F(DirectBoards, SharedLinePassesTheInterruptToTheNextRoutine)
{
    ASSERT_EQ(sim::Position(0).interruptLine, sim::Position(2).interruptLine);
    std::mutex orderMutex;
    std::vector<int> order;
    Probe* first = NewProbe(0);
    Probe* second = NewProbe(2);
    for (Probe* p : {first, second}) {
        p->orderMutex = &orderMutex;
        p->order = &order;
    }
    first->id = 0;
    second->id = 2;
    // Board 0's probe would also ask for its thread, but it finds its own timer idle and Service
    // declines before it gets to disposition.
    first->disposition = RT_ISR_RUN_THREAD;
    second->disposition = RT_ISR_RUN_THREAD;
    ASSERT_NE(Attach(LineRecord(sim::Position(0), first)), nullptr);
    ASSERT_NE(Attach(LineRecord(sim::Position(2), second)), nullptr);
    SetTimerPending(2);
    ASSERT_TRUE(sim::WaitIdle());
    EXPECT_EQ(order, (std::vector<int>{0, 2})) << "board 0's routine declines, board 2's claims";
    EXPECT_EQ(second->threadCalls.load(), 1);
    EXPECT_EQ(first->threadCalls.load(), 0);
    EXPECT_NE(second->threadThread.load(), second->serviceThread.load()) << "the thread routine has its own thread";
}

TEST_F(DirectBoards, MessageOncePerRisingConditionAndWhenThePathOpensOnOne)
{
    Probe* probe = NewProbe(0);
    probe->clearsSource = false;  // the condition stays: no second message for it
    ASSERT_NE(Attach(MessageRecord(sim::Position(0), probe)), nullptr);
    SetTimerPending(0);
    ASSERT_TRUE(sim::WaitIdle());
    EXPECT_EQ(probe->serviceCalls.load(), 0) << "IRQ_ENABLE is off: the path is closed";
    OpenMessagePath(0);
    ASSERT_TRUE(sim::WaitIdle());
    EXPECT_EQ(probe->serviceCalls.load(), 1) << "the path opened while the condition held";
    rig_.SetInputs(0x3);
    sim::Step(1000000);
    EXPECT_EQ(probe->serviceCalls.load(), 1) << "still the same condition";
    // The read clears the pending bit, so the next SetTimerPending is a new rise and not the old
    // condition.
    RtReadPortUlong(io3_[0] + TimerBlock(0) + TIM_IRQ_STATUS);  // falls
    SetTimerPending(0);                                         // rises again
    ASSERT_TRUE(sim::WaitIdle());
    EXPECT_EQ(probe->serviceCalls.load(), 2);
}

// Only the rise of the board's output sends a message, as on the board: a source that fires while
// another one holds the output sends nothing, also once the first is cleared and the second holds it.
// Closing and opening the path while the output is raised sends one, even when no dispatcher looked
// in between.
TEST_F(DirectBoards, SourceThatFiresWhileAnotherHoldsTheOutputSendsNoMessage)
{
    Probe* probe = NewProbe(0);
    probe->clearsSource = false;
    ASSERT_NE(Attach(MessageRecord(sim::Position(0), probe)), nullptr);
    OpenMessagePath(0);
    SetTimerPending(0);
    ASSERT_TRUE(sim::WaitIdle());
    EXPECT_EQ(probe->serviceCalls.load(), 1);
    sim::SetPending(0, kCounterSource, 1);
    ASSERT_TRUE(sim::WaitIdle());
    EXPECT_EQ(probe->serviceCalls.load(), 1) << "counter 1 fired while timer 0 held the output";
    RtReadPortUlong(io3_[0] + TimerBlock(0) + TIM_IRQ_STATUS);  // timer 0 cleared, counter 1 holds on
    ASSERT_TRUE(sim::WaitIdle());
    EXPECT_EQ(probe->serviceCalls.load(), 1) << "the output never fell";
    RtWritePortUlong(io3_[0] + IRQ_BLOCK + IRQ_ENABLE, IRQ_ENABLE_OFF);
    RtWritePortUlong(io3_[0] + IRQ_BLOCK + IRQ_ENABLE, IRQ_ENABLE_ON);
    ASSERT_TRUE(sim::WaitIdle());
    EXPECT_EQ(probe->serviceCalls.load(), 2) << "the path opened again on the raised output";
}

TEST_F(DirectBoards, ReleaseStopsTheCallsAndThreadRunsOnRequest)
{
    Probe* probe = NewProbe(1);
    probe->disposition = RT_ISR_RUN_THREAD;
    HANDLE h = Attach(MessageRecord(sim::Position(1), probe));
    ASSERT_NE(h, nullptr);
    OpenMessagePath(1);
    SetTimerPending(1);
    ASSERT_TRUE(sim::WaitIdle());
    EXPECT_EQ(probe->serviceCalls.load(), 1);
    EXPECT_EQ(probe->threadCalls.load(), 1);
    Release(h);
    // The routine had read the first condition away, so this is a fresh rise that would call it
    // again if it were still attached.
    SetTimerPending(1);
    ASSERT_TRUE(sim::WaitIdle());
    EXPECT_EQ(probe->serviceCalls.load(), 1) << "called after its release";
}

// An interrupt thread left on the installer's processors lands on another processor than its
// dispatcher, and every interrupt pays a wake across processors.
TEST_P(ThreadPlacement, InterruptThreadBesideItsDispatcherOnTheRealClockOnly)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int cpu = -1;
    // Takes the highest processor the process may use that fits the 64-bit mask: with 0 to 7
    // allowed it is 7, with 0 to 127 it is 63.
    for (int c = CPU_SETSIZE - 1; c >= 0 && cpu < 0; --c)
        if (CPU_ISSET(c, &allowed) && c < 64) cpu = c;
    ASSERT_GE(cpu, 0);
    Probe* probe = NewProbe(1);
    probe->disposition = RT_ISR_RUN_THREAD;
    RT_ATTACH_PARAMETERS record = MessageRecord(sim::Position(1), probe);
    record.u.message.processorMask = 1ull << cpu;
    ASSERT_NE(Attach(record), nullptr);
    OpenMessagePath(1);
    SetTimerPending(1);
    ASSERT_TRUE(sim::WaitIdle());
    ASSERT_EQ(probe->threadCalls.load(), 1);
    EXPECT_EQ(probe->serviceCpus.load(), 1);
    EXPECT_EQ(probe->serviceCpu.load(), cpu);
    if (GetParam() == sim::ClockKind::Monotonic) {
        EXPECT_EQ(probe->threadCpus.load(), 1) << "the interrupt thread may run anywhere";
        EXPECT_EQ(probe->threadCpu.load(), cpu);
    } else {
        EXPECT_EQ(probe->threadCpus.load(), CPU_COUNT(&allowed)) << "pinned on the virtual clock";
    }
}

INSTANTIATE_TEST_SUITE_P(Clocks, ThreadPlacement,
                         ::testing::Values(sim::ClockKind::Monotonic, sim::ClockKind::Virtual),
                         [](const ::testing::TestParamInfo<sim::ClockKind>& clock) {
                             return clock.param == sim::ClockKind::Monotonic ? std::string("monotonic")
                                                                             : std::string("virtual");
                         });

TEST_F(DirectBoards, BoardDeadlineStopsTheStepWhereTheConditionRises)
{
    Probe* probe = NewProbe(0);
    ASSERT_NE(Attach(MessageRecord(sim::Position(0), probe)), nullptr);
    OpenMessagePath(0);
    const uint32_t timer = io3_[0] + TimerBlock(0);
    // Five periods of one millisecond. TIM_CTRL_CONTINUOUS is left out below, so the timer expires
    // once within the 20 ms step and one call is expected.
    RtWritePortUlong(timer + TIM_RELOAD, 5);
    RtWritePortUlong(timer + TIM_TIMEBASE, TIM_TIMEBASE_MS);
    const uint64_t start = sim::NowNs();
    RtWritePortUlong(timer + TIM_CTRL, TIM_CTRL_RUN | TIM_CTRL_IRQ_ENABLE | TIM_CTRL_TIMER_MODE);
    sim::Step(20 * 1000000ull);
    EXPECT_EQ(probe->serviceCalls.load(), 1);
    EXPECT_EQ(probe->calledAt.load() - start, 5 * 1000000ull) << "served at the expiry, not at the end of the step";
    EXPECT_EQ(sim::LastAssertNs(0) - start, 5 * 1000000ull);
    EXPECT_EQ(sim::NowNs() - start, 20 * 1000000ull);
}

TEST_F(Interrupts, BridgeLatchIsSetOnTheRiseAndClearedAfterAClaimedFall)
{
    Probe* probe = NewProbe(0);
    probe->window = Window(0);
    ASSERT_NE(probe->window, nullptr);
    ASSERT_NE(Attach(MessageRecord(sim::Position(0), probe)), nullptr);
    OpenMessagePath(0);
    SetTimerPending(0);
    ASSERT_TRUE(sim::WaitIdle());
    ASSERT_EQ(probe->serviceCalls.load(), 1);
    EXPECT_EQ(probe->latchSeen.load(), CTRL_IRQ_STATUS_BOARD | CTRL_BOARD_IRQ_STATUS_FIRED << 4)
        << "the routine found both latch bits set";
    // Service claimed the interrupt and its read dropped the condition; the latch needs both to
    // clear, as the next test shows by leaving out the claim.
    EXPECT_EQ(probe->window[CTRL_IRQ_STATUS / 4] & CTRL_IRQ_STATUS_BOARD, 0u) << "claimed and fallen: cleared";
    EXPECT_EQ(probe->window[CTRL_BOARD_IRQ_STATUS / 4] & CTRL_BOARD_IRQ_STATUS_FIRED, 0u);
}

TEST_F(Interrupts, BridgeLatchStaysUntilARoutineClaimsIt)
{
    Probe* probe = NewProbe(0);
    probe->window = Window(0);
    probe->disposition = RT_ISR_NOT_MINE;
    ASSERT_NE(Attach(MessageRecord(sim::Position(0), probe)), nullptr);
    OpenMessagePath(0);
    SetTimerPending(0);
    ASSERT_TRUE(sim::WaitIdle());
    ASSERT_EQ(probe->serviceCalls.load(), 1);
    EXPECT_EQ(rig_.Peek(TimerBlock(0) + TIM_IRQ_STATUS), 0u) << "the routine read the source away";
    EXPECT_NE(probe->window[CTRL_IRQ_STATUS / 4] & CTRL_IRQ_STATUS_BOARD, 0u) << "fallen but never claimed";
    // Without the bridge forwarding, the board's message does not get through.
    probe->window[CTRL_IRQ_ENABLE / 4] = CTRL_IRQ_ENABLE_ALWAYS;
    SetTimerPending(0);
    ASSERT_TRUE(sim::WaitIdle());
    EXPECT_EQ(probe->serviceCalls.load(), 1);
}

TEST_F(Interrupts, WriteBackOfTheBoardLatchClearsItOnlyWithoutACondition)
{
    volatile uint32_t* w = Window(0);
    ASSERT_NE(w, nullptr);
    // FIRED is written as 1 to clear it. A plain store into the window takes effect when the rig
    // next looks at it, which is why an input change follows.
    w[CTRL_BOARD_IRQ_STATUS / 4] = w[CTRL_BOARD_IRQ_STATUS / 4] | CTRL_BOARD_IRQ_STATUS_FIRED;  // as after attaching
    rig_.SetInputs(0x1);  // the rig looks at the window again
    EXPECT_EQ(w[CTRL_BOARD_IRQ_STATUS / 4] & CTRL_BOARD_IRQ_STATUS_FIRED, 0u) << "nothing latched: the write cleared it";
    SetTimerPending(0);
    EXPECT_NE(w[CTRL_IRQ_STATUS / 4] & CTRL_IRQ_STATUS_BOARD, 0u) << "latched without any routine attached";
    w[CTRL_BOARD_IRQ_STATUS / 4] = w[CTRL_BOARD_IRQ_STATUS / 4] | CTRL_BOARD_IRQ_STATUS_FIRED;
    rig_.SetInputs(0x2);
    EXPECT_NE(w[CTRL_BOARD_IRQ_STATUS / 4] & CTRL_BOARD_IRQ_STATUS_FIRED, 0u) << "the condition holds: it stays";
}

TEST_F(Interrupts, ServiceRoutinePortAccessesAreRecordedWithTheDispatcherThread)
{
    Probe* probe = NewProbe(0);
    probe->window = Window(0);
    ASSERT_NE(Attach(MessageRecord(sim::Position(0), probe)), nullptr);
    OpenMessagePath(0);
    // Started after the path is opened, so the port write in OpenMessagePath is not in the list.
    sim::StartRecording();
    SetTimerPending(0);
    ASSERT_TRUE(sim::WaitIdle());
    const std::vector<sim::PortAccess> accesses = sim::StopRecording();
    // One read of the timer status is expected; the window reads are not port accesses. The thread
    // field is 0 here although the recorded one is not, so the comparison of accesses leaves the
    // thread out and it is checked separately.
    const std::vector<sim::PortAccess> expected = {{io3_[0] + TimerBlock(0) + TIM_IRQ_STATUS, TIM_IRQ_PENDING, false, 0}};
    EXPECT_EQ(accesses, expected);
    ASSERT_EQ(accesses.size(), 1u);
    EXPECT_EQ(accesses[0].thread, probe->serviceThread.load());
}

}  // namespace
}  // namespace zorvel48::test

namespace zorvel48::test {
namespace {

// Counterpart of Probe for the real clock, where tests block until something happens. The mutex
// guards the counters, and cv is notified after each change to them.
struct Signalled {
    std::mutex mutex;
    std::condition_variable cv;
    int calls = 0;
    int threadCalls = 0;
    int callsSeenByThread = 0;   // service calls made before the thread routine's latest run began
    int disposition = RT_ISR_HANDLED;
    uint32_t io3 = 0;
};

int SignalOnCall(void* context)
{
    auto* s = static_cast<Signalled*>(context);
    // Clears the condition. A message comes only on a rise, so without this read the timer's later
    // expiries would send none.
    RtReadPortUlong(s->io3 + TimerBlock(0) + TIM_IRQ_STATUS);
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        ++s->calls;
    }
    s->cv.notify_all();
    return s->disposition;
}

BOOL SignalOnThreadCall(void* context)
{
    auto* s = static_cast<Signalled*>(context);
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        ++s->threadCalls;
        // Copied under the same lock as the count in SignalOnCall, so it says exactly which
        // service calls this run came after.
        s->callsSeenByThread = s->calls;
    }
    s->cv.notify_all();
    return TRUE;
}

// The record points to s, which must outlive the attachment. It names the board itself, not a
// bridge, which suits the one direct board of MonotonicTimer.
HANDLE AttachSignalled(const sim::BoardPosition& p, Signalled& s)
{
    RT_ATTACH_PARAMETERS a{};
    a.kind = RT_ATTACH_MESSAGE_SIGNALLED;
    a.context = &s;
    a.threadRoutine = SignalOnThreadCall;
    a.u.message.busNumber = p.bus;
    a.u.message.slotNumber = p.device;
    a.u.message.serviceRoutine = SignalOnCall;
    a.u.message.processorMask = 1ull << RtGetCurrentProcessorNumber();
    return RtAttachInterrupt(&a);
}

// Opens the board's interrupt and starts timer 0 to repeat every reloadMs milliseconds. The
// control register comes last, as its run bit starts the timer with the reload and time base
// written before it.
void StartTimer(uint32_t io3, uint32_t reloadMs)
{
    RtWritePortUlong(io3 + IRQ_BLOCK + IRQ_ENABLE, IRQ_ENABLE_ON);
    RtWritePortUlong(io3 + TimerBlock(0) + TIM_RELOAD, reloadMs);
    RtWritePortUlong(io3 + TimerBlock(0) + TIM_TIMEBASE, TIM_TIMEBASE_MS);
    RtWritePortUlong(io3 + TimerBlock(0) + TIM_CTRL,
                     TIM_CTRL_RUN | TIM_CTRL_IRQ_ENABLE | TIM_CTRL_TIMER_MODE | TIM_CTRL_CONTINUOUS);
}

// Board 0 on a rig with the monotonic clock, its timer 0 firing every 2 ms once started.
class MonotonicTimer : public ::testing::Test {
protected:
    MonotonicTimer() : rig_("direct", sim::ClockKind::Monotonic) {}
    // Releases the interrupt before the ports are closed and the members go, since the routines
    // use both; this also covers a test that ended early at a failed assertion.
    ~MonotonicTimer() override
    {
        Release();
        RtDisablePortIo(s_.io3, 256);
    }
    // Everything the routine needs, and the attachment itself, is in place before the timer
    // starts, so the first expiry is not lost. An ASSERT here only leaves Start, which is why the
    // tests wrap the call in ASSERT_NO_FATAL_FAILURE.
    void Start(int disposition)
    {
        ASSERT_TRUE(rig_.Ok());
        const sim::BoardPosition p = sim::Position(0);
        s_.io3 = p.bar[3] & 0xFFFFFFFE;
        s_.disposition = disposition;
        ASSERT_EQ(RtEnablePortIo(s_.io3, 256), TRUE);
        h_ = AttachSignalled(p, s_);
        ASSERT_NE(h_, nullptr);
        StartTimer(s_.io3, 2);
    }
    // The predicate runs with the mutex held, so it may read the counters. The ten seconds are
    // only a limit that turns a lost wake into a failure instead of a hang.
    template <class Done>
    bool WaitFor(Done done)
    {
        std::unique_lock<std::mutex> lock(s_.mutex);
        return s_.cv.wait_for(lock, std::chrono::seconds(10), done);
    }
    void StopTimer() { RtWritePortUlong(s_.io3 + TimerBlock(0) + TIM_CTRL, 0); }
    // Can be called twice: the cleared handle makes the destructor's call do nothing after a test
    // has released by itself.
    void Release()
    {
        if (h_ != nullptr) {
            EXPECT_EQ(RtReleaseInterrupt(h_), TRUE);
        }
        h_ = nullptr;
    }

    PrivateRig rig_;
    Signalled s_;
    HANDLE h_ = nullptr;
};

// On the monotonic clock nobody steps: the dispatcher itself must wake at the board's deadline.
TEST_F(MonotonicTimer, DispatcherWakesAtTheBoardDeadlineByItself)
{
    ASSERT_NO_FATAL_FAILURE(Start(RT_ISR_HANDLED));
    EXPECT_TRUE(WaitFor([&] { return s_.calls >= 3; })) << "a continuous 2 ms timer gave " << s_.calls << " interrupts";
    StopTimer();
    Release();
    EXPECT_NE(sim::LastAssertNs(0), 0u) << "the rise was stamped";
}

// Every request runs the thread routine, whether it finds the interrupt thread still running the last
// one or asleep (2 ms apart, it has slept): the last request is followed by a run, whatever runs were
// merged before.
TEST_F(MonotonicTimer, EveryRequestRunsTheThreadRoutine)
{
    ASSERT_NO_FATAL_FAILURE(Start(RT_ISR_RUN_THREAD));
    // Runs may be fewer than service calls, because requests that arrive during a run can be
    // merged; so the runs are awaited, not the calls.
    EXPECT_TRUE(WaitFor([&] { return s_.threadCalls >= 5; }))
        << s_.calls << " interrupts gave " << s_.threadCalls << " runs of the thread routine";
    // Stopped first, or new expiries would keep the rig from coming to rest.
    StopTimer();
    // Let the last request's run finish before comparing.
    ASSERT_TRUE(sim::WaitIdle());
    Release();
    std::lock_guard<std::mutex> lock(s_.mutex);
    // If the last of 7 calls had its request lost, the latest run would have seen 6.
    EXPECT_EQ(s_.callsSeenByThread, s_.calls) << "the last request found no run after it";
}

}  // namespace
}  // namespace zorvel48::test
