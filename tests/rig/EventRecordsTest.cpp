// A record of a board's event ring that does not hold the event its place says (spoilt in the shared
// memory) neither stops nor stalls a reader: it is skipped at once and counted as missed on its board,
// and the rig's invariant check names it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "PrivateRig.h"
#include "RigLayout.h"

namespace zorvel48::test {
namespace {

constexpr uint64_t kRingSize = 16384;   // events per board, as the rig documents it

// The board's ring as the shared memory holds it, mapped a second time.
class MappedRig {
public:
    explicit MappedRig(const std::string& name)
    {
        const int fd = shm_open(("/" + name).c_str(), O_RDWR, 0);
        if (fd < 0) return;
        void* p = mmap(nullptr, sizeof(rig::RigShared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        if (p != MAP_FAILED) rig_ = static_cast<rig::RigShared*>(p);
    }
    ~MappedRig()
    {
        if (rig_ != nullptr) munmap(rig_, sizeof(rig::RigShared));
    }
    rig::RigShared* operator->() const { return rig_; }
    bool Ok() const { return rig_ != nullptr; }

private:
    rig::RigShared* rig_ = nullptr;
};

struct SpoiltCase {
    std::string name;
    void (*spoil)(rig::EventRecord& r, uint64_t sequence);
};

class EventRingSpoilt : public ::testing::TestWithParam<SpoiltCase> {};

// Board 1's event 2 of 5 spoilt: a reader skips it at once, counting it as missed on board 1, and
// reads the others; the invariant check names it.
TEST_P(EventRingSpoilt, ARecordThatDoesNotHoldItsEventIsSkippedAndCountedAndRefused)
{
    PrivateRig rig("2*bridge");
    ASSERT_TRUE(rig.Ok());
    const sim::EventCursor from = sim::EventCursorNow();
    for (uint32_t k = 1; k <= 5; ++k) sim::SetInputs(1, k & 1);
    sim::SetInputs(0, 1);
    MappedRig mapped(rig.Name());
    ASSERT_TRUE(mapped.Ok());
    const uint64_t spoilt = from.next[1] + 2;
    GetParam().spoil(mapped->events.boards[1].records[spoilt % kRingSize], spoilt);
    sim::EventCursor cursor = from;
    std::vector<sim::Event> events(16);
    uint64_t missed = 0;
    const size_t n = sim::ReadEvents(cursor, events.data(), events.size(), &missed);
    std::vector<uint64_t> board1;
    for (size_t i = 0; i < n; ++i)
        if (events[i].board == 1) board1.push_back(events[i].sequence - from.next[1]);
    EXPECT_EQ(board1, (std::vector<uint64_t>{0, 1, 3, 4}));
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(missed, 1u);
    EXPECT_EQ(cursor.missed[1], 1u);
    EXPECT_EQ(cursor.next[1], from.next[1] + 5);
    EXPECT_EQ(sim::ReadEvents(cursor, events.data(), events.size(), &missed), 0u);
    EXPECT_EQ(sim::CheckRigInvariants(),
              "the event ring of board 1: event " + std::to_string(spoilt) + " has stamp " +
                  std::to_string(mapped->events.boards[1].records[spoilt % kRingSize].stamp));
}

const SpoiltCase kSpoiltCases[] = {
    {"StampTooHigh", [](rig::EventRecord& r, uint64_t s) { r.stamp = 2 * s + 4; }},
    {"StampTooLow", [](rig::EventRecord& r, uint64_t s) { r.stamp = 2 * s; }},
    {"LeftHalfWritten", [](rig::EventRecord& r, uint64_t s) { r.stamp = 2 * s + 1; }},
    {"FarAhead", [](rig::EventRecord& r, uint64_t) { r.stamp = UINT64_MAX; }},
    {"AnotherBoardsRecord", [](rig::EventRecord& r, uint64_t) { r.board = 0; }},
};

INSTANTIATE_TEST_SUITE_P(Rig, EventRingSpoilt, ::testing::ValuesIn(kSpoiltCases),
                         [](const ::testing::TestParamInfo<SpoiltCase>& c) { return c.param.name; });

}  // namespace
}  // namespace zorvel48::test
