// zorvel48-sim trace --vcd as a user runs it beside a program: a scripted run on the virtual clock is
// read back by a VCD reader nobody here wrote (Debian's sigrok-cli, -I vcd), and every edge of the
// inputs, outputs, interrupt line, timer and faults is at its rig time and nowhere else; with --ports
// every port access of the program is in the same file, at the time of the edge it caused.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "BackgroundTool.h"
#include "ToolFixture.h"

namespace zorvel48::test {
namespace {

constexpr uint64_t kMs = 1000000;

struct Edge {
    std::string signal;
    uint64_t time;   // ns from #0
    char value;
    bool operator==(const Edge& o) const { return signal == o.signal && time == o.time && value == o.value; }
};

std::ostream& operator<<(std::ostream& os, const Edge& e) { return os << e.signal << "@" << e.time << "=" << e.value; }

// sigrok-cli's own VCD output of the file it read: "$var wire 1 CODE NAME $end" lines, then
// "#TIME 1! 0#..." lines. Every change of every signal, the first values at #0 included.
std::vector<Edge> ReadBySigrok(const std::string& file, std::string* diagnostics)
{
    const ToolResult r = RunProgram("/usr/bin/sigrok-cli", {"-I", "vcd", "-i", file, "-O", "vcd"}, {});
    *diagnostics = r.err;
    std::vector<Edge> edges;
    if (!r.exited || r.code != 0) {
        *diagnostics += r.exited ? " (exit " + std::to_string(r.code) + ")" : " (signal " + std::to_string(r.signal) + ")";
        return edges;
    }
    std::map<std::string, std::string> names;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first == "$var") {
            std::string type, size, code, name;
            words >> type >> size >> code >> name;
            names[code] = name;
        } else if (!first.empty() && first[0] == '#') {
            const uint64_t t = std::stoull(first.substr(1));
            for (std::string change; words >> change;) edges.push_back({names[change.substr(1)], t, change[0]});
        }
    }
    return edges;
}

std::vector<Edge> Of(const std::vector<Edge>& edges, const std::vector<std::string>& signals)
{
    std::vector<Edge> picked;
    for (const Edge& e : edges)
        if (std::find(signals.begin(), signals.end(), e.signal) != signals.end()) picked.push_back(e);
    return picked;
}

class Trace : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rig_.Ok());
        ASSERT_TRUE(board_.Ok());
        file_ = dir_.Path() + "/run.vcd";
    }

    // The trace of board 0 for 30 ms of rig time while the script runs; the script starts at #0.
    void Record(const std::vector<std::string>& extra, const std::function<void()>& script)
    {
        std::vector<std::string> args = {"trace", "--vcd", file_, "--duration", "30ms"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("0");
        const uint64_t start = sim::NowNs();
        BackgroundTool trace(args, rig_.Environment());
        ASSERT_TRUE(trace.WaitForErr("tracing board 0", std::chrono::seconds(30))) << trace.Err();
        ASSERT_EQ(sim::NowNs(), start);
        script();
        sim::Step(start + 31 * kMs - sim::NowNs());
        ASSERT_EQ(trace.Finish(0, std::chrono::seconds(30)), 0) << trace.Err();
        std::ifstream in(file_);
        std::stringstream text;
        text << in.rdbuf();
        vcd_ = text.str();
        ASSERT_NE(vcd_.find("$comment zorvel48-sim trace: #0 is rig time 0 ns; the trace starts at rig time " +
                            std::to_string(start) + " ns $end"),
                  std::string::npos)
            << vcd_.substr(0, 200);
        std::string diagnostics;
        edges_ = ReadBySigrok(file_, &diagnostics);
        ASSERT_FALSE(edges_.empty()) << diagnostics;
    }

    ToolRig rig_{"2*bridge"};
    DriverBoard board_;
    TemporaryDirectory dir_;
    std::string file_, vcd_;
    std::vector<Edge> edges_;
};

