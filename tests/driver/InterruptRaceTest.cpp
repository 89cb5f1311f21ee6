// A source that fires while the service routine runs, at each of its port accesses in turn: with
// messages sent only on the rise of the board's output, no event may be lost or given twice.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "DeliveredEvents.h"
#include "DriverFixture.h"
#include "PortAccesses.h"

namespace zorvel48::test {
namespace {

// The ordinary sources: how the rig makes each pending and how an event shows it.
struct Ordinary {
    const char* name;
    int source;   // rig source: 0 event logic, 1 output fault, 2 timer, 3 counter
    int unit;
    uint32_t kind;    // dw_InterruptSource bit
    uint32_t mask;    // dw_InterruptMask bit; 0: the event logic, which has no bit of its own here
};

constexpr Ordinary kOrdinary[] = {
    {"event logic", 0, 4, 0x1, 0},  {"CC", 1, 0, 0x2, 0x1},        {"VCC", 1, 1, 0x2, 0x2},
    {"timer 0", 2, 0, 0x4, 0x1},    {"timer 1", 2, 1, 0x4, 0x2},   {"counter 0", 3, 0, 0x8, 0x1},
    {"counter 1", 3, 1, 0x8, 0x2},  {"counter 2", 3, 2, 0x8, 0x4},
};

size_t Times(const std::vector<DeliveredEvent>& events, const Ordinary& o)
{
    size_t n = 0;
    for (const DeliveredEvent& e : events) n += (e.source & o.kind) != 0 && (o.mask == 0 || (e.mask & o.mask) != 0);
    return n;
}

std::string Show(const std::vector<DeliveredEvent>& events)
{
    std::string text;
    for (const DeliveredEvent& e : events) text += " {0x" + std::to_string(e.source) + ", 0x" + std::to_string(e.mask) + "}";
    return text.empty() ? " none" : text;
}

bool IsFault(const Ordinary& o) { return o.source == 1; }

class ServiceRace : public DriverTest, public ::testing::WithParamInterface<const char*> {
protected:
    ServiceRace() : DriverTest(GetParam()) {}
    void SetUp() override
    {
        ASSERT_TRUE(rig_.Ok());
        Open();
        DeliveredEvents::Clear();
        // The event logic runs (its pending bit raises the output only then); its inputs never change.
        ASSERT_EQ(i_Zorvel48_InitDigitalInputEventLogic(0, 0, 0x10, 0), 0);
        ASSERT_EQ(i_Zorvel48_StartDigitalInputEventLogic(0), 0);
        ASSERT_EQ(i_Zorvel48_SetBoardIntRoutine(0, DeliveredEvents::Routine), 0);
        ASSERT_TRUE(sim::WaitIdle());
    }
    void TearDown() override
    {
        sim::ClearServiceAccessTriggers();
        EXPECT_EQ(i_Zorvel48_ResetBoardIntRoutine(0), 0);
        EXPECT_EQ(i_Zorvel48_StopDigitalInputEventLogic(0), 0);
        DriverTest::TearDown();
    }

