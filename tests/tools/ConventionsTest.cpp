// What every tool of the project does with its command line, as a user meets it: --help on stdout
// with exit 0, --version, and a bad argument answered with exit 2 and one line "prog: message" on
// stderr that names the argument and what would be valid. The demonstration programs are not tools.
#include <gtest/gtest.h>

#include <regex>

#include "ToolFixture.h"

namespace zorvel48::test {
namespace {

enum class Where { Bin, Source };   // a built program, or a script of the source tree

// One command line and what it must give. code decides which list is used: with 0 only out is
// checked, with any other value only err, so the unused list stays empty. name also becomes part
// of the rig name, so it has to differ from case to case for cases that run at once to stay apart.
struct ToolCase {
    const char* name;
    Where where;
    const char* tool;                 // file name in bin/, or path below the source tree
    std::vector<std::string> args;
    int code;
    // Entries with leading spaces, such as "  settings", match an indented line of the list, which
    // the bare word elsewhere in the text would not.
    std::vector<std::string> out;     // stdout contains each (exit 0)
    // For show --jsn these are '--jsn' and "did you mean --json?": the argument as typed, and what
    // would be valid.
    std::vector<std::string> err;     // the one stderr line contains each (exit 2)
};

void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name; }

std::string BinDir()
{
    // Without ZORVEL48_BIN_DIR the programs are looked for in the working directory.
    const char* bin = std::getenv("ZORVEL48_BIN_DIR");
    return bin != nullptr ? bin : ".";
}

// ZORVEL48_TEST_DATA names the tests folder, and the source tree is its parent. Unset, run-demo is
// found as tests/../run-demo, which works only when the working directory holds the tests folder.
std::string SourceDir()
{
    const char* tests = std::getenv("ZORVEL48_TEST_DATA");
    return std::string(tests != nullptr ? tests : "tests") + "/..";
}

std::string PathOf(const ToolCase& c)
{
    return (c.where == Where::Bin ? BinDir() : SourceDir()) + "/" + c.tool;
}

// The name a tool puts before its messages is its file name without folders:
// tools/install-packages answers as install-packages.
std::string Program(const ToolCase& c) { return std::filesystem::path(c.tool).filename().string(); }

// The class is empty because cases share nothing: each makes its own runtime folder and rig name
// in the test body.
class ToolConventions : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ToolConventions, HelpVersionAndBadArguments)
{
    const ToolCase& c = GetParam();
    const std::string path = PathOf(c);
    // Some programs are built only in some presets, so a path that cannot be executed skips the
    // case instead of failing it. The check applies to scripts of the source tree too.
    if (access(path.c_str(), X_OK) != 0) GTEST_SKIP() << path << " is not built in this preset";
    TemporaryDirectory runtime;
    // A rig that does not exist: no case may need or create one.
    const std::string rig = "z48conv-" + std::to_string(getpid()) + "-" + c.name;
    // Help and argument errors have to come before a tool looks for its rig, since the one named
    // here does not exist.
    const ToolResult r = RunProgram(path, c.args, {{"ZORVEL48_RIG", rig}, {"XDG_RUNTIME_DIR", runtime.Path()}});
    ASSERT_TRUE(r.exited) << r;
    EXPECT_EQ(r.code, c.code) << r;
    // Checked for good and bad command lines alike: no shared memory with the rig's name may exist
    // after the run.
    EXPECT_EQ(ShmMode(rig), std::nullopt) << "a rig was created";
    // The two streams swap roles: on success stderr must be empty and stdout carries the text, on
    // a bad argument the reverse. The return keeps a successful case out of the checks for the
    // error line.
    if (c.code == 0) {
        EXPECT_EQ(r.err, "") << r;
        // Each text is searched from the start of the output, so their order is not checked, and
        // EXPECT reports every missing one in a single run.
        for (const std::string& text : c.out) EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r;
        return;
    }
    EXPECT_EQ(r.out, "") << r;
    // One line means that the full usage text may not follow the message.
    EXPECT_EQ(Lines(r.err), 1u) << r;
    // rfind with position 0 can match only at the start, so this is a prefix test: for
    // tools/check-install the line has to begin with "check-install: ".
    EXPECT_EQ(r.err.rfind(Program(c) + ": ", 0), 0u) << r;
    for (const std::string& text : c.err) EXPECT_NE(r.err.find(text), std::string::npos) << text << "\n" << r;
}

