// Several boards interrupting at the same rig time: on the virtual clock their interrupts are
// delivered in a fixed order, one routine call after the other, so ten runs print the same bytes.
// Without a port cost every board's timers start at the same rig time and expire together.
#include "ProgramRun.h"

namespace zorvel48::test {
namespace {

struct RepeatCase {
    const char* name;
    const char* program;
    const char* topology;
    const char* portCostNs;
    std::function<void()> setup;
    size_t interruptBlocks;   // "Irq Nr." lines a run prints at least
};

void PrintTo(const RepeatCase& c, std::ostream* os) { *os << c.name; }

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class RepeatableRuns : public ::testing::TestWithParam<RepeatCase> {};

TEST_P(RepeatableRuns, TenRunsPrintTheSameBytes)
{
    const RepeatCase& c = GetParam();
    std::string first;
    for (int run = 0; run < 10; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        PrivateRig rig(c.topology);
        ASSERT_TRUE(rig.Ok());
        if (c.setup) c.setup();
        const ProgramResult result = RunProgram(c.program, {}, rig.Name(), "", c.portCostNs);
        ASSERT_EQ(result.exitStatus, 0);
        ASSERT_EQ(result.err, "");
        if (run == 0) {
            first = result.out;
            ASSERT_GE(Count(first, "Irq Nr. "), c.interruptBlocks) << first;
            continue;
        }
        ASSERT_TRUE(result.out == first) << FirstDifference(first, result.out);
    }
}

void FeedAllCounters()
{
    for (int board = 0; board < 2; ++board)
        for (int counter = 0; counter < 3; ++counter) sim::FeedCounterSignal(board, counter, 50.0);
}

void ToggleBothBoards()
{
    for (int board = 0; board < 2; ++board) sim::ToggleInputsEvery(board, 0x10, 300000000ull);
}

INSTANTIATE_TEST_SUITE_P(
    SameRigTime, RepeatableRuns,
    ::testing::Values(RepeatCase{"Morvain_ThreeBoards", "Morvain", "3*bridge", "0", nullptr, 30},
                      RepeatCase{"Morvain_ThreeBoardsPortCost", "Morvain", "3*bridge", kPortCostNs, nullptr, 30},
                      RepeatCase{"CounterOpts_TwoBoards", "demo-counter-opts", "2*bridge", "0", FeedAllCounters, 6},
                      RepeatCase{"CounterOpts_TwoBoardsPortCost", "demo-counter-opts", "2*bridge", kPortCostNs,
                                 FeedAllCounters, 6},
                      RepeatCase{"EventLogicOpts_TwoBoards", "demo-eventlogic-opts", "2*bridge", "0",
                                 ToggleBothBoards, 20},
                      RepeatCase{"EventLogicOpts_TwoBoardsPortCost", "demo-eventlogic-opts", "2*bridge", kPortCostNs,
                                 ToggleBothBoards, 20}),
    [](const ::testing::TestParamInfo<RepeatCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace zorvel48::test
