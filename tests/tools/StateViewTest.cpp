// What `show`, `show --json`, `actions`, `cancel` and `list` let a user see: the fault conditions
// present now beside the latch, the timed actions still to come, the rig's input toggles, and every
// rig of this user on the machine.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "ToolFixture.h"

namespace zorvel48::test {
namespace {

// ---- Faults: what is wrong now, and what the board latched -----------------------------------------

struct FaultViewCase {
    const char* name;
    uint32_t interruptEnable;                    // DO_IRQ_ENABLE: only an enabled fault latches
    uint32_t outputsOn;
    std::vector<std::vector<std::string>> commands;
    uint32_t present, latched;                   // bit 0 short circuit, bit 1 supply below 3 V
    const char* text;                            // in `show`'s faults line
};

void PrintTo(const FaultViewCase& c, std::ostream* os) { *os << c.name; }

class FaultView : public ::testing::TestWithParam<FaultViewCase> {};

TEST_P(FaultView, PresentConditionsAndLatchAreNamedApart)
{
    const FaultViewCase& c = GetParam();
    ToolRig rig;
    ASSERT_TRUE(rig.Ok());
    DriverBoard board;
    ASSERT_TRUE(board.Ok());
    ASSERT_EQ(i_Zorvel48_EnableDisableOutputInterrupts(board.Handle(), static_cast<uint8_t>(c.interruptEnable)), ZORVEL48_OK);
    ASSERT_EQ(i_Zorvel48_Set32DigitalOutputsOn(board.Handle(), c.outputsOn), ZORVEL48_OK);
    for (const std::vector<std::string>& command : c.commands) {
        const ToolResult r = rig.Run(command);
        ASSERT_TRUE(r.exited && r.code == 0) << r;
    }
    ASSERT_EQ(rig.Rig().Peek(0x28) & 0x3u, c.latched) << "the board's latch (DO_FAULT_STATUS) is not as the case says";

    const Json faults = rig.Show()["boards"][0]["faults"];
    EXPECT_EQ(faults["present"].U(), c.present);
    EXPECT_EQ(faults["present_short_circuit"].boolean, (c.present & 1u) != 0);
    EXPECT_EQ(faults["present_low_supply"].boolean, (c.present & 2u) != 0);
    EXPECT_EQ(faults["latched"].U(), c.latched);
    EXPECT_EQ(faults["latched_short_circuit"].boolean, (c.latched & 1u) != 0);
    EXPECT_EQ(faults["latched_low_supply"].boolean, (c.latched & 2u) != 0);
    EXPECT_FALSE(faults.Has("short_circuit")) << "a bare name leaves open which of the two it is";

    const ToolResult text = rig.Run({"show"});
    EXPECT_NE(text.out.find(c.text), std::string::npos) << text.out;
}

INSTANTIATE_TEST_SUITE_P(
    Tool, FaultView,
    ::testing::Values(
        // Outputs on, output 3 shorted, the supply at 1 V, fault interrupts off: nothing latches.
        FaultViewCase{"live_faults_not_latched", 0x0, 0x8, {{"short", "0", "0x8"}, {"supply", "0", "1000"}}, 0x3, 0x0,
                      "present CC VCC  latched none"},
        // A short that latched and went: the latch stays until acknowledged, the condition is gone.
        FaultViewCase{"latched_short_gone", 0x3, 0x1, {{"short", "0", "0x1"}, {"short", "0", "0"}}, 0x0, 0x1,
                      "present none  latched CC"},
        // A short on an output that is off is no fault.
        FaultViewCase{"short_on_an_output_off", 0x3, 0x1, {{"short", "0", "0x2"}}, 0x0, 0x0,
                      "present none  latched none"}),
    CaseName<FaultViewCase>);

// ---- Timed actions and clock toggles -----------------------------------------------------------

TEST(StateView, ShowHasPendingActionsAndClockToggles)
{
    ToolRig rig("2*bridge");
    ASSERT_TRUE(rig.Ok());
    for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
             {"at", "3s", "short", "1", "0x8"}, {"at", "2s", "set", "0", "4", "5"}, {"clock-toggle", "1", "0x3", "10"}}) {
        const ToolResult r = rig.Run(command);
        ASSERT_TRUE(r.exited && r.code == 0) << r;
    }
    const ToolResult started = rig.Run({"toggle-every", "0", "0x100", "60000"});
    ASSERT_EQ(started.code, 0) << started;