// Inputs, an output, a timer with its expiries, a short that latches with its interrupt enabled
// and the interrupt line it raises.
void Script(uint64_t h)
{
    sim::Step(1 * kMs);
    sim::SetInputs(0, 0x1);
    sim::Step(1 * kMs);
    sim::SetInputs(0, 0x3);
    sim::Step(1 * kMs);
    ASSERT_EQ(i_Zorvel48_InitAndStartTimer(h, 1, 1, 5, 0), 0);   // 5 ms, expiries at 8, 13, 18 ms
    sim::Step(1 * kMs);
    ASSERT_EQ(i_Zorvel48_SetAllDigitalOutputs(h, 0x80), 0);
    sim::Step(2 * kMs);
    sim::SetInputs(0, 0x2);
    sim::Step(4 * kMs);
    ASSERT_EQ(i_Zorvel48_EnableDisableOutputInterrupts(h, 1), 0);    // 10 ms
    sim::ShortOutputs(0, 0x80);                                      // the driven output 7: a short
    sim::Step(10 * kMs);
    ASSERT_EQ(i_Zorvel48_StopAndReleaseTimer(h, 1), 0);              // 20 ms
}

TEST_F(Trace, SigrokReadsEveryEdgeAtItsRigTime)
{
    Record({}, [&] { Script(board_.Handle()); });
    const std::vector<Edge> expected = {
        {"b0_in0", 0, '0'},          {"b0_in1", 0, '0'},        {"b0_out7", 0, '0'},
        {"b0_timer1_run", 0, '0'},   {"b0_timer1_expiry", 0, '0'}, {"b0_fault_cc", 0, '0'},
        {"b0_latch_cc", 0, '0'},     {"b0_enable_cc", 0, '0'},  {"b0_irq_line", 0, '0'},
        {"b0_in0", 1 * kMs, '1'},    {"b0_in1", 2 * kMs, '1'},  {"b0_timer1_run", 3 * kMs, '1'},
        {"b0_out7", 4 * kMs, '1'},   {"b0_in0", 6 * kMs, '0'},  {"b0_timer1_expiry", 8 * kMs, '1'},
        {"b0_timer1_expiry", 8 * kMs + 1, '0'},
        {"b0_enable_cc", 10 * kMs, '1'}, {"b0_fault_cc", 10 * kMs, '1'}, {"b0_latch_cc", 10 * kMs, '1'},
        {"b0_irq_line", 10 * kMs, '1'},
        {"b0_timer1_expiry", 13 * kMs, '1'}, {"b0_timer1_expiry", 13 * kMs + 1, '0'},
        {"b0_timer1_expiry", 18 * kMs, '1'}, {"b0_timer1_expiry", 18 * kMs + 1, '0'},
        {"b0_timer1_run", 20 * kMs, '0'},
    };
    const std::vector<std::string> signals = {"b0_in0",           "b0_in1",      "b0_out7",     "b0_timer1_run",
                                              "b0_timer1_expiry", "b0_fault_cc", "b0_latch_cc", "b0_enable_cc",
                                              "b0_irq_line"};
    std::vector<Edge> got = Of(edges_, signals);
    std::stable_sort(got.begin(), got.end(), [](const Edge& a, const Edge& b) { return a.time < b.time; });
    std::vector<Edge> want = expected;
    std::stable_sort(want.begin(), want.end(), [](const Edge& a, const Edge& b) { return a.time < b.time; });
    // Within one time, the order of signals is the file's: compare as sets per time.
    auto key = [](const Edge& e) { return std::to_string(e.time) + " " + e.signal + " " + e.value; };
    std::vector<std::string> gotKeys, wantKeys;
    for (const Edge& e : got) gotKeys.push_back(key(e));
    for (const Edge& e : want) wantKeys.push_back(key(e));
    std::sort(gotKeys.begin(), gotKeys.end());
    std::sort(wantKeys.begin(), wantKeys.end());
    EXPECT_EQ(gotKeys, wantKeys);
    // The other inputs and outputs never moved.
    for (const Edge& e : edges_) {
        const bool line = e.signal.rfind("b0_in", 0) == 0 || e.signal.rfind("b0_out", 0) == 0;
        const bool known = std::find(signals.begin(), signals.end(), e.signal) != signals.end();
        EXPECT_TRUE(!line || e.time == 0 || known) << e;
    }
}