// Two cases tell decimal from octal: LINE '032' is 32, one past 31, but would pass as octal 26; -p
// '0100' is 100, one past 99, but would pass as octal 64. 20*bridge,20*direct makes 40 boards,
// over the limit of 32, though each count of 20 lies within 1..64; 0*direct breaks that item limit
// instead. A list is judged item by item: of -r 10000,2000000 only 2000000 is named. set -h has no
// BOARD or LINE, so help has to win over the check for missing arguments.
INSTANTIATE_TEST_SUITE_P(
    Tools, ToolConventions,
    ::testing::Values(
        // The rig tool
        ToolCase{"sim_help", Where::Bin, "zorvel48-sim", {"--help"}, 0, {"usage: zorvel48-sim", "  settings"}, {}},
        ToolCase{"sim_help_command", Where::Bin, "zorvel48-sim", {"help"}, 0, {"usage: zorvel48-sim", "  toggle-every"}, {}},
        ToolCase{"sim_help_of_show", Where::Bin, "zorvel48-sim", {"help", "show"}, 0,
                 {"usage: zorvel48-sim [--rig NAME] show [--json] [BOARD]", "  --json ", "  BOARD "}, {}},
        ToolCase{"sim_show_help", Where::Bin, "zorvel48-sim", {"show", "--help"}, 0,
                 {"usage: zorvel48-sim [--rig NAME] show [--json] [BOARD]"}, {}},
        ToolCase{"sim_set_h_without_arguments", Where::Bin, "zorvel48-sim", {"set", "-h"}, 0,
                 {"usage: zorvel48-sim [--rig NAME] set BOARD LINE...", "  LINE "}, {}},
        ToolCase{"sim_version", Where::Bin, "zorvel48-sim", {"--version"}, 0, {"zorvel48-sim (Zorvel48) "}, {}},
        ToolCase{"sim_misspelt_command", Where::Bin, "zorvel48-sim", {"shrot", "0", "1"}, 2, {},
                 {"'shrot'", "did you mean 'short'?", "commands: create, remove, reset, show"}},
        ToolCase{"sim_misspelt_option", Where::Bin, "zorvel48-sim", {"show", "--jsn"}, 2, {},
                 {"'--jsn'", "did you mean --json?"}},
        ToolCase{"sim_option_of_another_command", Where::Bin, "zorvel48-sim", {"show", "--topology", "x"}, 2, {},
                 {"--topology", "'show'", "create"}},
        ToolCase{"sim_help_of_unknown_command", Where::Bin, "zorvel48-sim", {"help", "sohw"}, 2, {},
                 {"'sohw'", "did you mean 'show'?"}},
        ToolCase{"sim_line_range", Where::Bin, "zorvel48-sim", {"set", "0", "40"}, 2, {}, {"LINE '40'", "(0..31)"}},
        ToolCase{"sim_board_count_range", Where::Bin, "zorvel48-sim", {"create", "--topology", "20*bridge,20*direct"}, 2, {},
                 {"TOPOLOGY '20*bridge,20*direct'", "40 boards", "(0..32 boards)"}},
        ToolCase{"sim_item_count_range", Where::Bin, "zorvel48-sim", {"create", "--topology", "bridge,0*direct"}, 2, {},
                 {"'0*direct'", "(1..64)"}},
        ToolCase{"sim_misspelt_topology_item", Where::Bin, "zorvel48-sim", {"create", "--topology", "2*brige"}, 2, {},
                 {"'brige'", "did you mean 'bridge'?", "items: bridge, direct, foreign, empty-bridge, none"}},
        ToolCase{"sim_octal_looking_is_decimal", Where::Bin, "zorvel48-sim", {"set", "0", "032"}, 2, {},
                 {"LINE '032'", "(0..31)"}},
        ToolCase{"sim_missing_argument", Where::Bin, "zorvel48-sim", {"pulses", "0"}, 2, {},
                 {"missing COUNTER", "pulses BOARD COUNTER N"}},
        ToolCase{"sim_help_of_monitor", Where::Bin, "zorvel48-sim", {"help", "monitor"}, 0,
                 {"usage: zorvel48-sim [--rig NAME] monitor [-n N]", "  --kind K,...", "  %S  rig time", "  %%  a %"}, {}},
        ToolCase{"sim_trace_help", Where::Bin, "zorvel48-sim", {"trace", "--help"}, 0,
                 {"usage: zorvel48-sim [--rig NAME] trace --vcd FILE [--duration T] [--timescale S] [--ports] [BOARD...]",
                  "  --timescale S ", "  --ports "}, {}},
        ToolCase{"sim_trace_without_file", Where::Bin, "zorvel48-sim", {"trace", "--duration", "1s"}, 2, {},
                 {"trace: missing --vcd FILE"}},
        ToolCase{"sim_trace_bad_duration", Where::Bin, "zorvel48-sim", {"trace", "--vcd", "x.vcd", "--duration", "5xs"}, 2, {},
                 {"--duration '5xs' is no rig time", "20ms"}},
        ToolCase{"sim_trace_bad_timescale", Where::Bin, "zorvel48-sim", {"trace", "--vcd", "x.vcd", "--timescale", "2us"}, 2, {},
                 {"--timescale '2us' is no tick of a VCD (1, 10 or 100 with ns, us, ms or s, e.g. 1us)"}},
        ToolCase{"sim_monitor_misspelt_kind", Where::Bin, "zorvel48-sim", {"monitor", "--kind", "watchdgo"}, 2, {},
                 {"'watchdgo'", "did you mean 'watchdog'?", "kinds: input, output"}},
        // The latency tool
        ToolCase{"latency_help", Where::Bin, "zorvel48-latency", {"--help"}, 0,
                 {"usage: zorvel48-latency", "--plot FILE.png", "--json", "--boards N", "--spread-installers", "--burst-timer"}, {}},
        ToolCase{"latency_h", Where::Bin, "zorvel48-latency", {"-h"}, 0, {"usage: zorvel48-latency"}, {}},
        ToolCase{"latency_version", Where::Bin, "zorvel48-latency", {"--version"}, 0, {"zorvel48-latency (Zorvel48) "}, {}},
        ToolCase{"latency_interval_range", Where::Bin, "zorvel48-latency", {"-i", "5000"}, 2, {},
                 {"-i '5000'", "(1..4095)", "12 bits"}},
        ToolCase{"latency_octal_looking_is_decimal", Where::Bin, "zorvel48-latency", {"-p", "0100"}, 2, {},
                 {"-p '0100'", "(1..99)"}},
        ToolCase{"latency_not_a_number", Where::Bin, "zorvel48-latency", {"-l", "1e3"}, 2, {},
                 {"'1e3' is not a number (decimal or 0x hex)"}},
        ToolCase{"latency_unknown_option", Where::Bin, "zorvel48-latency", {"--loop", "3"}, 2, {},
                 {"unknown option '--loop'", "--help"}},
        ToolCase{"latency_missing_value", Where::Bin, "zorvel48-latency", {"-b"}, 2, {}, {"needs a value"}},
        ToolCase{"latency_unusable_processor", Where::Bin, "zorvel48-latency", {"-a", "1023"}, 2, {},
                 {"-a '1023'", "may not run on processor 1023"}},
        ToolCase{"latency_plot_not_png", Where::Bin, "zorvel48-latency", {"--plot", "/tmp/x.jpg"}, 2, {},
                 {"'/tmp/x.jpg'", ".png"}},
        ToolCase{"latency_plot_folder_missing", Where::Bin, "zorvel48-latency", {"--plot", "/nonexistent/x.png"}, 2, {},
                 {"cannot write in /nonexistent"}},
        ToolCase{"latency_positional", Where::Bin, "zorvel48-latency", {"100"}, 2, {}, {"'100'", "option"}},
        // run-demo
        ToolCase{"run_demo_help", Where::Source, "run-demo", {"--help"}, 0, {"usage: ./run-demo", "  demo-boardinfo "}, {}},
        ToolCase{"run_demo_version", Where::Source, "run-demo", {"--version"}, 0, {"run-demo (Zorvel48) "}, {}},
        ToolCase{"run_demo_unknown_program", Where::Source, "run-demo", {"demo-boardinf"}, 2, {},
                 {"unknown program 'demo-boardinf'", "Morvain", "demo-boardinfo"}},
        // run-tests and the package installer
        ToolCase{"run_tests_help", Where::Source, "run-tests", {"--help"}, 0, {"usage: ./run-tests", "pytest"}, {}},
        ToolCase{"run_tests_version", Where::Source, "run-tests", {"--version"}, 0, {"run-tests (Zorvel48) "}, {}},
        ToolCase{"run_tests_unknown_option", Where::Source, "run-tests", {"-j8"}, 2, {}, {"unknown option '-j8'", "--help"}},
        ToolCase{"run_tests_argument", Where::Source, "run-tests", {"tools"}, 2, {}, {"unexpected argument 'tools'"}},
        ToolCase{"install_packages_help", Where::Source, "tools/install-packages", {"--help"}, 0,
                 {"usage: tools/install-packages", "build tests ci extras"}, {}},
        ToolCase{"install_packages_version", Where::Source, "tools/install-packages", {"--version"}, 0,
                 {"install-packages (Zorvel48) "}, {}},
        ToolCase{"install_packages_bad_purpose", Where::Source, "tools/install-packages", {"bulid"}, 2, {},
                 {"PURPOSE 'bulid'", "build tests ci extras"}},
        ToolCase{"install_packages_no_purpose", Where::Source, "tools/install-packages", {}, 2, {},
                 {"no PURPOSE given"}},
        // The install check and the instruction counter
        ToolCase{"check_install_help", Where::Source, "tools/check-install", {"--help"}, 0, {"usage: tools/check-install"}, {}},
        ToolCase{"check_install_version", Where::Source, "tools/check-install", {"--version"}, 0,
                 {"check-install (Zorvel48) "}, {}},
        ToolCase{"check_install_not_a_build", Where::Source, "tools/check-install", {"/nonexistent"}, 2, {},
                 {"BUILD_DIR '/nonexistent'", "CMakeCache.txt"}},
        ToolCase{"check_install_unknown_option", Where::Source, "tools/check-install", {"--prefix"}, 2, {},
                 {"unknown option '--prefix'", "--help"}},
        ToolCase{"check_windows_dll_help", Where::Source, "tools/check-windows-dll", {"--help"}, 0,
                 {"usage: tools/check-windows-dll", "mingw-w64"}, {}},
        ToolCase{"check_windows_dll_version", Where::Source, "tools/check-windows-dll", {"--version"}, 0,
                 {"check-windows-dll (Zorvel48) "}, {}},
        ToolCase{"check_windows_dll_unknown_option", Where::Source, "tools/check-windows-dll", {"-j8"}, 2, {},
                 {"unknown option '-j8'", "--help"}},
        ToolCase{"check_windows_dll_two_folders", Where::Source, "tools/check-windows-dll", {"build/a", "build/b"}, 2,
                 {}, {"unexpected argument 'build/b'", "BUILD_DIR"}},
        ToolCase{"call_overhead_help", Where::Source, "bench/call-overhead", {"--help"}, 0, {"usage: bench/call-overhead"}, {}},
        ToolCase{"call_overhead_version", Where::Source, "bench/call-overhead", {"--version"}, 0,
                 {"call-overhead (Zorvel48) "}, {}},
        ToolCase{"call_overhead_bad_loops", Where::Source, "bench/call-overhead", {"build/release", "1e4"}, 2, {},
                 {"LOOPS '1e4'", "decimal or 0x hex"}},
        // The benchmarks, where this preset builds them
        ToolCase{"bench_calls_version", Where::Bin, "zorvel48-bench-calls", {"--version"}, 0,
                 {"zorvel48-bench-calls (Zorvel48) "}, {}},
        ToolCase{"bench_calls_bad_argument", Where::Bin, "zorvel48-bench-calls", {"extra"}, 2, {}, {"'extra'"}},
        ToolCase{"bench_instructions_help", Where::Bin, "zorvel48-bench-instructions", {"--help"}, 0,
                 {"usage: zorvel48-bench-instructions"}, {}},
        ToolCase{"bench_instructions_version", Where::Bin, "zorvel48-bench-instructions", {"--version"}, 0,
                 {"zorvel48-bench-instructions (Zorvel48) "}, {}},
        ToolCase{"bench_instructions_bad_loops", Where::Bin, "zorvel48-bench-instructions", {"0"}, 2, {},
                 {"LOOPS '0'", "(1..100000000)"}},
        ToolCase{"bench_queue_help", Where::Bin, "zorvel48-bench-queue", {"--help"}, 0, {"usage: zorvel48-bench-queue"}, {}},
        ToolCase{"bench_queue_version", Where::Bin, "zorvel48-bench-queue", {"--version"}, 0,
                 {"zorvel48-bench-queue (Zorvel48) "}, {}},
        ToolCase{"bench_queue_bad_option", Where::Bin, "zorvel48-bench-queue", {"--run", "3"}, 2, {},
                 {"unknown option '--run'"}},
        ToolCase{"bench_overload_help", Where::Bin, "zorvel48-bench-overload", {"--help"}, 0,
                 {"usage: zorvel48-bench-overload"}, {}},
        ToolCase{"bench_overload_version", Where::Bin, "zorvel48-bench-overload", {"--version"}, 0,
                 {"zorvel48-bench-overload (Zorvel48) "}, {}},
        ToolCase{"bench_overload_bad_rate", Where::Bin, "zorvel48-bench-overload", {"-r", "10000,2000000"}, 2, {},
                 {"-r '2000000' is out of range (245..1000000)"}},
        ToolCase{"bench_overload_bad_option", Where::Bin, "zorvel48-bench-overload", {"--rate", "3"}, 2, {},
                 {"unknown option '--rate'"}}),
    CaseName<ToolCase>);

