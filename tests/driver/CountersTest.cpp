/*
 * Tests the counter calls of the driver by recording which registers they touch and by feeding
 * pulses or a signal into the simulated inputs. The Counters fixture opens a board for each test
 * and keeps its handle, and Sample reads a counter back through the driver. The RtReadPortUlong
 * defined here stands in front of the platform's function and can replace the value of one port.
 * It shares forcedPort and forcedValue with the read-modify-write test, which has to set them
 * before the call and reset the port afterwards.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "DriverFixture.h"
#include "PortAccesses.h"

namespace zorvel48::test {
namespace {

// Reads of one chosen port answer a chosen value: the board reads its action bits back as 0, so a
// control word with trigger and clear both set can only reach the read-modify-write this way.
std::atomic<uint64_t> forcedPort{0};
// Counts only while forcedPort equals the port being read; setting forcedPort back to 0 ends the
// replacement.
std::atomic<uint32_t> forcedValue{0};

}  // namespace
}  // namespace zorvel48::test

// Defined in the test program, so it is found ahead of the platform's function of the same name.
// The real read is carried out even when its value is replaced, so its effects on the board still
// happen.
extern "C" uint32_t RtReadPortUlong(uint64_t port)
{
    using PortRead = uint32_t (*)(uint64_t);
    // RTLD_NEXT looks for the next definition after this one. An ordinary lookup could return this
    // very function, which would then call itself without end. The result is looked up once and
    // kept.
    static const PortRead platformRead = reinterpret_cast<PortRead>(dlsym(RTLD_NEXT, "RtReadPortUlong"));
    const uint32_t value = platformRead(port);
    return port == zorvel48::test::forcedPort.load() ? zorvel48::test::forcedValue.load() : value;
}

namespace zorvel48::test {
namespace {

using Call = int16_t (*)(uint64_t);
using Accesses = std::vector<sim::PortAccess>;

constexpr uint64_t kMillisecond = 1000000ull;

uint32_t Cnt(uint32_t counter, uint32_t reg) { return CounterBlock(counter) + reg; }

class Counters : public DriverTest {
protected:
    void SetUp() override { handle_ = Open(); }
    void TearDown() override
    {
        // The variable is global and outlives the test, so a value left in it would change
        // register reads in the tests that follow.
        forcedPort = 0;
        DriverTest::TearDown();
    }

    struct Reading {
        // The 0xEE patterns stand out if a call reports success but leaves an output unwritten.
        uint8_t bit1 = 0xEE, bit3 = 0xEE;
        uint32_t value = 0xEEEEEEEE;
    };
    Reading Sample(uint8_t counter)
    {
        Reading r;
        EXPECT_EQ(i_Zorvel48_ReadCounterStatusAndValue(handle_, counter, &r.bit1, &r.bit3, &r.value), 0);
        return r;
    }

    uint64_t handle_ = 0;
};

TEST_F(Counters, OutOfRangeReadLeavesTheOutParametersAlone)
{
    uint8_t bit1 = 0xEE, bit3 = 0xEE;
    uint32_t value = 0xEEEEEEEE;
    // Counters are numbered 0 to 3, so 4 is the first invalid one and is refused with -2.
    EXPECT_EQ(i_Zorvel48_ReadCounterStatusAndValue(handle_, 4, &bit1, &bit3, &value), -2);
    EXPECT_EQ(bit1, 0xEE);
    EXPECT_EQ(bit3, 0xEE);
    EXPECT_EQ(value, 0xEEEEEEEEu);
}

struct Start {
    uint8_t counter, direction, edges;
    uint32_t reload;
    uint8_t interrupt;
    uint32_t control;
};

// The casts to int matter: a uint8_t would be written to the stream as a character, not as a
// number.
void PrintTo(const Start& s, std::ostream* os)
{
    *os << "counter " << int{s.counter} << " direction " << int{s.direction} << " edges " << int{s.edges}
        << " reload " << s.reload << " interrupt " << int{s.interrupt};
}

class CounterStart : public Counters, public ::testing::WithParamInterface<Start> {};

// A start that forgot to stop the counter first would count on the old reload while reprogrammed.
TEST_P(CounterStart, StopsLoadsAndStartsTheCounterUnderOneLock)
{
    const Start& s = GetParam();
    const uint64_t waits = LockWaits();
    int16_t status = -99;
    // Exactly three writes and no read are expected. The control word is built from the arguments
    // alone, so nothing of an earlier setting can carry over.
    const auto accesses =
        Recorded([&] { status = i_Zorvel48_InitAndStartCounter(handle_, s.counter, s.direction, s.edges, s.reload, s.interrupt); });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(accesses, (Accesses{Write(Cnt(s.counter, CNT_CTRL), 0), Write(Cnt(s.counter, CNT_RELOAD), s.reload),
                                  Write(Cnt(s.counter, CNT_CTRL), s.control)}));
    EXPECT_EQ(LockWaits(), waits + 1);
    EXPECT_STREQ(pc_Zorvel48_GetLastError(handle_), "i_Zorvel48_InitAndStartCounter: No error. (0)");
}

// The edges value sits from bit 16, the direction in bit 18, the interrupt in bit 1; bits 0 and 19
// are set each time. The first case gives 0x20000 + 0x40000 + 0x80000 + 2 + 1 = 0xE0003.
INSTANTIATE_TEST_SUITE_P(Starts, CounterStart,
                         ::testing::Values(Start{0, 1, 2, 10, 1, 0x000E0003},  // bits 0, 1, 17, 18, 19
                                           Start{1, 0, 1, 5, 0, 0x00090001},   // bits 0, 16, 19
                                           Start{2, 0, 3, 1, 0, 0x000B0001},
                                           Start{3, 1, 3, 0xFFFFFFFF, 1, 0x000F0003}));

// Counter 3's block, the last of the range, serves every counter operation.
TEST_F(Counters, CounterThreeIsAcceptedByAllFive)
{
    EXPECT_EQ(Recorded([&] { EXPECT_EQ(i_Zorvel48_InitAndStartCounter(handle_, 3, 1, 3, 0xFFFFFFFF, 1), 0); }),
              (Accesses{Write(Cnt(3, CNT_CTRL), 0), Write(Cnt(3, CNT_RELOAD), 0xFFFFFFFF),
                        Write(Cnt(3, CNT_CTRL), 0xF0003)}));
    // Three pulses with both edges counted give the value 6 read below.
    sim::FeedCounterPulses(0, 3, 3);
    uint8_t bit1 = 0, bit3 = 0;
    uint32_t value = 0;
    EXPECT_EQ(Recorded([&] { EXPECT_EQ(i_Zorvel48_ReadCounterStatusAndValue(handle_, 3, &bit1, &bit3, &value), 0); }),
              (Accesses{Read(Cnt(3, CNT_CTRL), 0xF0003), Read(Cnt(3, CNT_VALUE), 6)}));
    EXPECT_EQ(bit1, 1);
    EXPECT_EQ(bit3, 0);
    EXPECT_EQ(value, 6u);
    EXPECT_EQ(Recorded([&] { EXPECT_EQ(i_Zorvel48_TriggerCounter(handle_, 3), 0); }),
              (Accesses{Read(Cnt(3, CNT_CTRL), 0xF0003), Write(Cnt(3, CNT_CTRL), 0xF0203)}));
    // The control word reads back as 0xF0003 although the trigger has just written 0xF0203,
    // because action bits do not stay set.
    EXPECT_EQ(Recorded([&] { EXPECT_EQ(i_Zorvel48_ClearCounter(handle_, 3), 0); }),
              (Accesses{Read(Cnt(3, CNT_CTRL), 0xF0003), Write(Cnt(3, CNT_CTRL), 0xF0403)}));
    EXPECT_EQ(Recorded([&] { EXPECT_EQ(i_Zorvel48_StopAndReleaseCounter(handle_, 3), 0); }),
              (Accesses{Read(Cnt(3, CNT_CTRL), 0xF0003), Write(Cnt(3, CNT_CTRL), 0xF0002)}));
    EXPECT_STREQ(pc_Zorvel48_GetLastError(handle_), "i_Zorvel48_StopAndReleaseCounter: No error. (0)");
}

struct Modify {
    const char* what;
    Call call;
    uint32_t readBack;
    uint32_t written;
};

// Whatever CNT_CTRL reads back, clear and trigger each write one action bit and clear the other,
// and a stop clears only the run bit.
TEST_F(Counters, ReadModifyWriteOfTheControlWord)
{
    // Trigger is 0x200 and clear is 0x400. A clear on 0xE0603 therefore drops 0x200, keeps 0x400
    // and writes 0xE0403; keeping both bits would start two actions at once.
    const Modify cases[] = {
        {"clear, both actions read back", [](uint64_t h) { return i_Zorvel48_ClearCounter(h, 0); }, 0x000E0603, 0x000E0403},
        {"trigger, both actions read back", [](uint64_t h) { return i_Zorvel48_TriggerCounter(h, 0); }, 0x000E0603, 0x000E0203},
        {"stop, both actions read back", [](uint64_t h) { return i_Zorvel48_StopAndReleaseCounter(h, 0); }, 0x000E0603, 0x000E0602},
        {"clear after a trigger", [](uint64_t h) { return i_Zorvel48_ClearCounter(h, 0); }, 0x000E0203, 0x000E0403},
        {"trigger after a clear", [](uint64_t h) { return i_Zorvel48_TriggerCounter(h, 0); }, 0x000E0403, 0x000E0203},
        {"clear, nothing set", [](uint64_t h) { return i_Zorvel48_ClearCounter(h, 0); }, 0x0, 0x400},
        {"trigger, everything set", [](uint64_t h) { return i_Zorvel48_TriggerCounter(h, 0); }, 0xFFFFFFFF, 0xFFFFFBFF},
        {"stop, everything set", [](uint64_t h) { return i_Zorvel48_StopAndReleaseCounter(h, 0); }, 0xFFFFFFFF, 0xFFFFFFFE},
    };
    ASSERT_EQ(i_Zorvel48_InitAndStartCounter(handle_, 0, 1, 2, 10, 1), 0);
    for (const Modify& c : cases) {
        SCOPED_TRACE(c.what);
        forcedPort = RegisterPort(Cnt(0, CNT_CTRL));
        forcedValue = c.readBack;
        int16_t status = -99;
        const auto accesses = Recorded([&] { status = c.call(handle_); });
        forcedPort = 0;
        EXPECT_EQ(status, 0);
        // Ends the test if the count is wrong, since the lines below index both entries.
        ASSERT_EQ(accesses.size(), 2u);
        // Only port and direction are compared for the read, because the value the driver saw was
        // put in after the platform's read.
        EXPECT_EQ(accesses[0].port, RegisterPort(Cnt(0, CNT_CTRL)));
        EXPECT_FALSE(accesses[0].write);
        EXPECT_EQ(accesses[1], Write(Cnt(0, CNT_CTRL), c.written));
    }
}

TEST_F(Counters, StatusAndFullValueComeFromOneHoldingOfTheLock)
{
    ASSERT_EQ(i_Zorvel48_InitAndStartCounter(handle_, 1, 1, 1, 0xFFFFFFFF, 0), 0);
    // 70000 does not fit into 16 bits; a value cut to them would read 70000 - 65536 = 4464.
    sim::FeedCounterPulses(0, 1, 70000);
    const uint64_t waits = LockWaits();
    const Reading r = Sample(1);
    EXPECT_EQ(LockWaits(), waits + 1);
    EXPECT_EQ(r.bit1, 0) << "interrupt not enabled";
    EXPECT_EQ(r.bit3, 0);
    EXPECT_EQ(r.value, 70000u) << "the value is not cut to 16 bits";
}

struct EndCase {
    const char* what;
    uint8_t direction, edges;
    uint32_t pulsesBeforeEnd;
    uint32_t valueBeforeEnd;
};

// Reload 10: the end flag (read back as bit 3) rises with the tenth counted edge, not the ninth.
TEST_F(Counters, ReachesItsEndAfterReloadEdges)
{
    // Counting down, nine edges from 10 leave 1. With both edges, four pulses give 8 and the fifth
    // passes 9 and reaches 10, so one more pulse ends each case.
    const EndCase cases[] = {
        {"up, falling edges", 1, 2, 9, 9},
        {"down, rising edges", 0, 1, 9, 1},
        {"up, both edges", 1, 3, 4, 8},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(i_Zorvel48_InitAndStartCounter(handle_, 0, c.direction, c.edges, 10, 1), 0);
        sim::FeedCounterPulses(0, 0, c.pulsesBeforeEnd);
        Reading r = Sample(0);
        EXPECT_EQ(r.bit1, 1);
        EXPECT_EQ(r.bit3, 0);
        EXPECT_EQ(r.value, c.valueBeforeEnd);
        sim::FeedCounterPulses(0, 0, 1);
        r = Sample(0);
        EXPECT_EQ(r.bit3, 1);
        EXPECT_EQ(rig_.Peek(Cnt(0, CNT_IRQ_STATUS)) & CNT_IRQ_PENDING, CNT_IRQ_PENDING);
        ASSERT_EQ(i_Zorvel48_ClearCounter(handle_, 0), 0);
        EXPECT_EQ(Sample(0).bit3, 0) << "a clear takes the end flag back";
        // The loop uses the same counter again. Without this read the pending bit would still be
        // set, and the next case would pass its check without having raised it.
        RtReadPortUlong(RegisterPort(Cnt(0, CNT_IRQ_STATUS)));  // acknowledged by the read
    }
}

// A 10 Hz square wave starts with a rising edge; its tenth falling edge comes at 950 ms.
TEST_F(Counters, SignalFedCounterEndsAtTheTenthFallingEdge)
{
    ASSERT_TRUE(sim::ClockIsVirtual());
    ASSERT_EQ(i_Zorvel48_InitAndStartCounter(handle_, 2, 1, 2, 10, 0), 0);
    sim::FeedCounterSignal(0, 2, 10.0);
    // The period is 100 ms with falling edges at 50, 150 and so on up to 950 ms, so one nanosecond
    // before the last of these only nine have been counted.
    rig_.StepNs(950 * kMillisecond - 1);
    Reading r = Sample(2);
    EXPECT_EQ(r.bit3, 0);
    EXPECT_EQ(r.value, 9u);
    rig_.StepNs(1);
    r = Sample(2);
    EXPECT_EQ(r.bit3, 1);
    EXPECT_EQ(r.value, 0u) << "the counter starts again";
}

TEST_F(Counters, StoppedCounterKeepsItsValue)
{
    ASSERT_EQ(i_Zorvel48_InitAndStartCounter(handle_, 0, 1, 1, 100, 0), 0);
    sim::FeedCounterPulses(0, 0, 5);
    ASSERT_EQ(i_Zorvel48_StopAndReleaseCounter(handle_, 0), 0);
    sim::FeedCounterPulses(0, 0, 5);
    // Five and not ten: the pulses fed after the stop are ignored, and the value stays readable.
    EXPECT_EQ(Sample(0).value, 5u);
    EXPECT_EQ(rig_.Peek(Cnt(0, CNT_RELOAD)), 100u) << "a stop keeps the reload";
}

// The status and text of a timed-out call are in the failure sweep's table; what a counter keeps: a
// call whose lock wait timed out leaves a running counter as it was.
TEST_F(Counters, LockTimeOutLeavesTheRunningCounterAlone)
{
    ASSERT_EQ(i_Zorvel48_InitAndStartCounter(handle_, 0, 1, 2, 10, 1), 0);
    // The start in this list asks for other settings than the running ones. Had it got through,
    // the control word would be 0x00090001 and not the 0x000E0003 checked at the end.
    for (const Call call : {Call{[](uint64_t h) { return i_Zorvel48_InitAndStartCounter(h, 0, 0, 1, 3, 0); }},
                            Call{[](uint64_t h) { return i_Zorvel48_StopAndReleaseCounter(h, 0); }},
                            Call{[](uint64_t h) { return i_Zorvel48_ClearCounter(h, 0); }},
                            Call{[](uint64_t h) { return i_Zorvel48_TriggerCounter(h, 0); }}})
        ExpectLockTimeOutTouchesNoRegister([&] { return call(handle_); });
    EXPECT_EQ(rig_.Peek(Cnt(0, CNT_CTRL)), 0x000E0003u);
}

}  // namespace
}  // namespace zorvel48::test
