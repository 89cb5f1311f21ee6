// The board model driven from outside at literal ports and bits, the way the board's register manual
// lists them: what a write of a plain number to a plain offset does, and what a read there returns.
// Nothing here uses the register header the model is built from, so a wrong offset or bit in it fails
// a row instead of moving the model and its checks together.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "LiteralAccesses.h"
#include "PrivateRig.h"
#include <zorvel48/RtApi.h>
#include <zorvel48/Zorvel48Sim.h>

namespace zorvel48::test {
namespace {

using lit::Load;
using lit::Poke;

constexpr uint64_t kUs = 1000;
constexpr uint64_t kMs = 1000000;
constexpr uint64_t kS = 1000000000;

// Source numbers of sim::SetPending.
constexpr int kTimerSource = 2;
constexpr int kCounterSource = 3;

class RegisterDecode : public ::testing::Test {
protected:
    explicit RegisterDecode(const std::string& topology = "bridge") : rig_(topology) {}
    void SetUp() override
    {
        ASSERT_TRUE(rig_.Ok());
        ASSERT_EQ(RtEnablePortIo(lit::Range3Base(), 256), TRUE);
        window_ = std::make_unique<lit::ControllerWindow>();
        ASSERT_TRUE(window_->Ok());
    }
    void TearDown() override
    {
        window_.reset();
        RtDisablePortIo(lit::Range3Base(), 256);
    }
    // Bit 1 of CTRL_IRQ_STATUS (read as a byte at 0x1018) and of CTRL_BOARD_IRQ_STATUS (0x1024).
    bool BridgeLatched() const { return (window_->Byte(0x1018) & 0x2) != 0 && (window_->Get(0x1024) & 0x2) != 0; }
    bool BridgeClear() const { return (window_->Byte(0x1018) & 0x2) == 0 && (window_->Get(0x1024) & 0x2) == 0; }

