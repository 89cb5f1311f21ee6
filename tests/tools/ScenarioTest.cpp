// Scenario files and timed actions of zorvel48-sim: every keyword and action does what it says on
// the rig's virtual clock, an expectation that does not hold fails the run and is named, a malformed
// line is refused with its number, and a run beside a demonstration program repeats byte for byte.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>

#include "BackgroundTool.h"
#include "ToolFixture.h"

namespace zorvel48::test {
namespace {

// Rig times are counted in nanoseconds, so 2 * kSecond is 2000000000. The type is unsigned and 64
// bits wide to match what sim::NowNs() is compared with.
constexpr uint64_t kSecond = 1000000000ull;

// The unnamed stream is destroyed at the end of its statement, which flushes and closes the file
// before the path is returned. The tool, a separate process, therefore reads the whole text.
// Binary mode writes the bytes unchanged, which the control_bytes case depends on.
std::string WriteFile(const TemporaryDirectory& dir, const std::string& name, const std::string& text)
{
    const std::string path = dir.Path() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// ---- Each keyword and action, and what the rig shows afterwards ---------------------------------

struct KeywordCase {
    const char* name;
    uint32_t inputsBefore;
    std::string scenario;
    std::string report;          // the report, exactly
    // What `show --json` says of board 0 afterwards (empty key: nothing to look at).
    std::string faultKey;
    // Compared only when faultKey is not empty.
    uint64_t faultValue;
    // Compared in every case, so the zeros also check that no other keyword gives counter 1 a
    // signal. The comparison is exact, and 1000.5 has an exact binary form.
    double signalHz;
    uint64_t lastNs;             // the time of the last line, where the run ends
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in its
// messages. Without it a failure would show the struct as raw bytes.
void PrintTo(const KeywordCase& c, std::ostream* os) { *os << c.name; }

// Empty on purpose: TEST_P only needs a type that carries the parameter. Rig and directory are
// made inside the test body, so no case sees what another one left.
class ScenarioKeywords : public ::testing::TestWithParam<KeywordCase> {};

// Each case is checked from three sides: the tool's report word for word, the rig's clock, and the
// rig's state as `show --json` gives it. The rig belongs to the test and not to the run, which is
// why it can still be looked at after the tool has exited.
TEST_P(ScenarioKeywords, HoldOnTheRig)
{
    const KeywordCase& c = GetParam();
    ToolRig rig;
    ASSERT_TRUE(rig.Ok());
    sim::SetInputs(0, c.inputsBefore);
    TemporaryDirectory dir;
    const std::string path = WriteFile(dir, "case.scn", c.scenario);
    // Read after the setup and just before the run, so that only the time the scenario itself
    // takes is measured.
    const uint64_t start = sim::NowNs();
    const ToolResult r = rig.Run({"run", path});
    // An assertion and not an expectation: after a failed run the checks below would only add
    // noise. Streaming r shows what the tool did.
    ASSERT_TRUE(r.exited && r.code == 0) << r;
    EXPECT_EQ(r.out, c.report);
    EXPECT_EQ(r.err, "");
    // The run ends at its last line: the scenario's times are counted from its start.
    EXPECT_EQ(sim::NowNs(), start + c.lastNs);
    // Must come after the run, because it reads the state the last action left behind.
    const Json show = rig.Show();
    if (!c.faultKey.empty()) {
        EXPECT_EQ(show["boards"][0]["faults"][c.faultKey].U(), c.faultValue);
    }
    EXPECT_EQ(show["boards"][0]["counters"][1]["signal_hz"].number, c.signalHz);
}

INSTANTIATE_TEST_SUITE_P(
    Tool, ScenarioKeywords,
    ::testing::Values(
        KeywordCase{"inputs", 0,
                    "at 1s inputs 0 0xF0\nexpect 999ms inputs 0 0\nexpect 1s inputs 0 0xF0\n",
                    "ok     line 2: expect 999ms inputs 0 0\nok     line 3: expect 1s inputs 0 0xF0\n"
                    "scenario: 2 of 2 expectations hold\n",
                    "", 0, 0, kSecond},
        KeywordCase{"set", 0x1, "at 2.5s set 0 4 31\nexpect 2.5s inputs 0 0x80000011\n",
                    "ok     line 2: expect 2.5s inputs 0 0x80000011\nscenario: 1 of 1 expectations hold\n", "", 0, 0, 2500000000ull},
        KeywordCase{"clear", 0xFF, "at 10ms clear 0 0 7\nexpect 10ms inputs 0 0x7E\n",
                    "ok     line 2: expect 10ms inputs 0 0x7E\nscenario: 1 of 1 expectations hold\n", "", 0, 0, 10000000ull},
        KeywordCase{"toggle", 0x1, "at 1us toggle 0 0 1\nexpect 1us inputs 0 2\n",
                    "ok     line 2: expect 1us inputs 0 2\nscenario: 1 of 1 expectations hold\n", "", 0, 0, 1000ull},
        // Actions at one time in the order of their lines.
        KeywordCase{"same_time_in_order", 0, "at 1s inputs 0 0xF\nat 1s clear 0 0\nat 1s toggle 0 0 4\n"
                    "expect 1s inputs 0 0x1F\n# a comment\n\n",
                    "ok     line 4: expect 1s inputs 0 0x1F\nscenario: 1 of 1 expectations hold\n", "", 0, 0, kSecond},
        KeywordCase{"short", 0, "at 1s short 0 0x41\nend 2s\n", "scenario: 0 of 0 expectations hold\n", "shorted",
                    0x41, 0, 2 * kSecond},
        KeywordCase{"supply", 0, "at 1ms supply 0 2500   # low\n", "scenario: 0 of 0 expectations hold\n",
                    "supply_mv", 2500, 0, 1000000ull},
        KeywordCase{"signal", 0, "at 3s signal 0 1 1000.5\n", "scenario: 0 of 0 expectations hold\n", "", 0,
                    1000.5, 3 * kSecond},
        KeywordCase{"outputs", 0, "expect 1s outputs 0 0\n",
                    "ok     line 1: expect 1s outputs 0 0\nscenario: 1 of 1 expectations hold\n", "", 0, 0, kSecond}),
    CaseName<KeywordCase>);

// The event logic of board 0 armed on inputs 4..19 (any edge), as the event logic sample arms it.
void ArmEventLogic(DriverBoard& board)
{
    // Initialised first, then started. A failed ASSERT leaves only this helper: the test is marked
    // as failed, but its caller goes on with the next statement.
    ASSERT_EQ(i_Zorvel48_InitDigitalInputEventLogic(board.Handle(), 0, 0xFFFF0, 0xFFFF0), ZORVEL48_OK);
    ASSERT_EQ(i_Zorvel48_StartDigitalInputEventLogic(board.Handle()), ZORVEL48_OK);
}

TEST(ScenarioInterrupt, CountsOnlyWhatWasRaisedInItsWindow)
{
    ToolRig rig;
    ASSERT_TRUE(rig.Ok());
    // Opened after the rig it lives on, and closed before it, since locals are destroyed in
    // reverse order.
    DriverBoard board;
    ASSERT_TRUE(board.Ok());
    ArmEventLogic(board);
    TemporaryDirectory dir;
    // The first change raises the event logic's source; the second window sees no change.
    const std::string path = WriteFile(dir, "w.scn",
                                       "at 1s set 0 4\nexpect interrupt 0 source 0x1 within 1ms\n"
                                       "at 2s set 0 0\nexpect interrupt 0 source 0x1 within 1ms\n"
                                       "expect interrupt 0 source 0x5 within 10ms\n");
    const ToolResult r = rig.Run({"run", path});
    ASSERT_TRUE(r.exited) << r;
    EXPECT_EQ(r.code, 1) << r;
    EXPECT_EQ(r.out,
              "ok     line 2: expect interrupt 0 source 0x1 within 1ms\n"
              "FAILED line 4: expect interrupt 0 source 0x1 within 1ms: not raised between 2s and 2.001s: "
              "event logic (0x1)\n"
              "FAILED line 5: expect interrupt 0 source 0x5 within 10ms: not raised between 2s and 2.01s: "
              "event logic (0x1), timer 0 (0x4)\n"
              "scenario: 1 of 3 expectations hold\n");
}

// ---- Expectations that do not hold --------------------------------------------------------------

struct FailureCase {
    const char* name;
    std::string scenario;
    std::string report;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ScenarioFailures : public ::testing::TestWithParam<FailureCase> {};

// A well-formed scenario whose expectation fails exits with 1, unlike a malformed file, which
// exits with 2. The report is compared whole, so lines that hold must still be listed beside the
// one that fails.
TEST_P(ScenarioFailures, ExitOneAndNameTheLine)
{
    const FailureCase& c = GetParam();
    ToolRig rig;
    ASSERT_TRUE(rig.Ok());
    TemporaryDirectory dir;
    const ToolResult r = rig.Run({"run", WriteFile(dir, "f.scn", c.scenario)});
    ASSERT_TRUE(r.exited) << r;
    EXPECT_EQ(r.code, 1) << r;
    EXPECT_EQ(r.out, c.report);
}

INSTANTIATE_TEST_SUITE_P(
    Tool, ScenarioFailures,
    ::testing::Values(
        FailureCase{"inputs_too_early", "at 1s set 0 3\nexpect 999999999ns inputs 0 0x8\nexpect 1s inputs 0 0x8\n",
                    "FAILED line 2: expect 999999999ns inputs 0 0x8: inputs are 0x00000000, expected 0x00000008\n"
                    "ok     line 3: expect 1s inputs 0 0x8\nscenario: 1 of 2 expectations hold\n"},
        FailureCase{"outputs", "expect 1s outputs 0 0x40\n",
                    "FAILED line 1: expect 1s outputs 0 0x40: outputs are 0x00000000, expected 0x00000040\n"
                    "scenario: 0 of 1 expectations hold\n"},
        // No routine armed the event logic: setting an input raises nothing.
        FailureCase{"interrupt_not_armed", "at 1s set 0 4\nexpect interrupt 0 source 0x1 within 10ms\n",
                    "FAILED line 2: expect interrupt 0 source 0x1 within 10ms: not raised between 1s and 1.01s: "
                    "event logic (0x1)\nscenario: 0 of 1 expectations hold\n"}),
    CaseName<FailureCase>);

// The only expectation holds, yet the run fails because the program does. The program's status 3
// appears in the report, while the tool's own exit code stays 1.
TEST(ScenarioProgram, AProgramThatFailsFailsTheRun)
{
    ToolRig rig;
    ASSERT_TRUE(rig.Ok());
    TemporaryDirectory dir;
    const ToolResult r = rig.Run({"run", WriteFile(dir, "p.scn", "expect 0s inputs 0 0\n"), "--", "/bin/sh", "-c", "exit 3"});
    ASSERT_TRUE(r.exited) << r;
    EXPECT_EQ(r.code, 1) << r;
    EXPECT_EQ(r.out, "ok     line 1: expect 0s inputs 0 0\nprogram: exited with status 3\n"
                     "scenario: 1 of 1 expectations hold\n");
}

// ---- Malformed files ----------------------------------------------------------------------------

struct MalformedCase {
    const char* name;
    std::string scenario;
    // Starts with the line number: the test puts the path and a colon in front, which makes
    // FILE:LINE: and the reason.
    std::string message;   // after "zorvel48-sim: FILE:"
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class ScenarioMalformed : public ::testing::TestWithParam<MalformedCase> {};

// A file is checked as a whole before anything in it is carried out. Several cases put a valid
// action before the bad line, so a tool that acted line by line would change the inputs and be
// caught.
TEST_P(ScenarioMalformed, ExitTwoWithTheLineAndWhy)
{
    const MalformedCase& c = GetParam();
    ToolRig rig;
    ASSERT_TRUE(rig.Ok());
    sim::SetInputs(0, 0x5);
    TemporaryDirectory dir;
    const std::string path = WriteFile(dir, "bad.scn", c.scenario);
    const ToolResult r = rig.Run({"run", path});
    ASSERT_TRUE(r.exited) << r;
    EXPECT_EQ(r.code, 2) << r;
    // No report is begun for a refused file; the reason goes to stderr alone.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "zorvel48-sim: " + path + ":" + c.message + "\n");
    // Nothing of the file was done.
    EXPECT_EQ(sim::Inputs(0), 0x5u);
}

INSTANTIATE_TEST_SUITE_P(
    Tool, ScenarioMalformed,
    ::testing::Values(
        MalformedCase{"unknown_keyword", "at 1s set 0 1\n\nexpct 2s outputs 0 1\n",
                      "3: unknown keyword 'expct', did you mean 'expect'? (at, expect, wait, end)"},
        MalformedCase{"time_without_unit", "at 2 set 0 4\n",
                      "1: TIME '2' has no unit (a duration: digits, an optional fraction, and ns, us, ms or s: 2.5s, "
                      "10ms)"},
        MalformedCase{"finer_than_ns", "# first\nat 1.5ns set 0 4\n",
                      "2: TIME '1.5ns' is finer than a nanosecond (a duration: digits, an optional fraction, and ns, "
                      "us, ms or s: 2.5s, 10ms)"},
        MalformedCase{"unknown_action", "at 1s sett 0 4\n",
                      "1: unknown action 'sett', did you mean 'set'? (actions: inputs, set, clear, toggle, short, "
                      "supply, pulses, signal)"},
        MalformedCase{"line_out_of_range", "at 1s set 0 32\n", "1: LINE '32' is out of range (0..31)"},
        MalformedCase{"missing_lines", "at 1s clear 0\n", "1: clear: missing arguments (clear BOARD LINE...)"},
        MalformedCase{"extra_argument", "at 1s short 0 1 2\n", "1: short: unexpected argument '2' (short BOARD MASK)"},
        MalformedCase{"board_not_on_rig", "at 1s set 0 1\nexpect 2s outputs 1 0\n",
                      "2: BOARD '1' is not on the rig (boards 0..0)"},
        MalformedCase{"expect_what", "expect 1s output 0 0\n",
                      "1: cannot expect 'output', did you mean 'outputs'? (outputs, inputs, counter, timer, watchdog; "
                      "or expect interrupt|never|pulse|toggle|output ...)"},
        MalformedCase{"expect_value_missing", "expect 1s inputs 0\n", "1: expect TIME inputs BOARD VALUE"},
        MalformedCase{"interrupt_shape", "at 1s set 0 4\nexpect interrupt 0 source 0x1 in 10ms\n",
                      "2: expect interrupt BOARD source MASK within DURATION"},
        MalformedCase{"interrupt_without_at", "expect interrupt 0 source 1 within 1s\n",
                      "1: expect interrupt counts from an 'at' line, and none comes before it"},
        MalformedCase{"interrupt_mask", "at 1s set 0 4\nexpect interrupt 0 source 0x80 within 1s\n",
                      "2: MASK '0x80' is out of range (1..127)"},
        MalformedCase{"second_end", "end 1s\nend 2s\n", "2: a second end line"},
        MalformedCase{"after_end", "at 3s set 0 1\nend 2s\n", "1: 3s is after the end at 2s"},
        MalformedCase{"supply_range", "at 1s supply 0 70000\n", "1: MILLIVOLTS '70000' is out of range (0..60000)"},
        // A binary file's bytes never reach the terminal as they are.
        MalformedCase{"control_bytes", "\x1b]0;owned\x07\x1b[2J 1s\n",
                      "1: unknown keyword '\\x1B]0;owned\\x07\\x1B[2J' (at, expect, wait, end)"}),
    CaseName<MalformedCase>);

// ---- `at`, `step` and `run-until` from the command line ------------------------------------------

struct AtCase {
    const char* name;
    std::vector<std::string> args;   // after "at"
    sim::TimedActionKind kind;
    // Compared in every case; actions that name no counter are kept with 0.
    int counter;
    uint32_t value;
    double hertz;
    uint64_t atNs;                    // rig time; the rig's clock is at 0
};

void PrintTo(const AtCase& c, std::ostream* os) { *os << c.name; }

class AtCommand : public ::testing::TestWithParam<AtCase> {};

// The tool process has ended by the time the schedule is read, so the action must be kept by the
// rig. The test reads it back from its own process without moving the clock, which shows how the
// arguments were turned into an action before any of it is applied.
TEST_P(AtCommand, KeptByTheRigUntilItsTime)
{
    const AtCase& c = GetParam();
    ToolRig rig;
    ASSERT_TRUE(rig.Ok());
    std::vector<std::string> args = {"at"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolResult r = rig.Run(args);
    ASSERT_TRUE(r.exited && r.code == 0) << r;
    sim::TimedAction actions[sim::kMaxTimedActions];
    // Exactly one entry is required before entry 0 is read below.
    ASSERT_EQ(sim::ScheduledActions(actions, sim::kMaxTimedActions), 1);
    EXPECT_EQ(actions[0].kind, c.kind);
    EXPECT_EQ(actions[0].board, 0);
    EXPECT_EQ(actions[0].counter, c.counter);
    EXPECT_EQ(actions[0].value, c.value);
    EXPECT_EQ(actions[0].hertz, c.hertz);
    EXPECT_EQ(actions[0].atNs, c.atNs);
}

// A leading plus counts from the rig's present time. The clock stands at 0 here, so +1ms is kept
// as 1000000.
INSTANTIATE_TEST_SUITE_P(
    Tool, AtCommand,
    ::testing::Values(AtCase{"inputs", {"2s", "inputs", "0", "0xF0"}, sim::TimedActionKind::Inputs, 0, 0xF0, 0, 2 * kSecond},
                      AtCase{"set", {"+1ms", "set", "0", "1", "3"}, sim::TimedActionKind::Set, 0, 0xA, 0, 1000000},
                      AtCase{"clear", {"5s", "clear", "0", "31"}, sim::TimedActionKind::Clear, 0, 0x80000000, 0, 5 * kSecond},
                      AtCase{"toggle", {"1.25s", "toggle", "0", "0"}, sim::TimedActionKind::Toggle, 0, 1, 0, 1250000000ull},
                      AtCase{"short", {"2s", "short", "0", "0x3"}, sim::TimedActionKind::Short, 0, 3, 0, 2 * kSecond},
                      AtCase{"supply", {"2s", "supply", "0", "1000"}, sim::TimedActionKind::Supply, 0, 1000, 0, 2 * kSecond},
                      AtCase{"pulses", {"2s", "pulses", "0", "2", "17"}, sim::TimedActionKind::Pulses, 2, 17, 0, 2 * kSecond},
                      AtCase{"signal", {"2s", "signal", "0", "3", "0.5"}, sim::TimedActionKind::Signal, 3, 0, 0.5, 2 * kSecond}),
    CaseName<AtCase>);

// A plain TEST that does not use the fixture class of the same name. The parameterised cases are
// registered under Tool/AtCommand, so the two suites do not clash.
TEST(AtCommand, AppliedWhenTheToolStepsTheClockThere)
{
    ToolRig rig;
    ASSERT_TRUE(rig.Ok());
    // One scale: the rig's clock starts at 0, and `at` and `run-until` take rig time.
    ASSERT_EQ(sim::NowNs(), 0u);
    ToolResult r = rig.Run({"at", "2s", "set", "0", "5"});
    ASSERT_TRUE(r.exited && r.code == 0) << r;
    r = rig.Run({"run-until", "1999999999ns"});
    ASSERT_TRUE(r.exited && r.code == 0) << r;
    EXPECT_EQ(sim::NowNs(), 1999999999ull);
    EXPECT_EQ(sim::Inputs(0), 0u);
    r = rig.Run({"step", "1ns"});
    ASSERT_TRUE(r.exited && r.code == 0) << r;
    EXPECT_EQ(sim::NowNs(), 2 * kSecond);
    EXPECT_EQ(sim::Inputs(0), 0x20u);
    EXPECT_EQ(sim::ScheduledActions(nullptr, 0), 0);
    // A time already passed: nothing moves.
    r = rig.Run({"run-until", "1s"});
    // A target in the past counts as reached: the tool reports success and the clock never runs
    // backwards.
    ASSERT_TRUE(r.exited && r.code == 0) << r;
    EXPECT_EQ(sim::NowNs(), 2 * kSecond);
}

// Rig time is one scale: what at and run-until take is what show and monitor print.
TEST(AtCommand, ShowAndMonitorPrintTheTimeItTakes)
{
    ToolRig rig;
    ASSERT_TRUE(rig.Ok());
    // Taken before anything is scheduled, so monitor passes over older events. The first event
    // from here on must carry the time 2s, which also means that scheduling the action at time 0
    // adds no event of its own.
    const uint64_t from = sim::NextEventSequence();
    ToolResult r = rig.Run({"at", "2s", "set", "0", "4"});
    ASSERT_TRUE(r.exited && r.code == 0) << r;
    r = rig.Run({"run-until", "3s"});
    ASSERT_TRUE(r.exited && r.code == 0) << r;
    r = rig.Run({"show"});
    ASSERT_TRUE(r.exited && r.code == 0) << r;
    EXPECT_NE(r.out.find("  t=3.000000 s  "), std::string::npos) << r.out;
    r = rig.Run({"monitor", "--from", std::to_string(from), "-n", "1"});
    ASSERT_TRUE(r.exited && r.code == 0) << r;
    // Only the text before " #" is compared, which is the event's time with nine decimals; show
    // prints the same scale with six.
    EXPECT_EQ(r.out.substr(0, r.out.find(" #")), "2.000000000") << r.out;
}

TEST(AtCommand, RefusedOnAMonotonicRig)
{
    ToolRig rig("bridge", sim::ClockKind::Monotonic);
    ASSERT_TRUE(rig.Ok());
    // The first list spells out its type because the loop deduces the element type from it; the
    // other two are converted to that type.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"at", "2s", "set", "0", "5"}, {"step", "1s"}, {"run-until", "5s"}}) {
        const ToolResult r = rig.Run(args);
        ASSERT_TRUE(r.exited) << r;
        EXPECT_EQ(r.code, 1) << r;
        // The message begins with the command's own name, so args[0] covers all three commands.
        EXPECT_EQ(r.err, "zorvel48-sim: " + args[0] + " needs a rig with a virtual clock; rig '" + rig.Name() +
                             "' has the monotonic clock\n");
    }
}

// ---- Beside a demonstration program: the same run every time --------------------------------------

// The environment of a scenario run beside a demonstration program on the rig `rigName`. A program
// built with the thread sanitizer sleeps a second of real time at its exit, outside the platform: a
// wait, by the rules of shared time, so the run would step the clock to its hour's limit meanwhile.
std::map<std::string, std::string> ProgramRunEnvironment(const std::string& rigName)
{
    // The rig's name reaches the tool through this variable; the runs that use this environment do
    // not name a rig among their arguments.
    std::map<std::string, std::string> env = {{"ZORVEL48_RIG", rigName}};
#if defined(__SANITIZE_THREAD__)
    env["TSAN_OPTIONS"] = "atexit_sleep_ms=0";
#endif
    return env;
}

struct RepeatCase {
    // Also becomes part of the rig's name, so it has to stay short and free of slashes.
    const char* name;
    // A file name inside the directory that ZORVEL48_BIN_DIR gives.
    const char* program;
    std::string scenario;
    std::string reportEnd;   // the end of stdout: the report
};

void PrintTo(const RepeatCase& c, std::ostream* os) { *os << c.name; }

class ScenarioRepeats : public ::testing::TestWithParam<RepeatCase> {};

// The first run is held against the expected end of the report, and the nine after it against the
// whole output of the first. That covers the program's own lines too, whose text is not spelled
// out in the case.
TEST_P(ScenarioRepeats, ByteForByteOverTenRuns)
{
    const RepeatCase& c = GetParam();
    TemporaryDirectory dir;
    const std::string path = WriteFile(dir, "r.scn", c.scenario);
    // A rig that does not exist: the run makes it with a virtual clock and removes it.
    const std::string rigName = "z48scn-" + std::to_string(getpid()) + "-" + c.name;
    // The process id in the rig's name keeps test processes that run at the same time off each
    // other's rigs.
    const std::map<std::string, std::string> env = ProgramRunEnvironment(rigName);
    std::string first;
    for (int run = 0; run < 10; ++run) {
        // ZORVEL48_BIN_DIR must be set, since a std::string cannot be built from the null pointer
        // getenv returns otherwise.
        const ToolResult r = RunTool({"run", path, "--", std::string(std::getenv("ZORVEL48_BIN_DIR")) + "/" + c.program}, env);
        ASSERT_TRUE(r.exited && r.code == 0) << "run " << run << ": " << r;
        EXPECT_EQ(r.err, "");
        if (run == 0) {
            first = r.out;
            // Without this check the subtraction below would wrap round for a short output, and
            // substr would throw instead of failing the test.
            ASSERT_GE(first.size(), c.reportEnd.size());
            EXPECT_EQ(first.substr(first.size() - c.reportEnd.size()), c.reportEnd) << first;
        } else {
            EXPECT_EQ(r.out, first) << "run " << run;
        }
        // Checked after each run, because the next one must make the rig anew. On a rig left over,
        // the clock would not start from the same point.
        EXPECT_FALSE(ShmMode(rigName).has_value());
    }
}

// The windows of 1ns demand that the interrupt comes at the very rig time of the input change. The
// leading newline in the first case ties the program's last line directly to the report. In the
// second case `at 0s inputs 0 0` changes nothing: it is there because an interrupt expectation
// needs an `at` line to count from.
INSTANTIATE_TEST_SUITE_P(
    Tool, ScenarioRepeats,
    ::testing::Values(
        RepeatCase{"eventlogic", "demo-eventlogic", "at 1s set 0 4\nexpect interrupt 0 source 0x1 within 1ns\n"
                   "at 2.2s clear 0 4\nexpect interrupt 0 source 0x1 within 1ns\nexpect 3s inputs 0 0\n",
                   "\ni_Zorvel48_CloseBoard OK\n"
                   "ok     line 2: expect interrupt 0 source 0x1 within 1ns\n"
                   "ok     line 4: expect interrupt 0 source 0x1 within 1ns\n"
                   "ok     line 5: expect 3s inputs 0 0\n"
                   "program: exited with status 0\nscenario: 3 of 3 expectations hold\n"},
        RepeatCase{"Morvain", "Morvain", "at 0s inputs 0 0\nexpect interrupt 0 source 0x4 within 1s\n",
                   "ok     line 2: expect interrupt 0 source 0x4 within 1s\n"
                   "program: exited with status 0\nscenario: 1 of 1 expectations hold\n"}),
    CaseName<RepeatCase>);

// The example of examples/scenario, as CI runs it.
TEST(ScenarioExample, HoldsBesideItsProgram)
{
    // The example lies beside the test data directory, so the path goes up one level from it.
    const std::string path = std::string(std::getenv("ZORVEL48_TEST_DATA")) + "/../examples/scenario/eventlogic.scn";
    const std::string rigName = "z48scn-" + std::to_string(getpid()) + "-example";
    const ToolResult r = RunTool({"run", path, "--", std::string(std::getenv("ZORVEL48_BIN_DIR")) + "/demo-eventlogic"},
                                 ProgramRunEnvironment(rigName));
    ASSERT_TRUE(r.exited && r.code == 0) << r;
    // Searched for and not compared whole, because the program's own output comes before the
    // report.
    EXPECT_NE(r.out.find("program: exited with status 0\nscenario: 5 of 5 expectations hold\n"), std::string::npos) << r.out;
    EXPECT_FALSE(ShmMode(rigName).has_value());
}

// ---- Runs that end the same way every time, bounded and alone ------------------------------------

std::string BinDir() { return std::getenv("ZORVEL48_BIN_DIR"); }

struct EndCase {
    const char* name;
    std::vector<std::string> program;   // BIN: the build's bin directory
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

// Copies each argument and puts the build's directory in place of every BIN, also inside a shell
// command line. The search starts again from the front after each replacement, so the directory
// itself must not contain those three capitals.
std::vector<std::string> Program(const EndCase& c)
{
    std::vector<std::string> args;
    for (std::string a : c.program) {
        for (size_t at = a.find("BIN"); at != std::string::npos; at = a.find("BIN")) a.replace(at, 3, BinDir());
        args.push_back(a);
    }
    return args;
}

class ScenarioEnd : public ::testing::TestWithParam<EndCase> {};

// The programs run 10 s of rig time and the scenario ends at 12 s: every run reports the program's
// own exit, whether it is started directly or through a wrapper, and the same bytes each time.
TEST_P(ScenarioEnd, AfterTheProgramsOwnEndReportsItsExit)
{
    const EndCase& c = GetParam();
    TemporaryDirectory dir;
    // The expectation at 11s and the end at 12s both lie after the program's 10 s, so the run has
    // to outlast the program and still keep the status it ended with.
    const std::string path = WriteFile(dir, "end.scn", "expect 11s inputs 0 0\nend 12s\n");
    // The cases share this name within one process. That works because they run one after another
    // and each run is checked to have removed its rig.
    const std::string rigName = "z48scn-" + std::to_string(getpid()) + "-end";
    std::vector<std::string> args = {"run", path, "--"};
    const std::vector<std::string> program = Program(c);
    args.insert(args.end(), program.begin(), program.end());
    std::string first;
    for (int run = 0; run < 5; ++run) {
        const ToolResult r = RunTool(args, ProgramRunEnvironment(rigName));
        ASSERT_TRUE(r.exited && r.code == 0) << "run " << run << ": " << r;
        // The order matters: the program's status follows the last expectation, even though the
        // program ended a second of rig time earlier.
        EXPECT_NE(r.out.find("ok     line 1: expect 11s inputs 0 0\nprogram: exited with status 0\n"), std::string::npos)
            << r.out;
        if (run == 0) first = r.out;
        else EXPECT_EQ(r.out, first) << "run " << run;
        EXPECT_FALSE(ShmMode(rigName).has_value());
    }
}

// The wrappers differ in what becomes of their process. timeout stays as the parent and passes the
// status on, the shell stays because commands follow the program, and env replaces itself with the
// program. The 60 given to timeout is real time, not rig time.
INSTANTIATE_TEST_SUITE_P(
    Tool, ScenarioEnd,
    ::testing::Values(EndCase{"outint", {"BIN/demo-outint"}}, EndCase{"timer", {"BIN/demo-timer"}},
                      EndCase{"timeout_wrapper", {"timeout", "60", "BIN/demo-timer"}},
                      EndCase{"shell_wrapper", {"sh", "-c", "BIN/demo-outint; status=$?; exit $status"}},
                      EndCase{"env_wrapper", {"env", "ZORVEL48_UNUSED=1", "BIN/demo-timer"}}),
    CaseName<EndCase>);

TEST(ScenarioEnd, WrappedProgramGivesTheDirectOnesReport)
{
    TemporaryDirectory dir;
    const std::string path = WriteFile(dir, "end.scn", "expect 5s outputs 0 0\nend 12s\n");
    const std::string rigName = "z48scn-" + std::to_string(getpid()) + "-wrapped";
    const ToolResult direct = RunTool({"run", path, "--", BinDir() + "/demo-timer"}, ProgramRunEnvironment(rigName));
    // Uses the same rig name as the direct run, so it starts afresh only because that run removed
    // its rig.
    const ToolResult wrapped =
        RunTool({"run", path, "--", "sh", "-c", BinDir() + "/demo-timer; exit $?"}, ProgramRunEnvironment(rigName));
    ASSERT_TRUE(direct.exited && wrapped.exited) << direct << wrapped;
    // Compared with the direct run and not with 0: the claim is that the wrapper makes no
    // difference, whatever the result.
    EXPECT_EQ(wrapped.code, direct.code) << wrapped;
    EXPECT_EQ(wrapped.out, direct.out);
}

// A program that computes without waiting (the watchdog demonstration polls its status, and without
// a port cost polling costs no rig time): the scenario's end never comes on the rig's clock, and the
// real-time bound ends the run, naming the process that held time.
TEST(ScenarioBound, RealTimeBoundNamesWhoHeldTime)
{
    TemporaryDirectory dir;
    const std::string path = WriteFile(dir, "spin.scn", "end 1s\n");
    const std::string rigName = "z48scn-" + std::to_string(getpid()) + "-bound";
    const ToolResult r =
        RunTool({"run", path, "--timeout", "2s", "--", BinDir() + "/demo-watchdog"}, ProgramRunEnvironment(rigName));
    ASSERT_TRUE(r.exited) << r;
    EXPECT_EQ(r.code, 1) << r;
    // Checked in two pieces because the process id between them changes from run to run.
    EXPECT_NE(r.err.find("zorvel48-sim: run: still running after 2s of real time (--timeout); rig time held by process "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(" (demo-watchdog), busy in a thread the platform knows; program ended; rig '" + rigName +
                         "' removed\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(ShmMode(rigName).has_value());
}

TEST(ScenarioBound, TimesTheClockCannotReachAreRefusedAtOnce)
{
    ToolRig rig;
    ASSERT_TRUE(rig.Ok());
    // The offset is what makes the scenario impossible. 9223372036s alone is still below the limit
    // of 9223372036.854775808s, but counted from 1s it comes to 9223372037s.
    sim::Step(kSecond);
    TemporaryDirectory dir;
    const std::string path = WriteFile(dir, "far.scn", "end 9223372036s\n");
    const ToolResult r = rig.Run({"run", path});
    ASSERT_TRUE(r.exited) << r;
    EXPECT_EQ(r.code, 2) << r;
    EXPECT_EQ(r.err, "zorvel48-sim: line 1: 9223372036s from rig time 1s is past where the virtual clock stops (2^63 ns, "
                     "9223372036.854775808s)\n");
    // The refusal comes before any stepping, so the clock stays where the test put it.
    EXPECT_EQ(sim::NowNs(), kSecond);
    // The same for the tool's own targets.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"step", "9223372036s"},
                                                 {"run-until", "+9223372036s"}, {"at", "+9223372036s", "set", "0", "1"}}) {
        const ToolResult t = rig.Run(args);
        ASSERT_TRUE(t.exited) << t;
        // A target given on the command line exits with 1, while one in a scenario file exits with
        // 2 as above.
        EXPECT_EQ(t.code, 1) << args[0] << ": " << t;
        EXPECT_NE(t.err.find("where the virtual clock stops"), std::string::npos) << t;
    }
    EXPECT_EQ(sim::NowNs(), kSecond);
}

// A run beside a program that never ends: a second run on its rig is refused, and SIGTERM ends the
// first, its program with it, and removes the rig it made.
TEST(ScenarioBound, OneRunPerRigAndSigtermCleansUp)
{
    TemporaryDirectory dir;
    const std::string path = WriteFile(dir, "spin.scn", "end 1s\n");
    const std::string pidFile = dir.Path() + "/program.pid";
    const std::string rigName = "z48scn-" + std::to_string(getpid()) + "-term";
    // The shell writes its own process id and then replaces itself with the program by exec, which
    // keeps that id. The file therefore names the program and not a shell around it.
    BackgroundTool first({"run", path, "--", "sh", "-c", "echo $$ > " + pidFile + "; exec " + BinDir() + "/demo-watchdog"},
                         ProgramRunEnvironment(rigName));
    ASSERT_GT(first.Pid(), 0);
    // The program's first successful call shows that the run is under way. It also proves that the
    // pid file is written, since the echo comes before the exec.
    ASSERT_TRUE(first.ReadUntil([&] { return first.Out().find("i_Zorvel48_OpenBoardViaIndex OK") != std::string::npos; },
                                std::chrono::seconds(30)))
        << first.Out() << first.Err();
    pid_t program = 0;
    std::ifstream(pidFile) >> program;
    // Guards the kill at the end: with 0 it would ask about the test's own process group, which
    // always exists.
    ASSERT_GT(program, 0);

    const ToolResult second = RunTool({"run", path}, ProgramRunEnvironment(rigName));
    ASSERT_TRUE(second.exited) << second;
    EXPECT_EQ(second.code, 1) << second;
    // The process named is the first tool, not the program it started.
    EXPECT_EQ(second.err, "zorvel48-sim: rig '" + rigName + "' has a scenario run already (process " +
                              std::to_string(first.Pid()) + ")\n");

    // The usual shell convention for an end by signal: SIGTERM is 15, so the code is 143.
    EXPECT_EQ(first.Finish(SIGTERM, std::chrono::seconds(30)), 128 + SIGTERM);
    EXPECT_NE(first.Err().find("zorvel48-sim: run: ended by SIGTERM; program ended; rig '" + rigName + "' removed\n"),
              std::string::npos)
        << first.Err();
    EXPECT_FALSE(ShmMode(rigName).has_value());
    // Signal 0 delivers nothing and only asks whether the process exists. A zombie still counts as
    // existing, so the program must have been reaped as well as ended.
    EXPECT_NE(kill(program, 0), 0) << "the program still runs";
}

}  // namespace
}  // namespace zorvel48::test
