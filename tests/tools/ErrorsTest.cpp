// Bad invocations of zorvel48-sim: exit 2 for a bad command line, exit 1 for a rig that cannot be
// used or a toggler or timed action that is not there, always one line on stderr that names the
// culprit, nothing on stdout.
#include <gtest/gtest.h>

#include <fstream>

#include "ToolFixture.h"

namespace zorvel48::test {
namespace {

// One row of the table below. The test runs the tool once per row and compares the exit code
// exactly, while `named` needs only to occur somewhere in the message.
struct BadCase {
    const char* name;
    std::vector<std::string> args;   // "@missing" stands for the name of a rig that does not exist
    int code;
    const char* named;               // the message names this
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of the raw bytes of the struct, so it has to stay in the namespace of the type.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class BadInvocations : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadInvocations, OneLineNamingTheArgument)
{
    const BadCase& c = GetParam();
    ToolRig rig;   // one board
    ASSERT_TRUE(rig.Ok());
    // Derived from the name of the rig just made, so it differs from that rig. Nothing in this
    // test creates it, which is what the last check relies on.
    const std::string missing = rig.Name() + "-missing";
    std::vector<std::string> args;
    // Only an argument that is exactly "@missing" is replaced. One that merely contains it, such
    // as "--rig=@missing", would reach the tool unchanged.
    for (const std::string& a : c.args) args.push_back(a == "@missing" ? missing : a);
    // A marker for the last but one check. It differs from what the rows try to write: if "inputs
    // 0 1 2" were carried out despite its extra argument, the board would read 1 instead.
    sim::SetInputs(0, 0x12345678);

    const ToolResult r = rig.Run(args);
    // The exit code means something only if the process ended by itself, so a crash or a hang
    // stops the test here.
    ASSERT_TRUE(r.exited) << r;
    EXPECT_EQ(r.code, c.code) << r;
    EXPECT_EQ(r.out, "") << r;
    EXPECT_EQ(Lines(r.err), 1u) << r;
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(r.err.rfind("zorvel48-sim: ", 0), 0u) << r;
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r;
    EXPECT_EQ(sim::Inputs(0), 0x12345678u) << "a refused command changed the board";
    // Checked for every row, but it matters most for bad_topology: there "create" is given a free
    // name, and the topology must be rejected before anything appears under it.
    EXPECT_EQ(ShmMode(missing), std::nullopt) << "a refused command created a rig";
}

// The rows lean on the fixture's rig having one board and existing already. So board 1 is a bad
// argument (exit 2), a plain "create" collides (exit 1), and "stop 0" names a real board with
// nothing to stop (exit 1). A new row needs a name of its own, made of letters, digits and
// underscores, because GoogleTest builds the test's name from it.
INSTANTIATE_TEST_SUITE_P(
    Tool, BadInvocations,
    ::testing::Values(
        BadCase{"no_command", {}, 2, "no command"},
        BadCase{"unknown_command", {"frob"}, 2, "'frob'"},
        BadCase{"unknown_option", {"show", "--bogus"}, 2, "--bogus"},
        BadCase{"option_of_another_command", {"show", "--interval", "100"}, 2, "--interval"},
        BadCase{"option_without_value", {"create", "--topology"}, 2, "option --topology needs a value"},
        BadCase{"option_twice", {"panel", "--interval", "100", "--interval=200"}, 2,
                "option --interval is given more than once"},
        BadCase{"global_option_twice", {"--rig", "a", "show", "--rig", "b"}, 2, "option --rig is given more than once"},
        // The reason must name the option, not the parser's wording of the failed conversion.
        BadCase{"help_with_value", {"show", "--help=maybe"}, 2, "option --help takes no value"},
        BadCase{"version_with_value", {"--version=maybe"}, 2, "option --version takes no value"},
        BadCase{"missing_line", {"set", "0"}, 2, "LINE"},
        BadCase{"missing_board", {"inputs"}, 2, "BOARD"},
        BadCase{"missing_value", {"inputs", "0"}, 2, "VALUE"},
        BadCase{"extra_argument", {"inputs", "0", "1", "2"}, 2, "'2'"},
        BadCase{"extra_argument_of_reset", {"reset", "now"}, 2, "'now'"},
        BadCase{"line_too_high", {"set", "0", "32"}, 2, "LINE '32'"},
        BadCase{"line_not_a_number", {"clear", "0", "3", "x1"}, 2, "LINE 'x1'"},
        BadCase{"line_octal_looking_hex", {"toggle", "0", "0x"}, 2, "LINE '0x'"},
        BadCase{"negative_value", {"inputs", "0", "-1"}, 2, "'-1'"},
        BadCase{"value_over_32_bits", {"inputs", "0", "0x1FFFFFFFF"}, 2, "VALUE '0x1FFFFFFFF'"},
        BadCase{"value_decimal_overflow", {"inputs", "0", "99999999999999999999999"}, 2, "VALUE"},
        BadCase{"board_not_on_rig", {"inputs", "1", "0"}, 2, "BOARD '1'"},
        BadCase{"board_beyond_any_rig", {"set", "32", "0"}, 2, "BOARD '32'"},
        BadCase{"board_not_a_number", {"show", "one"}, 2, "BOARD 'one'"},
        BadCase{"counter_too_high", {"pulses", "0", "4", "1"}, 2, "COUNTER '4'"},
        BadCase{"pulses_not_a_number", {"pulses", "0", "0", "1e3"}, 2, "N '1e3'"},
        BadCase{"signal_two_points", {"signal", "0", "0", "1.2.3"}, 2, "HZ '1.2.3'"},
        BadCase{"signal_too_high", {"signal", "0", "0", "20000000"}, 2, "HZ '20000000'"},
        BadCase{"supply_too_high", {"supply", "0", "60001"}, 2, "MILLIVOLTS '60001'"},
        BadCase{"short_missing_mask", {"short", "0"}, 2, "MASK"},
        BadCase{"toggle_every_empty_mask", {"toggle-every", "0", "0", "10"}, 2, "MASK '0'"},
        BadCase{"toggle_every_zero_period", {"toggle-every", "0", "1", "0"}, 2, "PERIOD_MS '0'"},
        BadCase{"panel_interval_too_short", {"panel", "--interval", "5"}, 2, "MS '5'"},
        BadCase{"panel_without_terminal", {"panel"}, 1, "terminal"},
        BadCase{"stop_not_a_board", {"stop", "12x"}, 2, "BOARD '12x'"},
        BadCase{"stop_board_not_on_rig", {"stop", "1"}, 2, "BOARD '1'"},
        BadCase{"stop_no_toggle", {"stop", "0"}, 1, "board 0 of rig"},
        BadCase{"cancel_no_such_action", {"cancel", "7"}, 1, "ID '7'"},
        BadCase{"cancel_not_an_id", {"cancel", "0"}, 2, "ID '0'"},
        BadCase{"monitor_unknown_edge", {"monitor", "--edges", "up"}, 2, "--edges 'up'"},
        BadCase{"monitor_zero_idle_timeout", {"monitor", "--idle-timeout", "0"}, 2, "--idle-timeout '0'"},
        BadCase{"monitor_quiet_with_format", {"monitor", "--quiet", "--format", "%k"}, 2, "--quiet"},
        BadCase{"bad_rig_name", {"--rig", "a/b", "show"}, 2, "'a/b'"},
        BadCase{"bad_topology", {"--rig", "@missing", "create", "--topology", "3*brige"}, 2, "TOPOLOGY '3*brige'"},
        BadCase{"create_existing", {"create"}, 1, "already exists"},
        BadCase{"missing_rig_show", {"--rig", "@missing", "show"}, 1, "does not exist"},
        BadCase{"missing_rig_inputs", {"inputs", "0", "1", "--rig", "@missing"}, 1, "does not exist"},
        BadCase{"missing_rig_remove", {"--rig", "@missing", "remove"}, 1, "does not exist"},
        BadCase{"missing_rig_panel", {"--rig", "@missing", "panel"}, 1, "does not exist"}),
    CaseName<BadCase>);

struct ForeignCase {
    const char* name;
    size_t size;            // bytes of garbage; 0: a copy of a real rig cut to `cut` bytes
    // Used only when `size` is 0. A cut of 0 leaves an empty file, 8192 keeps at most the first
    // 8192 bytes, and SIZE_MAX keeps the whole copy.
    size_t cut;
    // In rig_open_to_others the content is a complete rig, so the mode alone has to be the reason
    // for the refusal.
    mode_t mode;
};

void PrintTo(const ForeignCase& c, std::ostream* os) { *os << c.name; }

class ForeignObjects : public ::testing::TestWithParam<ForeignCase> {};

// Something in /dev/shm under the rig's name that is not a usable rig of ours.
TEST_P(ForeignObjects, ClearErrorAndNoCrash)
{
    const ForeignCase& c = GetParam();
    TemporaryDirectory runtime;
    // The process id and the case name keep test processes running at the same time from using
    // each other's objects.
    const std::string name = "z48tool-foreign-" + std::to_string(getpid()) + "-" + c.name;
    const std::string path = "/dev/shm/" + name;
    std::string content;
    if (c.size > 0) {
        // A fixed pattern, so a failure can be repeated: the bytes start 7, 138, 13 and go through
        // all 256 values before they recur, as 131 is odd.
        for (size_t i = 0; i < c.size; ++i) content.push_back(static_cast<char>((i * 131 + 7) & 0xFF));
    } else {
        std::string error;
        const std::string real = name + "-real";
        ASSERT_TRUE(sim::CreateRig(real, "bridge", sim::ClockKind::Virtual, &error)) << error;
        std::ifstream in("/dev/shm/" + real, std::ios::binary);
        content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // The bytes are in memory by now, so the real rig can go. Only the copy written under
        // `name` takes part in the checks.
        sim::RemoveRig(real, &error);
        content.resize(std::min(content.size(), c.cut));
    }
    {
        // The inner block closes the stream, and so flushes it, before the mode is set and the
        // tool opens the file.
        std::ofstream out(path, std::ios::binary);
        out << content;
    }
    // Set explicitly because the mode of a newly created file depends on the umask. Without this,
    // a damaged rig could be refused for its permissions and the case would no longer test its
    // content.
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);