    PrivateRig rig_;
    std::unique_ptr<lit::ControllerWindow> window_;
};

TEST_F(RegisterDecode, InputsAndOutputsSitAtZeroAndAt0x20)
{
    rig_.SetInputs(0x12345678);
    EXPECT_EQ(Load(0x00), 0x12345678u);
    Poke(0x20, 0xA5A5F00F);
    EXPECT_EQ(rig_.Outputs(), 0xA5A5F00Fu);
    EXPECT_EQ(Load(0x20), 0xA5A5F00Fu);
    EXPECT_EQ(sim::UndecodedAccesses(0), 0u);
}

// ---- Event logic: EVL_MASK1 0x04, EVL_MASK2 0x08, EVL_STATUS 0x0C, EVL_CTRL 0x10 ----

struct EventCase {
    const char* name;
    uint32_t mask1, mask2, ctrl;
    uint32_t before, after;  // inputs
    uint32_t event;          // EVL_STATUS bits, 0 for none
};

void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

class EventLogicDecode : public RegisterDecode, public ::testing::WithParamInterface<EventCase> {};

TEST_P(EventLogicDecode, EventsFollowMasksLogicAndRunBit)
{
    const EventCase& c = GetParam();
    rig_.SetInputs(c.before);
    Poke(0x04, c.mask1);
    Poke(0x08, c.mask2);
    Poke(0x10, c.ctrl);
    rig_.SetInputs(c.after);
    const bool fired = c.event != 0;
    EXPECT_EQ(Load(0x10), c.ctrl | (fired ? 0x1 : 0x0)) << "bit 0: pending";
    EXPECT_EQ(BridgeLatched(), fired);
    EXPECT_EQ(Load(0x0C), c.event);
    EXPECT_EQ(Load(0x10), c.ctrl) << "reading the status clears the pending bit";
    EXPECT_EQ(Load(0x0C), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Literal, EventLogicDecode,
    ::testing::Values(
        // Logic 0 (bit 1 clear): a MASK1 input rising or a MASK2 input falling.
        EventCase{"OrMask1Rising", 0x00000011, 0x0, 0x4, 0x0, 0x00000010, 0x00000010},
        EventCase{"OrMask2Falling", 0x0, 0x00000300, 0x4, 0x00000300, 0x00000100, 0x00000200},
        EventCase{"OrMask2RisingIsNone", 0x0, 0x00000300, 0x4, 0x0, 0x00000300, 0x0},
        EventCase{"OrMask1FallingIsNone", 0x00000011, 0x0, 0x4, 0x00000011, 0x0, 0x0},
        EventCase{"NotRunning", 0x00000011, 0x0, 0x0, 0x0, 0x00000011, 0x0},
        // Logic 1 (bit 1 set): entering MASK1 all set and MASK2 all clear; the event is both masks.
        EventCase{"AndEntered", 0x00000003, 0x00000004, 0x6, 0x00000001, 0x00000003, 0x00000007},
        EventCase{"AndMask2Set", 0x00000003, 0x00000004, 0x6, 0x00000005, 0x00000007, 0x0},
        EventCase{"AndNotRunning", 0x00000003, 0x00000004, 0x2, 0x00000001, 0x00000003, 0x0}),
    [](const ::testing::TestParamInfo<EventCase>& row) { return std::string(row.param.name); });

// ---- Output faults: DO_IRQ_ENABLE 0x24, DO_FAULT_STATUS 0x28, DO_IRQ_STATUS 0x2C ----

struct FaultCase {
    const char* name;
    uint32_t enable;
    bool shortOutput0;
    uint32_t millivolts;
    uint32_t faults;  // DO_FAULT_STATUS: bit 0 short circuit, bit 1 low supply
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FaultDecode : public RegisterDecode, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultDecode, FaultsLatchInTheirBitsAndAreAcknowledgedWithAllOnes)
{
    const FaultCase& c = GetParam();
    Poke(0x24, c.enable);
    Poke(0x20, 0x1);
    if (c.shortOutput0) rig_.ShortOutputs(0x1);
    rig_.SetSupplyMillivolts(c.millivolts);
    EXPECT_EQ(Load(0x24), c.enable);
    EXPECT_EQ(Load(0x28), c.faults);
    EXPECT_EQ(Load(0x2C), c.faults != 0 ? 0x1u : 0x0u);
    EXPECT_EQ(BridgeLatched(), c.faults != 0);
    Poke(0x28, 0xFFFFFFFF);
    EXPECT_EQ(Load(0x28), 0u);
    EXPECT_EQ(Load(0x2C), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Literal, FaultDecode,
    ::testing::Values(FaultCase{"ShortCircuitInBit0", 0x1, true, 24000, 0x1},
                      FaultCase{"LowSupplyInBit1", 0x2, false, 2000, 0x2},
                      FaultCase{"BothFaults", 0x3, true, 2000, 0x3},
                      FaultCase{"ShortCircuitNotEnabled", 0x2, true, 24000, 0x0},
                      FaultCase{"LowSupplyNotEnabled", 0x1, false, 2000, 0x0}),
    [](const ::testing::TestParamInfo<FaultCase>& row) { return std::string(row.param.name); });

// ---- Timers: block 0x40 / 0x60; VALUE +0, RELOAD +4, TIMEBASE +8, CTRL +0xC, STATUS +0x10, IRQ +0x14 ----

struct TimerCase {
    const char* name;
    uint32_t block;
    uint32_t timebase;  // code: 1 us, 2 ms, 3 s
    uint32_t reload;
    uint32_t ctrl;
    uint64_t unitNs;
    bool pendsAtExpiry;
    bool runsOn;  // bit 14: continuous
};

void PrintTo(const TimerCase& c, std::ostream* os) { *os << c.name; }

class TimerDecode : public RegisterDecode, public ::testing::WithParamInterface<TimerCase> {};

TEST_P(TimerDecode, CountsTheReloadInUnitsOfItsTimeBase)
{
    const TimerCase& c = GetParam();
    const uint64_t period = c.reload * c.unitNs;
    Poke(c.block + 0x04, c.reload);
    Poke(c.block + 0x08, c.timebase);
    Poke(c.block + 0x0C, c.ctrl);
    EXPECT_EQ(Load(c.block + 0x10), 0x11u) << "running, timer mode";
    rig_.StepNs(period - c.unitNs);
    EXPECT_EQ(Load(c.block + 0x00), 1u);
    EXPECT_EQ(Load(c.block + 0x14), 0u) << "not yet expired";
    rig_.StepNs(c.unitNs);
    // Looked at without the read's side effect first: the board shows the expiry to the bridge.
    EXPECT_EQ(rig_.Peek(c.block + 0x14), c.pendsAtExpiry ? 1u : 0u) << "expired: pending with bit 1";
    EXPECT_EQ(BridgeLatched(), c.pendsAtExpiry);
    EXPECT_EQ(Load(c.block + 0x14), c.pendsAtExpiry ? 1u : 0u);
    EXPECT_EQ(Load(c.block + 0x14), 0u) << "cleared by the read";
    EXPECT_EQ(Load(c.block + 0x10), c.runsOn ? 0x11u : 0x10u);
    rig_.StepNs(period);
    EXPECT_EQ(Load(c.block + 0x14), c.runsOn && c.pendsAtExpiry ? 1u : 0u) << "second expiry";
}

INSTANTIATE_TEST_SUITE_P(
    Literal, TimerDecode,
    ::testing::Values(TimerCase{"Timer0Microseconds", 0x40, 1, 50, 0x4013, kUs, true, true},
                      TimerCase{"Timer1Milliseconds", 0x60, 2, 3, 0x4013, kMs, true, true},
                      TimerCase{"Timer1SecondsOnce", 0x60, 3, 2, 0x0013, kS, true, false},
                      TimerCase{"Timer0NoInterrupt", 0x40, 2, 4, 0x4011, kMs, false, true},
                      TimerCase{"Timer1Microseconds", 0x60, 1, 0xFFF, 0x4013, kUs, true, true}),
    [](const ::testing::TestParamInfo<TimerCase>& row) { return std::string(row.param.name); });

TEST_F(RegisterDecode, TimerTriggerRestartsThePeriodAndShowsInStatusBit1)
{
    Poke(0x64, 10);
    Poke(0x68, 2);
    Poke(0x6C, 0x4011);
    rig_.StepMs(4);
    EXPECT_EQ(Load(0x60), 6u);
    Poke(0x6C, 0x4211);
    EXPECT_EQ(Load(0x60), 10u);
    EXPECT_EQ(Load(0x70), 0x13u);
    rig_.StepMs(10);
    EXPECT_EQ(Load(0x70), 0x11u) << "the next expiry clears the trigger status";
    Poke(0x6C, 0x4010);
    rig_.StepMs(3);
    EXPECT_EQ(Load(0x70), 0x10u) << "bit 0 clear: stopped";
    EXPECT_EQ(Load(0x60), 10u) << "frozen";
}

// Timer 0 with bit 4 clear: runs down once, switches every output off.
TEST_F(RegisterDecode, WatchdogIsTimer0WithBit4Clear)
{
    Poke(0x20, 0xFF);
    Poke(0x44, 5);
    Poke(0x48, 2);
    Poke(0x4C, 0x4003);
    rig_.StepMs(4);
    EXPECT_EQ(Load(0x50), 0x0u);
    EXPECT_EQ(Load(0x40), 1u);
    EXPECT_EQ(rig_.Outputs(), 0xFFu);
    rig_.StepMs(1);
    EXPECT_EQ(Load(0x50), 0x1u) << "bit 0: run down";
    EXPECT_EQ(Load(0x40), 0u);
    EXPECT_EQ(rig_.Outputs(), 0u);
    EXPECT_EQ(Load(0x54), 1u);
}

// ---- Counters: block 0x80 + 0x20 n; VALUE +0, RELOAD +4, CTRL +0xC, IRQ +0x14 ----

struct CounterCase {
    const char* name;
    uint32_t block;
    uint32_t ctrl;
    uint32_t reload;
    uint32_t pulses;       // single pulses, or 0 for a 1 kHz square wave for 1.2 ms
    uint32_t value;
    uint32_t ctrlReadBack; // with bit 3 when the end was reached
    uint32_t pending;      // CNT_IRQ_STATUS
};

void PrintTo(const CounterCase& c, std::ostream* os) { *os << c.name; }

class CounterDecode : public RegisterDecode, public ::testing::WithParamInterface<CounterCase> {};

TEST_P(CounterDecode, CountsTheSelectedEdgesInItsDirection)
{
    const CounterCase& c = GetParam();
    const int counter = static_cast<int>((c.block - 0x80) / 0x20);
    Poke(c.block + 0x04, c.reload);
    Poke(c.block + 0x0C, c.ctrl);
    if (c.pulses != 0) {
        sim::FeedCounterPulses(0, counter, c.pulses);
    } else {
        // Edges at 0 (rising), 0.5 ms (falling) and 1 ms (rising).
        sim::FeedCounterSignal(0, counter, 1000.0);
        rig_.StepNs(1200 * kUs);
        sim::FeedCounterSignal(0, counter, 0.0);
    }
    EXPECT_EQ(Load(c.block + 0x00), c.value);
    EXPECT_EQ(Load(c.block + 0x0C), c.ctrlReadBack);
    // Counter 3's interrupt is not wired to the board's output.
    EXPECT_EQ(BridgeLatched(), c.pending != 0 && c.block != 0xE0);
    EXPECT_EQ(Load(c.block + 0x14), c.pending);
    EXPECT_EQ(Load(c.block + 0x14), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Literal, CounterDecode,
    ::testing::Values(
        // Bit 18 set: up from 0; clear: down from the reload.
        CounterCase{"Counter0Up", 0x80, 0xD0001, 10, 3, 3, 0xD0001, 0},
        CounterCase{"Counter1Down", 0xA0, 0x90001, 10, 3, 7, 0x90001, 0},
        CounterCase{"Counter2UpBothEdges", 0xC0, 0xF0001, 10, 3, 6, 0xF0001, 0},
        CounterCase{"Counter3DownBothEdges", 0xE0, 0xB0001, 10, 3, 4, 0xB0001, 0},
        // Bits 16-17: 1 rising, 2 falling, 3 both.
        CounterCase{"Counter3Rising", 0xE0, 0xD0001, 100, 0, 2, 0xD0001, 0},
        CounterCase{"Counter3Falling", 0xE0, 0xE0001, 100, 0, 1, 0xE0001, 0},
        CounterCase{"Counter3Both", 0xE0, 0xF0001, 100, 0, 3, 0xF0001, 0},
        CounterCase{"Counter1NotRunning", 0xA0, 0xD0000, 10, 3, 0, 0xD0000, 0},
        // The end reached: bit 3 reads back, CNT_IRQ_STATUS bit 0 with interrupt enable (bit 1).
        CounterCase{"Counter0UpToEnd", 0x80, 0xD0003, 3, 3, 0, 0xD000B, 1},
        CounterCase{"Counter1DownToEnd", 0xA0, 0x90003, 3, 3, 3, 0x9000B, 1},
        CounterCase{"Counter2EndWithoutInterrupt", 0xC0, 0xD0001, 3, 3, 0, 0xD0009, 0},
        CounterCase{"Counter2UpToEnd", 0xC0, 0xD0003, 2, 2, 0, 0xD000B, 1},
        CounterCase{"Counter3UpToEnd", 0xE0, 0xD0003, 2, 2, 0, 0xD000B, 1}),
    [](const ::testing::TestParamInfo<CounterCase>& row) { return std::string(row.param.name); });

TEST_F(RegisterDecode, CounterClearIsBit10AndTriggerBit9)
{
    Poke(0xA4, 3);
    Poke(0xAC, 0xD0001);
    sim::FeedCounterPulses(0, 1, 4);
    EXPECT_EQ(Load(0xA0), 1u);
    EXPECT_EQ(Load(0xAC), 0xD0009u);
    Poke(0xAC, 0xD0401);
    EXPECT_EQ(Load(0xA0), 0u) << "clear";
    EXPECT_EQ(Load(0xAC), 0xD0001u) << "clear also clears the end-reached flag and reads back as 0";

    Poke(0xC4, 10);
    Poke(0xCC, 0x90001);
    sim::FeedCounterPulses(0, 2, 3);
    EXPECT_EQ(Load(0xC0), 7u);
    Poke(0xCC, 0x90201);
    EXPECT_EQ(Load(0xC0), 10u) << "trigger: back to the start value";
    EXPECT_EQ(Load(0xCC), 0x90001u);
}

// ---- The bridge latch: bit 1 of 0x1018 and of 0x1024, nothing else in the window ----

struct LatchCase {
    const char* name;
    int source;
    int unit;
    bool latches;
};

void PrintTo(const LatchCase& c, std::ostream* os) { *os << c.name; }

class LatchDecode : public RegisterDecode, public ::testing::WithParamInterface<LatchCase> {};

TEST_P(LatchDecode, BoardInterruptSetsBit1Of0x1018And0x1024)
{
    const LatchCase& c = GetParam();
    const std::vector<uint32_t> before = window_->Snapshot();
    ASSERT_TRUE(BridgeClear());
    sim::SetPending(0, c.source, c.unit);
    const std::vector<uint32_t> after = window_->Snapshot();
    for (uint32_t i = 0; i < after.size(); ++i) {
        const uint32_t offset = i * 4;
        const uint32_t changed = (offset == 0x1018 || offset == 0x1024) && c.latches ? 0x2 : 0x0;
        EXPECT_EQ(after[i], before[i] | changed) << "window offset 0x" << std::hex << offset;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Literal, LatchDecode,
    ::testing::Values(LatchCase{"OutputFault", 1, 0, true}, LatchCase{"Timer0", kTimerSource, 0, true},
                      LatchCase{"Timer1", kTimerSource, 1, true}, LatchCase{"Counter0", kCounterSource, 0, true},
                      LatchCase{"Counter1", kCounterSource, 1, true}, LatchCase{"Counter2", kCounterSource, 2, true},
                      LatchCase{"Counter3", kCounterSource, 3, false}),
    [](const ::testing::TestParamInfo<LatchCase>& row) { return std::string(row.param.name); });

// ---- The message path: IRQ_ENABLE 0x30 = 1, and behind the bridge 0x1010 bit 1 and 0x1020 bit 9 ----

struct PathCase {
    const char* name;
    const char* topology;
    uint32_t irqEnable;
    uint32_t ctrlIrqEnable;       // 0x1010
    uint32_t boardIrqControl;     // 0x1020
    bool message;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

struct Probe {
    uint64_t io3 = 0;
    std::atomic<int> calls{0};
};

// Claims the interrupt after taking timer 0's pending bit (clear on read).
int ClaimTimer0(void* context)
{
    auto* probe = static_cast<Probe*>(context);
    ++probe->calls;
    RtReadPortUlong(probe->io3 + 0x54);
    return RT_ISR_HANDLED;
}

BOOL NoThread(void*) { return TRUE; }

class MessagePathDecode : public RegisterDecode, public ::testing::WithParamInterface<PathCase> {
protected:
    MessagePathDecode() : RegisterDecode(GetParam().topology) {}
    void TearDown() override
    {
        if (attached_ != nullptr) RtReleaseInterrupt(attached_);
        RegisterDecode::TearDown();
    }
    HANDLE attached_ = nullptr;
};

TEST_P(MessagePathDecode, MessageOnlyWhenThePathIsOpen)
{
    const PathCase& c = GetParam();
    const sim::BoardPosition pos = sim::Position(0);
    Probe probe;
    probe.io3 = lit::Range3Base();
    RT_ATTACH_PARAMETERS record{};
    record.kind = RT_ATTACH_MESSAGE_SIGNALLED;
    record.threadRoutine = NoThread;
    record.context = &probe;
    record.threadPriority = 126;
    record.u.message.busNumber = pos.behindBridge ? pos.bridgeBus : pos.bus;
    record.u.message.slotNumber = pos.behindBridge ? pos.bridgeDevice : pos.device;
    record.u.message.serviceRoutine = ClaimTimer0;
    record.u.message.processorMask = uint64_t{1} << RtGetCurrentProcessorNumber();
    attached_ = RtAttachInterrupt(&record);
    ASSERT_NE(attached_, nullptr);

    if (pos.behindBridge) {
        window_->Set(0x1010, c.ctrlIrqEnable);
        window_->Set(0x1020, c.boardIrqControl);
    }
    Poke(0x30, c.irqEnable);
    EXPECT_EQ(Load(0x30), c.irqEnable);
    ASSERT_TRUE(sim::WaitIdle());
    sim::SetPending(0, kTimerSource, 0);
    ASSERT_TRUE(sim::WaitIdle());
    rig_.StepMs(2);
    EXPECT_EQ(probe.calls.load(), c.message ? 1 : 0);
    if (c.message && pos.behindBridge) {
        EXPECT_TRUE(BridgeClear()) << "claimed and the condition fallen: the latch is cleared";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Literal, MessagePathDecode,
    ::testing::Values(PathCase{"BridgeOpen", "bridge", 1, 0x80000002, 0x00000200, true},
                      PathCase{"BridgeBoardDisabled", "bridge", 0, 0x80000002, 0x00000200, false},
                      PathCase{"BridgeNotForwarding", "bridge", 1, 0x80000000, 0x00000200, false},
                      PathCase{"BridgeInputClosed", "bridge", 1, 0x80000002, 0x00000000, false},
                      // The two words exchanged: neither offset has its bit.
                      PathCase{"BridgeWordsExchanged", "bridge", 1, 0x00000200, 0x80000002, false},
                      PathCase{"DirectOpen", "direct", 1, 0, 0, true},
                      PathCase{"DirectBoardDisabled", "direct", 0, 0, 0, false}),
    [](const ::testing::TestParamInfo<PathCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace zorvel48::test
