// zorvel48-latency run as a user runs it: short runs for its JSON and its picture, long runs stopped
// by a signal that must give the private rig back. Its figures are not checked here: they depend on
// the machine.
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>

#include "ToolFixture.h"

namespace zorvel48::test {
namespace {

// Takes the directory from ZORVEL48_BIN_DIR, or the current directory when that is not set.
std::string LatencyPath()
{
    const char* bin = std::getenv("ZORVEL48_BIN_DIR");
    return std::string(bin != nullptr ? bin : ".") + "/zorvel48-latency";
}

// Generous: on a loaded machine the tool's threads, pinned beside other processes' real-time
// threads, may wait seconds for their processor.
constexpr std::chrono::seconds kBound{120};

// The name under which the tool's private rig is looked up: process 4711 gives "z48latency-4711".
// The parent knows the child's process id, so the tests can look for the rig without reading any
// output.
std::string RigOf(pid_t pid) { return "z48latency-" + std::to_string(pid); }

bool GnuplotOnPath()
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty PATH entry is skipped rather than searched as the current directory. The file
        // must be executable for this user, not merely present.
        if (!dir.empty() && access((dir + "/gnuplot").c_str(), X_OK) == 0) return true;
    }
    return false;
}

// The tool with stdout to a file and stderr to a pipe the test reads.
class LatencyRun : public ChildProcess {
public:
    LatencyRun(const std::vector<std::string>& args, const std::string& outFile) : ChildProcess(Spec(args, outFile)) {}
    // Cleans up after a test that returned early on a failed assertion. The process is stopped
    // first, so that the rig is not taken from under a running tool, and the rig is removed only
    // if it is still there. A tool that removed its own rig leaves nothing to do here.
    ~LatencyRun()
    {
        const pid_t pid = Pid();
        Kill();
        std::string error;
        if (pid > 0 && ShmMode(RigOf(pid))) sim::RemoveRig(RigOf(pid), &error);
    }

    // Reads stderr until `text` has appeared, the tool closed it, or the bound passed.
    bool WaitForErr(const std::string& text, std::chrono::milliseconds bound)
    {
        // The predicate searches the whole text gathered so far, so a message that arrives in two
        // reads is still found.
        return ReadUntil([&] { return Err().find(text) != std::string::npos; }, bound);
    }
    // How it ended, read to the end of its stderr.
    ChildEnd Wait() { return Finish(0, kBound); }

private:
    // Static because it runs to build the argument of the base class constructor, before there is
    // an object to call it on.
    static ChildSpec Spec(const std::vector<std::string>& args, const std::string& outFile)
    {
        ChildSpec spec = ProgramSpec(LatencyPath(), args, {});
        // A file takes any amount of output, whereas a pipe nobody reads would fill up and block
        // the tool while the test waits on stderr.
        spec.out = Stream::File;
        spec.outFile = outFile;
        return spec;
    }
};

// A file that cannot be opened reads as "", so a comparison with "" holds both for an empty file
// and for one that was never written.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Lines other than the tool's warnings (memory that may not be locked where the user may not).
std::string NotWarnings(const std::string& err)
{
    std::stringstream in(err);
    std::string line, rest;
    while (std::getline(in, line)) {
        // Only lines that begin with the prefix are dropped. Each line kept gets a newline, even
        // if the last one came without.
        if (line.rfind("zorvel48-latency: warning: ", 0) != 0) rest += line + "\n";
    }
    return rest;
}

// LatencyJson repeats these numbers as literals: 200 loops (also the samples of each arm), a block
// of 50 and an interval of 200 us. Change both places together.
const std::vector<std::string> kShortRun = {"-l", "200", "-b", "50", "-i", "200", "-q"};

// Each comparison by the positions of its arms: measured, reference.
struct Comparison {
    // The same key is looked up in "median_ratio" and in "overhead_us".
    const char* key;
    size_t measured, reference;
};
// The positions index the "arms" array, whose order LatencyJson checks: 0 timer-ref, 1 timer, 2
// input-ref, 3 input, 4 timer-2hop, 5 input-2hop. So "timer" divides arm 1 by arm 0, and
// "input_2hop" divides arm 3 by arm 5.
constexpr Comparison kComparisons[] = {
    {"timer_2hop", 1, 4}, {"input_2hop", 3, 5}, {"timer", 1, 0}, {"input", 3, 2}};

