// The rig's own count of each interrupt source: a pending bit the board sets is one raise however
// often it is set again before it is cleared, and the read or acknowledge that clears it is one
// collection. The load test's oracle rests on these counts.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "PrivateRig.h"
#include <zorvel48/RtApi.h>

namespace zorvel48::test {
namespace {

struct SourceCase {
    const char* name;
    int source, unit;      // as sim::SetPending takes them
    size_t counted;        // its place in sim::InterruptSourceCounts
    bool clearByWrite;     // acknowledge by writing `value`, else clear-on-read
    uint32_t rangeOffset;  // the register that clears it
    uint32_t value;
};

const SourceCase kCases[] = {
    {"event logic, EVL_STATUS read", 0, 3, 0, false, 0x0C, 0},
    {"output fault, DO_FAULT_STATUS acknowledged", 1, 0, 1, true, 0x28, 0xFFFFFFFF},
    {"timer 0, TIM_IRQ_STATUS read", 2, 0, 2, false, 0x54, 0},
    {"timer 1, TIM_IRQ_STATUS read", 2, 1, 3, false, 0x74, 0},
    {"counter 0, CNT_IRQ_STATUS read", 3, 0, 4, false, 0x94, 0},
    {"counter 1, CNT_IRQ_STATUS read", 3, 1, 5, false, 0xB4, 0},
    {"counter 2, CNT_IRQ_STATUS read", 3, 2, 6, false, 0xD4, 0},
};

// raised, collected and pending of every source, as one text to compare.
std::string Counts(int board)
{
    std::string text;
    for (const sim::SourceCounts& c : sim::InterruptSourceCounts(board))
        text += std::to_string(c.raised) + "/" + std::to_string(c.collected) + (c.pending ? "p " : "  ");
    return text;
}

std::string Expect(size_t source, const std::string& entry)
{
    std::string text;
    for (size_t s = 0; s < 7; ++s) text += s == source ? entry : "0/0  ";
    return text;
}

TEST(SourceCounts, EachRaiseIsCollectedOnceOrStillPending)
{
    for (const SourceCase& c : kCases) {
        SCOPED_TRACE(c.name);
        PrivateRig rig("2*bridge");
        ASSERT_TRUE(rig.Ok());
        const int board = 1;
        const uint64_t range = sim::Position(board).bar[3] & ~0x1ull;
        ASSERT_TRUE(RtEnablePortIo(range, 256));
        EXPECT_EQ(Counts(board), Expect(99, ""));
        sim::SetPending(board, c.source, c.unit);
        sim::SetPending(board, c.source, c.unit);  // still pending: no second raise
        EXPECT_EQ(Counts(board), Expect(c.counted, "1/0p "));
        if (c.clearByWrite) RtWritePortUlong(range + c.rangeOffset, c.value);
        else RtReadPortUlong(range + c.rangeOffset);
        EXPECT_EQ(Counts(board), Expect(c.counted, "1/1  "));
        sim::SetPending(board, c.source, c.unit);
        EXPECT_EQ(Counts(board), Expect(c.counted, "2/1p "));
        EXPECT_EQ(Counts(0), Expect(99, "")) << "another board counted";
        sim::ResetBoards();
        EXPECT_EQ(Counts(board), Expect(99, ""));
        RtDisablePortIo(range, 256);
    }
}

}  // namespace
}  // namespace zorvel48::test
