// The output fault interrupts: the enable register, and faults reaching the routine through the
// platform's interrupt dispatch on the rig's virtual clock, with the 10 ms mute after a short.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "BoardManagement.h"
#include "DriverFixture.h"
#include "PortAccesses.h"

namespace zorvel48::test {
namespace {

constexpr uint64_t kMs = 1000000;
constexpr uint64_t kUs = 1000;

struct Delivery {
    uint32_t source;
    uint32_t mask;
};

std::mutex g_mutex;
std::vector<Delivery> g_deliveries;

void Routine(uint64_t, uint8_t, uint32_t source, uint32_t mask, uint32_t*, uint32_t)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_deliveries.push_back({source, mask});
}

class OutputInterrupts : public DriverTest {
protected:
    explicit OutputInterrupts(const std::string& topology = "bridge") : DriverTest(topology) {}

    void SetUp() override
    {
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_deliveries.clear();
        }
        handle_ = Open();
    }

    // The routine installed, both fault interrupts enabled and output 0 driven.
    void Arm()
    {
        ASSERT_EQ(i_Zorvel48_SetBoardIntRoutine(handle_, Routine), 0);
        ASSERT_EQ(i_Zorvel48_EnableDisableOutputInterrupts(handle_, 3), 0);
        ASSERT_EQ(i_Zorvel48_SetAllDigitalOutputs(handle_, 0x1), 0);
    }

    static size_t Delivered()
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        return g_deliveries.size();
    }
    static Delivery Last()
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        return g_deliveries.back();
    }

    uint32_t Enable() { return rig_.Peek(DO_BLOCK + DO_IRQ_ENABLE); }

    uint64_t handle_ = 0;
};

TEST_F(OutputInterrupts, MaskReplacesTheWholeEnableRegister)
{
    for (const uint8_t mask : {uint8_t{3}, uint8_t{0}, uint8_t{2}, uint8_t{0xFF}}) {
        SCOPED_TRACE(mask);
        const uint64_t waits = LockWaits();
        int16_t status = -99;
        EXPECT_EQ(Recorded([&] { status = i_Zorvel48_EnableDisableOutputInterrupts(handle_, mask); }),
                  std::vector<sim::PortAccess>{Write(DO_BLOCK + DO_IRQ_ENABLE, mask)});
        EXPECT_EQ(status, 0);
        EXPECT_EQ(LockWaits(), waits + 1);
        EXPECT_EQ(std::string(pc_Zorvel48_GetLastError(handle_)),
                  "i_Zorvel48_EnableDisableOutputInterrupts: No error. (0)");
    }
}

// Without the mute a lasting short would interrupt without end; without the re-arm only once.
TEST_F(OutputInterrupts, LastingShortInterruptsOncePerTenMilliseconds)
{
    Arm();
    rig_.ShortOutputs(0x1);
    ASSERT_TRUE(sim::WaitIdle());
    ASSERT_EQ(Delivered(), 1u);
    EXPECT_EQ(Last().source, INT_SRC_DIGITAL_OUTPUT);
    EXPECT_EQ(Last().mask, 0x1u);
    EXPECT_EQ(Enable(), 0x2u) << "the short is muted";

    // The virtual clock stands still between steps: each interrupt comes at the previous one + 10 ms.
    uint64_t last = sim::NowNs();
    for (uint64_t next = 2; next <= 4; ++next) {
        rig_.StepNs(last + 10 * kMs - kUs - sim::NowNs());
        EXPECT_EQ(Delivered(), next - 1) << "muted for 10 ms";
        rig_.StepNs(2 * kUs);
        EXPECT_EQ(Delivered(), next);
        last += 10 * kMs;
    }
    EXPECT_EQ(Last().mask, 0x1u);
}

TEST_F(OutputInterrupts, LowSupplyInterruptsOnceAndIsNotMuted)
{
    Arm();
    const uint64_t timerStarts = sim::CallCount("RtSetTimerRelative");
    rig_.SetSupplyMillivolts(2000);
    ASSERT_TRUE(sim::WaitIdle());
    ASSERT_EQ(Delivered(), 1u);
    EXPECT_EQ(Last().source, INT_SRC_DIGITAL_OUTPUT);
    EXPECT_EQ(Last().mask, 0x2u);

    rig_.StepMs(50);
    EXPECT_EQ(Delivered(), 1u);
    EXPECT_EQ(Enable(), 0x3u);
    EXPECT_EQ(sim::CallCount("RtSetTimerRelative"), timerStarts);
}

