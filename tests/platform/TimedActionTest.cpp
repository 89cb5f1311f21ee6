// Timed actions kept by the rig: applied exactly when the virtual clock reaches their time, in the
// order scheduled at one time, from a bounded table, only on a virtual clock.
#include <gtest/gtest.h>

#include "PrivateRig.h"

namespace zorvel48::test {
namespace {

constexpr uint64_t kMs = 1000000ull;

// Works for any case struct with a name member. The name becomes part of the test's name, so
// within one suite each has to be unique and made of characters gtest accepts.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& param)
{
    return param.param.name;
}

// Leaves board, counter and hertz at the defaults of sim::TimedAction. The tests read the effect
// back on board 0, so they rely on the default board being that one.
sim::TimedAction Action(sim::TimedActionKind kind, uint64_t atNs, uint32_t value)
{
    sim::TimedAction a;
    a.kind = kind;
    a.atNs = atNs;
    a.value = value;
    return a;
}

// One kind of action on the inputs of board 0: before is set directly, value is what the action
// carries, after is what must be read once it has been applied.
struct InputActionCase {
    const char* name;
    sim::TimedActionKind kind;
    uint32_t value;
    uint32_t before, after;
};

// gtest finds this by argument-dependent lookup and prints the name on a failure instead of the
// bytes of the struct.
void PrintTo(const InputActionCase& c, std::ostream* os) { *os << c.name; }

class InputActions : public ::testing::TestWithParam<InputActionCase> {};

TEST_P(InputActions, AppliedAtTheirTimeAndNotBefore)
{
    const InputActionCase& c = GetParam();
    PrivateRig rig;
    ASSERT_TRUE(rig.Ok());
    sim::SetInputs(0, c.before);
    // Times are absolute rig times, so the due time is built from the current one rather than from
    // an assumed start at 0.
    const uint64_t at = sim::NowNs() + 250 * kMs;
    std::string error;
    ASSERT_TRUE(sim::ScheduleAction(Action(c.kind, at, c.value), &error)) << error;
    // With no buffer and a capacity of 0 the call only gives the count.
    EXPECT_EQ(sim::ScheduledActions(nullptr, 0), 1);
    // The step ends 1 ns short of the due time and the next one covers that last nanosecond, so an
    // action applied early or late by a single nanosecond fails.
    sim::Step(250 * kMs - 1);
    EXPECT_EQ(sim::Inputs(0), c.before);
    sim::Step(1);
    EXPECT_EQ(sim::NowNs(), at);
    EXPECT_EQ(sim::Inputs(0), c.after);
    // An applied action gives its place in the table back.
    EXPECT_EQ(sim::ScheduledActions(nullptr, 0), 0);
}

// Inputs replaces the whole word. The others work on single bits of it: set gives 0x1 | 0x30 =
// 0x31, clear gives 0x7 & ~0x3 = 0x4, and toggle gives 0x6 ^ 0x5 = 0x3.
INSTANTIATE_TEST_SUITE_P(
    Rig, InputActions,
    ::testing::Values(InputActionCase{"inputs", sim::TimedActionKind::Inputs, 0xF0, 0x1, 0xF0},
                      InputActionCase{"set", sim::TimedActionKind::Set, 0x30, 0x1, 0x31},
                      InputActionCase{"clear", sim::TimedActionKind::Clear, 0x3, 0x7, 0x4},
                      InputActionCase{"toggle", sim::TimedActionKind::Toggle, 0x5, 0x6, 0x3}),
    CaseName<InputActionCase>);

TEST(TimedActions, AStepStopsAtEachOneAndAppliesThoseOfOneTimeInOrder)
{
    PrivateRig rig;
    ASSERT_TRUE(rig.Ok());
    const uint64_t t0 = sim::NowNs();
    std::string error;
    // Scheduled out of time order; at t0 + 20 ms set then clear, at t0 + 10 ms inputs.
    ASSERT_TRUE(sim::ScheduleAction(Action(sim::TimedActionKind::Set, t0 + 20 * kMs, 0x100), &error)) << error;
    // The mask overlaps the bit set just before at the same time, which makes the order visible:
    // from 0x3, set then clear gives 0x103 and then 0x2, while clear then set would end at 0x102.
    ASSERT_TRUE(sim::ScheduleAction(Action(sim::TimedActionKind::Clear, t0 + 20 * kMs, 0x101), &error)) << error;
    ASSERT_TRUE(sim::ScheduleAction(Action(sim::TimedActionKind::Inputs, t0 + 10 * kMs, 0x3), &error)) << error;
    sim::TimedAction listed[sim::kMaxTimedActions];
    // The list comes back by due time, and actions of one time stay in the order they were
    // scheduled.
    ASSERT_EQ(sim::ScheduledActions(listed, sim::kMaxTimedActions), 3);
    EXPECT_EQ(listed[0].kind, sim::TimedActionKind::Inputs);
    EXPECT_EQ(listed[1].kind, sim::TimedActionKind::Set);
    EXPECT_EQ(listed[2].kind, sim::TimedActionKind::Clear);
    // Ends at t0 + 15 ms, between the two due times, so only the inputs action has been applied.
    sim::Step(15 * kMs);
    EXPECT_EQ(sim::Inputs(0), 0x3u);
    sim::Step(15 * kMs);
    EXPECT_EQ(sim::Inputs(0), 0x2u);
}

TEST(TimedActions, OneDueAlreadyIsAppliedAtOnce)
{
    PrivateRig rig;
    ASSERT_TRUE(rig.Ok());
    std::string error;
    // No step follows: an action due at the current time takes effect within the scheduling call
    // and never waits in the table.
    ASSERT_TRUE(sim::ScheduleAction(Action(sim::TimedActionKind::Inputs, sim::NowNs(), 0x77), &error)) << error;
    EXPECT_EQ(sim::Inputs(0), 0x77u);
    EXPECT_EQ(sim::ScheduledActions(nullptr, 0), 0);
}

TEST(TimedActions, TheTableIsBoundedAndCanBeEmptied)
{
    PrivateRig rig;
    ASSERT_TRUE(rig.Ok());
    const uint64_t t0 = sim::NowNs();
    std::string error;
    // The due times run from t0 + 1 ms to t0 + 64 ms, all ahead of the standing clock, so no place
    // is freed while the table fills.
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE(sim::ScheduleAction(Action(sim::TimedActionKind::Toggle, t0 + (i + 1) * kMs, 1), &error)) << i;
    EXPECT_FALSE(sim::ScheduleAction(Action(sim::TimedActionKind::Toggle, t0 + 100 * kMs, 1), &error));
    EXPECT_EQ(error, "the rig holds 64 timed actions, all taken");
    EXPECT_EQ(sim::ScheduledActions(nullptr, 0), 64);
    // Applied one a millisecond: after 10 of them, the inputs toggled an even number of times.
    sim::Step(10 * kMs);
    EXPECT_EQ(sim::Inputs(0), 0u);
    // The ten due at t0 + 1 ms to t0 + 10 ms are gone, the last of them exactly at the end of the
    // step: 64 - 10 = 54.
    EXPECT_EQ(sim::ScheduledActions(nullptr, 0), 54);
    sim::CancelScheduledActions();
    EXPECT_EQ(sim::ScheduledActions(nullptr, 0), 0);
    sim::Step(100 * kMs);
    EXPECT_EQ(sim::Inputs(0), 0u);
    EXPECT_EQ(sim::CheckRigInvariants(), "");
}

struct RefusedCase {
    const char* name;
    sim::ClockKind clock;
    sim::TimedAction action;
    const char* error;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedActions : public ::testing::TestWithParam<RefusedCase> {};

// Takes the action by value and returns the changed copy, so a table row can wrap a call of
// Action.
sim::TimedAction With(sim::TimedAction a, int board, int counter, double hertz)
{
    a.board = board;
    a.counter = counter;
    a.hertz = hertz;
    return a;
}

TEST_P(RefusedActions, SayWhy)
{
    const RefusedCase& c = GetParam();
    PrivateRig rig("bridge", c.clock);
    ASSERT_TRUE(rig.Ok());
    std::string error;
    EXPECT_FALSE(sim::ScheduleAction(c.action, &error));
    EXPECT_EQ(error, c.error);
    // A refused action must not take a place in the table.
    EXPECT_EQ(sim::ScheduledActions(nullptr, 0), 0);
}

// Each row breaks one condition and keeps the rest valid, so the text can only come from that
// check. The rig has a single board, which makes board 1 the first index past the end, as counter
// 4 is after counters 0 to 3.
INSTANTIATE_TEST_SUITE_P(
    Rig, RefusedActions,
    ::testing::Values(
        RefusedCase{"monotonic", sim::ClockKind::Monotonic, Action(sim::TimedActionKind::Set, 0, 1),
                    "timed actions need a rig with a virtual clock"},
        RefusedCase{"board", sim::ClockKind::Virtual, With(Action(sim::TimedActionKind::Set, 0, 1), 1, 0, 0),
                    "board 1 is not on the rig"},
        RefusedCase{"counter", sim::ClockKind::Virtual, With(Action(sim::TimedActionKind::Pulses, 0, 1), 0, 4, 0),
                    "no such counter"},
        RefusedCase{"hertz", sim::ClockKind::Virtual, With(Action(sim::TimedActionKind::Signal, 0, 0), 0, 0, -1),
                    "a signal's frequency is 0 or more"},
        RefusedCase{"kind", sim::ClockKind::Virtual, Action(static_cast<sim::TimedActionKind>(99), 0, 0),
                    "unknown action"}),
    CaseName<RefusedCase>);

}  // namespace
}  // namespace zorvel48::test
