// The queueing interrupt routine: its producer side is the driver's interrupt thread, its consumer a
// thread of the program; events keep their order and every run of drops gives one marker in its place.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include <zorvel48/Zorvel48Queue.h>

namespace {

struct Taken {
    uint32_t overflow, source, mask, valueCount, value;
    bool operator==(const Taken&) const = default;
};

void PrintTo(const Taken& t, std::ostream* os)
{
    *os << "{overflow " << t.overflow << ", source " << t.source << ", mask " << t.mask << ", values "
        << t.valueCount << " (" << t.value << ")}";
}

std::vector<Taken> TakeAll(uint64_t handle)
{
    std::vector<Taken> all;
    zorvel48_queue_event e{};
    while (zorvel48_queue_next(handle, &e, 0) == 1)
        all.push_back({e.overflow, e.source, e.mask, e.value_count, e.value});
    return all;
}

void Queue(uint64_t handle, uint32_t source, uint32_t mask, uint32_t value)
{
    zorvel48_queue_routine(handle, 0, source, mask, &value, 1);
}

TEST(RoutineQueue, DropsGiveOneMarkerWhereTheFirstWasDropped)
{
    ASSERT_EQ(zorvel48_queue_reset(13, 2), 0);
    Queue(13, 0x1, 0x10, 1);
    Queue(13, 0x1, 0x20, 2);
    Queue(13, 0x4, 0x1, 3);   // dropped
    Queue(13, 0x8, 0x2, 4);   // dropped: the marker names this one
    EXPECT_EQ(zorvel48_queue_waiting(13), 2u);
    zorvel48_queue_event e{};
    ASSERT_EQ(zorvel48_queue_next(13, &e, 0), 1);
    EXPECT_EQ(e.value, 1u);
    Queue(13, 0x1, 0x30, 5);  // queued after the drops
    EXPECT_EQ(TakeAll(13), (std::vector<Taken>{{0, 0x1, 0x20, 1, 2}, {1, 0x8, 0x2, 0, 0}, {0, 0x1, 0x30, 1, 5}}));
    // A forgotten report would come again here; a marker taken twice would too.
    Queue(13, 0x2, 0x1, 6);
    EXPECT_EQ(TakeAll(13), (std::vector<Taken>{{0, 0x2, 0x1, 1, 6}}));
}

TEST(RoutineQueue, NoSuchQueue)
{
    zorvel48_queue_event e{};
    EXPECT_EQ(zorvel48_queue_next(16, &e, 0), -1);
    EXPECT_EQ(zorvel48_queue_reset(16, 0), -1);
    EXPECT_EQ(zorvel48_queue_reset(0, ZORVEL48_QUEUE_CAPACITY + 1), -2);
    zorvel48_queue_routine(16, 0, 1, 1, nullptr, 0);  // ignored, nothing written out of bounds
    EXPECT_EQ(zorvel48_queue_waiting(16), 0u);
}

// One producer, one consumer at full speed on a small queue. The events keep their order; a marker
// names an event that was dropped, after every event delivered before it; and every dropped event is
// reported no later than the next event delivered after it (drops join a report not yet taken, as in
// the driver's own queue, so one marker may stand for several gaps).
TEST(RoutineQueue, ProducerAndConsumerAtOnce)
{
    constexpr uint32_t kEvents = 200000;
    constexpr uint32_t kEnd = kEvents + 1;
    ASSERT_EQ(zorvel48_queue_reset(12, 64), 0);
    std::atomic<bool> done{false};
    std::thread producer([&done] {
        for (uint32_t i = 1; i <= kEnd; ++i) Queue(12, i == kEnd ? 0x8 : 0x1, i, i);
        done.store(true);
    });
    std::vector<Taken> taken;
    zorvel48_queue_event e{};
    // Until the producer has finished and nothing is left; 10 s without an event fails.
    int idlePolls = 0;
    for (;;) {
        const bool finished = done.load();
        if (zorvel48_queue_next(12, &e, finished ? 0 : 100) == 1) {
            taken.push_back({e.overflow, e.source, e.mask, e.value_count, e.value});
            idlePolls = 0;
            continue;
        }
        if (finished) break;
        ASSERT_LT(++idlePolls, 100) << "nothing within 10 s after " << taken.size();
    }
    producer.join();
    // The end is the last event: delivered, or named by a marker.
    EXPECT_TRUE(std::any_of(taken.begin(), taken.end(), [](const Taken& t) { return t.mask == kEnd; }));

    std::vector<bool> delivered(kEnd + 1, false);
    uint32_t last = 0;
    for (size_t k = 0; k < taken.size(); ++k) {
        const Taken& t = taken[k];
        if (t.overflow == 0) {
            ASSERT_GT(t.value, last) << "out of order at " << k;
            last = t.value;
            delivered[t.value] = true;
        }
    }
    uint32_t markers = 0;
    uint32_t named = 0;  // the newest event a marker so far has named
    last = 0;
    for (size_t k = 0; k < taken.size(); ++k) {
        const Taken& t = taken[k];
        if (t.overflow == 1) {
            ++markers;
            ASSERT_FALSE(delivered[t.mask]) << "a marker names a delivered event, at " << k;
            ASSERT_GT(t.mask, last) << "a marker names an event older than one delivered before it, at " << k;
            named = t.mask;
            continue;
        }
        if (t.value != last + 1) {
            ASSERT_GE(named, t.value - 1) << "events " << last + 1 << " to " << t.value - 1
                                          << " were dropped and not reported before " << t.value;
        }
        last = t.value;
    }
    uint32_t dropped = 0;
    for (uint32_t v = 1; v <= kEnd; ++v) dropped += delivered[v] ? 0 : 1;
    EXPECT_LE(markers, dropped);
    EXPECT_EQ(markers == 0, dropped == 0);
}

}  // namespace