// The value changes of our own file at one time, by signal name, in the order written.
std::map<std::string, std::vector<std::string>> ChangesAt(const std::string& vcd, uint64_t time)
{
    std::map<std::string, std::string> names;
    std::map<std::string, std::vector<std::string>> changes;
    std::istringstream in(vcd);
    bool at = false;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first == "$var") {
            std::string type, size, code, name;
            words >> type >> size >> code >> name;
            names[code] = name;
        } else if (!first.empty() && first[0] == '#') {
            at = first == "#" + std::to_string(time);
        } else if (at && !first.empty() && first[0] == 'r') {
            std::string code;
            words >> code;
            changes[names[code]].push_back(first.substr(1));
        } else if (at && !first.empty()) {
            changes[names[first.substr(1)]].push_back(first.substr(0, 1));
        }
    }
    return changes;
}

// Board 0's I/O range 3 starts at 0x2200; the output word is at offset 0x20.
constexpr uint64_t kOutputPort = 0x2220;

TEST_F(Trace, PortAccessesLineUpWithTheEdgesTheyCaused)
{
    Record({"--ports"}, [&] { Script(board_.Handle()); });
    std::vector<uint64_t> writes;
    for (const Edge& e : edges_)
        if (e.signal == "b0_port_write" && e.value == '1') writes.push_back(e.time);
    // Every change the program made by a port write has a write at its time: the timer's start and
    // stop, the output, the fault interrupt's enable. The inputs and the short came from outside.
    for (const auto& [signal, time] : std::vector<std::pair<std::string, uint64_t>>{
             {"b0_timer1_run", 3 * kMs}, {"b0_out7", 4 * kMs}, {"b0_enable_cc", 10 * kMs}, {"b0_timer1_run", 20 * kMs}}) {
        bool edge = false;
        for (const Edge& e : edges_) edge = edge || (e.signal == signal && e.time == time && e.value != '\0');
        EXPECT_TRUE(edge) << signal << " at " << time;
        EXPECT_NE(std::find(writes.begin(), writes.end(), time), writes.end()) << "no port write at " << time;
    }
    for (uint64_t t : {1 * kMs, 2 * kMs, 6 * kMs})
        EXPECT_EQ(std::find(writes.begin(), writes.end(), t), writes.end()) << "a port write at " << t;
    // What was written at 4 ms: the output word, 0x80, by this process.
    const auto at4 = ChangesAt(vcd_, 4 * kMs);
    ASSERT_TRUE(at4.count("b0_port_value") && at4.count("b0_port") && at4.count("b0_port_pid")) << vcd_.size();
    const std::vector<std::string>& ports = at4.at("b0_port");
    const std::vector<std::string>& values = at4.at("b0_port_value");
    ASSERT_EQ(ports.size(), values.size());
    bool found = false;
    for (size_t i = 0; i < ports.size(); ++i) found = found || (ports[i] == std::to_string(kOutputPort) && values[i] == "128");
    EXPECT_TRUE(found) << "ports " << testing::PrintToString(ports) << " values " << testing::PrintToString(values);
    for (const std::string& pid : at4.at("b0_port_pid")) EXPECT_EQ(pid, std::to_string(getpid()));
    // The output edge is at that time, once.
    EXPECT_EQ(at4.at("b0_out7"), std::vector<std::string>{"1"});
}

TEST_F(Trace, WithoutPortsTheFileHasNoPortSignals)
{
    Record({}, [] { sim::Step(1 * kMs); });
    EXPECT_EQ(vcd_.find("port"), std::string::npos);
    EXPECT_FALSE(sim::PortAccessEvents());
}

}  // namespace
}  // namespace zorvel48::test
