// Input toggles: toggle-every is the rig-kept clock-toggle with a mask that toggles something; the
// rig inverts the inputs on its clock with no process behind it, and stop ends them.
#include <gtest/gtest.h>

#include "ToolFixture.h"

namespace zorvel48::test {
namespace {

void Step(const ToolRig& rig, const std::string& duration)
{
    const ToolResult r = rig.Run({"step", duration});
    ASSERT_TRUE(r.exited && r.code == 0) << r;
}

// The tool has ended before the inputs move: a toggle that needed the tool's process would stop here.
TEST(Toggles, ToggleEveryIsKeptByTheRigOnItsClock)
{
    ToolRig rig;
    ASSERT_TRUE(rig.Ok());
    sim::SetInputs(0, 0x100);
    const ToolResult r = rig.Run({"toggle-every", "0", "0x3", "10", "--background"});
    ASSERT_TRUE(r.exited && r.code == 0) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");

    const Json json = rig.Show();
    EXPECT_EQ(json["boards"][0]["clock_toggle"]["mask"].U(), 3u);
    EXPECT_EQ(json["boards"][0]["clock_toggle"]["period_ns"].U(), 10000000u);
    ASSERT_EQ(json["togglers"].items.size(), 1u);
    EXPECT_EQ(json["togglers"][0]["board"].U(), 0u);
    EXPECT_EQ(json["togglers"][0]["mask"].U(), 3u);
    EXPECT_EQ(json["togglers"][0]["period_ns"].U(), 10000000u);

    EXPECT_EQ(sim::Inputs(0), 0x100u);
    Step(rig, "9ms");
    EXPECT_EQ(sim::Inputs(0), 0x100u) << "toggled before its period";
    Step(rig, "1ms");
    EXPECT_EQ(sim::Inputs(0), 0x103u);
    Step(rig, "10ms");
    EXPECT_EQ(sim::Inputs(0), 0x100u);
}

TEST(Toggles, JsonSaysWhatTheRigToggles)
{
    ToolRig rig;
    ASSERT_TRUE(rig.Ok());
    const ToolResult r = rig.Run({"toggle-every", "0", "0x80000000", "250", "--json"});
    ASSERT_TRUE(r.exited && r.code == 0) << r;
    EXPECT_EQ(r.out, "{\"rig\":\"" + rig.Name() + "\",\"board\":0,\"mask\":2147483648,\"period_ns\":250000000}\n");
}

// stop ends the toggles it names and leaves the inputs as they are; a board named without a toggle
// is not found (exit 1), as a missing timed action is.
TEST(Toggles, StopEndsTheTogglesOfOneBoardOrOfAll)
{
    ToolRig rig("3*bridge");
    ASSERT_TRUE(rig.Ok());
    for (const char* board : {"0", "1", "2"}) {
        const ToolResult r = rig.Run({"toggle-every", board, "0x1", "10"});
        ASSERT_TRUE(r.exited && r.code == 0) << r;
    }
    Step(rig, "10ms");
    ASSERT_EQ(sim::Inputs(1), 1u);

    ToolResult r = rig.Run({"stop", "1", "--json"});
    ASSERT_TRUE(r.exited && r.code == 0) << r;
    EXPECT_EQ(r.out, "{\"rig\":\"" + rig.Name() + "\",\"stopped\":[1]}\n");
    Step(rig, "10ms");
    EXPECT_EQ(sim::Inputs(0), 0u) << "board 0's toggle stopped with board 1's";
    EXPECT_EQ(sim::Inputs(1), 1u) << "board 1 toggled after stop, or stop changed its inputs";

    r = rig.Run({"stop", "1"});
    EXPECT_TRUE(r.exited && r.code == 1) << r;
    EXPECT_EQ(r.err, "zorvel48-sim: board 1 of rig '" + rig.Name() + "' has no input toggle running\n");

    r = rig.Run({"stop"});
    ASSERT_TRUE(r.exited && r.code == 0) << r;
    EXPECT_EQ(r.out, "stopped board 0\nstopped board 2\n");
    Step(rig, "10ms");
    EXPECT_EQ(sim::Inputs(0), 0u);
    EXPECT_EQ(sim::Inputs(2), 0u);
    EXPECT_TRUE(rig.Show()["togglers"].items.empty());

    r = rig.Run({"stop", "all"});
    EXPECT_TRUE(r.exited && r.code == 0) << r;
    EXPECT_EQ(r.out, "") << "nothing left to stop";
}

}  // namespace
}  // namespace zorvel48::test
