// A monitor beside programs that write events and end badly: a writer killed a hundred times in the
// middle of its writing, or stopped there, silences no reader; every event after it shows and every
// gap is what a missed line says. A monitor or trace whose rig is removed and made again under its
// name ends with the panel's line and exit 1, and shows nothing of the new rig.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <random>
#include <set>
#include <sstream>

#include "BackgroundTool.h"
#include "ToolFixture.h"

namespace zorvel48::test {
namespace {

// A child that changes board's inputs as fast as it can, all its values below 0x10000.
pid_t StartWriter(int board)
{
    const pid_t child = fork();
    if (child == 0) {
        for (uint32_t k = 0;; ++k) sim::SetInputs(board, k & 0xFFFF);
    }
    return child;
}

void Pause(long ns)
{
    const timespec t{0, ns};
    nanosleep(&t, nullptr);
}

// The monitor's JSON lines, checked line by line: each board's numbers go up (from 0, or from the
// first shown), and the gaps between them add up to the board's missed lines. The input words shown,
// per board, in order.
struct Shown {
    std::map<int, std::vector<uint64_t>> inputs;
    std::map<int, uint64_t> events, missed, gaps;
};

Shown Check(const std::string& out, bool fromZero)
{
    Shown s;
    std::map<int, uint64_t> next;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        Json j;
        std::string error;
        EXPECT_TRUE(JsonReader::Parse(line, &j, &error)) << error << ": " << line;
        const int board = static_cast<int>(j["board"].U());
        if (j["kind"].text == "missed") {
            s.missed[board] += j["count"].U();
            continue;
        }
        const uint64_t seq = j["seq"].U();
        if (!fromZero && next.count(board) == 0) next[board] = seq;
        EXPECT_GE(seq, next[board]) << "board " << board << " went back: " << line;
        s.gaps[board] += seq - next[board];
        next[board] = seq + 1;
        ++s.events[board];
        if (j["kind"].text == "input") s.inputs[board].push_back(j["value"].U());
    }
    return s;
}

// A monitor reads from the moment it first looked: changes board 0's inputs until it shows one.
bool Reading(BackgroundTool& monitor)
{
    for (uint32_t k = 1; k <= 300; ++k) {
        sim::SetInputs(0, k);
        if (monitor.WaitForLines(1, std::chrono::milliseconds(100))) return true;
    }
    return false;
}

bool Has(const std::vector<uint64_t>& words, uint64_t word)
{
    return std::find(words.begin(), words.end(), word) != words.end();
}

TEST(MonitorBesideWriters, AHundredWritersKilledWhileWritingSilenceNoReader)
{
    constexpr int kKills = 100;
    ToolRig rig("bridge");
    ASSERT_TRUE(rig.Ok());
    ASSERT_EQ(sim::NextEventSequence(), 0u);
    BackgroundTool monitor({"monitor", "--json", "--from", "0"}, rig.Environment());
    ASSERT_GT(monitor.Pid(), 0);
    std::mt19937 random(12345);
    std::vector<uint64_t> markers;
    for (int i = 0; i < kKills; ++i) {
        const pid_t writer = StartWriter(0);
        ASSERT_GT(writer, 0);
        // Long enough for the child to be writing, short enough to land anywhere in an evaluation.
        Pause(200000 + static_cast<long>(random() % 1800000));
        ASSERT_EQ(kill(writer, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(writer, &status, 0), writer);
        // The event after the kill, on the board the writer died on; the monitor catches up before the
        // next writer (a writer's life is far shorter than the board's ring).
        markers.push_back(0x80000000u | static_cast<uint32_t>(i));
        sim::SetInputs(0, static_cast<uint32_t>(markers.back()));
        ASSERT_TRUE(monitor.ReadUntil([&] { return monitor.Out().find(std::to_string(markers.back()) + ",") != std::string::npos; },
                                      std::chrono::seconds(30)))
            << "kill " << i << ": the event after it never showed; " << monitor.Err();
    }
    EXPECT_EQ(monitor.Finish(SIGINT, std::chrono::seconds(10)), 0) << monitor.Err();
    const Shown s = Check(monitor.Out(), true);
    for (uint64_t m : markers) EXPECT_TRUE(Has(s.inputs.at(0), m)) << "marker " << std::hex << m << " not shown";
    // Every event the board's ring numbered is shown or counted where it is missing.
    EXPECT_EQ(s.gaps.count(0) ? s.gaps.at(0) : 0, s.missed.count(0) ? s.missed.at(0) : 0);
    std::printf("%llu input events shown, %llu missed\n", static_cast<unsigned long long>(s.events.at(0)),
                static_cast<unsigned long long>(s.missed.count(0) ? s.missed.at(0) : 0));
}

// A writer stopped (as by Ctrl-Z) on board 1 holds up only board 1: board 0's events show. Killed
// while stopped, it leaves board 1 to the next writer, whose events show too.
TEST(MonitorBesideWriters, AStoppedWriterHoldsUpOnlyItsBoard)
{
    ToolRig rig("2*bridge");
    ASSERT_TRUE(rig.Ok());
    BackgroundTool monitor({"monitor", "--json"}, rig.Environment());
    ASSERT_GT(monitor.Pid(), 0);
    ASSERT_TRUE(Reading(monitor)) << monitor.Err();
    for (int round = 0; round < 20; ++round) {
        const pid_t writer = StartWriter(1);
        ASSERT_GT(writer, 0);
        Pause(300000 + round * 50000);
        ASSERT_EQ(kill(writer, SIGSTOP), 0);
        int status = 0;
        ASSERT_EQ(waitpid(writer, &status, WUNTRACED), writer);
        const uint32_t mark0 = 0x40000000u | static_cast<uint32_t>(round);
        sim::SetInputs(0, mark0);
        ASSERT_TRUE(monitor.ReadUntil([&] { return monitor.Out().find(std::to_string(mark0) + ",") != std::string::npos; },
                                      std::chrono::seconds(30)))
            << "round " << round << ": board 0 silenced by a writer stopped on board 1";
        ASSERT_EQ(kill(writer, SIGKILL), 0);
        ASSERT_EQ(waitpid(writer, &status, 0), writer);
        const uint32_t mark1 = 0x20000000u | static_cast<uint32_t>(round);
        sim::SetInputs(1, mark1);
        ASSERT_TRUE(monitor.ReadUntil([&] { return monitor.Out().find(std::to_string(mark1) + ",") != std::string::npos; },
                                      std::chrono::seconds(30)))
            << "round " << round << ": board 1 silent after its stopped writer was killed";
    }
    EXPECT_EQ(monitor.Finish(SIGTERM, std::chrono::seconds(10)), 0) << monitor.Err();
    const Shown s = Check(monitor.Out(), false);
    for (int b = 0; b < 2; ++b)
        EXPECT_EQ(s.gaps.count(b) ? s.gaps.at(b) : 0, s.missed.count(b) ? s.missed.at(b) : 0) << "board " << b;
}

struct ReaderCase {
    std::string name;
    std::vector<std::string> args;   // FILE: a file in a directory of the test's own
    bool traces;                     // waits for its first line on stderr rather than an event
};

class ReaderOfARemovedRig : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderOfARemovedRig, EndsWithTheLineAndExit1AndReadsNothingOfANewRigOfTheName)
{
    const ReaderCase& c = GetParam();
    ToolRig rig("bridge");
    ASSERT_TRUE(rig.Ok());
    TemporaryDirectory directory;
    const std::string file = directory.Path() + "/trace.vcd";
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(a == "FILE" ? file : a);
    BackgroundTool reader(args, rig.Environment());
    ASSERT_GT(reader.Pid(), 0);
    if (c.traces) {
        ASSERT_TRUE(reader.WaitForErr("tracing", std::chrono::seconds(30))) << reader.Err();
    } else {
        ASSERT_TRUE(Reading(reader)) << reader.Err();
        // The changes made while it came up may be shown over more than one read: the last one shown
        // first, so that what it printed before the removal is all there is.
        const std::string last = std::to_string(sim::NextEventSequence(0) - 1);
        ASSERT_TRUE(reader.ReadUntil([&] {
            return reader.Out().find("\"seq\":" + last + ",") != std::string::npos ||
                   reader.Out().find("#" + last + " ") != std::string::npos;
        }, std::chrono::seconds(30))) << reader.Out();
    }
    const std::string before = reader.Out();
    std::string error;
    ASSERT_TRUE(sim::RemoveRig(rig.Name(), &error)) << error;
    ASSERT_TRUE(sim::CreateRig(rig.Name(), "bridge", sim::ClockKind::Virtual, &error)) << error;
    ASSERT_TRUE(sim::UseRig(rig.Name(), &error)) << error;
    sim::SetInputs(0, 0x6);
    EXPECT_EQ(reader.Finish(0, std::chrono::seconds(30)), 1) << reader.Err();
    EXPECT_EQ(reader.Out(), before);
    const std::string line = "zorvel48-sim: rig '" + rig.Name() + "' was removed\n";
    ASSERT_GE(reader.Err().size(), line.size());
    EXPECT_EQ(reader.Err().substr(reader.Err().size() - line.size()), line) << reader.Err();
    struct stat st {};
    EXPECT_NE(stat(file.c_str(), &st), 0) << "a trace of a removed rig was written";
}

const ReaderCase kReaderCases[] = {
    {"Monitor", {"monitor", "--json"}, false},
    {"MonitorFromTheStart", {"monitor", "--from", "0"}, false},
    {"Trace", {"trace", "--vcd", "FILE"}, true},
};

INSTANTIATE_TEST_SUITE_P(Tools, ReaderOfARemovedRig, ::testing::ValuesIn(kReaderCases), CaseName<ReaderCase>);

}  // namespace
}  // namespace zorvel48::test
