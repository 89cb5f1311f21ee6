// The rig's event rings from inside one process: writers on eight boards at once and two readers with
// cursors of their own; every event is either read whole or counted as missed on its board, none
// twice, none torn, each board's numbers without a gap; a read merges the boards by rig time; a reader
// that fell behind by more than a board's ring is told exactly how many it missed there.
#include <gtest/gtest.h>

#include <thread>
#include <tuple>
#include <vector>

#include "PrivateRig.h"

namespace zorvel48::test {
namespace {

constexpr uint64_t kRingSize = 16384;   // events per board, as the rig documents it

// Board b's inputs go 1, 2, 3, ... : each change is a rising event, a falling one, or both, and each
// carries the word after it.
TEST(EventRing, ConcurrentWritersAndReadersLoseNothingUnaccountedAndTearNothing)
{
    constexpr int kBoards = 8;
    constexpr uint32_t kChanges = 20000;
    PrivateRig rig("8*bridge");
    ASSERT_TRUE(rig.Ok());
    const sim::EventCursor from = sim::EventCursorNow();
    std::atomic<bool> writing{true};
    struct Seen {
        uint64_t events[kBoards] = {}, next[kBoards] = {}, gaps[kBoards] = {};
        uint32_t lastValue[kBoards] = {};
        sim::EventCursor cursor;
        std::vector<std::string> faults;
    };
    auto read = [&](Seen& seen) {
        seen.cursor = from;
        for (int b = 0; b < kBoards; ++b) seen.next[b] = from.next[b];
        std::vector<sim::Event> batch(1000);
        uint64_t missed = 0;
        for (;;) {
            const bool last = !writing.load();
            for (;;) {
                const size_t n = sim::ReadEvents(seen.cursor, batch.data(), batch.size(), &missed);
                for (size_t i = 0; i < n; ++i) {
                    const sim::Event& e = batch[i];
                    if (e.kind != sim::EventKind::Input || e.board < 0 || e.board >= kBoards) {
                        seen.faults.push_back("not an input event of the boards");
                        continue;
                    }
                    // The gaps add up to what the missed count says.
                    if (e.sequence < seen.next[e.board]) seen.faults.push_back("a sequence number went back");
                    else seen.gaps[e.board] += e.sequence - seen.next[e.board];
                    seen.next[e.board] = e.sequence + 1;
                    ++seen.events[e.board];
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
    // Rings that went round more than twice hold only their own stamps.
    EXPECT_EQ(sim::CheckRigInvariants(), "");
    // Rises and falls of 1, 2, ..., kChanges from 0, per board.
    uint64_t expected = 0;
    for (uint32_t k = 1; k <= kChanges; ++k) expected += ((k & ~(k - 1)) != 0) + (((k - 1) & ~k) != 0);
    for (int b = 0; b < kBoards; ++b) ASSERT_EQ(sim::NextEventSequence(b), from.next[b] + expected) << "board " << b;
    for (const Seen& s : seen) {
        EXPECT_TRUE(s.faults.empty()) << s.faults.size() << " faults, the first: " << s.faults.front();
        for (int b = 0; b < kBoards; ++b) {
            EXPECT_EQ(s.events[b] + s.cursor.missed[b], expected) << "board " << b;
            EXPECT_EQ(s.gaps[b] + (s.cursor.next[b] - s.next[b]), s.cursor.missed[b]) << "board " << b;
            EXPECT_EQ(s.cursor.next[b], from.next[b] + expected) << "board " << b;
            // A board's own ring keeps its latest events whatever the others write.
            EXPECT_EQ(s.lastValue[b], kChanges) << "board " << b;
        }
    }
}

TEST(EventRing, AReaderBehindByMoreThanTheRingIsToldExactlyHowManyItMissedOnThatBoard)
{
    PrivateRig rig("2*bridge");
    ASSERT_TRUE(rig.Ok());
    ASSERT_EQ(sim::EventRingCapacity(), kRingSize);
    sim::EventCursor cursor = sim::EventCursorNow();
    const uint64_t start = cursor.next[1];
    constexpr uint64_t kBeyond = 7;
    sim::SetInputs(0, 1);
    for (uint64_t k = 0; k < kRingSize + kBeyond; ++k) sim::SetInputs(1, k % 2 == 0 ? 1 : 0);
    std::vector<sim::Event> events(kRingSize + 10);
    uint64_t missed = 0;
    const size_t n = sim::ReadEvents(cursor, events.data(), events.size(), &missed);
    EXPECT_EQ(missed, kBeyond);
    EXPECT_EQ(cursor.missed[1], kBeyond);
    EXPECT_EQ(cursor.missed[0], 0u);
    ASSERT_EQ(n, kRingSize + 1);
    // All at one rig time: board 0 first, then board 1's oldest kept.
    EXPECT_EQ(events[0].board, 0);
    EXPECT_EQ(events[1].board, 1);
    EXPECT_EQ(events[1].sequence, start + kBeyond);
    EXPECT_EQ(events[n - 1].sequence, start + kRingSize + kBeyond - 1);
    // Change k drives the inputs to 1 when k is even: the first one kept, change 7, is a fall.
    EXPECT_EQ(events[1].edge, sim::kEdgeFalling);
    EXPECT_EQ(cursor.next[1], start + kRingSize + kBeyond);
    EXPECT_EQ(sim::ReadEvents(cursor, events.data(), events.size(), &missed), 0u);
    EXPECT_EQ(missed, kBeyond);
}

// Written board 2, 0, 1, 0 at times 3, 1, 2, 1 µs (each board in its own order): a read gives them
// by rig time, the board breaking a tie, each board's own order kept; a cursor at a sequence number
// starts every board there.
TEST(EventRing, AReadMergesTheBoardsByRigTimeThenBoard)
{
    PrivateRig rig("3*bridge");
    ASSERT_TRUE(rig.Ok());
    const uint64_t t0 = sim::NowNs();
    const sim::EventCursor from = sim::EventCursorNow();
    sim::Step(1000);
    sim::SetInputs(0, 0x1);
    sim::SetInputs(0, 0x3);
    sim::Step(1000);
    sim::SetInputs(1, 0x1);
    sim::Step(1000);
    sim::SetInputs(2, 0x1);
    sim::Step(1000);
    sim::SetInputs(0, 0x0);
    sim::SetInputs(2, 0x0);
    using Row = std::tuple<uint64_t, int, uint64_t>;   // µs after t0, board, sequence
    const std::vector<Row> expected = {{1, 0, 0}, {1, 0, 1}, {2, 1, 0}, {3, 2, 0}, {4, 0, 2}, {4, 2, 1}};
    for (const sim::EventCursor& start : {from, sim::EventCursorAt(0)}) {
        sim::EventCursor cursor = start;
        std::vector<sim::Event> events(16);
        uint64_t missed = 0;
        std::vector<Row> got;
        // Two reads of 4 and the rest: a read that stops early leaves the merge where it was.
        for (size_t max : {size_t{4}, size_t{16}}) {
            const size_t n = sim::ReadEvents(cursor, events.data(), max, &missed);
            for (size_t i = 0; i < n; ++i)
                got.emplace_back((events[i].timeNs - t0) / 1000, events[i].board, events[i].sequence - start.next[events[i].board]);
        }
        EXPECT_EQ(got, expected);
        EXPECT_EQ(missed, 0u);
    }
}

}  // namespace
}  // namespace zorvel48::test