// The version line of each tool is the project's four-part version.
TEST(ToolVersion, FourPartsAfterTheProgramName)
{
    // These two run without the check for an executable that the table's cases make, so both have
    // to be built for this test to pass.
    for (const char* tool : {"zorvel48-sim", "zorvel48-latency"}) {
        const ToolResult r = RunProgram(BinDir() + "/" + tool, {"--version"}, {});
        ASSERT_EQ(r.code, 0) << tool << ": " << r;
        EXPECT_TRUE(std::regex_match(r.out, std::regex(std::string(tool) + " \\(Zorvel48\\) [0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+\n")))
            << r.out;
    }
}

// ./run-demo alone is a bad command line that still tells what it takes: every program of Samples/,
// one line each; --help gives the same list on stdout.
TEST(RunDemoList, EveryProgramOnOneLine)
{
    const ToolResult alone = RunProgram(SourceDir() + "/run-demo", {}, {});
    ASSERT_TRUE(alone.exited) << alone;
    EXPECT_EQ(alone.code, 2) << alone;
    EXPECT_EQ(alone.out, "");
    const ToolResult help = RunProgram(SourceDir() + "/run-demo", {"--help"}, {});
    ASSERT_EQ(help.code, 0) << help;
    // Both texts must be the same byte for byte, so stderr holds the whole list here and not the
    // single line that the table's bad arguments get. Since the two are equal, searching help.out
    // below covers both.
    EXPECT_EQ(alone.err, help.out);
    size_t programs = 0;
    // The folders on disk are the reference, so a new sample that run-demo does not list fails
    // here by name. directory_iterator gives them in no fixed order, which does not matter as each
    // is looked up on its own.
    for (const auto& entry : std::filesystem::directory_iterator(SourceDir() + "/Samples")) {
        const std::string name = entry.path().filename().string();
        // Plain files and the folder common are no programs, so they need no line and are not
        // counted.
        if (!entry.is_directory() || name == "common") continue;
        ++programs;
        // The newline and two spaces tie the name to the start of a list line, and the space after
        // it keeps a name from matching a longer one that begins with it: demo-boardinfo does not
        // match demo-boardinfo2. At least one more character has to follow on the same line, so a
        // name without a description fails. name goes into the pattern unescaped, which suits
        // letters, digits and hyphens.
        const std::regex line("\n  " + name + " +[^ \n][^\n]*\n");
        EXPECT_TRUE(std::regex_search(help.out, line)) << name << " is not listed with a line of its own";
    }
    // Without a fixed count, a Samples folder with nothing in it would pass with nothing checked.
    // The number has to be changed along with the folder: each program added or removed moves it
    // by one.
    EXPECT_EQ(programs, 17u);
}

}  // namespace
}  // namespace zorvel48::test
