// Boards found without the bridge that signal on a line: an installation that succeeds delivers,
// the board's own sources telling its interrupt from that of another board on the same line.
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "DriverFixture.h"

namespace zorvel48::test {
namespace {

struct Heard {
    uint64_t handle;
    uint32_t source;
    uint32_t mask;
    bool operator==(const Heard&) const = default;
};

std::mutex g_mutex;
std::vector<Heard> g_heard;

void Routine(uint64_t h, uint8_t, uint32_t source, uint32_t mask, uint32_t*, uint32_t)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_heard.push_back({h, source, mask});
}

std::vector<Heard> HeardSoFar()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_heard;
}

void PrintTo(const Heard& h, std::ostream* os)
{
    *os << "handle " << h.handle << " source 0x" << std::hex << h.source << " mask 0x" << h.mask << std::dec;
}

// Boards 0 and 2 share line 11; both are line-based and found without the 0x10B5/0x8111 bridge.
class LineBoards : public DriverTest, public ::testing::WithParamInterface<const char*> {
protected:
    LineBoards() : DriverTest(GetParam()) {}
    void SetUp() override
    {
        ASSERT_TRUE(rig_.Ok());
        ASSERT_EQ(sim::Position(0).interruptLine, sim::Position(2).interruptLine);
        ASSERT_FALSE(sim::Position(0).msiCapable);
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_heard.clear();
        }
        first_ = Open(0);
        third_ = Open(2);
        for (uint64_t h : {first_, third_}) ASSERT_EQ(i_Zorvel48_SetBoardIntRoutine(h, Routine), 0);
    }
    void TearDown() override
    {
        for (uint64_t h : {first_, third_}) EXPECT_EQ(i_Zorvel48_ResetBoardIntRoutine(h), 0);
        EXPECT_FALSE(sim::LineMasked(0)) << "a served line is no storm";
        DriverTest::TearDown();
    }

    uint64_t first_ = 0, third_ = 0;   // boards 0 and 2
};

TEST_P(LineBoards, TimerAndEventLogicInterruptsReachTheRoutine)
{
    // Board 2's timer 1 every 5 ms, board 0's event logic on input 4 rising.
    ASSERT_EQ(i_Zorvel48_InitAndStartTimer(third_, 1, 1, 5, 1), 0);
    ASSERT_EQ(i_Zorvel48_InitDigitalInputEventLogic(first_, 0, 0x10, 0), 0);
    ASSERT_EQ(i_Zorvel48_StartDigitalInputEventLogic(first_), 0);
    rig_.StepMs(12);
    rig_.SetInputs(0x10, 0);
    ASSERT_TRUE(sim::WaitIdle());
    EXPECT_EQ(HeardSoFar(), (std::vector<Heard>{{third_, 0x4, 0x2}, {third_, 0x4, 0x2}, {first_, 0x1, 0x10}}));
    EXPECT_EQ(i_Zorvel48_StopAndReleaseTimer(third_, 1), 0);
    EXPECT_EQ(i_Zorvel48_StopDigitalInputEventLogic(first_), 0);
    EXPECT_EQ(rig_.Peek(0x30, 0), 0u) << "a line-based installation writes no IRQ_ENABLE";
}

INSTANTIATE_TEST_SUITE_P(Topologies, LineBoards,
                         ::testing::Values("3*direct:nomsi", "3*foreign:nomsi"),
                         [](const ::testing::TestParamInfo<const char*>& row) {
                             return std::string(row.param).substr(2, std::string(row.param).find(':') - 2);
                         });

}  // namespace
}  // namespace zorvel48::test
