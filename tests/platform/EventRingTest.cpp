// The rig's event ring from inside one process: writers on eight boards at once and two readers with
// positions of their own; every event is either read whole or counted as missed, none twice, none
// torn; and a reader that fell behind by more than the ring is told exactly how many it missed.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "PrivateRig.h"

namespace zorvel48::test {
namespace {

constexpr uint64_t kRingSize = 65536;   // as the rig documents it

// Board b's inputs go 1, 2, 3, ... : each change is a rising event, a falling one, or both, and each
// carries the word after it.
TEST(EventRing, ConcurrentWritersAndReadersLoseNothingUnaccountedAndTearNothing)
{
    constexpr int kBoards = 8;
    constexpr uint32_t kChanges = 20000;
    PrivateRig rig("8*bridge");
    ASSERT_TRUE(rig.Ok());
    const uint64_t from = sim::NextEventSequence();
    std::atomic<bool> writing{true};
    struct Seen {
        uint64_t events = 0, missed = 0, lastSeq = 0;
        uint32_t lastValue[kBoards] = {};
        std::vector<std::string> faults;
    };
    auto read = [&](Seen& seen) {
        sim::EventCursor cursor{from};
        std::vector<sim::Event> batch(1000);
        bool first = true;
        for (;;) {
            const bool last = !writing.load();
            for (;;) {
                const size_t n = sim::ReadEvents(cursor, batch.data(), batch.size(), &seen.missed);
                for (size_t i = 0; i < n; ++i) {
                    const sim::Event& e = batch[i];
                    if (!first && e.sequence <= seen.lastSeq) seen.faults.push_back("sequence went back");
                    first = false;
                    seen.lastSeq = e.sequence;
                    ++seen.events;
                    if (e.kind != sim::EventKind::Input || e.board < 0 || e.board >= kBoards) {
                        seen.faults.push_back("not an input event of the boards");
                        continue;
                    }
                    const bool rising = e.edge == sim::kEdgeRising;
                    const bool whole = e.lines != 0 && (rising ? (e.value & e.lines) == e.lines : (e.value & e.lines) == 0);
                    if (!whole || e.pid != static_cast<uint32_t>(getpid())) seen.faults.push_back("torn record");
                    if (e.value < seen.lastValue[e.board]) seen.faults.push_back("a board's inputs went back");
                    seen.lastValue[e.board] = e.value;
                }
                if (n < batch.size()) break;
            }
            if (last) return;
        }
    };
    Seen seen[2];
    std::thread readers[2] = {std::thread(read, std::ref(seen[0])), std::thread(read, std::ref(seen[1]))};
    std::vector<std::thread> writers;
    for (int b = 0; b < kBoards; ++b)
        writers.emplace_back([b] {
            for (uint32_t k = 1; k <= kChanges; ++k) sim::SetInputs(b, k);
        });
    for (std::thread& w : writers) w.join();
    writing.store(false);
    for (std::thread& r : readers) r.join();
    // Rises and falls of 1, 2, ..., kChanges from 0, per board.
    uint64_t expected = 0;
    for (uint32_t k = 1; k <= kChanges; ++k) expected += ((k & ~(k - 1)) != 0) + (((k - 1) & ~k) != 0);
    ASSERT_EQ(sim::NextEventSequence(), from + kBoards * expected);
    for (const Seen& s : seen) {
        std::printf("reader: %llu events read, %llu missed\n", static_cast<unsigned long long>(s.events),
                    static_cast<unsigned long long>(s.missed));
        EXPECT_GT(s.events, 0u);
        EXPECT_EQ(s.events + s.missed, kBoards * expected);
        EXPECT_EQ(s.lastSeq, from + kBoards * expected - 1);
        EXPECT_TRUE(s.faults.empty()) << s.faults.size() << " faults, the first: " << s.faults.front();
        // A board that finished early may have had its last events overwritten by the others'.
        for (int b = 0; b < kBoards; ++b) {
            EXPECT_TRUE(s.missed != 0 || s.lastValue[b] == kChanges) << "board " << b << ": " << s.lastValue[b];
        }
    }
}

TEST(EventRing, AReaderBehindByMoreThanTheRingIsToldExactlyHowManyItMissed)
{
    PrivateRig rig("bridge");
    ASSERT_TRUE(rig.Ok());
    ASSERT_EQ(sim::EventRingCapacity(), kRingSize);
    sim::EventCursor cursor{sim::NextEventSequence()};
    const uint64_t start = cursor.position;
    constexpr uint64_t kBeyond = 7;
    for (uint64_t k = 0; k < kRingSize + kBeyond; ++k) sim::SetInputs(0, k % 2 == 0 ? 1 : 0);
    std::vector<sim::Event> events(kRingSize + 10);
    uint64_t missed = 0;
    const size_t n = sim::ReadEvents(cursor, events.data(), events.size(), &missed);
    EXPECT_EQ(missed, kBeyond);
    ASSERT_EQ(n, kRingSize);
    EXPECT_EQ(events.front().sequence, start + kBeyond);
    EXPECT_EQ(events[n - 1].sequence, start + kRingSize + kBeyond - 1);
    // Change k drives the inputs to 1 when k is even: the first one kept, change 7, is a fall.
    EXPECT_EQ(events.front().edge, sim::kEdgeFalling);
    EXPECT_EQ(cursor.position, start + kRingSize + kBeyond);
    EXPECT_EQ(sim::ReadEvents(cursor, events.data(), events.size(), &missed), 0u);
    EXPECT_EQ(missed, kBeyond);
}

}  // namespace
}  // namespace zorvel48::test