    const std::map<std::string, std::string> env = {{"ZORVEL48_RIG", name}, {"XDG_RUNTIME_DIR", runtime.Path()}};
    // One command that reads and one that writes, so both ways of opening a rig have to refuse it.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"show", "--json"}, {"inputs", "0", "1"}}) {
        const ToolResult r = RunTool(args, env);
        EXPECT_TRUE(r.exited) << args[0] << ": " << r;
        EXPECT_EQ(r.code, 1) << args[0] << ": " << r;
        EXPECT_EQ(Lines(r.err), 1u) << r;
        EXPECT_NE(r.err.find("'" + name + "'"), std::string::npos) << r;
    }
    std::string error;
    // The library called from this process must refuse the object as well, and give a reason.
    EXPECT_FALSE(sim::UseRig(name, &error));
    EXPECT_NE(error, "");

    // The tool removes what it refuses to use, so a user can start over.
    const ToolResult r = RunTool({"remove"}, env);
    EXPECT_EQ(r.code, 0) << r;
    EXPECT_EQ(ShmMode(name), std::nullopt);
    // Cleans up when "remove" did not do its work. After a successful removal the call just fails,
    // and its result is ignored.
    unlink(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Tool, ForeignObjects,
                         ::testing::Values(ForeignCase{"empty", 0, 0, 0600}, ForeignCase{"garbage", 4096, 0, 0600},
                                           ForeignCase{"cut_rig", 0, 8192, 0600},
                                           ForeignCase{"rig_open_to_others", 0, SIZE_MAX, 0644}),
                         CaseName<ForeignCase>);

}  // namespace
}  // namespace zorvel48::test