// The last processor this process may run on: the first is where other real-time work on the
// machine most often stands, and a thread of the same priority there would hold the run up.
int LastAllowedCpu()
{
    // The affinity mask, not the number of processors, decides what is usable: with 0, 1 and 5
    // allowed the result is 5. If the mask cannot be read, the answer is 0.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu)
        if (CPU_ISSET(cpu, &set)) return cpu;
    return 0;
}

struct PlacementCase {
    const char* name;
    bool pinned;
};

void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.name; }

class LatencyJson : public ::testing::TestWithParam<PlacementCase> {};

// Unpinned by default, pinned with -a: every arm, every ratio with its overhead, and the rig removed.
TEST_P(LatencyJson, ResultsOfEveryArmAndTheRigRemoved)
{
    const PlacementCase& c = GetParam();
    TemporaryDirectory dir;
    const std::string out = dir.Path() + "/out.json";
    std::vector<std::string> args = kShortRun;
    args.push_back("--json");
    const int cpu = LastAllowedCpu();
    if (c.pinned) args.insert(args.end(), {"-a", std::to_string(cpu)});
    LatencyRun run(args, out);
    ASSERT_GT(run.Pid(), 0);
    // The output is read only after this. Until the process has ended, the JSON file may be
    // missing or incomplete.
    const ChildEnd end = run.Wait();
    ASSERT_TRUE(end.exited && end.code == 0) << end << " " << run.Err();
    EXPECT_EQ(NotWarnings(run.Err()), "") << "a quiet run says nothing but warnings";
    EXPECT_EQ(ShmMode(RigOf(run.Pid())), std::nullopt) << "the tool's rig was left behind";

    Json json;
    std::string error;
    ASSERT_TRUE(JsonReader::Parse(ReadFile(out), &json, &error)) << error;
    EXPECT_EQ(json["tool"].text, "zorvel48-latency");
    EXPECT_EQ(json["options"]["loops"].U(), 200u);
    EXPECT_EQ(json["options"]["block"].U(), 50u);
    EXPECT_EQ(json["options"]["interval_us"].U(), 200u);
    EXPECT_EQ(json["options"]["placement"].text, c.pinned ? "pinned" : "unpinned");
    // With -a both fields must name the chosen processor. Without it "cpu" is null, and the
    // dispatcher's processor is up to the scheduler, so only the type of that field can be
    // checked.
    if (c.pinned) {
        EXPECT_EQ(json["options"]["cpu"].U(), static_cast<uint64_t>(cpu));
        EXPECT_EQ(json["dispatcher_cpu"].U(), static_cast<uint64_t>(cpu)) << "the dispatcher runs where -a pins";
    } else {
        EXPECT_EQ(json["options"]["cpu"].type, Json::Type::Null);
        EXPECT_EQ(json["dispatcher_cpu"].type, Json::Type::Number);
    }
    const char* const arms[] = {"timer-ref", "timer", "input-ref", "input", "timer-2hop", "input-2hop"};
    // Fatal on a mismatch, because the loops below index the arms by position.
    ASSERT_EQ(json["arms"].items.size(), 6u);
    for (size_t a = 0; a < 6; ++a) {
        const Json& arm = json["arms"][a];
        EXPECT_EQ(arm["arm"].text, arms[a]);
        EXPECT_EQ(arm["samples"].U(), 200u) << arms[a];
        // No figure is compared with a limit, but min, median, p99 and max must be in this order
        // on any machine.
        EXPECT_LE(arm["min_ns"].U(), arm["p50_ns"].U()) << arms[a];
        EXPECT_LE(arm["p50_ns"].U(), arm["p99_ns"].U()) << arms[a];
        EXPECT_LE(arm["p99_ns"].U(), arm["max_ns"].U()) << arms[a];
    }
    for (const Comparison& k : kComparisons) {
        // The expected values are worked out again from the medians in the same report. With a
        // measured median of 12000 ns and a reference of 8000 ns, the ratio must be 1.5 and the
        // overhead 4.0 us.
        const double measured = static_cast<double>(json["arms"][k.measured]["p50_ns"].U());
        const double reference = static_cast<double>(json["arms"][k.reference]["p50_ns"].U());
        EXPECT_NEAR(json["median_ratio"][k.key].number, measured / reference, 1e-9) << k.key;
        EXPECT_NEAR(json["overhead_us"][k.key].number, (measured - reference) / 1000.0, 1e-9) << k.key;
    }
    EXPECT_EQ(json["rig_input_work_ns"].type, Json::Type::Number);
    EXPECT_GT(json["rig_input_work_ns"].U(), 0u) << "the rig's work on an input change was not timed";
    EXPECT_EQ(json["foreign_events"].U(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Tools, LatencyJson,
                         ::testing::Values(PlacementCase{"unpinned", false}, PlacementCase{"pinned", true}),
                         CaseName<PlacementCase>);

// The table: every ratio beside its overhead in microseconds, and the placement said.
TEST(Latency, TableGivesEveryRatioWithItsOverhead)
{
    TemporaryDirectory dir;
    const std::string out = dir.Path() + "/out.txt";
    std::vector<std::string> args = kShortRun;
    // These two options are what the last check of this test looks for: the table has to state
    // both the private futexes and the order of the hand-off.
    args.insert(args.end(), {"--private-reference", "--handoff-first"});
    LatencyRun run(args, out);
    ASSERT_GT(run.Pid(), 0);
    const ChildEnd end = run.Wait();
    ASSERT_TRUE(end.exited && end.code == 0) << end << " " << run.Err();
    const std::string table = ReadFile(out);
    for (const char* pair : {"timer/timer-2hop", "input/input-2hop", "timer/timer-ref", "input/input-ref"}) {
        const size_t at = table.find(std::string("median ratio ") + pair + ": ");
        // Fatal, because substr() throws when it is given npos as its start.
        ASSERT_NE(at, std::string::npos) << pair << "\n" << table;
        // Cuts out the one line, so that an overhead printed beside another ratio cannot satisfy
        // the check. If no newline follows, the length is too large and substr() stops at the end
        // of the text.
        const std::string line = table.substr(at, table.find('\n', at) - at);
        EXPECT_NE(line.find(" us)"), std::string::npos) << "no overhead beside the ratio: " << line;
    }
    EXPECT_NE(table.find("unpinned, dispatcher on cpu "), std::string::npos) << table;
    EXPECT_NE(table.find("the input arm's stamp precedes the rig's own work on the change: "), std::string::npos) << table;
    EXPECT_NE(table.find("two-hop futexes private, timer hand-off before the time-out is armed"), std::string::npos)
        << table;
}

TEST(Latency, PlotIsAPictureOfBothComparisons)
{
    if (!GnuplotOnPath()) GTEST_SKIP() << "gnuplot is not installed (Debian: gnuplot-nox)";
    TemporaryDirectory dir;
    const std::string png = dir.Path() + "/latency.png";
    std::vector<std::string> args = kShortRun;
    args.insert(args.end(), {"--plot", png});
    LatencyRun run(args, dir.Path() + "/out.txt");
    ASSERT_GT(run.Pid(), 0);
    const ChildEnd end = run.Wait();
    ASSERT_TRUE(end.exited && end.code == 0) << end << " " << run.Err();
    const std::string picture = ReadFile(png);
    // PNG signature, then the IHDR chunk: width and height as big-endian words.
    ASSERT_GE(picture.size(), 24u);
    EXPECT_EQ(picture.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(picture.substr(12, 4), "IHDR");
    // The length is given because the bytes include zeros, which would otherwise end the string
    // early. Width: 0x03E8 = 3 * 256 + 232 = 1000. Height: 0x02EE = 2 * 256 + 238 = 750.
    EXPECT_EQ(picture.substr(16, 8), std::string("\x00\x00\x03\xE8\x00\x00\x02\xEE", 8)) << "not 1000 x 750";
    EXPECT_GT(picture.size(), 10000u) << "an empty picture";
    // The table is still printed.
    EXPECT_NE(ReadFile(dir.Path() + "/out.txt").find("median ratio input/input-ref"), std::string::npos);
}

// ---- The burst arm (--boards) ----

struct RefusedCase {
    const char* name;
    std::vector<std::string> args;
    // Compared for equality, including the final newline, so a warning before the message would
    // fail the case too.
    const char* said;   // the whole of stderr
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class LatencyBurstRefused : public ::testing::TestWithParam<RefusedCase> {};

// Refused before anything runs: exit status 2, one line that says why, no results and no rig.
TEST_P(LatencyBurstRefused, ExitsWithTwoAndSaysWhy)
{
    const RefusedCase& c = GetParam();
    TemporaryDirectory dir;
    const std::string out = dir.Path() + "/out.txt";
    LatencyRun run(c.args, out);
    ASSERT_GT(run.Pid(), 0);
    // Nothing is sent to the tool: it has to end by itself, and status 2 sets a refusal apart from
    // a run that started and failed.
    const ChildEnd end = run.Wait();
    EXPECT_TRUE(end.exited && end.code == 2) << end << " " << run.Err();
    EXPECT_EQ(run.Err(), c.said);
    EXPECT_EQ(ReadFile(out), "");
    EXPECT_EQ(ShmMode(RigOf(run.Pid())), std::nullopt);
}

// 0 and 17 lie just outside the range 1..16. 0x11 is 17 again, and shows that hex is understood
// while the message quotes the argument as typed. Spreading is refused both without --boards and
// with a single board.
INSTANTIATE_TEST_SUITE_P(
    Tools, LatencyBurstRefused,
    ::testing::Values(
        RefusedCase{"no_board", {"--boards", "0"},
                    "zorvel48-latency: --boards '0' is out of range (1..16): the burst arm's rig has at most 16 boards\n"},
        RefusedCase{"seventeen_boards", {"--boards", "17"},
                    "zorvel48-latency: --boards '17' is out of range (1..16): the burst arm's rig has at most 16 boards\n"},
        RefusedCase{"hex_seventeen", {"--boards", "0x11"},
                    "zorvel48-latency: --boards '0x11' is out of range (1..16): the burst arm's rig has at most 16 boards\n"},
        RefusedCase{"not_a_number", {"--boards", "two"}, "zorvel48-latency: --boards 'two' is not a number (decimal or 0x hex)\n"},
        RefusedCase{"no_value", {"--boards"}, "zorvel48-latency: option --boards needs a value\n"},
        RefusedCase{"spread_without_boards", {"--spread-installers"},
                    "zorvel48-latency: --spread-installers needs --boards 2 or more\n"},
        RefusedCase{"spread_over_one_board", {"--boards", "1", "--spread-installers"},
                    "zorvel48-latency: --spread-installers needs --boards 2 or more\n"},
        RefusedCase{"timer_without_boards", {"--burst-timer"}, "zorvel48-latency: --burst-timer needs --boards\n"}),
    CaseName<RefusedCase>);

// In ascending order, which the round-robin placement checked in LatencyBurst depends on. The list
// is empty if the mask cannot be read, and the caller asserts that it is not.
std::vector<int> AllowedCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    return cpus;
}

struct BurstCase {
    const char* name;
    // False: one pinned thread installs every board's routine. True: each board has an installer
    // on a processor of its own choosing from the allowed list, starting at the one given with -a.
    bool spread;
    bool timer;   // every board's timer 0 instead of input changes
};

void PrintTo(const BurstCase& c, std::ostream* os) { *os << c.name; }

class LatencyBurst : public ::testing::TestWithParam<BurstCase> {};

// Sixteen boards, installed from the pinned main thread or each from a thread on its own processor:
// every board delivers all its samples, each board's dispatcher and interrupt thread are where its
// installer ran, and the ratios are those of the medians printed, against the single-board arm of
// the burst's source. An input burst also has its floor: a two-hop pair per board, woken in a row.
TEST_P(LatencyBurst, EveryBoardDeliversItsSamplesWhereItsInstallerRan)
{
    const BurstCase& c = GetParam();
    TemporaryDirectory dir;
    const std::string out = dir.Path() + "/out.json";
    const int cpu = LastAllowedCpu();
    std::vector<std::string> args = {"-l", "100", "-b", "50", "-i", "500", "-q", "--json", "--boards", "16", "-a",
                                     std::to_string(cpu)};
    if (c.spread) args.push_back("--spread-installers");
    if (c.timer) args.push_back("--burst-timer");
    // Position in "arms" of the single-board arm with the same source as the burst. All burst
    // ratios except the two-hop ones are taken against it.
    const size_t single = c.timer ? 1 : 3;   // the timer arm, the input arm
    LatencyRun run(args, out);
    ASSERT_GT(run.Pid(), 0);
    const ChildEnd end = run.Wait();
    ASSERT_TRUE(end.exited && end.code == 0) << end << " " << run.Err();
    EXPECT_EQ(NotWarnings(run.Err()), "");
    EXPECT_EQ(ShmMode(RigOf(run.Pid())), std::nullopt) << "the tool's rig was left behind";

    Json json;
    std::string error;
    ASSERT_TRUE(JsonReader::Parse(ReadFile(out), &json, &error)) << error;
    EXPECT_EQ(json["options"]["boards"].U(), 16u);
    EXPECT_EQ(json["options"]["installers"].text, c.spread ? "spread" : "one thread");
    EXPECT_EQ(json["options"]["burst_source"].text, c.timer ? "timer" : "input");
    EXPECT_EQ(json["arms"][single]["samples"].U(), 100u) << "the single-board arm";
    EXPECT_EQ(json["foreign_events"].U(), 0u);
    const Json& burst = json["burst"];
    EXPECT_EQ(burst["boards"].U(), 16u);
    EXPECT_EQ(burst["source"].text, c.timer ? "timer" : "input");
    EXPECT_EQ(burst["reference_arm"].text, c.timer ? "timer" : "input");
    ASSERT_EQ(burst["per_board"].items.size(), 16u);
    // 16 boards with 100 samples each.
    EXPECT_EQ(burst["pooled"]["samples"].U(), 1600u);

    const std::vector<int> cpus = AllowedCpus();
    ASSERT_FALSE(cpus.empty());
    // Where the processor given with -a stands in the allowed list. If it is not there, find()
    // returns the end, `first` equals the size, and the next assertion stops the test before the
    // index is used.
    const size_t first = static_cast<size_t>(std::find(cpus.begin(), cpus.end(), cpu) - cpus.begin());
    ASSERT_LT(first, cpus.size());
    uint64_t highest = 0;
    size_t worst = 0;
    for (size_t b = 0; b < 16; ++b) {
        const Json& board = burst["per_board"][b];
        EXPECT_EQ(board["board"].U(), b);
        EXPECT_EQ(board["samples"].U(), 100u) << "board " << b;
        EXPECT_LE(board["min_ns"].U(), board["p50_ns"].U()) << "board " << b;
        EXPECT_LE(board["p50_ns"].U(), board["max_ns"].U()) << "board " << b;
        // Spread installers go round the allowed processors, starting at the pinned one. With
        // processors 0 to 3 allowed and 3 pinned, `first` is 3: board 0 belongs on 3, board 1 on
        // (3 + 1) % 4 = 0, and board 4 on 3 again.
        const int expected = c.spread ? cpus[(first + b) % cpus.size()] : cpu;
        EXPECT_EQ(board["dispatcher_cpu"].U(), static_cast<uint64_t>(expected)) << "board " << b;
        // These two fields are text that may list several processors. Equality with a single
        // number means the thread was confined to that processor, and that the routine was entered
        // nowhere else.
        EXPECT_EQ(board["routine_thread_cpus"].text, std::to_string(expected)) << "board " << b;
        EXPECT_EQ(board["ran_on_cpus"].text, std::to_string(expected)) << "board " << b;
        // The comparison is strict, so of several boards with the same highest median the lowest
        // number wins. The tool's "worst_board" has to settle ties the same way.
        if (board["p50_ns"].U() > highest) highest = board["p50_ns"].U(), worst = b;
    }
    EXPECT_EQ(burst["worst_board"].U(), worst);
    EXPECT_EQ(burst["worst"]["p50_ns"].U(), highest);
    // At least half of each board's samples lie at or below that board's median, and so at or
    // below the highest one. The same then holds for the pool, whose median cannot be higher.
    EXPECT_LE(burst["pooled"]["p50_ns"].U(), highest);
    // For a timer burst this is the median of the timer arm, in spite of the name. With 10000 ns
    // here, 25000 pooled and 40000 for the worst board, the ratios are 2.5 and 4.0 and the
    // overheads 15 and 30 us.
    const double input = static_cast<double>(json["arms"][single]["p50_ns"].U());
    const double pooled = static_cast<double>(burst["pooled"]["p50_ns"].U());
    EXPECT_NEAR(json["median_ratio"]["burst"].number, pooled / input, 1e-9);
    EXPECT_NEAR(json["overhead_us"]["burst"].number, (pooled - input) / 1000.0, 1e-9);
    EXPECT_NEAR(json["median_ratio"]["burst_worst"].number, static_cast<double>(highest) / input, 1e-9);
    EXPECT_NEAR(json["overhead_us"]["burst_worst"].number, (static_cast<double>(highest) - input) / 1000.0, 1e-9);
    EXPECT_GT(burst["span_p50_ns"].U(), 0u) << "the burst's changes or timer starts were not timed";

    // A timer burst has no two-hop floor, and the report must leave the keys out rather than fill
    // them with zeros.
    EXPECT_EQ(burst.Has("two_hop"), !c.timer);
    EXPECT_EQ(json["median_ratio"].Has("burst_2hop"), !c.timer);
    // What follows reads the two-hop results, which only an input burst has.
    if (c.timer) return;
    const Json& floor = burst["two_hop"];
    EXPECT_EQ(floor["samples"].U(), 1600u) << "every board's pair";
    const double burstFloor = static_cast<double>(floor["p50_ns"].U());
    // The two-hop floor is compared both ways: the burst against its own floor, and that floor
    // against the single pair of arm 5. The first shows what the burst adds to bare wake-ups, the
    // second what waking a pair per board adds to waking one.
    const double inputFloor = static_cast<double>(json["arms"][5]["p50_ns"].U());
    EXPECT_EQ(json["arms"][5]["arm"].text, "input-2hop");
    EXPECT_NEAR(json["median_ratio"]["burst_2hop"].number, pooled / burstFloor, 1e-9);
    EXPECT_NEAR(json["overhead_us"]["burst_2hop"].number, (pooled - burstFloor) / 1000.0, 1e-9);
    EXPECT_NEAR(json["median_ratio"]["burst_2hop_input_2hop"].number, burstFloor / inputFloor, 1e-9);
    EXPECT_NEAR(json["overhead_us"]["burst_2hop_input_2hop"].number, (burstFloor - inputFloor) / 1000.0, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Tools, LatencyBurst,
                         ::testing::Values(BurstCase{"one_installer", false, false},
                                           BurstCase{"spread_installers", true, false},
                                           BurstCase{"timers_spread_installers", true, true}),
                         CaseName<BurstCase>);

// The table gives the burst rows and lines only when asked for.
TEST(Latency, TableGivesTheBurstBesideTheInputArm)
{
    TemporaryDirectory dir;
    for (const bool burst : {false, true}) {
        // A file for each pass, so the output of the plain run cannot be mistaken for that of the
        // burst run.
        const std::string out = dir.Path() + (burst ? "/burst.txt" : "/plain.txt");
        std::vector<std::string> args = {"-l", "100", "-b", "50", "-i", "500", "-q"};
        if (burst) args.insert(args.end(), {"--boards", "3"});
        LatencyRun run(args, out);
        ASSERT_GT(run.Pid(), 0);
        const ChildEnd end = run.Wait();
        ASSERT_TRUE(end.exited && end.code == 0) << end << " " << run.Err();
        const std::string table = ReadFile(out);
        // The row checks begin with a newline, so the name must stand at the start of a line, and
        // 300 is 3 boards times 100 samples.
        for (const char* line : {"\nburst           300 ", "\nburst-2hop      300 ", "median ratio burst/input: ",
                                 "median ratio worst board/input: ", "median ratio burst/burst-2hop: ",
                                 "median ratio burst-2hop/input-2hop: ",
                                 "burst: 3 boards, input 0 of each changed, routines installed from one thread, fewest samples of a board 100, ",
                                 "burst dispatchers (board:cpu): 0:", "burst interrupt threads may run on (board:cpus): 0:",
                                 "burst routines entered on (board:cpus): 0:"}) {
            // One check for both passes: each text must be found when the burst was asked for, and
            // must be absent when it was not.
            EXPECT_EQ(table.find(line) != std::string::npos, burst) << (burst ? "missing: " : "unasked: ") << line << "\n" << table;
        }
        if (!burst) continue;
        const size_t at = table.find("median ratio worst board/input: ");
        ASSERT_NE(at, std::string::npos);
        const std::string line = table.substr(at, table.find('\n', at) - at);
        EXPECT_NE(line.find(" us), board "), std::string::npos) << line;
    }
}

struct StopCase {
    const char* name;
    int signal;
    // The signal's name as the tool prints it after "stopped by ".
    const char* said;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class LatencyStops : public ::testing::TestWithParam<StopCase> {};

// A run of over an hour, stopped once its progress shows: it ends by the signal, says how far it
// came, and its rig is gone.
TEST_P(LatencyStops, RigIsRemovedAndTheRunEndsByTheSignal)
{
    const StopCase& c = GetParam();
    TemporaryDirectory dir;
    // A million loops at an interval of 1000 us are 1000 s, far beyond kBound, so the run cannot
    // end before the signal arrives. There is no -q here, as the test waits for the progress text.
    LatencyRun run({"-l", "1000000", "-i", "1000"}, dir.Path() + "/out.txt");
    ASSERT_GT(run.Pid(), 0);
    // Waiting for progress ensures that the signal meets a run under way, not a tool that is still
    // starting up.
    ASSERT_TRUE(run.WaitForErr("of 1000000 samples per arm", kBound)) << run.Err();
    // Without this, the later check that the rig is gone would also pass for a tool that never
    // made one.
    EXPECT_TRUE(ShmMode(RigOf(run.Pid())).has_value()) << "no rig while it runs";
    ASSERT_EQ(kill(run.Pid(), c.signal), 0);
    const ChildEnd end = run.Wait();
    // The process must be ended by the signal itself. An ordinary exit with some status does not
    // count, so a shell or script that started the tool can tell that it was interrupted.
    EXPECT_TRUE(!end.hung && end.signal == c.signal) << end << " " << run.Err();
    EXPECT_NE(run.Err().find(std::string("stopped by ") + c.said), std::string::npos) << run.Err();
    EXPECT_NE(run.Err().find("rig '" + RigOf(run.Pid()) + "' removed"), std::string::npos) << run.Err();
    EXPECT_EQ(ShmMode(RigOf(run.Pid())), std::nullopt) << "the rig was left behind";
    EXPECT_EQ(ReadFile(dir.Path() + "/out.txt"), "") << "results of a stopped run";
}

INSTANTIATE_TEST_SUITE_P(Tools, LatencyStops,
                         ::testing::Values(StopCase{"ctrl_c", SIGINT, "SIGINT"}, StopCase{"sigterm", SIGTERM, "SIGTERM"}),
                         CaseName<StopCase>);

}  // namespace
}  // namespace zorvel48::test