TEST_F(OutputInterrupts, FailedReArmPrintsOnceAndLeavesTheShortMuted)
{
    Arm();
    ASSERT_TRUE(sim::FailCall("RtSetTimerRelative"));
    testing::internal::CaptureStdout();
    rig_.ShortOutputs(0x1);
    ASSERT_TRUE(sim::WaitIdle());
    rig_.StepMs(50);
    const std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_EQ(printed, "ERROR: Could not set and start the RTAPI timer.\n");
    EXPECT_EQ(Delivered(), 1u);
    EXPECT_EQ(Enable(), 0x2u);
    EXPECT_EQ(BoardTable[0].b_RearmPending, 0);
}

TEST_F(OutputInterrupts, DisabledFaultsDoNotInterrupt)
{
    Arm();
    ASSERT_EQ(i_Zorvel48_EnableDisableOutputInterrupts(handle_, 0), 0);
    rig_.ShortOutputs(0x1);
    rig_.SetSupplyMillivolts(2000);
    ASSERT_TRUE(sim::WaitIdle());
    rig_.StepMs(20);
    EXPECT_EQ(Delivered(), 0u);
}


// ---- Switching off, and removing the routine, while a fault is muted or latched -----------------

// Register offsets in I/O range 3, as the board's manual lists them.
constexpr uint32_t kDoIrqEnable = 0x24;
constexpr uint32_t kDoFaultStatus = 0x28;
constexpr uint32_t kDoIrqStatus = 0x2C;

enum class Fault { ShortCircuit, LowSupply };

struct SwitchOffCase {
    const char* topology;
    Fault fault;
    uint8_t request;   // what the caller writes after the first event
};

void PrintTo(const SwitchOffCase& c, std::ostream* os)
{
    *os << c.topology << (c.fault == Fault::ShortCircuit ? " CC" : " VCC") << " then " << int{c.request};
}

class FaultSwitchOff : public OutputInterrupts, public ::testing::WithParamInterface<SwitchOffCase> {
protected:
    FaultSwitchOff() : OutputInterrupts(GetParam().topology) {}

    // Routine installed, both fault interrupts on, output 0 driven, then the fault: one event.
    void RaiseFault()
    {
        Arm();
        ASSERT_FALSE(HasFatalFailure());
        if (GetParam().fault == Fault::ShortCircuit) {
            rig_.ShortOutputs(0x1);
        } else {
            rig_.SetSupplyMillivolts(2000);
        }
        ASSERT_TRUE(sim::WaitIdle());
        ASSERT_EQ(Delivered(), 1u);
        EXPECT_EQ(Last().mask, GetParam().fault == Fault::ShortCircuit ? 0x1u : 0x2u);
    }

    // Nothing latched on the board: a new installation would have nothing to receive.
    void ExpectNothingLatched()
    {
        EXPECT_EQ(rig_.Peek(kDoIrqStatus) & 0x1u, 0u) << "an output interrupt is still pending";
        EXPECT_EQ(rig_.Peek(kDoFaultStatus) & 0x3u, 0u) << "a fault is still latched";
    }

    // A new installation hears nothing of what came before it.
    void ExpectReinstallationHearsNothing()
    {
        ASSERT_EQ(i_Zorvel48_SetBoardIntRoutine(handle_, Routine), 0);
        ASSERT_TRUE(sim::WaitIdle());
        rig_.StepMs(30);
        EXPECT_EQ(Delivered(), 1u) << "the new installation received an event at once";
        EXPECT_EQ(i_Zorvel48_ResetBoardIntRoutine(handle_), 0);
    }
};

// The caller's request written within the 10 ms after a short holds: the re-arm does not put the
// short-circuit enable back unless the request asks for it.
TEST_P(FaultSwitchOff, RequestWrittenAfterTheFaultHolds)
{
    const SwitchOffCase c = GetParam();
    RaiseFault();
    ASSERT_EQ(i_Zorvel48_EnableDisableOutputInterrupts(handle_, c.request), 0);
    rig_.StepMs(200);
    EXPECT_EQ(Delivered(), 1u) << "events went on after the switch-off";
    EXPECT_EQ(rig_.Peek(kDoIrqEnable), uint32_t{c.request});

    ASSERT_EQ(i_Zorvel48_ResetBoardIntRoutine(handle_), 0);
    rig_.StepMs(50);
    ExpectNothingLatched();
    ExpectReinstallationHearsNothing();
}

