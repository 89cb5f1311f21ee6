// Installing, and closing, while an older delivery of the board is still on its way back through a
// routine that removed itself. No call waits for that delivery or fails because of it, and the
// delivery never touches the new installation: every event after the last installation reaches the
// routine once, in order, and none queued before it. On both clocks.
//
// "Waits for nobody" is shown by construction: the old delivery is held inside its routine until the
// call under test has returned, so a call that waited for it could only return by giving up.
#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iterator>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "BoardTable.h"
#include "PrivateRig.h"
#include <zorvel48/Zorvel48.h>

namespace zorvel48::test {
namespace {

constexpr auto kBound = std::chrono::seconds(10);
constexpr int kTimer = 2;
constexpr int kCounter = 3;

struct Call {
    int routine;
    uint64_t board;
    uint32_t source;
    uint32_t mask;
    bool operator==(const Call&) const = default;
};

void PrintTo(const Call& c, std::ostream* os)
{
    *os << "routine " << c.routine << " board " << c.board << " source " << c.source << " mask " << c.mask;
}

// What the routines saw and did, and the steps the test and the routines wait for each other with.
struct Script {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Call> calls;
    std::vector<std::string> steps;
    // Run (outside the lock) by the first call of routine r on board b.
    std::function<void()> first[2][2];
    bool firstDone[2][2] = {};
    int returned = 0;  // first calls that have returned

    // Every notification under the lock: the old delivery of a routine that removed itself is never
    // joined, and the test may end (and this object go) as soon as it can see the change.
    void Step(const std::string& step)
    {
        std::lock_guard<std::mutex> lock(mutex);
        steps.push_back(step);
        changed.notify_all();
    }
    bool Has(const std::string& step)
    {
        for (const std::string& s : steps)
            if (s == step) return true;
        return false;
    }
    bool WaitStep(const std::string& step)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kBound, [&] { return Has(step); });
    }
    bool WaitCalls(size_t n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kBound, [&] { return calls.size() >= n; });
    }
    bool WaitReturned(int n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kBound, [&] { return returned >= n; });
    }
};
Script* g_script = nullptr;

void Called(int routine, uint64_t board, uint32_t source, uint32_t mask)
{
    Script& s = *g_script;
    std::function<void()> action;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.calls.push_back({routine, board & 0xFF, source, mask});
        const auto b = static_cast<size_t>(board & 1);
        if (!s.firstDone[routine][b]) {
            s.firstDone[routine][b] = true;
            action = s.first[routine][b];
        }
        s.changed.notify_all();
    }
    if (!action) return;
    action();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.returned;
    s.changed.notify_all();
}

void RoutineA(uint64_t h, uint8_t, uint32_t source, uint32_t mask, uint32_t*, uint32_t) { Called(0, h, source, mask); }
void RoutineB(uint64_t h, uint8_t, uint32_t source, uint32_t mask, uint32_t*, uint32_t) { Called(1, h, source, mask); }

// One board event: the rig source and unit, and what the routine receives for it.
struct BoardEvent {
    int source;
    int unit;
    uint32_t dwSource;
    uint32_t dwMask;
};
constexpr BoardEvent kAfter[] = {{kCounter, 0, 0x8, 0x1}, {kCounter, 1, 0x8, 0x2}, {kCounter, 2, 0x8, 0x4},
                                 {kTimer, 0, 0x4, 0x1}};
// Queued while the old routine ran, never delivered to a later installation.
constexpr BoardEvent kStale = {kTimer, 1, 0x4, 0x2};

class InstallDuringDelivery : public ::testing::TestWithParam<sim::ClockKind> {
protected:
    explicit InstallDuringDelivery(const std::string& topology = "bridge") : rig_(topology, GetParam()) {}
    void SetUp() override
    {
        ASSERT_TRUE(rig_.Ok());
        g_script = &script_;
    }
    void TearDown() override
    {
        for (uint64_t h = 0; h < 2; ++h) {
            i_Zorvel48_ResetBoardIntRoutine(h);
            while (BoardTable[h].dw_Opened != 0 && i_Zorvel48_CloseBoard(h) == 0) {
            }
        }
        g_script = nullptr;
    }
    bool Virtual() const { return GetParam() == sim::ClockKind::Virtual; }

    static uint64_t Open(uint8_t index)
    {
        uint64_t handle = 0xDEAD;
        EXPECT_EQ(i_Zorvel48_OpenBoardViaIndex(index, &handle), 0);
        return handle;
    }

    // A driver call that must neither fail nor move rig time (a wait through Sleep would).
    static void Quick(const char* what, const std::function<int16_t()>& call)
    {
        const uint64_t before = sim::NowNs();
        const int16_t status = call();
        EXPECT_EQ(status, 0) << what;
        if (sim::ClockIsVirtual()) {
            EXPECT_EQ(sim::NowNs(), before) << what << " waited";
        }
    }