    // Nothing left pending on the board: every source was read away by a service routine.
    std::string StillPending()
    {
        std::string left;
        if ((rig_.Peek(0x10) & 0x1) != 0) left += " event logic";
        if ((rig_.Peek(0x2C) & 0x1) != 0) left += " output fault";
        for (uint32_t n = 0; n < 2; ++n)
            if ((rig_.Peek(0x54 + 0x20 * n) & 0x1) != 0) left += " timer " + std::to_string(n);
        for (uint32_t n = 0; n < 3; ++n)
            if ((rig_.Peek(0x94 + 0x20 * n) & 0x1) != 0) left += " counter " + std::to_string(n);
        return left;
    }
};

// Every ordinary source made pending after every port access of the service routine, for every
// ordinary first source. A routine that polls once and returns loses the late source whenever an
// earlier one still holds the output: its rise is long past and no message comes for it.
TEST_P(ServiceRace, EveryEventReachesTheRoutineOnce)
{
    int cases = 0;
    for (const Ordinary& first : kOrdinary) {
        for (const Ordinary& late : kOrdinary) {
            for (uint32_t access = 1;; ++access) {
                SCOPED_TRACE(std::string(first.name) + " first, " + late.name + " after access " + std::to_string(access));
                DeliveredEvents::Clear();
                ASSERT_TRUE(sim::SetPendingAtServiceAccess(0, access, late.source, late.unit));
                sim::StartRecording();
                sim::SetPending(0, first.source, first.unit);
                ASSERT_TRUE(sim::WaitIdle());
                const std::vector<sim::PortAccess> accesses = sim::StopRecording();
                if (sim::ArmedServiceAccessTriggers() != 0) {
                    // The routine made fewer accesses: every one has been tried.
                    sim::ClearServiceAccessTriggers();
                    ASSERT_GT(access, 1u);
                    break;
                }
                ++cases;
                const std::vector<DeliveredEvent> events = DeliveredEvents::Now();
                EXPECT_EQ(StillPending(), "") << "left pending; delivered" << Show(events);

                // The late source fired at the access after `access`: find whether the board took it
                // in with the first one (same pending bit not yet cleared, or a fault latched before
                // the acknowledge of 0xFFFFFFFF to DO_FAULT_STATUS, which clears every latched fault).
                size_t clearAt = accesses.size();   // index of the access that cleared the first source
                size_t faultReadAt = accesses.size();
                for (size_t i = 0; i < accesses.size(); ++i) {
                    const sim::PortAccess& a = accesses[i];
                    const uint64_t offset = a.port - RegisterPort(0);
                    if (!a.write && offset == 0x28 && faultReadAt == accesses.size()) faultReadAt = i;
                    const bool clears = (first.source == 0 && !a.write && offset == 0x0C) ||
                                        (first.source == 1 && a.write && offset == 0x28) ||
                                        (first.source == 2 && !a.write && offset == 0x54 + 0x20u * first.unit &&
                                         (a.value & 1) != 0) ||
                                        (first.source == 3 && !a.write && offset == 0x94 + 0x20u * first.unit &&
                                         (a.value & 1) != 0);
                    if (clears && clearAt == accesses.size()) clearAt = i;
                }
                const bool same = first.source == late.source && first.unit == late.unit;
                const bool absorbed = same && access <= clearAt;
                const bool acknowledgedAway = IsFault(first) && IsFault(late) && !same && access > faultReadAt &&
                                              access <= clearAt;
                if (same) {
                    EXPECT_EQ(Times(events, first), absorbed ? 1u : 2u) << "delivered" << Show(events);
                } else {
                    EXPECT_EQ(Times(events, first), 1u) << "delivered" << Show(events);
                    EXPECT_EQ(Times(events, late), acknowledgedAway ? 0u : 1u) << "delivered" << Show(events);
                }
                if (HasFailure()) return;
            }
        }
    }
    EXPECT_GT(cases, 8 * 8 * 7);
}

// Timer 0 fires after every access of the service routine, 60 times, so the output never falls while
// counter 2 and then timer 0 hold it: each call's reopening of the message path brings the next call.
TEST_P(ServiceRace, SourceFiringDuringEveryCallIsHeardThroughTheReopenedPath)
{
    constexpr uint32_t kFirings = 60;
    for (uint32_t access = 1; access <= kFirings; ++access) ASSERT_TRUE(sim::SetPendingAtServiceAccess(0, access, 2, 0));
    sim::StartRecording();
    sim::SetPending(0, 3, 2);
    ASSERT_TRUE(sim::WaitIdle());
    const std::vector<sim::PortAccess> accesses = sim::StopRecording();
    EXPECT_EQ(sim::ArmedServiceAccessTriggers(), 0);
    EXPECT_EQ(StillPending(), "");
    size_t reopened = 0;
    for (size_t i = 1; i < accesses.size(); ++i)
        reopened += accesses[i - 1] == Write(0x30, 0) && accesses[i] == Write(0x30, 1);
    EXPECT_GT(reopened, 0u) << "the path was never closed and opened";
    const std::vector<DeliveredEvent> events = DeliveredEvents::Now();
    EXPECT_EQ(Times(events, kOrdinary[7]), 1u) << "counter 2";
    EXPECT_GT(Times(events, kOrdinary[3]), 5u) << "timer 0";
    EXPECT_EQ(rig_.Peek(0x30), 1u) << "IRQ_ENABLE";
    EXPECT_EQ(i_Zorvel48_ResetBoardIntRoutine(0), 0);
    EXPECT_EQ(rig_.Peek(0x30), 0u) << "IRQ_ENABLE after the removal";
    ASSERT_EQ(i_Zorvel48_SetBoardIntRoutine(0, DeliveredEvents::Routine), 0);
}

INSTANTIATE_TEST_SUITE_P(Topologies, ServiceRace, ::testing::Values("bridge", "direct"),
                         [](const ::testing::TestParamInfo<const char*>& row) { return std::string(row.param); });

}  // namespace
}  // namespace zorvel48::test
