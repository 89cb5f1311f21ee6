// The trace's change sorter with a chunk of a few changes, so that one test spills hundreds of runs
// and merges them at two levels: what comes out is every change, by time, in the order made within a
// time, as a stable sort of all of them in memory gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "ChangeSort.h"
#include "ToolProcess.h"

namespace zorvel48::test {
namespace {

using tool::Change;
using tool::ChangeSort;

struct Made {
    uint64_t time;
    uint32_t variable;
    uint64_t value;
    uint32_t flags;
};

std::vector<Made> SortedOut(ChangeSort& sort)
{
    std::vector<Made> out;
    EXPECT_TRUE(sort.ForEach([&](const Change& c) {
        out.push_back({c.time, c.variable, c.value, c.flags});
        return true;
    })) << sort.Error();
    return out;
}

TEST(ChangeSort, SpilledRunsMergeIntoOneStableOrder)
{
    TemporaryDirectory dir;
    // 6,000 changes in chunks of 5: 1,200 runs, merged 16 at a time into runs of 80 and then 1,280.
    for (size_t total : {size_t{3}, size_t{6000}}) {
        ChangeSort sort(dir.Path(), 5);
        std::mt19937 random(7);
        std::vector<Made> made;
        for (size_t i = 0; i < total; ++i) {
            // Few distinct times, out of order: ties must keep the order they were made in.
            const Made m{random() % 50, static_cast<uint32_t>(i), i * 3, static_cast<uint32_t>(i % 7)};
            made.push_back(m);
            ASSERT_TRUE(sort.Add(m.time, m.variable, m.value, m.flags)) << sort.Error();
        }
        std::stable_sort(made.begin(), made.end(), [](const Made& a, const Made& b) { return a.time < b.time; });
        const std::vector<Made> out = SortedOut(sort);
        ASSERT_EQ(out.size(), made.size());
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_TRUE(out[i].time == made[i].time && out[i].variable == made[i].variable && out[i].value == made[i].value &&
                        out[i].flags == made[i].flags)
                << "change " << i << " of " << total;
        EXPECT_EQ(sort.Spilled(), total < 5 ? 0u : total - total % 5);
    }
    // Unnamed files only: nothing is left in the folder however the sorter ends.
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

}  // namespace
}  // namespace zorvel48::test
