// A trace as the viewers take it: sigrok-cli reads a 10 s trace of demo-eventlogic with every edge the
// file holds; GTKWave, on a virtual display, opens it with the save file written beside it, shows each
// board's signals in a group of its own with the interrupt path first, and names the port offsets
// through the translate file written with it.
#include <gtest/gtest.h>

#include <sstream>

#include "BackgroundTool.h"
#include "LiteralRegisterMap.h"
#include "ToolFixture.h"
#include "VcdReader.h"

namespace zorvel48::test {
namespace {

constexpr uint64_t kMs = 1000000;

std::string BinDir()
{
    const char* bin = std::getenv("ZORVEL48_BIN_DIR");
    return bin != nullptr ? bin : ".";
}

std::string SourceDir()
{
    const char* tests = std::getenv("ZORVEL48_TEST_DATA");
    return std::string(tests != nullptr ? tests : "tests") + "/..";
}

std::vector<std::string> LinesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

size_t Count(const std::vector<Edge>& edges, const std::string& signal, char value)
{
    return static_cast<size_t>(
        std::count_if(edges.begin(), edges.end(), [&](const Edge& e) { return e.signal == signal && e.value == value; }));
}

TEST(TraceViewers, SigrokReadsATenSecondTraceOfDemoEventlogicWithEveryEdge)
{
    ToolRig rig("bridge");
    ASSERT_TRUE(rig.Ok());
    TemporaryDirectory dir;
    const std::string file = dir.Path() + "/evl.vcd";
    // Inputs 4 and 5 change every 10 ms, kept by the rig; the program watches inputs 4 to 19 for 5.5 s.
    ASSERT_EQ(rig.Run({"clock-toggle", "0", "0x30", "10"}).code, 0);
    const uint64_t start = sim::NowNs();
    BackgroundTool trace({"trace", "--vcd", file, "--duration", "10s", "--ports", "0"}, rig.Environment());
    ASSERT_TRUE(trace.WaitForErr("tracing board 0", std::chrono::seconds(30))) << trace.Err();
    const ToolResult demo = RunProgram(BinDir() + "/demo-eventlogic", {}, rig.Environment());
    ASSERT_EQ(demo.code, 0) << demo;
    sim::Step(start + 10001 * kMs - sim::NowNs());
    ASSERT_EQ(trace.Finish(0, std::chrono::seconds(60)), 0) << trace.Err();

    const std::vector<Edge> own = EdgesOfVcd(FileText(file));
    std::string diagnostics;
    const std::vector<Edge> read = EdgesBySigrok(file, &diagnostics);
    ASSERT_FALSE(read.empty()) << diagnostics;
    // What is compared is the whole run: the input changes, the interrupts and the routine's reads.
    // The trace only observes, so a reader starved on a busy machine may miss the oldest of a burst
    // (the ring keeps each board's latest 16,384 events); the bounds hold even then.
    EXPECT_GE(Count(own, "b0_in4", '1'), 200u);
    EXPECT_GE(Count(own, "b0_irq_line", '1'), 100u);
    EXPECT_GE(Count(own, "b0_port_read", '1'), 500u);
    ASSERT_EQ(read.size(), own.size());
    const auto differ = std::mismatch(read.begin(), read.end(), own.begin());
    EXPECT_TRUE(differ.first == read.end()) << "sigrok " << *differ.first << ", the file " << *differ.second;
}

class TraceCompanions : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rig_.Ok());
        file_ = dir_.Path() + "/run.vcd";
        BackgroundTool trace({"trace", "--vcd", file_, "--duration", "5ms", "--ports"}, rig_.Environment());
        ASSERT_TRUE(trace.WaitForErr("tracing 2 boards", std::chrono::seconds(30))) << trace.Err();
        startTick_ = sim::NowNs() / 1000;
        sim::Step(1 * kMs);
        DriverBoard board;
        ASSERT_TRUE(board.Ok());
        sim::Step(1 * kMs);
        ASSERT_EQ(i_Zorvel48_SetAllDigitalOutputs(board.Handle(), 0x80), 0);   // at 2 ms
        sim::Step(4 * kMs);
        ASSERT_EQ(trace.Finish(0, std::chrono::seconds(30)), 0) << trace.Err();
        vcd_ = FileText(file_);
    }

    // The variables of each board's scope in the trace, in their order.
    std::map<std::string, std::vector<std::string>> Scopes() const
    {
        std::map<std::string, std::vector<std::string>> scopes;
        std::string scope;
        for (const std::string& line : LinesOf(vcd_)) {
            std::istringstream words(line);
            std::string first, a, b, c, name;
            words >> first;
            if (first == "$scope") words >> a >> scope;
            if (first == "$var") {
                words >> a >> b >> c >> name;
                scopes[scope].push_back(scope + "." + name);
            }
        }
        return scopes;
    }

    ToolRig rig_{"2*bridge"};
    TemporaryDirectory dir_;
    std::string file_, vcd_;
    uint64_t startTick_ = 0;
};