    const Json json = rig.Show();
    const Json& actions = json["actions"];
    ASSERT_EQ(actions.items.size(), 2u) << "in the order they will be applied";
    EXPECT_EQ(actions[0]["action"].text, "set");
    EXPECT_EQ(actions[0]["board"].U(), 0u);
    ASSERT_EQ(actions[0]["lines"].items.size(), 2u);
    EXPECT_EQ(actions[0]["lines"][0].U(), 4u);
    EXPECT_EQ(actions[0]["lines"][1].U(), 5u);
    EXPECT_EQ(actions[0]["at"].text, "2s");
    EXPECT_EQ(actions[1]["action"].text, "short");
    EXPECT_EQ(actions[1]["board"].U(), 1u);
    EXPECT_EQ(actions[1]["value"].U(), 8u);
    EXPECT_EQ(actions[1]["at_ns"].U() - actions[0]["at_ns"].U(), 1000000000u);
    EXPECT_NE(actions[0]["id"].U(), actions[1]["id"].U());
    // Both toggles are the rig's: each board's, and the rig's list of them in board order.
    ASSERT_EQ(json["togglers"].items.size(), 2u);
    EXPECT_EQ(json["togglers"][0]["board"].U(), 0u);
    EXPECT_EQ(json["togglers"][0]["mask"].U(), 0x100u);
    EXPECT_EQ(json["togglers"][0]["period_ns"].U(), 60000000000u);
    EXPECT_EQ(json["togglers"][1]["board"].U(), 1u);
    EXPECT_EQ(json["togglers"][1]["mask"].U(), 3u);
    EXPECT_EQ(json["boards"][1]["clock_toggle"]["mask"].U(), 3u);
    EXPECT_EQ(json["boards"][1]["clock_toggle"]["period_ns"].U(), 10000000u);
    EXPECT_EQ(json["boards"][0]["clock_toggle"]["mask"].U(), 0x100u);
    EXPECT_EQ(json["boards"][0]["clock_toggle"]["period_ns"].U(), 60000000000u);

    // One board asked: what acts on it, nothing of the other.
    const Json one = rig.Show({"1"});
    ASSERT_EQ(one["actions"].items.size(), 1u);
    EXPECT_EQ(one["actions"][0]["action"].text, "short");
    ASSERT_EQ(one["togglers"].items.size(), 1u);
    EXPECT_EQ(one["togglers"][0]["board"].U(), 1u);

    const std::string text = rig.Run({"show"}).out;
    const std::string first = std::to_string(actions[0]["id"].U());
    EXPECT_NE(text.find("action   id " + first + "  at 2s  set 0 4 5\n"), std::string::npos) << text;
    EXPECT_NE(text.find("toggler  board 0  mask 0x00000100  every 60s\n"), std::string::npos) << text;
    EXPECT_NE(text.find("toggler  board 1  mask 0x00000003  every 10ms\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  toggled  0x00000003 every 10ms of rig time (clock-toggle)\n"), std::string::npos) << text;
}

TEST(StateView, CancelTakesOutOnlyTheActionOfThatId)
{
    ToolRig rig;
    ASSERT_TRUE(rig.Ok());
    for (const char* line : {"4", "5", "6"}) {
        const ToolResult r = rig.Run({"at", std::string("+") + (line[0] == '4' ? "1s" : "2s"), "set", "0", line});
        ASSERT_EQ(r.code, 0) << r;
    }
    const Json listed = [&] {
        Json j;
        const ToolResult r = rig.Run({"actions", "--json"});
        EXPECT_EQ(r.code, 0) << r;
        std::string error;
        EXPECT_TRUE(JsonReader::Parse(r.out, &j, &error)) << error << "\n" << r.out;
        return j;
    }();
    ASSERT_EQ(listed["actions"].items.size(), 3u);
    const std::string middle = std::to_string(listed["actions"][1]["id"].U());
    EXPECT_EQ(listed["actions"][1]["lines"][0].U(), 5u) << "actions at one time keep the order they were made in";

    const ToolResult cancelled = rig.Run({"cancel", middle});
    EXPECT_EQ(cancelled.code, 0) << cancelled;
    EXPECT_EQ(cancelled.out.rfind("cancelled id " + middle + "  at ", 0), 0u) << cancelled;
    EXPECT_NE(cancelled.out.find("  set 0 5\n"), std::string::npos) << cancelled;
    const ToolResult again = rig.Run({"cancel", middle});
    EXPECT_EQ(again.code, 1) << again;
    EXPECT_EQ(Lines(rig.Run({"actions"}).out), 2u);

    rig.Rig().StepMs(2000);
    EXPECT_EQ(sim::Inputs(0), (1u << 4) | (1u << 6)) << "the cancelled action was applied, or another one lost";
    EXPECT_EQ(rig.Run({"actions"}).out, "");

    ASSERT_EQ(rig.Run({"at", "+1s", "clear", "0", "4"}).code, 0);
    ASSERT_EQ(rig.Run({"at", "+1s", "clear", "0", "6"}).code, 0);
    EXPECT_EQ(Lines(rig.Run({"cancel", "all"}).out), 2u);
    rig.Rig().StepMs(1000);
    EXPECT_EQ(sim::Inputs(0), (1u << 4) | (1u << 6));
}

