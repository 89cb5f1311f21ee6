// The monitor's gpiomon-like options: --edges keeps one edge, --idle-timeout ends a monitor that has
// waited long enough (exit 1 when the -n events had not all come), --quiet prints no events.
#include <gtest/gtest.h>

#include "ToolFixture.h"

namespace zorvel48::test {
namespace {

struct OptionCase {
    const char* name;
    std::vector<std::string> args;   // after monitor --from SEQ --kind input --format "%E %o"
    int code;
    const char* out;
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class MonitorOptions : public ::testing::TestWithParam<OptionCase> {};

// Input 3 rises, then falls; the monitor reads both after the fact, from their sequence number.
TEST_P(MonitorOptions, ShowAndEndAsAsked)
{
    const OptionCase& c = GetParam();
    ToolRig rig;
    ASSERT_TRUE(rig.Ok());
    const uint64_t from = sim::NextEventSequence();
    sim::SetInputs(0, 0x8);
    sim::SetInputs(0, 0x0);
    // timeout bounds a monitor that would never end.
    std::vector<std::string> args = {"20", ToolPath(), "monitor", "--from", std::to_string(from), "--kind", "input"};
    if (std::find(c.args.begin(), c.args.end(), "--quiet") == c.args.end()) args.insert(args.end(), {"--format", "%E %o"});
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolResult r = RunProgram("/usr/bin/timeout", args, rig.Environment());
    EXPECT_TRUE(r.exited) << r;
    EXPECT_EQ(r.code, c.code) << r;
    EXPECT_EQ(r.out, c.out) << r;
}

INSTANTIATE_TEST_SUITE_P(
    Tool, MonitorOptions,
    ::testing::Values(OptionCase{"edges_rising", {"-n", "1", "--edges", "rising"}, 0, "rising 3\n"},
                      OptionCase{"edges_falling", {"-n", "1", "--edges", "falling"}, 0, "falling 3\n"},
                      OptionCase{"edges_both", {"-n", "2", "--edges", "both"}, 0, "rising 3\nfalling 3\n"},
                      OptionCase{"idle_without_count", {"--idle-timeout", "200ms"}, 0, "rising 3\nfalling 3\n"},
                      OptionCase{"idle_before_count", {"-n", "3", "--idle-timeout", "200ms"}, 1, "rising 3\nfalling 3\n"},
                      OptionCase{"idle_edge_filtered", {"-n", "2", "--edges", "falling", "--idle-timeout", "0.2"}, 1,
                                 "falling 3\n"},
                      OptionCase{"quiet_count_reached", {"-n", "2", "--quiet"}, 0, ""},
                      OptionCase{"quiet_count_not_reached", {"-n", "3", "--quiet", "--idle-timeout", "200ms"}, 1, ""}),
    CaseName<OptionCase>);

}  // namespace
}  // namespace zorvel48::test