INSTANTIATE_TEST_SUITE_P(
    SourcesAndTopologies, FaultSwitchOff,
    ::testing::Values(SwitchOffCase{"bridge", Fault::ShortCircuit, 0}, SwitchOffCase{"bridge", Fault::ShortCircuit, 2},
                      SwitchOffCase{"direct", Fault::ShortCircuit, 0}, SwitchOffCase{"direct", Fault::ShortCircuit, 2},
                      SwitchOffCase{"bridge", Fault::LowSupply, 0}, SwitchOffCase{"bridge", Fault::LowSupply, 1},
                      SwitchOffCase{"direct", Fault::LowSupply, 0}, SwitchOffCase{"direct", Fault::LowSupply, 1}));

// Removed without switching off. The re-arm after the removal gives the short-circuit enable back, and
// a short that lasts latches again: the next installation receives it at once, and one event after
// each 10 ms mute from then on. A low supply was acknowledged with its one event and is not re-armed.
class FaultLeftAtRemoval : public FaultSwitchOff {};

TEST_P(FaultLeftAtRemoval, NextInstallationReceivesWhatIsLatched)
{
    const bool shortCircuit = GetParam().fault == Fault::ShortCircuit;
    RaiseFault();
    ASSERT_EQ(i_Zorvel48_ResetBoardIntRoutine(handle_), 0);
    rig_.StepMs(50);
    EXPECT_EQ(rig_.Peek(kDoIrqEnable), 0x3u) << "the enable is the caller's";
    if (!shortCircuit) {
        ExpectNothingLatched();
        ExpectReinstallationHearsNothing();
        return;
    }
    EXPECT_EQ(rig_.Peek(kDoIrqStatus) & 0x1u, 0x1u) << "the lasting short is not pending";
    EXPECT_EQ(rig_.Peek(kDoFaultStatus) & 0x3u, 0x1u) << "the lasting short is not latched";

    ASSERT_EQ(i_Zorvel48_SetBoardIntRoutine(handle_, Routine), 0);
    // Behind the bridge the path opens with a store into its window, which the rig sees at its next
    // look at the board; a step of the clock looks before it moves (waiting for idle does not).
    rig_.StepNs(1);
    ASSERT_EQ(Delivered(), 2u) << "the latched short did not reach the new installation at once";
    rig_.StepMs(200);
    // One event per mute: at 10, 20, ... 200 ms after the first.
    const size_t perMute = Delivered() - 2;
    EXPECT_GE(perMute, 19u);
    EXPECT_LE(perMute, 20u);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (size_t i = 1; i < g_deliveries.size(); ++i) {
            EXPECT_EQ(g_deliveries[i].source, 0x2u) << "event " << i;
            EXPECT_EQ(g_deliveries[i].mask, 0x1u) << "event " << i;
        }
    }
    EXPECT_EQ(i_Zorvel48_ResetBoardIntRoutine(handle_), 0);
}

INSTANTIATE_TEST_SUITE_P(
    SourcesAndTopologies, FaultLeftAtRemoval,
    ::testing::Values(SwitchOffCase{"bridge", Fault::ShortCircuit, 3}, SwitchOffCase{"direct", Fault::ShortCircuit, 3},
                      SwitchOffCase{"bridge", Fault::LowSupply, 3}, SwitchOffCase{"direct", Fault::LowSupply, 3}));

// A request that keeps the short-circuit interrupt on is still re-armed: one event per 10 ms.
TEST_F(OutputInterrupts, RequestThatKeepsTheShortOnIsReArmed)
{
    Arm();
    rig_.ShortOutputs(0x1);
    ASSERT_TRUE(sim::WaitIdle());
    ASSERT_EQ(Delivered(), 1u);
    ASSERT_EQ(i_Zorvel48_EnableDisableOutputInterrupts(handle_, 1), 0);
    // The write itself switches bit 0 on: the lasting short latches at once, and again per re-arm.
    ASSERT_TRUE(sim::WaitIdle());
    const size_t afterWrite = Delivered();
    EXPECT_EQ(afterWrite, 2u);
    rig_.StepMs(35);
    EXPECT_EQ(Delivered(), afterWrite + 3);
    EXPECT_EQ(i_Zorvel48_ResetBoardIntRoutine(handle_), 0);
}