// ---- Every rig of this user ----------------------------------------------------------------------

// An object in /dev/shm of this user, removed at the end.
class ShmFile {
public:
    ShmFile(const std::string& name, const std::string& content) : path_("/dev/shm/" + name)
    {
        std::ofstream(path_, std::ios::binary) << content;
        chmod(path_.c_str(), 0600);
    }
    ~ShmFile() { unlink(path_.c_str()); }
    ShmFile(const ShmFile&) = delete;
    ShmFile& operator=(const ShmFile&) = delete;

private:
    std::string path_;
};

const Json* RigNamed(const Json& list, const std::string& name)
{
    for (const Json& rig : list["rigs"].items)
        if (rig["rig"].text == name) return &rig;
    return nullptr;
}

TEST(StateView, ListShowsEveryRigOfThisUserWithoutJoiningAny)
{
    ToolRig first("2*bridge");
    ASSERT_TRUE(first.Ok());
    PrivateRig second("direct,bridge", sim::ClockKind::Monotonic);   // the one this process uses now
    ASSERT_TRUE(second.Ok());
    const ShmFile damaged(second.Name() + "-damaged", std::string("ZRVLRIG1") + std::string(100, 'x'));
    const ShmFile other(second.Name() + "-other", "not a rig at all");

    const ToolResult r = first.Run({"list", "--json"});
    ASSERT_EQ(r.code, 0) << r;
    Json list;
    std::string error;
    ASSERT_TRUE(JsonReader::Parse(r.out, &list, &error)) << error << "\n" << r.out;

    const Json* a = RigNamed(list, first.Name());
    ASSERT_NE(a, nullptr) << r.out;
    EXPECT_TRUE((*a)["usable"].boolean);
    EXPECT_EQ((*a)["clock"].text, "virtual");
    EXPECT_EQ((*a)["topology"].text, "2*bridge");
    EXPECT_EQ((*a)["board_count"].U(), 2u);
    EXPECT_GT((*a)["bytes"].U(), 1000000u);

    const Json* b = RigNamed(list, second.Name());
    ASSERT_NE(b, nullptr) << r.out;
    EXPECT_EQ((*b)["clock"].text, "monotonic");
    EXPECT_EQ((*b)["board_count"].U(), 2u);
    // This process alone: the tool, alive while it listed, took no place on the rig.
    ASSERT_EQ((*b)["processes"].items.size(), 1u) << r.out;
    EXPECT_EQ((*b)["processes"][0]["pid"].U(), static_cast<uint64_t>(getpid()));
    EXPECT_EQ((*b)["processes"][0]["program"].text, "tools_StateView");

    const Json* bad = RigNamed(list, second.Name() + "-damaged");
    ASSERT_NE(bad, nullptr) << "a damaged rig is still on the machine: " << r.out;
    EXPECT_FALSE((*bad)["usable"].boolean);
    EXPECT_NE((*bad)["problem"].text.find("not a Zorvel48 rig"), std::string::npos) << r.out;
    EXPECT_EQ(RigNamed(list, second.Name() + "-other"), nullptr) << "an object that is no rig was listed";

    const std::string text = first.Run({"list"}).out;
    EXPECT_NE(text.find(first.Name() + " "), std::string::npos) << text;
    EXPECT_NE(text.find("processes " + std::to_string(getpid()) + " tools_StateView"), std::string::npos) << text;
}

}  // namespace
}  // namespace zorvel48::test