TEST_F(TraceCompanions, TheSaveFileGroupsEachBoardTheInterruptPathFirst)
{
    const std::vector<std::string> save = LinesOf(FileText(dir_.Path() + "/run.gtkw"));
    ASSERT_FALSE(save.empty()) << "no run.gtkw";
    EXPECT_NE(std::find(save.begin(), save.end(), "[dumpfile] \"" + file_ + "\""), save.end());
    // GTKWave's flags: a group's begin and end rows, closed ones for every board after the first.
    std::map<std::string, std::vector<std::string>> groups;
    std::string open;
    for (size_t i = 0; i < save.size(); ++i) {
        if (save[i].rfind("-board ", 0) == 0) {
            const std::string board = "board" + save[i].substr(7);
            const std::string& flags = save[i - 1];
            if (open.empty()) {
                EXPECT_EQ(flags, board == "board0" ? "@800200" : "@c00200") << board;
                open = board;
            } else {
                EXPECT_EQ(board, open);
                EXPECT_EQ(flags, board == "board0" ? "@1000200" : "@1401200") << board;
                open.clear();
            }
        } else if (save[i].rfind("board", 0) == 0) {
            EXPECT_EQ(save[i].substr(0, open.size() + 1), open + ".") << save[i] << " outside its board's group";
            groups[open].push_back(save[i]);
        }
    }
    EXPECT_TRUE(open.empty()) << open << " is not closed";
    const auto scopes = Scopes();
    ASSERT_EQ(scopes.size(), 2u);
    for (const auto& [board, vars] : scopes) {
        ASSERT_TRUE(groups.count(board)) << board;
        std::vector<std::string> grouped = groups.at(board), declared = vars;
        const std::string b = "b" + board.substr(5) + "_";
        const std::vector<std::string> first = {board + "." + b + "irq_line", board + "." + b + "irq_message",
                                                board + "." + b + "collect", board + "." + b + "port_write",
                                                board + "." + b + "port_read", board + "." + b + "port_offset"};
        ASSERT_GE(grouped.size(), first.size());
        EXPECT_EQ(std::vector<std::string>(grouped.begin(), grouped.begin() + 6), first) << "the interrupt path first";
        std::sort(grouped.begin(), grouped.end());
        std::sort(declared.begin(), declared.end());
        EXPECT_EQ(grouped, declared) << "every signal of the trace, once";
    }
    // The port offsets through the translate file written beside the trace.
    auto offset = std::find(save.begin(), save.end(), "board0.b0_port_offset");
    ASSERT_TRUE(offset != save.end() && offset - save.begin() >= 2);
    EXPECT_EQ(*(offset - 1), "^1 " + dir_.Path() + "/run.registers.txt");
    EXPECT_EQ(*(offset - 2), "@2420");
}

TEST_F(TraceCompanions, TheTranslateFileNamesEveryRegister)
{
    std::map<uint32_t, std::string> named;
    for (const std::string& line : LinesOf(FileText(dir_.Path() + "/run.registers.txt"))) {
        std::istringstream words(line);
        uint32_t offset = 0;
        std::string name, rest;
        ASSERT_TRUE(words >> offset >> name) << line;
        EXPECT_FALSE(words >> rest) << line;
        EXPECT_TRUE(named.emplace(offset, name).second) << "offset " << offset << " twice";
    }
    ASSERT_EQ(named.size(), std::size(lit::kRegisters));
    for (const lit::Register& r : lit::kRegisters) {
        // "TIM_CTRL 1" of the manual is TIM1_CTRL in the trace.
        std::string want = r.name;
        if (const size_t space = want.find(' '); space != std::string::npos) {
            const size_t under = want.find('_');
            want = want.substr(0, under) + want.substr(space + 1) + want.substr(under, space - under);
        }
        EXPECT_EQ(named[r.offset], want) << "offset " << r.offset;
    }
}

// Needs gtkwave and xvfb (tools/debian-packages: tests).
TEST_F(TraceCompanions, GtkwaveShowsTheSignalsOfTheSaveFileAndNamesTheOffsets)
{
    const std::string shown = dir_.Path() + "/shown.txt";
    const std::string script = dir_.Path() + "/ask.tcl";
    // The output write at 2 ms; the step just before its edge.
    const std::vector<Edge> edges = EdgesOfVcd(vcd_);
    auto out7 = std::find_if(edges.begin(), edges.end(), [](const Edge& e) { return e.signal == "b0_out7" && e.value == '1'; });
    ASSERT_NE(out7, edges.end());
    const uint64_t write = startTick_ + out7->time - 2;
    std::ofstream(script) << "set f [open {" << shown << "} w]\n"
                          << "foreach s [gtkwave::getDisplayedSignals] { puts $f $s }\n"
                          << "gtkwave::setMarker " << write << "\n"
                          << "puts $f [gtkwave::getTraceValueAtMarkerFromName board0.b0_port_offset]\n"
                          << "puts $f [gtkwave::getTraceValueAtMarkerFromName board0.b0_port_value]\n"
                          << "close $f\n"
                          << "gtkwave::/File/Quit\n";
    const ToolResult r = RunProgram(SourceDir() + "/tools/with-display",
                                    {"timeout", "60", "gtkwave", "--rcvar", "splash_disable on", "-S", script, file_,
                                     dir_.Path() + "/run.gtkw"},
                                    {{"HOME", dir_.Path()}});
    ASSERT_EQ(r.code, 0) << r;
    std::vector<std::string> got = LinesOf(FileText(shown));
    ASSERT_GE(got.size(), 2u) << r;
    const std::vector<std::string> marker(got.end() - 2, got.end());
    got.resize(got.size() - 2);
    std::vector<std::string> want;
    for (const auto& [board, vars] : Scopes()) {
        const std::string b = board + ".b" + board.substr(5) + "_";
        EXPECT_EQ(std::find(got.begin(), got.end(), b + "irq_line") - got.begin(),
                  std::find(got.begin(), got.end(), b + "in0") - got.begin() - 9)
            << "the interrupt path and the port accesses before the inputs of " << board;
        want.insert(want.end(), vars.begin(), vars.end());
    }
    std::vector<std::string> sorted = got;
    std::sort(sorted.begin(), sorted.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(sorted, want);
    EXPECT_EQ(marker, (std::vector<std::string>{"DO_VALUE", "128"}));
}

}  // namespace
}  // namespace zorvel48::test