    // A source made pending while a routine runs, and taken by the service routine into the queue.
    void QueueWhileInside(int board, const BoardEvent& e)
    {
        sim::SetPending(board, e.source, e.unit);
        const uint32_t status = (e.source == kTimer ? 0x54u + 0x20u * e.unit : 0x94u + 0x20u * e.unit);
        const auto until = std::chrono::steady_clock::now() + kBound;
        while ((rig_.Peek(status, board) & 0x1u) != 0 && std::chrono::steady_clock::now() < until) sched_yield();
        EXPECT_EQ(rig_.Peek(status, board) & 0x1u, 0u) << "not serviced while the routine ran";
    }

    // The events after the last installation, one at a time: of the board's calls since `from`,
    // exactly these.
    void ExpectEventsAfter(int board, int routine, size_t from)
    {
        ASSERT_TRUE(sim::WaitIdle());
        const size_t base = Calls();
        std::vector<Call> expected;
        for (const BoardEvent& e : kAfter) {
            sim::SetPending(board, e.source, e.unit);
            expected.push_back({routine, static_cast<uint64_t>(board), e.dwSource, e.dwMask});
            ASSERT_TRUE(script_.WaitCalls(base + expected.size())) << "event " << expected.size();
            ASSERT_TRUE(sim::WaitIdle());
        }
        std::lock_guard<std::mutex> lock(script_.mutex);
        std::vector<Call> after;
        for (size_t i = from; i < script_.calls.size(); ++i)
            if (script_.calls[i].board == static_cast<uint64_t>(board)) after.push_back(script_.calls[i]);
        EXPECT_EQ(after, expected);
    }

    size_t Calls()
    {
        std::lock_guard<std::mutex> lock(script_.mutex);
        return script_.calls.size();
    }
    int Returned()
    {
        std::lock_guard<std::mutex> lock(script_.mutex);
        return script_.returned;
    }

    PrivateRig rig_;
    Script script_;
};

std::string ClockName(const ::testing::TestParamInfo<sim::ClockKind>& info)
{
    return info.param == sim::ClockKind::Virtual ? "Virtual" : "Monotonic";
}

// The main thread installs while a routine that removed itself still runs, with an event of the old
// installation still queued.
TEST_P(InstallDuringDelivery, MainThreadInstallsWhileARemovedRoutineRuns)
{
    const uint64_t h = Open(0);
    script_.first[0][0] = [&] {
        QueueWhileInside(0, kStale);
        Quick("removal from inside", [&] { return i_Zorvel48_ResetBoardIntRoutine(h); });
        script_.Step("removed");
        EXPECT_TRUE(script_.WaitStep("installed"));
    };
    ASSERT_EQ(i_Zorvel48_SetBoardIntRoutine(h, RoutineA), 0);
    sim::SetPending(0, kTimer, 0);
    ASSERT_TRUE(script_.WaitStep("removed"));
    Quick("installation beside the old delivery", [&] { return i_Zorvel48_SetBoardIntRoutine(h, RoutineB); });
    EXPECT_EQ(Returned(), 0) << "the old delivery ended before the installation returned";
    const size_t from = Calls();
    script_.Step("installed");
    ASSERT_TRUE(script_.WaitReturned(1));
    ExpectEventsAfter(0, 1, from);
    EXPECT_EQ(Calls(), from + std::size(kAfter)) << "the old routine was called again";
}

// Each board's routine removes itself and installs the other board's routine on the other board.
// On the monotonic clock both deliveries are inside their routines at once, and each installation
// meets the other board's old delivery. The virtual clock runs one routine call at a time: there the
// second routine installs on the first board, and the first, called again, on the second.
class CrossInstall : public InstallDuringDelivery {
protected:
    CrossInstall() : InstallDuringDelivery("2*bridge") {}
};

