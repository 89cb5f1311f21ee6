// `show` reports what the board holds: position, signals, timers, watchdog, counters, event logic and
// the interrupt condition, as text for people and as JSON for scripts.
#include <gtest/gtest.h>

#include "Registers.h"
#include <zorvel48/RtApi.h>
#include "ToolFixture.h"

namespace zorvel48::test {
namespace {

// The tests put the simulated board into a known state from this process, through the driver API,
// the sim calls or other tool commands, then run the tool's show command on the same rig and
// compare what it prints. The rig is the only thing the two sides share, so a match means that the
// tool reads the board's real state. The fixture gives each test a fresh two-board rig and a
// driver handle on it; the interrupt line test makes its own rig because it needs another
// topology.
class ShowTest : public ::testing::Test {
protected:
    ShowTest() : rig_("2*bridge") {}
    void SetUp() override
    {
        // gtest's ASSERT macros return from a void function, so they can't stand in the
        // constructor. A fatal failure here skips the test body, so no test runs with a bad rig or
        // handle.
        ASSERT_TRUE(rig_.Ok());
        ASSERT_TRUE(board_.Ok());
    }
    uint64_t H() const { return board_.Handle(); }

    // Order matters: members are built in declaration order and destroyed in reverse, so the rig
    // exists before the board is opened on it and outlives the handle.
    ToolRig rig_;
    DriverBoard board_{0};
};

TEST_F(ShowTest, JsonDescribesEveryBoard)
{
    const Json json = rig_.Show();
    EXPECT_EQ(json["rig"].text, rig_.Name());
    EXPECT_EQ(json["clock"].text, "virtual");
    EXPECT_EQ(json["topology"].text, "2*bridge");
    EXPECT_EQ(json["board_count"].U(), 2u);
    ASSERT_EQ(json["boards"].items.size(), 2u);
    for (size_t b = 0; b < 2; ++b) {
        const Json& board = json["boards"][b];
        // The position asked of the simulator in this process is the reference; the JSON must
        // agree with it field by field.
        const sim::BoardPosition p = sim::Position(static_cast<int>(b));
        EXPECT_EQ(board["board"].U(), b);
        EXPECT_EQ(board["pci"]["bus"].U(), p.bus);
        EXPECT_EQ(board["pci"]["device"].U(), p.device);
        EXPECT_TRUE(board["pci"]["behind_bridge"].boolean);
        EXPECT_EQ(board["pci"]["bridge_bus"].U(), p.bridgeBus);
        ASSERT_EQ(board["pci"]["bar"].items.size(), 4u);
        for (size_t i = 0; i < 4; ++i) EXPECT_EQ(board["pci"]["bar"][i].U(), p.bar[i]) << "BAR" << i;
        EXPECT_EQ(board["pci"]["interrupt_line"].U(), p.interruptLine);
        EXPECT_EQ(board["timers"].items.size(), 2u);
        EXPECT_EQ(board["counters"].items.size(), 4u);
        // Only the presence of these keys is checked here; their contents depend on board state
        // and are covered by the tests below.
        for (const char* key : {"inputs", "outputs", "faults", "event_logic", "interrupt"}) {
            EXPECT_TRUE(board.Has(key)) << key;
        }
    }
    // Distinct boards must not show the same windows.
    EXPECT_NE(json["boards"][0]["pci"]["bar"][1].U(), json["boards"][1]["pci"]["bar"][1].U());
}

TEST_F(ShowTest, OneBoardAsked)
{
    sim::SetInputs(1, 0xABCD);
    const Json json = rig_.Show({"1"});
    // The array holds just the boards asked for, so board 1 sits at index 0 and is known by its
    // "board" field. The count still covers the whole rig.
    ASSERT_EQ(json["boards"].items.size(), 1u);
    EXPECT_EQ(json["boards"][0]["board"].U(), 1u);
    EXPECT_EQ(json["boards"][0]["inputs"].U(), 0xABCDu);
    EXPECT_EQ(json["board_count"].U(), 2u);
}

TEST_F(ShowTest, TimersAndWatchdogFollowTheRigClock)
{
    ASSERT_EQ(i_Zorvel48_Set32DigitalOutputsOn(H(), 0xF), ZORVEL48_OK);
    ASSERT_EQ(i_Zorvel48_InitAndStartTimer(H(), 1, 1, 100, 1), ZORVEL48_OK);   // ms, reload 100
    ASSERT_EQ(i_Zorvel48_InitAndStartWatchdog(H(), 1, 50, 0), ZORVEL48_OK);    // ms, reload 50
    // Virtual time moves only by this step, so the values are exact: timer 1 counts down 100 - 30
    // = 70, the watchdog 50 - 30 = 20.
    rig_.Rig().StepMs(30);
    Json timers = rig_.Show()["boards"][0]["timers"];
    EXPECT_EQ(timers[1]["mode"].text, "timer");
    EXPECT_EQ(timers[1]["value"].U(), 70u);
    EXPECT_EQ(timers[1]["reload"].U(), 100u);
    EXPECT_EQ(timers[1]["timebase"].text, "ms");
    EXPECT_TRUE(timers[1]["running"].boolean);
    EXPECT_TRUE(timers[1]["irq_enable"].boolean);
    EXPECT_EQ(timers[0]["mode"].text, "watchdog");
    EXPECT_EQ(timers[0]["value"].U(), 20u);
    EXPECT_TRUE(timers[0]["running"].boolean);
    EXPECT_FALSE(timers[0]["run_down"].boolean);

    // At 60 ms in all the watchdog has passed its 50 ms and stays at 0, stopped, while timer 1 is
    // still in its first period at 100 - 60 = 40.
    rig_.Rig().StepMs(30);
    const Json board = rig_.Show()["boards"][0];
    // Each show is a snapshot, so the timers have to be taken again after the step.
    timers = board["timers"];
    EXPECT_TRUE(timers[0]["run_down"].boolean);
    EXPECT_FALSE(timers[0]["running"].boolean);
    EXPECT_EQ(timers[0]["value"].U(), 0u);
    EXPECT_EQ(board["outputs"].U(), 0u);   // the watchdog switched them off
    EXPECT_EQ(timers[1]["value"].U(), 40u);
}

// A timer's pending bit is clear-on-read: showing it twice must not consume it.
TEST_F(ShowTest, InterruptConditionAndPendingBitsAreNotConsumed)
{
    ASSERT_EQ(i_Zorvel48_InitAndStartCounter(H(), 2, 1, CNT_CTRL_EDGE_RISING, 5, 1), ZORVEL48_OK);
    EXPECT_FALSE(rig_.Show()["boards"][0]["interrupt"]["condition"].boolean);
    // Five rising edges bring the counter to its end value of 5, which sets its interrupt status.
    ASSERT_EQ(rig_.Run({"pulses", "0", "2", "5"}).code, 0);
    // The second look is the real check: had the first one cleared the status, it would fail here.
    for (int look = 0; look < 2; ++look) {
        const Json board = rig_.Show()["boards"][0];
        EXPECT_TRUE(board["counters"][2]["end_reached"].boolean);
        EXPECT_EQ(board["counters"][2]["irq_status"].U(), 1u);
        EXPECT_EQ(board["counters"][2]["direction"].text, "up");
        EXPECT_EQ(board["counters"][2]["edges"].text, "rising");
        EXPECT_TRUE(board["interrupt"]["condition"].boolean);
        // The condition is reported from what is pending, even with the board's interrupt enable
        // at 0.
        EXPECT_EQ(board["interrupt"]["irq_enable"].U(), 0u);
    }
    EXPECT_EQ(rig_.Rig().Peek(CounterBlock(2) + CNT_IRQ_STATUS), 1u);
}

TEST_F(ShowTest, EventLogic)
{
    ASSERT_EQ(i_Zorvel48_InitDigitalInputEventLogic(H(), 1, 0x3, 0x30), ZORVEL48_OK);
    ASSERT_EQ(i_Zorvel48_StartDigitalInputEventLogic(H()), ZORVEL48_OK);
    Json logic = rig_.Show()["boards"][0]["event_logic"];
    EXPECT_EQ(logic["logic"].text, "and");
    EXPECT_EQ(logic["mask1"].U(), 0x3u);
    EXPECT_EQ(logic["mask2"].U(), 0x30u);
    EXPECT_TRUE(logic["running"].boolean);
    EXPECT_FALSE(logic["pending"].boolean);
    ASSERT_EQ(rig_.Run({"inputs", "0", "0x3"}).code, 0);
    const Json board = rig_.Show()["boards"][0];
    EXPECT_TRUE(board["event_logic"]["pending"].boolean);
    // With inputs at 0x3, bits 0 and 1 are on and bits 4 and 5 off; the status then carries the
    // bits of both masks, 0x3 | 0x30 = 0x33.
    EXPECT_EQ(board["event_logic"]["status"].U(), 0x33u);
    EXPECT_TRUE(board["interrupt"]["condition"].boolean);
}

TEST_F(ShowTest, TextShowsLampsAndValues)
{
    sim::SetInputs(0, 0x8000000F);
    ASSERT_EQ(i_Zorvel48_Set32DigitalOutputsOn(H(), 0x00FF0000), ZORVEL48_OK);
    // Output 16 is shorted while switched on. The outputs line must still show the value that was
    // set, 0x00FF0000, with the short reported separately.
    ASSERT_EQ(rig_.Run({"short", "0", "0x10000"}).code, 0);
    const ToolResult r = rig_.Run({"show", "0"});
    ASSERT_EQ(r.code, 0) << r;
    // Lamps run from the highest bit to the lowest: bit 31 is the first mark, and 0xF fills the
    // last four.
    EXPECT_NE(r.out.find("inputs   31-24 #....... 23-16 ........ 15-8 ........ 7-0 ....####  0x8000000F"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("outputs  31-24 ........ 23-16 ######## 15-8 ........ 7-0 ........  0x00FF0000"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("shorted 0x00010000  supply 24.000 V"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("board 1"), std::string::npos) << "board 1 was not asked for";
}

// A frequency comes back as it was given, in the text and in JSON, not rounded to six digits.
TEST_F(ShowTest, SignalFrequencyIsPrintedExactly)
{
    const struct {
        const char* given;
        const char* text;
        // Default stream precision would turn 1234567.5 into 1.23457e+06. The hexadecimal case
        // comes back in decimal.
        double json;
    } cases[] = {{"1234567.5", "signal 1234567.5 Hz", 1234567.5},
                 {"0.000001", "signal 0.000001 Hz", 0.000001},
                 {"9999999.25", "signal 9999999.25 Hz", 9999999.25},
                 {"0x10", "signal 16 Hz", 16.0}};
    for (const auto& c : cases) {
        ASSERT_EQ(rig_.Run({"signal", "0", "1", c.given}).code, 0) << c.given;
        const ToolResult r = rig_.Run({"show", "0"});
        EXPECT_NE(r.out.find("counter 1"), std::string::npos) << r.out;
        // The leading spaces and the newline pin the whole field, so extra digits or a longer
        // number can't pass as a partial match.
        EXPECT_NE(r.out.find(std::string("  ") + c.text + "\n"), std::string::npos) << c.given << "\n" << r.out;
        // Compared without tolerance: the JSON must carry enough digits to parse back to the very
        // same double.
        EXPECT_EQ(rig_.Show({"0"})["boards"][0]["counters"][1]["signal_hz"].number, c.json) << c.given;
    }
}

int Decline(void*) { return RT_ISR_NOT_MINE; }

// A line that stays asserted with no routine claiming it is masked by the platform's storm guard;
// the tool shows it on every board of that line until an attachment on the line is released.
TEST(ShowLineTest, MaskedLineIsShown)
{
    // Without MSI the boards interrupt through shared lines, which this test needs.
    ToolRig rig("3*direct:nomsi");
    ASSERT_TRUE(rig.Ok());
    const sim::BoardPosition p = sim::Position(0);
    RT_ATTACH_PARAMETERS a{};
    a.kind = RT_ATTACH_LINE_BASED;
    a.u.line.busType = RT_BUS_TYPE_PCI;
    a.u.line.busNumber = p.bus;
    a.u.line.slotNumber = p.device;
    a.u.line.interruptLevel = p.interruptLine;
    a.u.line.interruptVector = p.interruptLine;
    a.u.line.serviceRoutine = Decline;
    // The mask names one processor that surely exists, the one this thread is running on.
    a.u.line.processorMask = 1ull << RtGetCurrentProcessorNumber();
    ::testing::internal::CaptureStdout();
    HANDLE h = RtAttachInterrupt(&a);
    ASSERT_NE(h, nullptr);
    sim::SetPending(0, 2, 0);
    // The line is masked only after repeated unclaimed interrupts, so the platform has to settle
    // before show is run.
    ASSERT_TRUE(sim::WaitIdle());
    ::testing::internal::GetCapturedStdout();

    const Json json = rig.Show();
    // Boards 0 and 2 share a line and board 1 is on another, so masking must show on the first two
    // and not on board 1.
    for (size_t b = 0; b < 3; ++b) EXPECT_EQ(json["boards"][b]["interrupt"]["line_masked"].boolean, b != 1) << b;
    const ToolResult text = rig.Run({"show", "0"});
    EXPECT_NE(text.out.find("  interrupt condition yes  IRQ_ENABLE 0  line 11 masked\n"), std::string::npos) << text;

    // Nothing here clears the pending state; releasing the attachment alone has to lift the mask.
    EXPECT_EQ(RtReleaseInterrupt(h), TRUE);
    EXPECT_FALSE(rig.Show()["boards"][0]["interrupt"]["line_masked"].boolean);
    EXPECT_EQ(rig.Run({"show", "0"}).out.find("masked"), std::string::npos);
}

}  // namespace
}  // namespace zorvel48::test
