// What the sim API reads back of a rig beside the registers: the signals wired to each board from
// outside, the topology text and the clock, and whether the rig is still under its name. The rig tool
// shows these, so each is set through the sim API and read back as written.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "PrivateRig.h"
#include <zorvel48/Zorvel48Sim.h>

namespace zorvel48::test {
namespace {

struct Wiring {
    uint32_t shorted;
    uint32_t supplyMillivolts;
    double hertz[4];
    uint32_t toggleMask;
    uint64_t togglePeriodNs;
};

struct WiringCase {
    const char* name;
    const char* topology;
    int board;                 // where it is read back
    void (*act)();
    Wiring expected;
};

// Power-on: nothing shorted, 24 V, no signal, no toggler.
constexpr Wiring kPowerOn = {0, 24000, {0, 0, 0, 0}, 0, 0};

const WiringCase kWiringCases[] = {
    {"PowerOn", "bridge", 0, [] {}, kPowerOn},
    {"ShortedOutputs", "bridge", 0, [] { sim::ShortOutputs(0, 0x80000005); }, {0x80000005, 24000, {0, 0, 0, 0}, 0, 0}},
    {"ShortOnAnotherBoardStaysThere", "2*bridge", 0, [] { sim::ShortOutputs(1, 0x5); }, kPowerOn},
    {"ShortOnTheSecondBoard", "2*bridge", 1, [] { sim::ShortOutputs(1, 0x5); }, {0x5, 24000, {0, 0, 0, 0}, 0, 0}},
    {"ShortLifted", "bridge", 0, [] {
         sim::ShortOutputs(0, 0x5);
         sim::ShortOutputs(0, 0);
     }, kPowerOn},
    {"LowSupply", "direct", 0, [] { sim::SetSupplyMillivolts(0, 2500); }, {0, 2500, {0, 0, 0, 0}, 0, 0}},
    {"SupplyOff", "direct", 0, [] { sim::SetSupplyMillivolts(0, 0); }, {0, 0, {0, 0, 0, 0}, 0, 0}},
    {"SignalOnCounter2", "bridge", 0, [] { sim::FeedCounterSignal(0, 2, 1234.5); }, {0, 24000, {0, 0, 1234.5, 0}, 0, 0}},
    {"SignalOnCounter3", "bridge", 0, [] { sim::FeedCounterSignal(0, 3, 7); }, {0, 24000, {0, 0, 0, 7}, 0, 0}},
    // The rig keeps a wave in whole microhertz.
    {"SignalRoundedToAMicrohertz", "bridge", 0, [] { sim::FeedCounterSignal(0, 0, 0.0000014); },
     {0, 24000, {0.000001, 0, 0, 0}, 0, 0}},
    {"SignalAboveTheRigsLimit", "bridge", 0, [] { sim::FeedCounterSignal(0, 1, 5e9); }, {0, 24000, {0, 1e9, 0, 0}, 0, 0}},
    {"SignalStopped", "bridge", 0, [] {
         sim::FeedCounterSignal(0, 1, 50);
         sim::FeedCounterSignal(0, 1, 0);
     }, kPowerOn},
    {"PulsesLeaveNoSignal", "bridge", 0, [] { sim::FeedCounterPulses(0, 1, 9); }, kPowerOn},
    {"Toggler", "bridge", 0, [] { sim::ToggleInputsEvery(0, 0x3, 5000000); }, {0, 24000, {0, 0, 0, 0}, 0x3, 5000000}},
    {"TogglerStoppedByMask0", "bridge", 0, [] {
         sim::ToggleInputsEvery(0, 0x3, 5000000);
         sim::ToggleInputsEvery(0, 0, 1000);
     },
     {0, 24000, {0, 0, 0, 0}, 0, 1000}},
    {"ResetToPowerOn", "bridge", 0,
     [] {
         sim::ShortOutputs(0, 0xFF);
         sim::SetSupplyMillivolts(0, 1000);
         sim::FeedCounterSignal(0, 2, 10);
         sim::ToggleInputsEvery(0, 0x1, 1000);
         sim::ResetBoards();
     },
     kPowerOn},
};

class SimWiringReadBack : public ::testing::TestWithParam<WiringCase> {};

TEST_P(SimWiringReadBack, ReadsBackWhatWasSet)
{
    const WiringCase& c = GetParam();
    PrivateRig rig(c.topology);
    ASSERT_TRUE(rig.Ok());
    c.act();
    EXPECT_EQ(sim::ShortedOutputs(c.board), c.expected.shorted);
    EXPECT_EQ(sim::SupplyMillivolts(c.board), c.expected.supplyMillivolts);
    for (int n = 0; n < 4; ++n) EXPECT_EQ(sim::CounterSignalHertz(c.board, n), c.expected.hertz[n]) << "counter " << n;
    const sim::InputToggling toggling = sim::InputToggler(c.board);
    EXPECT_EQ(toggling.mask, c.expected.toggleMask);
    EXPECT_EQ(toggling.periodNs, c.expected.togglePeriodNs);
}

INSTANTIATE_TEST_SUITE_P(Cases, SimWiringReadBack, ::testing::ValuesIn(kWiringCases),
                         [](const ::testing::TestParamInfo<WiringCase>& row) { return std::string(row.param.name); });

// A board or counter the rig does not have reads back nothing rather than another one's wiring.
TEST(SimWiringReadBack, NothingForWhatTheRigDoesNotHave)
{
    PrivateRig rig("bridge");
    ASSERT_TRUE(rig.Ok());
    sim::ShortOutputs(0, 0x1);
    sim::FeedCounterSignal(0, 0, 100);
    sim::ToggleInputsEvery(0, 0x1, 1000);
    for (int board : {-1, 1, 32}) {
        SCOPED_TRACE(board);
        EXPECT_EQ(sim::ShortedOutputs(board), 0u);
        EXPECT_EQ(sim::SupplyMillivolts(board), 0u);
        EXPECT_EQ(sim::CounterSignalHertz(board, 0), 0.0);
        EXPECT_EQ(sim::InputToggler(board).mask, 0u);
    }
    EXPECT_EQ(sim::CounterSignalHertz(0, -1), 0.0);
    EXPECT_EQ(sim::CounterSignalHertz(0, 4), 0.0);
}

struct RigCase {
    const char* topology;
    sim::ClockKind clock;
};

const RigCase kRigCases[] = {
    {"bridge", sim::ClockKind::Virtual},
    {"bridge", sim::ClockKind::Monotonic},
    {"2*bridge,direct:nomsi", sim::ClockKind::Virtual},
    {"foreign,empty-bridge,none,3*direct", sim::ClockKind::Monotonic},
};

TEST(SimRigReadBack, TopologyTextAndClockAsCreated)
{
    for (const RigCase& c : kRigCases) {
        SCOPED_TRACE(c.topology);
        PrivateRig rig(c.topology, c.clock);
        ASSERT_TRUE(rig.Ok());
        EXPECT_EQ(sim::Topology(), c.topology);
        EXPECT_EQ(sim::Clock(), c.clock);
        EXPECT_EQ(sim::ClockIsVirtual(), c.clock == sim::ClockKind::Virtual);
    }
}

// The tool's panel and monitor end when their rig goes: removed, or replaced by a new one of the name.
TEST(SimRigReadBack, RemovedOnceTheNameNoLongerLeadsToTheRig)
{
    PrivateRig rig("bridge");
    ASSERT_TRUE(rig.Ok());
    EXPECT_FALSE(sim::RigRemoved());
    std::string error;
    ASSERT_TRUE(sim::RemoveRig(rig.Name(), &error)) << error;
    EXPECT_TRUE(sim::RigRemoved());
    ASSERT_TRUE(sim::CreateRig(rig.Name(), "bridge", sim::ClockKind::Virtual, &error)) << error;
    EXPECT_TRUE(sim::RigRemoved()) << "a new object under the name is another rig";
    ASSERT_TRUE(sim::UseRig(rig.Name(), &error)) << error;
    EXPECT_FALSE(sim::RigRemoved());
}

}  // namespace
}  // namespace zorvel48::test