TEST_P(CrossInstall, EachRoutineRemovesItselfAndInstallsTheOther)
{
    const uint64_t h[2] = {Open(0), Open(1)};
    const InterruptRoutine routines[2] = {RoutineA, RoutineB};
    for (int x = 0; x < 2; ++x) {
        const int y = 1 - x;
        const std::string removed = "removed " + std::to_string(x);
        const std::string installed = "installed " + std::to_string(y);
        const auto installOther = [&, y, installed] {
            Quick("installation on the other board",
                  [&] { return i_Zorvel48_SetBoardIntRoutine(h[y], routines[y]); });
            script_.Step(installed);
        };
        script_.first[x][x] = [&, x, y, removed, installOther] {
            Quick("removal from inside", [&] { return i_Zorvel48_ResetBoardIntRoutine(h[x]); });
            script_.Step(removed);
            if (!Virtual()) {
                EXPECT_TRUE(script_.WaitStep("removed " + std::to_string(y)));
                installOther();
                // Neither delivery ends before both installations have returned.
                EXPECT_TRUE(script_.WaitStep("installed " + std::to_string(x)));
            } else if (x == 1) {
                installOther();
            }
        };
    }
    ASSERT_EQ(i_Zorvel48_SetBoardIntRoutine(h[0], RoutineA), 0);
    ASSERT_EQ(i_Zorvel48_SetBoardIntRoutine(h[1], RoutineB), 0);
    sim::SetPending(0, kTimer, 0);
    sim::SetPending(1, kTimer, 0);
    ASSERT_TRUE(script_.WaitReturned(2));
    ASSERT_TRUE(sim::WaitIdle());
    size_t from = Calls();
    if (Virtual()) {
        ASSERT_TRUE(script_.WaitStep("installed 0"));
        // Routine A, back on board 0, puts routine B back on board 1 from its next call.
        {
            std::lock_guard<std::mutex> lock(script_.mutex);
            script_.firstDone[0][0] = false;
            script_.first[0][0] = [&] {
                Quick("installation on the other board", [&] { return i_Zorvel48_SetBoardIntRoutine(h[1], RoutineB); });
                script_.Step("installed 1");
            };
        }
        sim::SetPending(0, kTimer, 1);
        ASSERT_TRUE(script_.WaitStep("installed 1"));
        ASSERT_TRUE(script_.WaitReturned(3));
        ASSERT_TRUE(sim::WaitIdle());
        from = Calls();
    }
    ExpectEventsAfter(0, 0, from);
    ExpectEventsAfter(1, 1, from);
    EXPECT_EQ(sim::Live().attachments, 2);
}

// A routine removes itself and installs itself again, twice, in one call. On the monotonic clock the
// first new installation delivers an event in between, from its own thread.
TEST_P(InstallDuringDelivery, RoutineInstallsItselfAgainTwice)
{
    const uint64_t h = Open(0);
    size_t from = 0;
    script_.first[0][0] = [&] {
        QueueWhileInside(0, kStale);
        Quick("first removal", [&] { return i_Zorvel48_ResetBoardIntRoutine(h); });
        Quick("first installation again", [&] { return i_Zorvel48_SetBoardIntRoutine(h, RoutineA); });
        if (!Virtual()) {
            sim::SetPending(0, kCounter, 0);
            EXPECT_TRUE(script_.WaitCalls(2)) << "the first new installation delivered nothing";
        }
        Quick("second removal", [&] { return i_Zorvel48_ResetBoardIntRoutine(h); });
        Quick("second installation again", [&] { return i_Zorvel48_SetBoardIntRoutine(h, RoutineA); });
        std::lock_guard<std::mutex> lock(script_.mutex);
        from = script_.calls.size();
    };
    ASSERT_EQ(i_Zorvel48_SetBoardIntRoutine(h, RoutineA), 0);
    sim::SetPending(0, kTimer, 0);
    ASSERT_TRUE(script_.WaitReturned(1));
    ExpectEventsAfter(0, 0, from);
    EXPECT_EQ(sim::Live().attachments, 1);
}

// The final close runs while a routine that removed itself is still returning; the board opened
// again takes an installation at once.
TEST_P(InstallDuringDelivery, CloseWhileARemovedRoutineReturns)
{
    const uint64_t h = Open(0);
    script_.first[0][0] = [&] {
        QueueWhileInside(0, kStale);
        Quick("removal from inside", [&] { return i_Zorvel48_ResetBoardIntRoutine(h); });
        script_.Step("removed");
        EXPECT_TRUE(script_.WaitStep("closed"));
    };
    ASSERT_EQ(i_Zorvel48_SetBoardIntRoutine(h, RoutineA), 0);
    sim::SetPending(0, kTimer, 0);
    ASSERT_TRUE(script_.WaitStep("removed"));
    Quick("final close beside the old delivery", [&] { return i_Zorvel48_CloseBoard(h); });
    EXPECT_EQ(Returned(), 0) << "the old delivery ended before the close returned";
    script_.Step("closed");
    ASSERT_TRUE(script_.WaitReturned(1));
    ASSERT_TRUE(sim::WaitIdle());

    const uint64_t again = Open(0);
    ASSERT_EQ(again, h);
    const size_t from = Calls();
    Quick("installation after the close", [&] { return i_Zorvel48_SetBoardIntRoutine(again, RoutineB); });
    ExpectEventsAfter(0, 1, from);
    EXPECT_EQ(Calls(), from + std::size(kAfter));
}

INSTANTIATE_TEST_SUITE_P(Clocks, InstallDuringDelivery,
                         ::testing::Values(sim::ClockKind::Monotonic, sim::ClockKind::Virtual), ClockName);
INSTANTIATE_TEST_SUITE_P(Clocks, CrossInstall, ::testing::Values(sim::ClockKind::Monotonic, sim::ClockKind::Virtual),
                         ClockName);

}  // namespace
}  // namespace zorvel48::test
