// Where a trace's changes land on the file's ticks (1 us here): each event at its rig time's tick, the
// events of one tick one after another in their order, never as far as the next rig time's tick, a
// strobe's end one tick after it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TickLayout.h"

namespace zorvel48::test {
namespace {

using tool::Change;
using tool::TickLayout;

// One event: its rig time and its changes, "a1" (variable a to 1), "s^" (strobe s).
struct Event {
    uint64_t ns;
    std::vector<std::string> changes;
};

struct LayoutCase {
    const char* name;
    std::vector<Event> events;
    size_t limit;
    std::vector<std::string> want;   // "tick:a1"
    uint64_t crowded;
};

class Layout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Layout, PutsEachChangeAtItsTick)
{
    const LayoutCase& c = GetParam();
    std::vector<std::string> got;
    TickLayout layout(
        1000,
        [&](uint64_t tick, const Change& ch) {
            got.push_back(std::to_string(tick) + ":" + static_cast<char>('a' + ch.variable) + std::to_string(ch.value));
            return true;
        },
        c.limit);
    uint64_t order = 0;
    for (const Event& e : c.events) {
        uint32_t flags = tool::kChangeStepStart;
        for (const std::string& text : e.changes) {
            const auto variable = static_cast<uint32_t>(text[0] - 'a');
            if (text[1] == '^') {
                ASSERT_TRUE(layout.Add({e.ns, order++, 1, variable, flags}));
                ASSERT_TRUE(layout.Add({e.ns, order++, 0, variable, tool::kChangeStrobeEnd}));
            } else {
                ASSERT_TRUE(layout.Add({e.ns, order++, static_cast<uint64_t>(text[1] - '0'), variable, flags}));
            }
            flags = 0;
        }
    }
    ASSERT_TRUE(layout.Finish());
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(layout.Crowded(), c.crowded);
}

INSTANTIATE_TEST_SUITE_P(
    Trace, Layout,
    ::testing::Values(
        // Rounded down to the tick.
        LayoutCase{"OneEventATick", {{0, {"a1"}}, {1500, {"a0"}}, {3999, {"b1"}}}, 64, {"0:a1", "1:a0", "3:b1"}, 0},
        // An event's changes stay at one tick; the next event of that rig time goes one tick on, and
        // the next rig time is still at its own tick.
        LayoutCase{"OneRigTimeInOrder",
                   {{5000, {"a1", "b1"}}, {5000, {"c1"}}, {5000, {"a0"}}, {9000, {"d1"}}},
                   64,
                   {"5:a1", "5:b1", "6:c1", "7:a0", "9:d1"},
                   0},
        // No room before the next rig time: the rest share the last tick left, and 7 stays 7.
        LayoutCase{"NeverAsFarAsTheNextRigTime",
                   {{5000, {"a1"}}, {5000, {"b1"}}, {5000, {"c1"}}, {5000, {"a0"}}, {7000, {"d1"}}},
                   64,
                   {"5:a1", "6:b1", "6:c1", "6:a0", "7:d1"},
                   1},
        // A strobe is high for one tick; the next event comes after its end.
        LayoutCase{"AStrobeTakesTwoTicks",
                   {{5000, {"s^", "a1"}}, {5000, {"b1"}}, {5100, {"s^"}}},
                   64,
                   {"5:s1", "5:a1", "6:s0", "7:b1", "8:s1", "9:s0"},
                   0},
        // Strobes crowded onto one tick end together, before the next rig time's changes.
        LayoutCase{"CrowdedStrobesEndTogether",
                   {{5000, {"s^"}}, {5000, {"s^"}}, {6000, {"a1"}}},
                   64,
                   {"5:s1", "5:s1", "6:s0", "6:s0", "6:a1"},
                   1},
        // More changes at one tick than are held: all at that tick, in order.
        LayoutCase{"PastTheLimitAllAtTheirTick",
                   {{5000, {"a1"}}, {5000, {"b1"}}, {5000, {"s^"}}, {5000, {"a0"}}, {8000, {"c1"}}},
                   3,
                   {"5:a1", "5:b1", "5:s1", "5:a0", "6:s0", "8:c1"},
                   1}),
    [](const ::testing::TestParamInfo<LayoutCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace zorvel48::test
