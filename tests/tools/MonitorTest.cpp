// zorvel48-sim monitor as a user runs it beside a program: every kind of event the test drives shows
// as its line and its JSON object, at its rig time, with sequence numbers that have no gap; the
// filters, -n and --format; the boards merged by rig time, then board; a reader stopped while a
// board's ring goes round is told exactly how many of that board's it missed; and 16 boards at 10,000
// events per second of rig time for 10 s arrive without a gap, each board numbered on its own.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <sstream>

#include "BackgroundTool.h"
#include "ToolFixture.h"

namespace zorvel48::test {
namespace {

// Reads with getline, so the newline that ends the last line adds no empty element: "a\nb\n" and
// "a\nb" both give two lines, and empty text gives none. A blank line in the middle is kept as an
// empty string, so it still shows up in a comparison with a table.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The monitor after the fact: it reads from `from` on, stops after n events, and a bound ends it
// should fewer come.
ToolResult Monitor(const ToolRig& rig, uint64_t from, size_t n, const std::vector<std::string>& extra)
{
    // The leading "20" is timeout's own argument, in seconds; the command to run follows it. If
    // the monitor ends by itself, timeout passes on its exit code; if timeout has to end it, the
    // code is 124, so the callers' check for code 0 also catches a monitor that waited for events
    // that never came.
    std::vector<std::string> args = {"20", ToolPath(), "monitor", "--from", std::to_string(from), "-n", std::to_string(n)};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunProgram("/usr/bin/timeout", args, rig.Environment());
}

// JSON lines with the sequence numbers taken out (checked on their own) and this process's id named.
std::vector<std::string> Normalised(const std::string& out)
{
    // The comma goes with the number, so what is left is still an object written like those in the
    // tables.
    static const std::regex seq("\"seq\":[0-9]+,");
    // Built from the running process's id. The word boundary keeps id 123 from matching the front
    // of 1234; an event that carries any other id keeps it and fails the comparison with PID.
    const std::regex pid("\"pid\":" + std::to_string(getpid()) + "\\b");
    std::vector<std::string> lines;
    for (const std::string& line : SplitLines(out)) lines.push_back(std::regex_replace(std::regex_replace(line, seq, ""), pid, "\"pid\":PID"));
    return lines;
}

std::vector<uint64_t> Sequences(const std::string& out)
{
    std::vector<uint64_t> seqs;
    for (const std::string& line : SplitLines(out)) {
        Json j;
        std::string error;
        // EXPECT, not ASSERT: gtest's ASSERT macros return without a value, which a function that
        // returns a vector cannot do. A line that does not parse marks the test as failed and the
        // loop goes on.
        EXPECT_TRUE(JsonReader::Parse(line, &j, &error)) << error << ": " << line;
        seqs.push_back(j["seq"].U());
    }
    return seqs;
}

// Atomic because a test reads it while the routine may be adding to it from another thread.
std::atomic<int> g_routineCalls{0};
void CountingRoutine(uint64_t, uint8_t, uint32_t, uint32_t, uint32_t*, uint32_t) { g_routineCalls.fetch_add(1); }

// One case: drive makes the events, and text and json each describe the same events, one entry per
// event in the order of their sequence numbers. The sizes of both lists matter too: they are the
// -n given to the monitor, so an entry too many makes it wait until timeout ends it.
struct KindCase {
    std::string name;
    std::function<void(uint64_t handle)> drive;   // on board 0 of a bridge rig at rig time 1 s
    std::vector<std::string> text;                // --format "%S board %b %k %d"
    std::vector<std::string> json;                // without seq; PID: the test process
};

class MonitorKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(MonitorKinds, LinesAndJsonShowWhatWasDriven)
{
    const KindCase& c = GetParam();
    ToolRig rig("bridge");
    ASSERT_TRUE(rig.Ok());
    DriverBoard board;
    ASSERT_TRUE(board.Ok());
    // Taken after the board is opened and just before drive, so the tables start with the first
    // event drive causes, whatever came earlier.
    const uint64_t from = sim::NextEventSequence();
    // An ASSERT that fails inside drive leaves only the lambda. The test is then marked as failed,
    // but it still goes on to read the events.
    c.drive(board.Handle());
    // Interrupt work that drive set off adds events of its own (message, collect, line released),
    // so the rig has to come to rest before events are read and counted.
    ASSERT_TRUE(sim::WaitIdle());
    // The same events are read twice, once as text and once as JSON, which works because the
    // monitor starts at a sequence number rather than at the present. Since -n stops it at the
    // table's size, an extra event would not show in either output; the last check of the test
    // finds it by the rig's next sequence number.
    const ToolResult text = Monitor(rig, from, c.text.size(), {"--format", "%S board %b %k %d"});
    ASSERT_TRUE(text.exited && text.code == 0) << text;
    EXPECT_EQ(SplitLines(text.out), c.text) << text.out;
    const ToolResult json = Monitor(rig, from, c.json.size(), {"--json"});
    ASSERT_TRUE(json.exited && json.code == 0) << json;
    EXPECT_EQ(Normalised(json.out), c.json) << json.out;
    const std::vector<uint64_t> seqs = Sequences(json.out);
    // The numbers were cut out before the comparison with the table, so they are checked here:
    // entry i must carry from + i, which rules out gaps, repeats and reordering.
    for (size_t i = 0; i < seqs.size(); ++i) EXPECT_EQ(seqs[i], from + i) << "line " << i;
    // Nothing more than the table says.
    EXPECT_EQ(sim::NextEventSequence(), from + c.json.size());
}

// Times in the tables count from rig time 0 and move only where drive calls Step, which takes
// nanoseconds: Step(1000) turns 0.000000000 into 0.000001000. An event inside a step carries the
// time at which it was due, not the time at which the step ended.
const KindCase kKindCases[] = {
    {"InputEdges",
     [](uint64_t) {
         sim::SetInputs(0, 0x28);
         sim::Step(1000);
         sim::SetInputs(0, 0x20);
     },
     {"0.000000000 board 0 input rising 3,5 inputs 0x00000028",
      "0.000001000 board 0 input falling 3 inputs 0x00000020"},
     {R"({"time_ns":0,"board":0,"kind":"input","edge":"rising","lines":[3,5],"value":40,"pid":PID})",
      R"({"time_ns":1000,"board":0,"kind":"input","edge":"falling","lines":[3],"value":32,"pid":PID})"}},
    {"OutputEdges",
     [](uint64_t h) {
         // From 0x81 to 0x101 bit 0 stays set and is not mentioned, bit 8 rises and bit 7 falls.
         // One write therefore gives two events at the same time, the rising one first, and both
         // carry the new word, 0x101 or 257.
         ASSERT_EQ(i_Zorvel48_SetAllDigitalOutputs(h, 0x81), 0);
         sim::Step(2000000);
         ASSERT_EQ(i_Zorvel48_SetAllDigitalOutputs(h, 0x101), 0);
     },
     {"0.000000000 board 0 output rising 0,7 outputs 0x00000081",
      "0.002000000 board 0 output rising 8 outputs 0x00000101",
      "0.002000000 board 0 output falling 7 outputs 0x00000101"},
     {R"({"time_ns":0,"board":0,"kind":"output","edge":"rising","lines":[0,7],"value":129,"pid":PID})",
      R"({"time_ns":2000000,"board":0,"kind":"output","edge":"rising","lines":[8],"value":257,"pid":PID})",
      R"({"time_ns":2000000,"board":0,"kind":"output","edge":"falling","lines":[7],"value":257,"pid":PID})"}},
    {"TimerExpiries",
     [](uint64_t h) {
         // The timer expires every 10 ms, so a step of 25 ms holds the expiries at 10 and 20 ms.
         // It is stopped at 25 ms, before a third one at 30 ms.
         ASSERT_EQ(i_Zorvel48_InitAndStartTimer(h, 1, 1, 10, 0), 0);
         sim::Step(25000000);
         ASSERT_EQ(i_Zorvel48_StopAndReleaseTimer(h, 1), 0);
     },
     {"0.000000000 board 0 timer-run timer 1 started",
      "0.010000000 board 0 timer timer 1 expired x1",
      "0.020000000 board 0 timer timer 1 expired x1",
      "0.025000000 board 0 timer-run timer 1 stopped"},
     {R"({"time_ns":0,"board":0,"kind":"timer-run","edge":"rising","timer":1,"watchdog":false,"pid":PID})",
      R"({"time_ns":10000000,"board":0,"kind":"timer","timer":1,"count":1,"pid":PID})",
      R"({"time_ns":20000000,"board":0,"kind":"timer","timer":1,"count":1,"pid":PID})",
      R"({"time_ns":25000000,"board":0,"kind":"timer-run","edge":"falling","timer":1,"watchdog":false,"pid":PID})"}},
    {"CounterEnds",
     [](uint64_t h) {
         // Seven pulses against an end of 3 reach it at the third and the sixth and leave one
         // over: count 2, value 1. Pulses fed in one call give a single event with a count, not
         // one event per end.
         ASSERT_EQ(i_Zorvel48_InitAndStartCounter(h, 2, 1, 1, 3, 0), 0);
         sim::FeedCounterPulses(0, 2, 7);
     },
     {"0.000000000 board 0 counter-run counter 2 started",
      "0.000000000 board 0 counter counter 2 end x2 value 1"},
     {R"({"time_ns":0,"board":0,"kind":"counter-run","edge":"rising","counter":2,"pid":PID})",
      R"({"time_ns":0,"board":0,"kind":"counter","counter":2,"count":2,"value":1,"pid":PID})"}},
    {"WatchdogRunDown",
     [](uint64_t h) {
         ASSERT_EQ(i_Zorvel48_SetAllDigitalOutputs(h, 0xF), 0);
         ASSERT_EQ(i_Zorvel48_InitAndStartWatchdog(h, 1, 5, 0), 0);
         // The step goes 1 ms past the run-down at 5 ms. All three events of the run-down must
         // carry 5 ms, in the order watchdog, outputs falling, watchdog stopped.
         sim::Step(6000000);
     },
     {"0.000000000 board 0 output rising 0,1,2,3 outputs 0x0000000f",
      "0.000000000 board 0 timer-run watchdog started",
      "0.005000000 board 0 watchdog ran down, outputs off",
      "0.005000000 board 0 output falling 0,1,2,3 outputs 0x00000000",
      "0.005000000 board 0 timer-run watchdog stopped"},
     {R"({"time_ns":0,"board":0,"kind":"output","edge":"rising","lines":[0,1,2,3],"value":15,"pid":PID})",
      R"({"time_ns":0,"board":0,"kind":"timer-run","edge":"rising","timer":0,"watchdog":true,"pid":PID})",
      R"({"time_ns":5000000,"board":0,"kind":"watchdog","pid":PID})",
      R"({"time_ns":5000000,"board":0,"kind":"output","edge":"falling","lines":[0,1,2,3],"value":0,"pid":PID})",
      R"({"time_ns":5000000,"board":0,"kind":"timer-run","edge":"falling","timer":0,"watchdog":true,"pid":PID})"}},
    {"FaultConditionsLatchesAndEnables",
     [](uint64_t h) {
         ASSERT_EQ(i_Zorvel48_EnableDisableOutputInterrupts(h, 3), 0);
         // Shorting output 1 while it is off gives no event. The condition appears only when the
         // output is switched on, 1000 ns later, and is followed by its latch and the interrupt
         // line.
         sim::ShortOutputs(0, 0x2);
         sim::Step(1000);
         ASSERT_EQ(i_Zorvel48_SetAllDigitalOutputs(h, 0x2), 0);
         sim::Step(1000);
         // The low supply brings a condition and a latch, but no second line event: the line is
         // still asserted from the short circuit.
         sim::SetSupplyMillivolts(0, 1000);
     },
     {"0.000000000 board 0 fault-rearm short-circuit,low-supply interrupt enabled",
      "0.000001000 board 0 output rising 1 outputs 0x00000002",
      "0.000001000 board 0 fault-condition short-circuit present",
      "0.000001000 board 0 fault-latch short-circuit latched",
      "0.000001000 board 0 line asserted line 11 sources output-fault",
      "0.000002000 board 0 fault-condition low-supply present",
      "0.000002000 board 0 fault-latch low-supply latched"},
     {R"({"time_ns":0,"board":0,"kind":"fault-rearm","edge":"rising","faults":["short-circuit","low-supply"],"pid":PID})",
      R"({"time_ns":1000,"board":0,"kind":"output","edge":"rising","lines":[1],"value":2,"pid":PID})",
      R"({"time_ns":1000,"board":0,"kind":"fault-condition","edge":"rising","faults":["short-circuit"],"pid":PID})",
      R"({"time_ns":1000,"board":0,"kind":"fault-latch","edge":"rising","faults":["short-circuit"],"pid":PID})",
      R"({"time_ns":1000,"board":0,"kind":"line","edge":"rising","line":11,"sources":2,"pid":PID})",
      R"({"time_ns":2000,"board":0,"kind":"fault-condition","edge":"rising","faults":["low-supply"],"pid":PID})",
      R"({"time_ns":2000,"board":0,"kind":"fault-latch","edge":"rising","faults":["low-supply"],"pid":PID})"}},
    {"InterruptLineMessageAndWhatTheRoutineCollected",
     [](uint64_t h) {
         // The routine is set before the event logic starts, so it is in place when the input
         // changes. Input 2, raised below, is one of the two bits set in 0x5.
         ASSERT_EQ(i_Zorvel48_SetBoardIntRoutine(h, CountingRoutine), 0);
         ASSERT_EQ(i_Zorvel48_InitDigitalInputEventLogic(h, 0, 0x5, 0), 0);
         ASSERT_EQ(i_Zorvel48_StartDigitalInputEventLogic(h), 0);
         sim::Step(1000);
         sim::SetInputs(0, 0x4);
         ASSERT_TRUE(sim::WaitIdle());
         // The events show that a message was sent and its data collected, but no event records
         // the call of the routine itself; the counter shows that.
         ASSERT_TRUE(WaitUntil([] { return g_routineCalls.load() > 0; }));
     },
     {"0.000001000 board 0 input rising 2 inputs 0x00000004",
      "0.000001000 board 0 line asserted line 11 sources event-logic",
      "0.000001000 board 0 message sent line 11 sources event-logic",
      "0.000001000 board 0 collect event-logic bits 0x00000004 inputs 0x00000004",
      "0.000001000 board 0 line released line 11 sources none"},
     {R"({"time_ns":1000,"board":0,"kind":"input","edge":"rising","lines":[2],"value":4,"pid":PID})",
      R"({"time_ns":1000,"board":0,"kind":"line","edge":"rising","line":11,"sources":1,"pid":PID})",
      R"({"time_ns":1000,"board":0,"kind":"message","line":11,"sources":1,"pid":PID})",
      R"({"time_ns":1000,"board":0,"kind":"collect","source":"event-logic","bits":4,"inputs":4,"pid":PID})",
      R"({"time_ns":1000,"board":0,"kind":"line","edge":"falling","line":11,"sources":0,"pid":PID})"}},
    {"TimerInterruptAndWhatTheRoutineCollected",
     [](uint64_t h) {
         ASSERT_EQ(i_Zorvel48_SetBoardIntRoutine(h, CountingRoutine), 0);
         // The last argument is 1 here and 0 in TimerExpiries, whose table has expiries but no
         // line, message or collect events.
         ASSERT_EQ(i_Zorvel48_InitAndStartTimer(h, 0, 1, 2, 1), 0);
         // Exactly the timer's 2 ms: an expiry due at the very end of a step belongs to that step.
         sim::Step(2000000);
         ASSERT_TRUE(sim::WaitIdle());
     },
     {"0.000000000 board 0 timer-run timer 0 started",
      "0.002000000 board 0 timer timer 0 expired x1",
      "0.002000000 board 0 line asserted line 11 sources timer0",
      "0.002000000 board 0 message sent line 11 sources timer0",
      "0.002000000 board 0 collect timer 0 bits 0x00000001",
      "0.002000000 board 0 line released line 11 sources none"},
     {R"({"time_ns":0,"board":0,"kind":"timer-run","edge":"rising","timer":0,"watchdog":false,"pid":PID})",
      R"({"time_ns":2000000,"board":0,"kind":"timer","timer":0,"count":1,"pid":PID})",
      R"({"time_ns":2000000,"board":0,"kind":"line","edge":"rising","line":11,"sources":4,"pid":PID})",
      R"({"time_ns":2000000,"board":0,"kind":"message","line":11,"sources":4,"pid":PID})",
      R"({"time_ns":2000000,"board":0,"kind":"collect","source":"timer","unit":0,"bits":1,"pid":PID})",
      R"({"time_ns":2000000,"board":0,"kind":"line","edge":"falling","line":11,"sources":0,"pid":PID})"}},
    {"ResetShowsWhatWentBackToPowerOn",
     [](uint64_t h) {
         ASSERT_EQ(i_Zorvel48_SetAllDigitalOutputs(h, 0x3), 0);
         ASSERT_EQ(i_Zorvel48_InitAndStartTimer(h, 1, 1, 1, 0), 0);
         ASSERT_EQ(i_Zorvel48_InitAndStartCounter(h, 0, 1, 1, 1, 0), 0);
         sim::FeedCounterPulses(0, 0, 1);
         // 1.5 ms covers the expiry at 1 ms and stops short of the one at 2 ms. The reset then has
         // a time of its own, so its events cannot be mistaken for the timer's.
         sim::Step(1500000);
         // The reset gives an event for each thing that was on or running: outputs 0 and 1, timer
         // 1 and counter 0, in that order. The inputs were never raised, so no input event is
         // expected.
         sim::ResetBoards();
     },
     {"0.000000000 board 0 output rising 0,1 outputs 0x00000003",
      "0.000000000 board 0 timer-run timer 1 started",
      "0.000000000 board 0 counter-run counter 0 started",
      "0.000000000 board 0 counter counter 0 end x1 value 0",
      "0.001000000 board 0 timer timer 1 expired x1",
      "0.001500000 board 0 output falling 0,1 outputs 0x00000000",
      "0.001500000 board 0 timer-run timer 1 stopped",
      "0.001500000 board 0 counter-run counter 0 stopped"},
     {R"({"time_ns":0,"board":0,"kind":"output","edge":"rising","lines":[0,1],"value":3,"pid":PID})",
      R"({"time_ns":0,"board":0,"kind":"timer-run","edge":"rising","timer":1,"watchdog":false,"pid":PID})",
      R"({"time_ns":0,"board":0,"kind":"counter-run","edge":"rising","counter":0,"pid":PID})",
      R"({"time_ns":0,"board":0,"kind":"counter","counter":0,"count":1,"value":0,"pid":PID})",
      R"({"time_ns":1000000,"board":0,"kind":"timer","timer":1,"count":1,"pid":PID})",
      R"({"time_ns":1500000,"board":0,"kind":"output","edge":"falling","lines":[0,1],"value":0,"pid":PID})",
      R"({"time_ns":1500000,"board":0,"kind":"timer-run","edge":"falling","timer":1,"watchdog":false,"pid":PID})",
      R"({"time_ns":1500000,"board":0,"kind":"counter-run","edge":"falling","counter":0,"pid":PID})"}},
};

// gtest requires the names made by CaseName to be unique within the suite and to consist of
// letters, digits and underscores; a new case has to keep to that.
INSTANTIATE_TEST_SUITE_P(Tools, MonitorKinds, ::testing::ValuesIn(kKindCases), CaseName<KindCase>);

// Two boards, four events at one rig time: board 0 inputs 0 and 1 rise, board 1 input 2 rises, board
// 1's supply drops, board 0 input 1 falls. Merged by rig time, then board: board 0's two come first.
struct FilterCase {
    std::string name;
    std::vector<std::string> args;
    // Its size is the -n given to the monitor, so a list shorter than what the filter lets through
    // tests -n itself, as FirstTwo does.
    std::vector<std::string> lines;   // --format "%b %k %E %o"
};

class MonitorFilters : public ::testing::TestWithParam<FilterCase> {};

TEST_P(MonitorFilters, ShowOnlyWhatWasAskedFor)
{
    const FilterCase& c = GetParam();
    ToolRig rig("2*bridge");
    ASSERT_TRUE(rig.Ok());
    const uint64_t from = sim::NextEventSequence();
    // The clock is not stepped between these calls, so all four events share one rig time and only
    // the board decides their order. The fall on board 0 is made last but is shown second.
    sim::SetInputs(0, 0x3);
    sim::SetInputs(1, 0x4);
    sim::SetSupplyMillivolts(1, 1000);
    sim::SetInputs(0, 0x1);
    // Without a board the number counts the events of the whole rig: two on each board make four.
    // This makes sure that each call above gave exactly one event before the output is judged.
    ASSERT_EQ(sim::NextEventSequence(), from + 4);
    std::vector<std::string> args = {"--format", "%b %k %E %o"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // -n counts the events shown, not those read: OneKind asks for 1 and must get the fault
    // condition, although the filter drops other events before it.
    const ToolResult r = Monitor(rig, from, c.lines.size(), args);
    ASSERT_TRUE(r.exited && r.code == 0) << r;
    EXPECT_EQ(SplitLines(r.out), c.lines);
}

const FilterCase kFilterCases[] = {
    {"Everything", {}, {"0 input rising 0,1", "0 input falling 1", "1 input rising 2", "1 fault-condition rising -"}},
    {"OneBoard", {"1"}, {"1 input rising 2", "1 fault-condition rising -"}},
    {"BothBoardsNamed", {"1", "0"}, {"0 input rising 0,1", "0 input falling 1", "1 input rising 2", "1 fault-condition rising -"}},
    {"OneLine", {"--line", "1"}, {"0 input rising 1", "0 input falling 1", "1 fault-condition rising -"}},
    {"TwoLines", {"--line", "2,0"}, {"0 input rising 0", "1 input rising 2", "1 fault-condition rising -"}},
    {"OneKind", {"--kind", "fault-condition"}, {"1 fault-condition rising -"}},
    {"KindAndLine", {"--kind", "input,output", "--line", "2"}, {"1 input rising 2"}},
    {"KindAndBoard", {"--kind", "input", "0"}, {"0 input rising 0,1", "0 input falling 1"}},
    {"FirstTwo", {}, {"0 input rising 0,1", "0 input falling 1"}},
};

INSTANTIATE_TEST_SUITE_P(Tools, MonitorFilters, ::testing::ValuesIn(kFilterCases), CaseName<FilterCase>);

// One input event at rig time 1.000001500 s: inputs 3 and 5 rise on board 0.
struct FormatCase {
    std::string name;
    // When it is empty no --format is passed at all, rather than an empty one.
    std::string format;     // empty: the default line
    std::string line;       // SEQ: the event's number, PID: the test process
};

class MonitorFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(MonitorFormat, PlaceholdersStandForTheEventsFields)
{
    const FormatCase& c = GetParam();
    ToolRig rig("bridge");
    ASSERT_TRUE(rig.Ok());
    // 1 s and 1500 ns, chosen so that the nanoseconds have leading zeros: %n must print 000001500,
    // not 1500.
    sim::Step(1000001500);
    const uint64_t from = sim::NextEventSequence();
    sim::SetInputs(0, 0x28);
    const ToolResult r = Monitor(rig, from, 1, c.format.empty() ? std::vector<std::string>{} : std::vector<std::string>{"--format", c.format});
    ASSERT_TRUE(r.exited && r.code == 0) << r;
    // The sequence number and process id are known only at run time. Every SEQ and PID in the line
    // is replaced, so a case cannot use those letters as literal text.
    std::string expected = std::regex_replace(c.line, std::regex("SEQ"), std::to_string(from));
    expected = std::regex_replace(expected, std::regex("PID"), std::to_string(getpid()));
    // Compared whole, with exactly one newline at the end.
    EXPECT_EQ(r.out, expected + "\n");
}

// One event feeds all the cases. %m and %v agree only because the inputs were all 0 before, so the
// lines that changed are also the lines that are set. A field that an input event lacks prints as
// 0 (%u, %c) or as "-" (%a, %w).
const FormatCase kFormatCases[] = {
    {"Default", "", "1.000001500 #SEQ board 0 input rising 3,5 inputs 0x00000028"},
    {"RigTime", "%S", "1.000001500"},
    {"SecondsAndNanoseconds", "%s %n", "1 000001500"},
    {"Sequence", "%q", "SEQ"},
    {"BoardKindEdge", "%b %k %e %E", "0 input 1 rising"},
    {"Lines", "%o %m %v", "3,5 0x00000028 0x00000028"},
    {"UnitCountPidPort", "%u %c %p %a %w", "0 0 PID - -"},
    {"Details", "[%d]", "[rising 3,5 inputs 0x00000028]"},
    {"Percent", "100%% %k", "100% input"},
};

INSTANTIATE_TEST_SUITE_P(Tools, MonitorFormat, ::testing::ValuesIn(kFormatCases), CaseName<FormatCase>);

struct RefusalCase {
    std::string name;
    std::vector<std::string> args;
    // Given without the "zorvel48-sim: " in front, which the test adds, and with 'RIG' where the
    // name of the test's rig belongs.
    std::string message;   // the whole line on stderr
};

class MonitorRefuses : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(MonitorRefuses, ABadArgumentWithItsReasonAndExit2)
{
    const RefusalCase& c = GetParam();
    // Two boards, so that 2 is the first board number not on the rig.
    ToolRig rig("2*bridge");
    ASSERT_TRUE(rig.Ok());
    std::vector<std::string> args = {"monitor"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolResult r = rig.Run(args);
    EXPECT_TRUE(r.exited && r.code == 2) << r;
    // The whole of stderr is compared, so a second line or a usage text after the reason fails the
    // test. A change to any wording here, including the list of kinds, has to be made in the table
    // as well.
    EXPECT_EQ(r.err, "zorvel48-sim: " + std::regex_replace(c.message, std::regex("'RIG'"), "'" + rig.Name() + "'") + "\n");
    EXPECT_EQ(r.out, "");
}

const RefusalCase kRefusalCases[] = {
    {"MisspeltKind", {"--kind", "inptu"},
     "--kind: unknown kind 'inptu', did you mean 'input'? (kinds: input, output, line, message, collect, timer, "
     "timer-run, counter, counter-run, watchdog, fault-condition, fault-latch, fault-rearm, port)"},
    {"UnknownPlaceholder", {"--format", "%k %z"},
     "--format '%k %z' has an unknown placeholder %z (zorvel48-sim help monitor lists them)"},
    {"LonePercent", {"--format", "%k %"}, "--format '%k %' ends in a lone % (zorvel48-sim help monitor lists them)"},
    {"FormatAndJson", {"--format", "%k", "--json"}, "--format and --json exclude each other"},
    {"LineOutOfRange", {"--line", "32"}, "--line '32' is out of range (0..31)"},
    {"NoEvents", {"-n", "0"}, "-n '0' is out of range (1..18446744073709551615)"},
    {"BoardNotOnTheRig", {"2"}, "BOARD '2' is not on rig 'RIG' (boards 0..1)"},
};

INSTANTIATE_TEST_SUITE_P(Tools, MonitorRefuses, ::testing::ValuesIn(kRefusalCases), CaseName<RefusalCase>);

}  // namespace
}  // namespace zorvel48::test

namespace zorvel48::test {
namespace {

// A board's ring's size, as the rig documents it.
constexpr uint64_t kRingSize = 16384;

// A monitor stopped (as by Ctrl-Z) while board 0's ring goes round more than once: on SIGCONT its
// first line says exactly how many of board 0's events it missed, then come the ring's last 16,384 in
// order.
TEST(MonitorOverrun, AReaderThatFellBehindIsToldExactlyHowManyItMissed)
{
    ToolRig rig("bridge");
    ASSERT_TRUE(rig.Ok());
    // The numbers below are worked out from kRingSize, so a rig with another ring size must stop
    // the test here rather than fail later with a confusing count.
    ASSERT_EQ(sim::EventRingCapacity(), kRingSize);
    const uint64_t from = sim::NextEventSequence();
    constexpr uint64_t kBeyond = 1234;
    // 16,385 events: the one shown before the stop and the 16,384 the ring still holds afterwards.
    // The line that reports the missed events does not count towards -n.
    BackgroundTool monitor({"monitor", "--json", "--from", std::to_string(from), "-n", std::to_string(kRingSize + 1)},
                           rig.Environment());
    ASSERT_GT(monitor.Pid(), 0);
    sim::SetInputs(0, 1);
    // Waiting for this line makes sure the monitor is up and past event `from` before it is
    // stopped, so what it misses is exactly what the ring loses after that.
    ASSERT_TRUE(monitor.WaitForLines(1, std::chrono::seconds(30))) << monitor.Err();
    ASSERT_EQ(kill(monitor.Pid(), SIGSTOP), 0);
    // The input is 1 at this point and k = 0 sets it to 0, so every call changes it and gives one
    // event: 16,384 + 1,234 = 17,618. Change k gets the number from + 1 + k.
    for (uint64_t k = 0; k < kRingSize + kBeyond; ++k) sim::SetInputs(0, k % 2 == 0 ? 0 : 1);
    ASSERT_EQ(sim::NextEventSequence(), from + 1 + kRingSize + kBeyond);
    ASSERT_EQ(kill(monitor.Pid(), SIGCONT), 0);
    // No signal is passed (0): the monitor has to end by itself on reaching its -n.
    EXPECT_EQ(monitor.Finish(0, std::chrono::seconds(60)), 0) << monitor.Err();
    const std::vector<std::string> lines = SplitLines(monitor.Out());
    // One event more than -n, because of the missed line: the first event, the missed line, then
    // 16,384 events.
    ASSERT_EQ(lines.size(), kRingSize + 2);
    // 17,618 events were written while it was stopped and the ring keeps the last 16,384, so 1,234
    // are gone.
    EXPECT_EQ(lines[1], R"({"kind":"missed","board":0,"count":1234})");
    Json first, last;
    std::string error;
    ASSERT_TRUE(JsonReader::Parse(lines[2], &first, &error)) << error;
    ASSERT_TRUE(JsonReader::Parse(lines.back(), &last, &error)) << error;
    // Changes 0 to 1233 were overwritten, so the first one kept is change 1234, numbered from + 1
    // + 1234. The last is change 17,617, numbered from + 17,618.
    EXPECT_EQ(first["seq"].U(), from + 1 + kBeyond);
    EXPECT_EQ(last["seq"].U(), from + kRingSize + kBeyond);
    // The k-th change drives the inputs to k mod 2: the first one kept is change 1234, a fall.
    EXPECT_EQ(first["edge"].text, "falling");
}

// 16 boards, each toggling an input every 1.6 ms of rig time: 10,000 events per second of rig time,
// for 10 s. A monitor runs beside the stepping test throughout; every event arrives once, each board's
// numbered from 0 without a gap and in its order, rig time never going back, at its toggle's exact rig
// time. The test steps a second of rig time (625 events a board, well inside its ring) and lets the
// monitor catch up before the next.
TEST(MonitorRate, SixteenBoardsAtTenThousandEventsPerSecondForTenSecondsWithoutAGap)
{
    constexpr int kBoards = 16;
    // 1.6 ms gives 625 toggles a second on each board, or 10,000 on 16. It divides a second
    // exactly, so the last toggle of each step falls on the very end of that step; a period that
    // does not would break the exact counts below.
    constexpr uint64_t kPeriodNs = 1600000;
    constexpr uint64_t kSeconds = 10;
    constexpr uint64_t kPerBoard = kSeconds * 1000000000 / kPeriodNs;   // 6250
    constexpr uint64_t kEvents = kBoards * kPerBoard;                     // 100,000
    ToolRig rig("16*bridge");
    ASSERT_TRUE(rig.Ok());
    const uint64_t from = sim::NextEventSequence();
    // The monitor is started with --from 0 and each board's numbers are checked from 0, which
    // holds only on a rig with no earlier events.
    ASSERT_EQ(from, 0u) << "a new rig has no events";
    BackgroundTool monitor({"monitor", "--format", "%q %b %s.%n %E %o", "--from", "0", "-n",
                            std::to_string(kEvents)},
                           rig.Environment());
    ASSERT_GT(monitor.Pid(), 0);
    // Read before the toggling starts, with no step in between: toggle k of every board is due at
    // start + k * kPeriodNs.
    const uint64_t start = sim::NowNs();
    // Board b toggles input b, so the line number in each event must equal its board number. An
    // event credited to the wrong board fails that check.
    for (int b = 0; b < kBoards; ++b) sim::ToggleInputsEvery(b, 1u << b, kPeriodNs);
    const auto begun = std::chrono::steady_clock::now();
    for (uint64_t s = 1; s <= kSeconds; ++s) {
        sim::Step(1000000000);
        // The toggles due at the step's very end are taken in at the next look at each board.
        for (int b = 0; b < kBoards; ++b) sim::Inputs(b);
        // After second s the rig must have numbered s * 10,000 events. Checking this first
        // separates events that were never made from events the monitor did not show.
        ASSERT_EQ(sim::NextEventSequence(), from + s * kEvents / kSeconds);
        // The count is of all lines since the start, not of those in this second. Without this
        // wait the steps could run ahead of the monitor until a ring went round and events were
        // lost.
        ASSERT_TRUE(monitor.WaitForLines(s * kEvents / kSeconds, std::chrono::seconds(60))) << "second " << s;
    }
    // Measured before the output is parsed and only printed at the end; no limit is set on it.
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    for (int b = 0; b < kBoards; ++b) sim::ToggleInputsEvery(b, 0, 0);
    EXPECT_EQ(monitor.Finish(0, std::chrono::seconds(30)), 0) << monitor.Err();
    const std::vector<std::string> lines = SplitLines(monitor.Out());
    ASSERT_EQ(lines.size(), kEvents);
    // Toggles seen so far on each board, which is also the sequence number its next event must
    // have.
    uint64_t toggles[kBoards] = {};
    uint64_t lastNs = 0;
    for (uint64_t i = 0; i < lines.size(); ++i) {
        std::istringstream in(lines[i]);
        uint64_t seq = 0, seconds = 0, nanoseconds = 0;
        // If the line's first number cannot be read, the reads after it do nothing and board stays
        // -1, which the range check below rejects before it is used as an index.
        int board = -1;
        // Takes the point between %s and %n. The nanoseconds are read as decimal, so their leading
        // zeros do no harm.
        char dot = 0;
        std::string edge, line;
        in >> seq >> board >> seconds >> dot >> nanoseconds >> edge >> line;
        ASSERT_TRUE(board >= 0 && board < kBoards) << lines[i];
        ASSERT_EQ(seq, toggles[board]) << lines[i];
        // Sequence numbers start at 0 but toggles are counted from 1: event 0 is toggle 1, due one
        // period after the start.
        const uint64_t k = ++toggles[board];
        const uint64_t ns = seconds * 1000000000 + nanoseconds;
        // For example, toggle 625 is event 624 of its board and is due exactly 1,000,000,000 ns
        // after the start.
        ASSERT_EQ(ns, start + k * kPeriodNs) << lines[i];
        // One process steps the clock and brings every board up to each stop before the next: a read
        // may end between two boards of one stop, never before an earlier stop's events.
        ASSERT_GE(ns, lastNs) << "rig time went back: " << lines[i];
        lastNs = ns;
        // The inputs start at 0, so odd toggles rise and even ones fall.
        ASSERT_EQ(edge, k % 2 == 1 ? "rising" : "falling") << lines[i];
        ASSERT_EQ(line, std::to_string(board)) << lines[i];
    }
    // The total alone would not notice one board with too few events and another with too many;
    // each must have its 6,250.
    for (int b = 0; b < kBoards; ++b) EXPECT_EQ(toggles[b], kPerBoard) << "board " << b;
    std::printf("%llu events of 16 boards in %.2f s of wall time\n", static_cast<unsigned long long>(kEvents), wall);
}

}  // namespace
}  // namespace zorvel48::test
