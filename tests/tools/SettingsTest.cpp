// `settings` names what a rig keeps from its creation, and says when the environment asks for another
// topology or clock: those apply only when a rig is created, so a user who set them on an existing
// rig would otherwise wonder why nothing changed.
#include <gtest/gtest.h>

#include "ToolFixture.h"

namespace zorvel48::test {
namespace {

struct SettingsCase {
    const char* name;
    const char* topology;                // ZORVEL48_RIG_TOPOLOGY ("": unset)
    const char* clock;                   // ZORVEL48_RIG_CLOCK ("": unset)
    std::vector<std::string> notices;    // each is on a line of its own
};

void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

class Settings : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(Settings, NoticeForEachSettingTheRigDoesNotMatch)
{
    const SettingsCase& c = GetParam();
    ToolRig rig("2*bridge", sim::ClockKind::Monotonic);
    ASSERT_TRUE(rig.Ok());
    std::map<std::string, std::string> env = rig.Environment();
    // An empty setting is refused as a bad one: "not asked" is a setting left out.
    if (*c.clock != '\0') env["ZORVEL48_RIG_CLOCK"] = c.clock;
    else env.erase("ZORVEL48_RIG_CLOCK");
    if (*c.topology != '\0') env["ZORVEL48_RIG_TOPOLOGY"] = c.topology;
    const ToolResult r = RunTool({"settings"}, env);
    ASSERT_TRUE(r.exited && r.code == 0) << r;
    EXPECT_EQ(r.out, "rig " + rig.Name() + "\ntopology 2*bridge\nclock monotonic\n");
    EXPECT_EQ(Lines(r.err), c.notices.size()) << r.err;
    for (const std::string& notice : c.notices) {
        EXPECT_NE(r.err.find(notice), std::string::npos) << notice << "\n" << r.err;
    }
    if (!c.notices.empty()) {
        EXPECT_NE(r.err.find("zorvel48-sim --rig " + rig.Name() + " remove"), std::string::npos) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tool, Settings,
    ::testing::Values(
        SettingsCase{"nothing_asked", "", "", {}},
        SettingsCase{"same_topology", "2*bridge", "", {}},
        SettingsCase{"same_topology_spelt_out", "bridge,bridge", "monotonic", {}},
        SettingsCase{"other_topology", "bridge", "", {"has topology 2*bridge, not ZORVEL48_RIG_TOPOLOGY=bridge"}},
        SettingsCase{"other_clock", "", "virtual", {"has the monotonic clock, not ZORVEL48_RIG_CLOCK=virtual"}},
        SettingsCase{"both", "3*direct", "virtual",
                     {"has topology 2*bridge, not ZORVEL48_RIG_TOPOLOGY=3*direct",
                      "has the monotonic clock, not ZORVEL48_RIG_CLOCK=virtual"}}),
    CaseName<SettingsCase>);

// A setting the platform cannot use is refused with the platform's line before the rig is looked at
// (./run-demo stops on it): a program given it would find no board, whether the rig exists or not.
TEST(SettingsRefused, ThePlatformsLineAndExitTwo)
{
    const struct {
        const char* variable;
        const char* value;
        const char* line;
    } cases[] = {
        {"ZORVEL48_RIG_CLOCK", "virtul", "zorvel48-sim: ZORVEL48_RIG_CLOCK: cannot use 'virtul' (monotonic or virtual)\n"},
        {"ZORVEL48_RIG_CLOCK", "", "zorvel48-sim: ZORVEL48_RIG_CLOCK: cannot use '' (monotonic or virtual)\n"},
        {"ZORVEL48_RIG_TOPOLOGY", "2*brige", "zorvel48-sim: ZORVEL48_RIG_TOPOLOGY: cannot use '2*brige' (unknown topology item '2*brige')\n"},
        {"ZORVEL48_RIG_PORT_COST_NS", "10ms", "zorvel48-sim: ZORVEL48_RIG_PORT_COST_NS: cannot use '10ms' (nanoseconds, decimal 0 to 1000000000)\n"},
        // The platform itself says this one as it loads; the tool's line is the last.
        {"ZORVEL48_FAULTS", "RtMapMemory@0", "zorvel48-sim: ZORVEL48_FAULTS: cannot use 'RtMapMemory@0' (Op@N or Op@N*K"},
    };
    ToolRig rig("bridge");
    ASSERT_TRUE(rig.Ok());
    const std::string missing = "z48settings-missing-" + std::to_string(getpid());
    for (const auto& c : cases) {
        for (const std::string& name : {rig.Name(), missing}) {
            const ToolResult r = RunTool({"--rig", name, "settings"}, {{c.variable, c.value}});
            EXPECT_EQ(r.code, 2) << c.variable << "=" << c.value << " on " << name << ": " << r;
            EXPECT_EQ(r.out, "") << c.variable;
            const std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
            EXPECT_EQ(last.rfind(c.line, 0), 0u) << c.variable << "=" << c.value << ": " << r.err;
        }
    }
    EXPECT_EQ(ShmMode(missing), std::nullopt) << "a rig was created";
}

TEST(SettingsJson, TopologyAndClock)
{
    ToolRig rig("direct:nomsi");
    ASSERT_TRUE(rig.Ok());
    const ToolResult r = rig.Run({"settings", "--json"});
    ASSERT_EQ(r.code, 0) << r;
    Json json;
    std::string error;
    ASSERT_TRUE(JsonReader::Parse(r.out, &json, &error)) << error;
    EXPECT_EQ(json["rig"].text, rig.Name());
    EXPECT_EQ(json["topology"].text, "direct:nomsi");
    EXPECT_EQ(json["clock"].text, "virtual");
}

}  // namespace
}  // namespace zorvel48::test
