// The scenario forms that judge a span of rig time, a unit's register or the program's output: each
// holds where it should and fails with a report that names the time and what was seen; a malformed
// file has every bad line reported; the report can go to a file, to JSON and to JUnit XML.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ToolFixture.h"

namespace zorvel48::test {
namespace {

std::string WriteFile(const TemporaryDirectory& dir, const std::string& name, const std::string& text)
{
    const std::string path = dir.Path() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string BinDir() { return std::getenv("ZORVEL48_BIN_DIR"); }

// What the test process makes of board 0 through the driver before the run (rig time 0).
enum class Setup {
    None,
    EventLogic,    // inputs 4..19 armed, any edge
    Counter1,      // counter 1 counts rising edges up to 100
    Timer1,        // timer 1 counts down from 100, one a millisecond
    Watchdog,      // runs down 50 ms after the start
    ToggleInput0,  // the rig toggles input 0 every 10 ms
};

struct FormCase {
    const char* name;
    Setup setup;
    std::string scenario;
    std::vector<std::string> program;   // BIN: the build's bin directory
    int code;
    std::string out;                    // standard output, exactly: the program's and the report
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class ScenarioForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(ScenarioForms, HoldOrFailWithTheirReport)
{
    const FormCase& c = GetParam();
    ToolRig rig;
    ASSERT_TRUE(rig.Ok());
    DriverBoard board;
    ASSERT_TRUE(board.Ok());
    const uint64_t h = board.Handle();
    switch (c.setup) {
    case Setup::None: break;
    case Setup::EventLogic:
        ASSERT_EQ(i_Zorvel48_InitDigitalInputEventLogic(h, 0, 0xFFFF0, 0xFFFF0), ZORVEL48_OK);
        ASSERT_EQ(i_Zorvel48_StartDigitalInputEventLogic(h), ZORVEL48_OK);
        break;
    case Setup::Counter1: ASSERT_EQ(i_Zorvel48_InitAndStartCounter(h, 1, 1, 1, 100, 0), ZORVEL48_OK); break;
    case Setup::Timer1: ASSERT_EQ(i_Zorvel48_InitAndStartTimer(h, 1, 1, 100, 0), ZORVEL48_OK); break;
    case Setup::Watchdog: ASSERT_EQ(i_Zorvel48_InitAndStartWatchdog(h, 1, 50, 0), ZORVEL48_OK); break;
    case Setup::ToggleInput0: sim::ToggleInputsEvery(0, 0x1, 10000000ull); break;
    }
    TemporaryDirectory dir;
    std::vector<std::string> args = {"run", WriteFile(dir, "form.scn", c.scenario)};
    if (!c.program.empty()) args.push_back("--");
    for (std::string a : c.program) {
        if (a.rfind("BIN", 0) == 0) a.replace(0, 3, BinDir());
        args.push_back(a);
    }
    const ToolResult r = rig.Run(args);
    ASSERT_TRUE(r.exited) << r;
    EXPECT_EQ(r.code, c.code) << r;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Tool, ScenarioForms,
    ::testing::Values(
        // A span begins at the `at` line before it: the first has no change in it, the second has one.
        FormCase{"never_event", Setup::None,
                 "expect never input 0 until 500ms\nat 1s set 0 4\nexpect never input 0 until 2s\n", {}, 1,
                 "ok     line 1: expect never input 0 until 500ms\n"
                 "FAILED line 3: expect never input 0 until 2s: at 1s, between 1s and 2s: board 0 input: rising 4 "
                 "inputs 0x00000010\n"
                 "scenario: 1 of 2 expectations hold\n"},
        // Line 1 is not armed; line 4 is.
        FormCase{"never_interrupt", Setup::EventLogic,
                 "at 1s set 0 1\nexpect never interrupt 0 source 0x1 until 2s\n"
                 "at 3s set 0 4\nexpect never interrupt 0 source 0x5 until 4s\n", {}, 1,
                 "ok     line 2: expect never interrupt 0 source 0x1 until 2s\n"
                 "FAILED line 4: expect never interrupt 0 source 0x5 until 4s: raised between 3s and 4s: event logic "
                 "(0x1)\n"
                 "scenario: 1 of 2 expectations hold\n"},
        // A watchdog that runs down at 50 ms: before it, nothing; in the span that holds it, the event.
        FormCase{"never_watchdog", Setup::Watchdog, "expect never watchdog 0 until 49ms\nexpect never watchdog 0 until 1s\n", {},
                 1,
                 "ok     line 1: expect never watchdog 0 until 49ms\n"
                 "FAILED line 2: expect never watchdog 0 until 1s: at 50ms, between 0ns and 1s: board 0 watchdog: ran "
                 "down, outputs off\n"
                 "scenario: 1 of 2 expectations hold\n"},
        // The word at its time and unchanged for the span; a change inside the span is named with its time.
        FormCase{"held_for", Setup::None,
                 "at 1s inputs 0 0xF0\nexpect 1s inputs 0 0xF0 for 1s\nat 1.5s set 0 0\nexpect 1.5s inputs 0 0xF1 for 1s\n"
                 "expect 3s inputs 0 0 for 1ms\n",
                 {}, 1,
                 "FAILED line 2: expect 1s inputs 0 0xF0 for 1s: inputs are 0x000000F1 at 1.5s, expected 0x000000F0 "
                 "from 1s to 2s\n"
                 "ok     line 4: expect 1.5s inputs 0 0xF1 for 1s\n"
                 "FAILED line 5: expect 3s inputs 0 0 for 1ms: inputs are 0x000000F1, expected 0x00000000\n"
                 "scenario: 1 of 3 expectations hold\n"},
        // Input 0 toggles every 10 ms from 10 ms on: every edge comes every 10 ms, a rising one every 20 ms.
        FormCase{"toggle_and_pulse", Setup::ToggleInput0,
                 "expect toggle inputs 0 0 every 10ms tolerance 0ns until 100ms\n"
                 "expect pulse inputs 0 0 every 20ms tolerance 1ms until 100ms\n"
                 "expect pulse inputs 0 0 every 10ms tolerance 1ms until 100ms\n"
                 "expect toggle inputs 0 1 every 10ms tolerance 1ms until 100ms\n",
                 {}, 1,
                 "ok     line 1: expect toggle inputs 0 0 every 10ms tolerance 0ns until 100ms\n"
                 "ok     line 2: expect pulse inputs 0 0 every 20ms tolerance 1ms until 100ms\n"
                 "FAILED line 3: expect pulse inputs 0 0 every 10ms tolerance 1ms until 100ms: rising edges of input 0: "
                 "the one at 30ms came 20ms after the one at 10ms, expected every 10ms ± 1ms\n"
                 "FAILED line 4: expect toggle inputs 0 1 every 10ms tolerance 1ms until 100ms: 0 edges of input 1 "
                 "between 0ns and 100ms, expected every 10ms ± 1ms\n"
                 "scenario: 2 of 4 expectations hold\n"},
        // A pulse that stops before the span's end: the edges stop at 1s.
        FormCase{"pulse_stops", Setup::None,
                 "at 100ms set 0 2\nat 200ms clear 0 2\nat 300ms set 0 2\nat 400ms clear 0 2\nat 0s inputs 0 0\n"
                 "expect toggle inputs 0 2 every 100ms tolerance 0ns until 1s\n",
                 {}, 1,
                 "FAILED line 6: expect toggle inputs 0 2 every 100ms tolerance 0ns until 1s: edges of input 2: none "
                 "after 400ms up to 1s, expected every 100ms ± 0ns\n"
                 "scenario: 0 of 1 expectations hold\n"},
        FormCase{"counter", Setup::Counter1,
                 "at 1s pulses 0 1 5\nexpect 1s counter 0 1 value 5\nexpect 1s counter 0 1 value 6\n"
                 "expect 1s counter 0 1 status 0x1\n",
                 {}, 1,
                 "ok     line 2: expect 1s counter 0 1 value 5\n"
                 "FAILED line 3: expect 1s counter 0 1 value 6: counter 1 value is 0x00000005, expected 0x00000006\n"
                 "ok     line 4: expect 1s counter 0 1 status 0x1\n"
                 "scenario: 2 of 3 expectations hold\n"},
        FormCase{"timer", Setup::Timer1, "expect 30ms timer 0 1 value 70\nexpect 40ms timer 0 1 value 70\n", {}, 1,
                 "ok     line 1: expect 30ms timer 0 1 value 70\n"
                 "FAILED line 2: expect 40ms timer 0 1 value 70: timer 1 value is 0x0000003C, expected 0x00000046\n"
                 "scenario: 1 of 2 expectations hold\n"},
        FormCase{"watchdog", Setup::Watchdog, "expect 49ms watchdog 0 0 status 0\nexpect 60ms watchdog 0 0 status 0\n", {}, 1,
                 "ok     line 1: expect 49ms watchdog 0 0 status 0\n"
                 "FAILED line 2: expect 60ms watchdog 0 0 status 0: watchdog status is 0x00000001, expected 0x00000000\n"
                 "scenario: 1 of 2 expectations hold\n"},
        // A text in quotes keeps its blanks and '#'; an expression searches each line.
        FormCase{"output", Setup::None,
                 "expect output \"ready # now\"  # a comment\nexpect output matching /^do.e$/\nexpect output \"ready\"\n"
                 "expect output matching /[0-9]+ items/\n",
                 {"/bin/sh", "-c", "echo 'ready # now'; echo done"}, 1,
                 "ready # now\ndone\n"
                 "ok     line 1: expect output \"ready # now\"\n"
                 "ok     line 2: expect output matching /^do.e$/\n"
                 "FAILED line 3: expect output \"ready\": no line of the program's output is \"ready\" (2 lines)\n"
                 "FAILED line 4: expect output matching /[0-9]+ items/: no line of the program's output matches "
                 "/[0-9]+ items/ (2 lines)\n"
                 "program: exited with status 0\nscenario: 2 of 4 expectations hold\n"},
        FormCase{"wait_words", Setup::None,
                 "at 1s set 0 3\nwait until inputs 0 0x8 timeout 500ms\nwait until register 0 0x00 0x8 timeout 1ns\n"
                 "at 2s inputs 0 0\nwait until inputs 0 0xFF timeout 1s\nwait until register 0 0x00 0x8 timeout 1s\n",
                 {}, 1,
                 "ok     line 2: wait until inputs 0 0x8 timeout 500ms\n"
                 "ok     line 3: wait until register 0 0x00 0x8 timeout 1ns\n"
                 "FAILED line 5: wait until inputs 0 0xFF timeout 1s: not met between 2s and 3s: inputs are 0x00000000 "
                 "at 3s\n"
                 "FAILED line 6: wait until register 0 0x00 0x8 timeout 1s: not met between 2s and 3s: register 0x00 is "
                 "0x00000000 at 3s\n"
                 "scenario: 2 of 4 expectations hold\n"},
        FormCase{"wait_interrupt", Setup::EventLogic,
                 "at 1s set 0 4\nwait until interrupt 0 source 0x1 timeout 1ms\n"
                 "at 2s set 0 1\nwait until interrupt 0 source 0x1 timeout 1ms\n",
                 {}, 1,
                 "ok     line 2: wait until interrupt 0 source 0x1 timeout 1ms\n"
                 "FAILED line 4: wait until interrupt 0 source 0x1 timeout 1ms: not met between 2s and 2.001s: event "
                 "logic (0x1)\n"
                 "scenario: 1 of 2 expectations hold\n"}),
    CaseName<FormCase>);

// The program's lines count for a wait only when written by the span's end on the rig's clock: the
// timer program closes its board after 10 s of rig time, whatever the real time it takes.
TEST(ScenarioWaitOutput, CountsOnlyLinesWrittenInTheSpan)
{
    TemporaryDirectory dir;
    const std::string path = WriteFile(dir, "w.scn",
                                       "wait until output \"i_Zorvel48_CloseBoard OK\" timeout 9s\n"
                                       "wait until output \"i_Zorvel48_CloseBoard OK\" timeout 11s\n"
                                       "wait until output matching /^Timer interrupt/ timeout 9s\n");
    const std::string rigName = "z48lang-" + std::to_string(getpid()) + "-wait";
    std::map<std::string, std::string> env = {{"ZORVEL48_RIG", rigName}};
#if defined(__SANITIZE_THREAD__)
    env["TSAN_OPTIONS"] = "atexit_sleep_ms=0";
#endif
    const ToolResult r = RunTool({"run", path, "--", BinDir() + "/demo-timer"}, env);
    ASSERT_TRUE(r.exited) << r;
    EXPECT_EQ(r.code, 1) << r;
    const size_t report = r.out.find("FAILED line 1");
    ASSERT_NE(report, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(report),
              "FAILED line 1: wait until output \"i_Zorvel48_CloseBoard OK\" timeout 9s: not met between 0ns and 9s: no "
              "line of the program's output is \"i_Zorvel48_CloseBoard OK\" (33 lines)\n"
              "ok     line 2: wait until output \"i_Zorvel48_CloseBoard OK\" timeout 11s\n"
              "ok     line 3: wait until output matching /^Timer interrupt/ timeout 9s\n"
              "program: exited with status 0\nscenario: 2 of 3 expectations hold\n");
    EXPECT_FALSE(ShmMode(rigName).has_value());
}

TEST(ScenarioMalformedFile, EveryBadLineIsReported)
{
    ToolRig rig;
    ASSERT_TRUE(rig.Ok());
    TemporaryDirectory dir;
    const std::string path = WriteFile(dir, "bad.scn",
                                       "at 1s set 0 4\nexpect never inputs 0\nexpect 1s timer 0 2 value 1\n"
                                       "expect output \"open\nwait until outputs 0 1 timeout 1s\nexpect pulse outputs 0 1 every 0s tolerance 1ms\n");
    const ToolResult r = rig.Run({"run", path});
    ASSERT_TRUE(r.exited) << r;
    EXPECT_EQ(r.code, 2) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "zorvel48-sim: " + path + ":2: unknown event kind 'inputs', did you mean 'input'? (interrupt, input, output, "
              "line, message, collect, timer, timer-run, counter, counter-run, watchdog, fault-condition, fault-latch, "
              "fault-rearm, port)\n"
              "zorvel48-sim: " + path + ":3: N '2' is out of range (0..1)\n"
              "zorvel48-sim: " + path + ":4: a text in quotes is not closed\n"
              "zorvel48-sim: " + path + ":6: PERIOD '0s' is no time (a duration above 0)\n");
    // Nothing of the file was done.
    EXPECT_EQ(sim::Inputs(0), 0u);
}

// The report apart from the program's output, as JSON, and as JUnit XML that a reader nobody here
// wrote takes in (Debian's python3-junitparser).
TEST(ScenarioReports, ReportFileJsonAndJunit)
{
    ToolRig rig;
    ASSERT_TRUE(rig.Ok());
    TemporaryDirectory dir;
    const std::string good = WriteFile(dir, "g.scn", "at 1s set 0 3\nexpect 1s inputs 0 0x8\nexpect 2s inputs 0 0x1\n"
                                                     "expect output \"a <b> & \\\"c\\\"\"\n");
    const std::string report = dir.Path() + "/report.txt", junit = dir.Path() + "/junit.xml";
    ToolResult r = rig.Run({"run", good, "--report", report, "--junit", junit, "--", "/bin/sh", "-c",
                            "echo 'a <b> & \"c\"'; exit 4"});
    ASSERT_TRUE(r.exited) << r;
    EXPECT_EQ(r.code, 1) << r;
    EXPECT_EQ(r.out, "a <b> & \"c\"\n");
    EXPECT_EQ(ReadFile(report), "ok     line 2: expect 1s inputs 0 0x8\n"
                                "FAILED line 3: expect 2s inputs 0 0x1: inputs are 0x00000008, expected 0x00000001\n"
                                "ok     line 4: expect output \"a <b> & \\\"c\\\"\"\n"
                                "program: exited with status 4\nscenario: 2 of 3 expectations hold\n");
    const ToolResult parsed = RunProgram(
        "/usr/bin/python3",
        {"-c", "import sys, junitparser\n"
               "x = junitparser.JUnitXml.fromfile(sys.argv[1])\n"
               "for suite in x:\n"
               "    print(suite.name.endswith('g.scn'), suite.tests, suite.failures)\n"
               "    for case in suite:\n"
               "        print(case.name, '|', ';'.join(r.message + ' / ' + (r.text or '') for r in case.result))\n",
         junit},
        {});
    ASSERT_TRUE(parsed.exited && parsed.code == 0) << parsed;
    EXPECT_EQ(parsed.out, "True 4 2\n"
                          "line 2: expect 1s inputs 0 0x8 | \n"
                          "line 3: expect 2s inputs 0 0x1 | inputs are 0x00000008, expected 0x00000001 / rig time 2s "
                          "from the run's start; seen: 0x00000008\n"
                          "line 4: expect output \"a <b> & \\\"c\\\"\" | \n"
                          "program | program: exited with status 4 / program: exited with status 4\n");

    // --json: one document on standard output after the program's.
    r = rig.Run({"run", good, "--json", "--", "/bin/sh", "-c", "echo 'a <b> & \"c\"'"});
    ASSERT_TRUE(r.exited) << r;
    EXPECT_EQ(r.code, 1) << r;
    const std::string prefix = "a <b> & \"c\"\n";
    ASSERT_EQ(r.out.substr(0, prefix.size()), prefix);
    Json json;
    std::string error;
    ASSERT_TRUE(JsonReader::Parse(r.out.substr(prefix.size()), &json, &error)) << error << r.out;
    EXPECT_EQ(json["total"].U(), 3u);
    EXPECT_EQ(json["holding"].U(), 2u);
    EXPECT_EQ(json["ok"].boolean, false);
    EXPECT_EQ(json["expectations"][1]["line"].U(), 3u);
    EXPECT_EQ(json["expectations"][1]["holds"].boolean, false);
    EXPECT_EQ(json["expectations"][1]["seen"].text, "0x00000008");
    // Rig time from the run's start, which began where the earlier run left the clock.
    EXPECT_EQ(json["expectations"][1]["time_ns"].U(), 2000000000u);
    EXPECT_EQ(json["expectations"][1]["message"].text, "inputs are 0x00000008, expected 0x00000001");
    EXPECT_EQ(json["program"]["end"].text, "program: exited with status 0");
}

}  // namespace
}  // namespace zorvel48::test
