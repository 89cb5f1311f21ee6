// zorvel48-sim trace --vcd as a user runs it beside a program: a scripted run on the virtual clock is
// read back by a VCD reader nobody here wrote (Debian's sigrok-cli, -I vcd), and every edge of the
// inputs, outputs, interrupt line, timer and faults is at its rig time and nowhere else; with --ports
// every port access of the program is in the same file, at the time of the edge it caused.
#include <gtest/gtest.h>

#include "BackgroundTool.h"
#include "ToolFixture.h"
#include "VcdReader.h"

namespace zorvel48::test {
namespace {

constexpr uint64_t kMs = 1000000;
constexpr uint64_t kMsTicks = 1000;   // the default tick is 1 us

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
        vcd_ = FileText(file_);
        ASSERT_NE(vcd_.find("$comment zorvel48-sim trace: #0 is rig time 0; the trace starts at rig time " +
                            std::to_string(start) + " ns; a tick is 1 us $end"),
                  std::string::npos)
            << vcd_.substr(0, 200);
        ASSERT_NE(vcd_.find("$timescale 1 us $end"), std::string::npos);
        startTick_ = start / 1000;
        std::string diagnostics;
        edges_ = EdgesBySigrok(file_, &diagnostics);
        ASSERT_FALSE(edges_.empty()) << diagnostics;
    }

    ToolRig rig_{"2*bridge"};
    DriverBoard board_;
    TemporaryDirectory dir_;
    std::string file_, vcd_;
    uint64_t startTick_ = 0;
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

// Every edge at its rig time in ticks of 1 us; the events of one rig time follow one another a tick
// apart in the order they happened: at 10 ms the driver's enable, then the short's condition, its
// latch and the line it raises. A strobe is one tick high.
TEST_F(Trace, SigrokReadsEveryEdgeAtItsRigTimeAndTheOrderOfOneRigTime)
{
    Record({}, [&] { Script(board_.Handle()); });
    const std::vector<Edge> expected = {
        {"b0_in0", 0, '0'},          {"b0_in1", 0, '0'},        {"b0_out7", 0, '0'},
        {"b0_timer1_run", 0, '0'},   {"b0_timer1_expiry", 0, '0'}, {"b0_fault_cc", 0, '0'},
        {"b0_latch_cc", 0, '0'},     {"b0_enable_cc", 0, '0'},  {"b0_irq_line", 0, '0'},
        {"b0_in0", 1 * kMsTicks, '1'},    {"b0_in1", 2 * kMsTicks, '1'},  {"b0_timer1_run", 3 * kMsTicks, '1'},
        {"b0_out7", 4 * kMsTicks, '1'},   {"b0_in0", 6 * kMsTicks, '0'},  {"b0_timer1_expiry", 8 * kMsTicks, '1'},
        {"b0_timer1_expiry", 8 * kMsTicks + 1, '0'},
        {"b0_enable_cc", 10 * kMsTicks, '1'}, {"b0_fault_cc", 10 * kMsTicks + 1, '1'},
        {"b0_latch_cc", 10 * kMsTicks + 2, '1'}, {"b0_irq_line", 10 * kMsTicks + 3, '1'},
        {"b0_timer1_expiry", 13 * kMsTicks, '1'}, {"b0_timer1_expiry", 13 * kMsTicks + 1, '0'},
        {"b0_timer1_expiry", 18 * kMsTicks, '1'}, {"b0_timer1_expiry", 18 * kMsTicks + 1, '0'},
        {"b0_timer1_run", 20 * kMsTicks, '0'},
    };
    const std::vector<std::string> signals = {"b0_in0",           "b0_in1",      "b0_out7",     "b0_timer1_run",
                                              "b0_timer1_expiry", "b0_fault_cc", "b0_latch_cc", "b0_enable_cc",
                                              "b0_irq_line"};
    std::vector<Edge> want = expected;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(Of(edges_, signals), want);
    // sigrok saw what the file holds, and the other inputs and outputs never moved.
    EXPECT_EQ(edges_, EdgesOfVcd(vcd_));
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

TEST_F(Trace, PortAccessesComeJustBeforeTheEdgesTheyCaused)
{
    Record({"--ports"}, [&] { Script(board_.Handle()); });
    std::vector<uint64_t> writes;
    for (const Edge& e : edges_)
        if (e.signal == "b0_port_write" && e.value == '1') writes.push_back(e.time);
    // Every change the program made by a port write is the event right after the write, at the same
    // rig time (the write's strobe takes two ticks): the timer's start and stop, the output, the fault
    // interrupt's enable. The inputs and the short came from outside.
    uint64_t outputWrite = 0;
    for (const auto& caused : std::vector<std::pair<std::string, uint64_t>>{
             {"b0_timer1_run", 3}, {"b0_out7", 4}, {"b0_enable_cc", 10}, {"b0_timer1_run", 20}}) {
        const std::string& signal = caused.first;
        const uint64_t ms = caused.second;
        const uint64_t from = ms * kMsTicks, to = from + kMsTicks;
        auto edge = std::find_if(edges_.begin(), edges_.end(), [&](const Edge& e) {
            return e.signal == signal && e.time >= from && e.time < to;
        });
        ASSERT_NE(edge, edges_.end()) << signal << " at " << ms << " ms";
        auto write = std::find_if(writes.rbegin(), writes.rend(), [&](uint64_t w) { return w < edge->time; });
        ASSERT_NE(write, writes.rend()) << "no port write before " << *edge;
        EXPECT_GE(*write, from) << "no port write at the rig time of " << *edge;
        EXPECT_EQ(edge->time, *write + 2) << *edge;
        if (signal == "b0_out7") outputWrite = *write;
    }
    for (uint64_t ms : {1, 2, 6})
        EXPECT_TRUE(std::none_of(writes.begin(), writes.end(),
                                 [&](uint64_t w) { return w >= ms * kMsTicks && w < (ms + 1) * kMsTicks; }))
            << "a port write at " << ms << " ms";
    // The write just before the output's edge: the output word, 0x80, by this process.
    const auto at = ChangesAt(vcd_, startTick_ + outputWrite);
    EXPECT_EQ(at.count("b0_port"), 1u) << "one access a tick";
    ASSERT_TRUE(at.count("b0_port_value") && at.count("b0_port") && at.count("b0_port_pid")) << vcd_.size();
    EXPECT_EQ(at.at("b0_port"), std::vector<std::string>{std::to_string(kOutputPort)});
    EXPECT_EQ(at.at("b0_port_offset"), std::vector<std::string>{"32"});
    EXPECT_EQ(at.at("b0_port_value"), std::vector<std::string>{"128"});
    EXPECT_EQ(at.at("b0_port_pid"), std::vector<std::string>{std::to_string(getpid())});
}

TEST_F(Trace, WithoutPortsTheFileHasNoPortSignals)
{
    Record({}, [] { sim::Step(1 * kMs); });
    EXPECT_EQ(vcd_.find("port"), std::string::npos);
    EXPECT_FALSE(sim::PortAccessEvents());
}

}  // namespace
}  // namespace zorvel48::test
