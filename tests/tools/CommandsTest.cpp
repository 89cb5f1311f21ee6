// Each command of zorvel48-sim, run as its own process, changes what a program sees through the driver.
#include <gtest/gtest.h>

#include "Registers.h"
#include "ToolFixture.h"

namespace zorvel48::test {
namespace {

// One command run on a rig of two boards. Both boards start from the same before value, so the
// board that the command does not name must still read before at the end; that shows the command
// keeps to its own board.
struct InputCase {
    const char* name;
    uint32_t before;                 // board 0 and board 1 start with this
    std::vector<std::string> args;
    uint32_t board0, board1;         // what the driver reads afterwards
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages,
// where it would otherwise dump the bytes of the struct.
void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

class InputCommands : public ::testing::TestWithParam<InputCase> {};

TEST_P(InputCommands, DriverReadsWhatTheToolSet)
{
    const InputCase& c = GetParam();
    ToolRig rig("2*bridge");
    ASSERT_TRUE(rig.Ok());
    sim::SetInputs(0, c.before);
    sim::SetInputs(1, c.before);
    const ToolResult r = rig.Run(c.args);
    ASSERT_TRUE(r.exited && r.code == 0) << r;
    EXPECT_EQ(r.err, "");
    DriverBoard board0(0), board1(1);
    ASSERT_TRUE(board0.Ok() && board1.Ok());
    EXPECT_EQ(board0.Inputs(), c.board0);
    EXPECT_EQ(board1.Inputs(), c.board1);
}

INSTANTIATE_TEST_SUITE_P(
    Tool, InputCommands,
    ::testing::Values(
        InputCase{"inputs_hex", 0, {"inputs", "0", "0xF0"}, 0xF0, 0},
        InputCase{"inputs_decimal", 0xFFFF, {"inputs", "0", "4026531840"}, 0xF0000000, 0xFFFF},
        InputCase{"inputs_board1", 0x1, {"inputs", "1", "0x80000000"}, 0x1, 0x80000000},
        InputCase{"set_lines", 0x100, {"set", "0", "0", "31", "0x4"}, 0x80000111, 0x100},
        InputCase{"clear_lines", 0xFF00, {"clear", "0", "8", "15"}, 0x7E00, 0xFF00},
        InputCase{"toggle_lines", 0x1, {"toggle", "1", "0", "1"}, 0x1, 0x2},
        InputCase{"set_again_keeps_on", 0x8, {"set", "0", "3", "3"}, 0x8, 0x8},
        // A leading 0 is decimal, never octal: line 10, not 8.
        InputCase{"leading_zero_is_decimal", 0, {"set", "0", "010"}, 0x400, 0},
        InputCase{"after_double_dash", 0, {"inputs", "0", "--", "0x11"}, 0x11, 0}),
    CaseName<InputCase>);

// outputsOn is driven through the driver before args run, because whether a short latches depends
// on which outputs are on at that moment.
struct FaultCase {
    const char* name;
    std::vector<std::string> args;
    uint32_t outputsOn;
    uint32_t latched;   // DO_FAULT_STATUS afterwards
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FaultCommands : public ::testing::TestWithParam<FaultCase> {};

// The driver enables both fault interrupts and drives outputs; the tool brings the fault condition.
TEST_P(FaultCommands, FaultLatchesOnlyWhenTheConditionHolds)
{
    const FaultCase& c = GetParam();
    ToolRig rig;
    ASSERT_TRUE(rig.Ok());
    DriverBoard board;
    ASSERT_TRUE(board.Ok());
    ASSERT_EQ(i_Zorvel48_EnableDisableOutputInterrupts(board.Handle(), DO_FAULT_BITS), ZORVEL48_OK);
    ASSERT_EQ(i_Zorvel48_Set32DigitalOutputsOn(board.Handle(), c.outputsOn), ZORVEL48_OK);
    const ToolResult r = rig.Run(c.args);
    ASSERT_TRUE(r.exited && r.code == 0) << r;
    // The status is read from the register first and then from the tool's JSON, so a wrong latch
    // can be told from a wrong report.
    EXPECT_EQ(rig.Rig().Peek(DO_BLOCK + DO_FAULT_STATUS), c.latched);

    const Json faults = rig.Show()["boards"][0]["faults"];
    EXPECT_EQ(faults["latched"].U(), c.latched);
    // Each flag is derived from the expected word, so it must also be false when only the other
    // fault latched, or none.
    EXPECT_EQ(faults["latched_short_circuit"].boolean, (c.latched & DO_FAULT_SHORT_CIRCUIT) != 0);
    EXPECT_EQ(faults["latched_low_supply"].boolean, (c.latched & DO_FAULT_LOW_SUPPLY) != 0);
}

// A short latches only where the mask meets an output that is on: 0x2 against 0x1 shares no bit
// and latches nothing, while 0x80000000 against 0x80000001 meets at bit 31. The supply fault needs
// less than 3000 mV, so 2999 latches and exactly 3000 does not.
INSTANTIATE_TEST_SUITE_P(
    Tool, FaultCommands,
    ::testing::Values(FaultCase{"short_driven_output", {"short", "0", "1"}, 0x1, DO_FAULT_SHORT_CIRCUIT},
                      FaultCase{"short_other_output", {"short", "0", "0x2"}, 0x1, 0},
                      FaultCase{"short_high_output", {"short", "0", "0x80000000"}, 0x80000001, DO_FAULT_SHORT_CIRCUIT},
                      FaultCase{"supply_below_3V", {"supply", "0", "2999"}, 0x1, DO_FAULT_LOW_SUPPLY},
                      FaultCase{"supply_at_3V", {"supply", "0", "3000"}, 0x1, 0}),
    CaseName<FaultCase>);

TEST(ToolConditions, ShortedMaskAndSupplyAreShown)
{
    ToolRig rig;
    ASSERT_TRUE(rig.Ok());
    ASSERT_EQ(rig.Run({"short", "0", "0x0000F00F"}).code, 0);
    ASSERT_EQ(rig.Run({"supply", "0", "12500"}).code, 0);
    const Json faults = rig.Show()["boards"][0]["faults"];
    EXPECT_EQ(faults["shorted"].U(), 0xF00Fu);
    EXPECT_EQ(faults["supply_mv"].U(), 12500u);
    // A new mask replaces the old one instead of adding to it, so 0 takes all shorts away.
    ASSERT_EQ(rig.Run({"short", "0", "0"}).code, 0);
    EXPECT_EQ(rig.Show()["boards"][0]["faults"]["shorted"].U(), 0u);
}

TEST(ToolCounters, PulsesReachOnlyTheNamedCounter)
{
    ToolRig rig;
    ASSERT_TRUE(rig.Ok());
    DriverBoard board;
    ASSERT_TRUE(board.Ok());
    // Counter 0 runs as well, so pulses that went to the wrong counter would show up in it.
    for (uint8_t counter : {uint8_t{0}, uint8_t{2}}) {
        ASSERT_EQ(i_Zorvel48_InitAndStartCounter(board.Handle(), counter, 1, CNT_CTRL_EDGE_RISING, 1000, 0), ZORVEL48_OK);
    }
    ASSERT_EQ(rig.Run({"pulses", "0", "2", "7"}).code, 0);
    // Pulses of separate runs add up, and the numbers may be hex: 7 + 3 = 10.
    ASSERT_EQ(rig.Run({"pulses", "0", "0x2", "0x3"}).code, 0);
    EXPECT_EQ(board.CounterValue(0), 0u);
    EXPECT_EQ(board.CounterValue(2), 10u);
}

// The wave is rig state and follows the rig's clock: it runs on after the tool has exited.
TEST(ToolCounters, SignalRunsWithoutTheToolUntilStopped)
{
    ToolRig rig;
    ASSERT_TRUE(rig.Ok());
    DriverBoard board;
    ASSERT_TRUE(board.Ok());
    ASSERT_EQ(i_Zorvel48_InitAndStartCounter(board.Handle(), 1, 1, CNT_CTRL_EDGE_FALLING, 100000, 0), ZORVEL48_OK);
    ASSERT_EQ(rig.Run({"signal", "0", "1", "1000"}).code, 0);
    EXPECT_DOUBLE_EQ(rig.Show()["boards"][0]["counters"][1]["signal_hz"].number, 1000.0);
    rig.Rig().StepMs(10);   // falling edges at 0.5, 1.5, ... 9.5 ms
    EXPECT_EQ(board.CounterValue(1), 10u);
    // A frequency of 0 stops the wave. The count keeps its 10; had the wave gone on, the next 10
    // ms would have added 10 more.
    ASSERT_EQ(rig.Run({"signal", "0", "1", "0", "--background"}).code, 0);
    rig.Rig().StepMs(10);
    EXPECT_EQ(board.CounterValue(1), 10u);
    EXPECT_DOUBLE_EQ(rig.Show()["boards"][0]["counters"][1]["signal_hz"].number, 0.0);
}

TEST(ToolCounters, FractionalSignal)
{
    ToolRig rig;
    ASSERT_TRUE(rig.Ok());
    DriverBoard board;
    ASSERT_TRUE(board.Ok());
    ASSERT_EQ(i_Zorvel48_InitAndStartCounter(board.Handle(), 3, 1, CNT_CTRL_EDGE_FALLING, 100000, 0), ZORVEL48_OK);
    // 0.5 Hz is a period of 2000 ms, so the 4000 ms below hold two periods. Cut to a whole number
    // the frequency would be 0, which stops the signal, and nothing would be counted.
    ASSERT_EQ(rig.Run({"signal", "0", "3", "0.5"}).code, 0);
    rig.Rig().StepMs(4000);   // falling edges at 1 s and 3 s
    EXPECT_EQ(board.CounterValue(3), 2u);
}

TEST(ToolReset, BoardsReturnToPowerOn)
{
    ToolRig rig("2*bridge");
    ASSERT_TRUE(rig.Ok());
    {
        DriverBoard board(1);
        ASSERT_TRUE(board.Ok());
        ASSERT_EQ(i_Zorvel48_Set32DigitalOutputsOn(board.Handle(), 0xFF), ZORVEL48_OK);
    }
    // State is changed on both boards, since reset without a board has to reach each of them.
    sim::SetInputs(0, 0x55);
    sim::ShortOutputs(1, 0x3);
    sim::SetSupplyMillivolts(1, 1000);
    ASSERT_EQ(rig.Run({"reset"}).code, 0);
    EXPECT_EQ(sim::Outputs(1), 0u);
    EXPECT_EQ(sim::Inputs(0), 0u);
    // Only board 1 is asked for, so it is element 0 of boards.
    const Json faults = rig.Show({"1"})["boards"][0]["faults"];
    EXPECT_EQ(faults["shorted"].U(), 0u);
    EXPECT_EQ(faults["supply_mv"].U(), 24000u);
}

TEST(ToolRigs, CreateMakesAPrivateRigThatAnotherProcessUses)
{
    TemporaryDirectory runtime;
    // The process id keeps test runs that go on at the same time from sharing a rig.
    const std::string name = "z48tool-create-" + std::to_string(getpid());
    const std::map<std::string, std::string> env = {{"ZORVEL48_RIG", name}, {"XDG_RUNTIME_DIR", runtime.Path()}};
    ToolResult r = RunTool({"create", "--topology", "2*bridge,direct:nomsi", "--virtual-clock"}, env);
    ASSERT_TRUE(r.exited && r.code == 0) << r;
    EXPECT_EQ(ShmMode(name), std::optional<mode_t>(0600));

    std::string error;
    ASSERT_TRUE(sim::UseRig(name, &error)) << error;
    EXPECT_EQ(sim::BoardCount(), 3);
    EXPECT_TRUE(sim::ClockIsVirtual());
    // Boards are numbered across the items of the topology: 2*bridge gives boards 0 and 1, so
    // direct:nomsi is board 2.
    EXPECT_FALSE(sim::Position(2).behindBridge);
    EXPECT_FALSE(sim::Position(2).msiCapable);
    {
        DriverBoard board(2);
        ASSERT_TRUE(board.Ok());
        ASSERT_EQ(i_Zorvel48_Set32DigitalOutputsOn(board.Handle(), 0x00C0FFEE), ZORVEL48_OK);
    }
    r = RunTool({"show", "--json", "2"}, env);
    ASSERT_EQ(r.code, 0) << r;
    Json json;
    ASSERT_TRUE(JsonReader::Parse(r.out, &json, &error)) << error;
    EXPECT_EQ(json["boards"][0]["outputs"].U(), 0x00C0FFEEu);

    r = RunTool({"remove"}, env);
    ASSERT_TRUE(r.exited && r.code == 0) << r;
    EXPECT_EQ(ShmMode(name), std::nullopt);
}

TEST(ToolRigs, CreateTakesTheTopologyFromTheEnvironment)
{
    TemporaryDirectory runtime;
    const std::string name = "z48tool-env-" + std::to_string(getpid());
    std::map<std::string, std::string> env = {{"ZORVEL48_RIG", name}, {"XDG_RUNTIME_DIR", runtime.Path()}};
    env["ZORVEL48_RIG_TOPOLOGY"] = "3*direct";
    ASSERT_EQ(RunTool({"create"}, env).code, 0);
    std::string error;
    ASSERT_TRUE(sim::UseRig(name, &error)) << error;
    EXPECT_EQ(sim::BoardCount(), 3);
    EXPECT_FALSE(sim::ClockIsVirtual());
    EXPECT_EQ(RunTool({"remove"}, env).code, 0);
}

}  // namespace
}  // namespace zorvel48::test

namespace zorvel48::test {
namespace {

// The rig's own toggler follows the rig's clock: on a virtual clock the inputs change exactly at
// each period, with no process of the tool behind them.
TEST(ClockToggle, InputsToggleAtEachPeriodOfRigTimeUntilStopped)
{
    ToolRig rig;
    ASSERT_TRUE(rig.Ok());
    ToolResult r = rig.Run({"clock-toggle", "0", "0x3", "100"});
    ASSERT_TRUE(r.exited && r.code == 0) << r;
    DriverBoard board;
    ASSERT_TRUE(board.Ok());
    EXPECT_EQ(board.Inputs(), 0u);
    rig.Rig().StepMs(100);
    EXPECT_EQ(board.Inputs(), 0x3u);
    // Rig time is now 250 ms: the toggle at 100 set the lines and the one at 200 cleared them.
    rig.Rig().StepMs(150);
    EXPECT_EQ(board.Inputs(), 0u);
    rig.Rig().StepMs(50);
    EXPECT_EQ(board.Inputs(), 0x3u);

    // A mask of 0 stops the toggling and leaves the lines as they were, here 0x3.
    r = rig.Run({"clock-toggle", "0", "0", "100"});
    ASSERT_TRUE(r.exited && r.code == 0) << r;
    rig.Rig().StepMs(1000);
    EXPECT_EQ(board.Inputs(), 0x3u);

    // A period of 0 is a bad argument, not another way to stop: exit 2, with the argument named on
    // stderr.
    r = rig.Run({"clock-toggle", "0", "0x3", "0"});
    EXPECT_TRUE(r.exited && r.code == 2) << r;
    EXPECT_NE(r.err.find("PERIOD_MS"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace zorvel48::test