// ---- The re-arm routine on its own ---------------------------------------------------------------

struct RearmCase {
    const char* name;
    int request;      // the caller's last mask, or -1 when this process made none since the open
    bool installed;   // a routine installed when the timer runs
    std::vector<sim::PortAccess> (*expected)();
};

void PrintTo(const RearmCase& c, std::ostream* os) { *os << c.name; }

// The muted enable as the service routine leaves it after a short circuit: the low supply alone.
std::vector<sim::PortAccess> SetsBitZero()
{
    return {Read(0x24, 0x2), Write(0x24, 0x3)};
}
std::vector<sim::PortAccess> TouchesNothing() { return {}; }

class RearmRoutine : public DriverTest, public ::testing::WithParamInterface<RearmCase> {};

TEST_P(RearmRoutine, RestoresTheShortCircuitEnableOnlyWhenAsked)
{
    const RearmCase c = GetParam();
    const uint64_t h = Open();
    if (c.request >= 0) {
        ASSERT_EQ(i_Zorvel48_EnableDisableOutputInterrupts(h, static_cast<uint8_t>(c.request)), 0);
    }
    if (c.installed) {
        ASSERT_EQ(i_Zorvel48_SetBoardIntRoutine(h, Routine), 0);
    }
    // The register as another caller, or the service routine's mute, left it.
    RtWritePortUlong(RegisterPort(0x24), 0x2);

    EXPECT_EQ(Recorded([] { OutputRearmTimerHandler(&BoardTable[0]); }), c.expected());
    if (c.installed) {
        EXPECT_EQ(i_Zorvel48_ResetBoardIntRoutine(h), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, RearmRoutine,
    ::testing::Values(RearmCase{"NoRequestInstalled", -1, true, SetsBitZero},
                      RearmCase{"BothInstalled", 3, true, SetsBitZero},
                      RearmCase{"ShortCircuitInstalled", 1, true, SetsBitZero},
                      RearmCase{"NoneInstalled", 0, true, TouchesNothing},
                      RearmCase{"LowSupplyInstalled", 2, true, TouchesNothing},
                      // Without a routine the latch a lasting short makes waits for the next installation.
                      RearmCase{"BothRemoved", 3, false, SetsBitZero},
                      RearmCase{"NoRequestRemoved", -1, false, SetsBitZero},
                      RearmCase{"NoneRemoved", 0, false, TouchesNothing}),
    [](const ::testing::TestParamInfo<RearmCase>& param) { return std::string(param.param.name); });

// A request written while a re-arm runs holds, however the two meet: the re-arm that read the old
// request and wrote after the caller puts the caller's mask back. The caller never waits. Each round
// starts muted with the short circuit allowed, and the caller's request leaves it off.
TEST_F(OutputInterrupts, RequestMadeDuringAReArmHolds)
{
    constexpr int kRounds = 3000;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Each side starts its round as soon as the other has let it: the two calls then overlap.
    const auto reach = [&](const std::atomic<int>& step, int r) {
        while (step.load() < r && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        return step.load() >= r;
    };
    std::atomic<int> round{-1};
    std::atomic<int> rearmed{-1};
    std::thread rearm([&] {
        for (int r = 0; r < kRounds && reach(round, r); ++r) {
            OutputRearmTimerHandler(&BoardTable[0]);
            rearmed.store(r);
        }
    });
    int wrong = 0;
    int r = 0;
    for (; r < kRounds; ++r) {
        if (i_Zorvel48_EnableDisableOutputInterrupts(handle_, 3) != 0) break;
        RtWritePortUlong(RegisterPort(0x24), 0x2);
        const uint8_t request = (r % 2 == 0) ? 0x2 : 0x0;
        round.store(r);
        if (i_Zorvel48_EnableDisableOutputInterrupts(handle_, request) != 0 || !reach(rearmed, r)) break;
        if (Enable() != request) ++wrong;
    }
    round.store(kRounds);
    rearm.join();
    EXPECT_EQ(r, kRounds) << "rounds stopped early";
    EXPECT_EQ(wrong, 0) << "rounds that ended with the short-circuit enable back on";
}

}  // namespace
}  // namespace zorvel48::test
