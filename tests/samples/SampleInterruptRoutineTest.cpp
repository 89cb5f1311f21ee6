// SampleInterruptRoutine called directly, the way the driver's interrupt thread calls it, and
// installed on a board of a private rig: what it prints for each source bit and what it leaves in
// the interrupt status record.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "PrivateRig.h"
#include "SampleFrame.h"

namespace {

using sample::interruptStatus;
using sample::SampleInterruptRoutine;

// Everything written to standard output while `work` runs, by stdio or directly to the descriptor.
template <class Work>
std::string CapturedOutput(Work&& work)
{
    fflush(stdout);
    const int capture = memfd_create("stdout", 0);
    const int saved = dup(STDOUT_FILENO);
    dup2(capture, STDOUT_FILENO);
    work();
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string text;
    char buffer[4096];
    lseek(capture, 0, SEEK_SET);
    for (ssize_t n; (n = read(capture, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    close(capture);
    return text;
}

// The interrupt number of the first "Irq Nr." line; the counter lives as long as the process.
long FirstIrqNumber(const std::string& text)
{
    const size_t at = text.find("Irq Nr. ");
    return at == std::string::npos ? -1 : std::strtol(text.c_str() + at + 8, nullptr, 10);
}

std::string IrqLine(long number, uint64_t handle, const char* sourceAndMask)
{
    return "Irq Nr. " + std::to_string(number) + " - Handle: " + std::to_string(handle) + " - " + sourceAndMask + "\n";
}

class SampleInterruptRoutineTest : public ::testing::Test {
protected:
    void SetUp() override { sample::ClearInterruptStatus(); }
};

TEST_F(SampleInterruptRoutineTest, TimerAndCounterInOneInterruptPrintBothHeadingsWithOneNumber)
{
    const std::string text = CapturedOutput([] { SampleInterruptRoutine(3, 0, 0xC, 0x1, nullptr, 0); });
    const long n = FirstIrqNumber(text);
    const char* tail = "Interrupt source: 0xc - Interrupt mask: 0x1";
    EXPECT_EQ(text, "\nTimer interrupt!\n" + IrqLine(n, 3, tail) + "\nCounter interrupt!\n" + IrqLine(n, 3, tail) + "\n");
}

TEST_F(SampleInterruptRoutineTest, HeadingsComeInSourceBitOrder)
{
    const std::string text = CapturedOutput([] { SampleInterruptRoutine(0, 0, 0xF, 0x3, nullptr, 0); });
    const long n = FirstIrqNumber(text);
    const char* tail = "Interrupt source: 0xf - Interrupt mask: 0x3";
    EXPECT_EQ(text, "\nDigitalInputEventLogic interrupt!\n" + IrqLine(n, 0, tail) + "\nDigitalOutput interrupt!\n" +
                        IrqLine(n, 0, tail) + "\nTimer interrupt!\n" + IrqLine(n, 0, tail) +
                        "\nCounter interrupt!\n" + IrqLine(n, 0, tail) + "\n");
}

TEST_F(SampleInterruptRoutineTest, OtherSourceBitsPrintOnlyTheEmptyLine)
{
    EXPECT_EQ(CapturedOutput([] { SampleInterruptRoutine(1, 0, 0x30, 0x1, nullptr, 0); }), "\n");
}

TEST_F(SampleInterruptRoutineTest, OverflowWarningComesBeforeTheHeading)
{
    const std::string text = CapturedOutput([] { SampleInterruptRoutine(2, 1, 0x2, 0x1, nullptr, 0); });
    const long n = FirstIrqNumber(text);
    EXPECT_EQ(text,
              "Error: The interrupt FIFO buffer has overflowed!This means that your software does not handle the "
              "interrupts fast enough.\n"
              "\nDigitalOutput interrupt!\n" +
                  IrqLine(n, 2, "Interrupt source: 0x2 - Interrupt mask: 0x1") + "\n");
    EXPECT_EQ(interruptStatus.overflow.load(), 1u);
}

// A routine that counted from the record would restart its numbers after every clear.
TEST_F(SampleInterruptRoutineTest, NumbersGrowByOnePerCallAndSurviveAClear)
{
    const std::string first = CapturedOutput([] { SampleInterruptRoutine(0, 0, 0x4, 0x1, nullptr, 0); });
    sample::ClearInterruptStatus();
    const std::string second = CapturedOutput([] { SampleInterruptRoutine(0, 0, 0x4, 0x1, nullptr, 0); });
    EXPECT_EQ(FirstIrqNumber(second), FirstIrqNumber(first) + 1);
    EXPECT_EQ(interruptStatus.interruptCount.load(), 1u);
}

TEST_F(SampleInterruptRoutineTest, EventLogicEventFillsMaskAndInputs)
{
    uint32_t inputs = 0x0ABC;
    CapturedOutput([&] { SampleInterruptRoutine(0, 0, 0x1, 0x30, &inputs, 1); });
    EXPECT_EQ(interruptStatus.interruptCount.load(), 1u);
    EXPECT_EQ(interruptStatus.eventMask.load(), 0x30u);
    EXPECT_EQ(interruptStatus.inputStatus.load(), 0x0ABCu);
    EXPECT_EQ(interruptStatus.overflow.load(), 0u);
}

// An event lost to a full queue comes without values: the last inputs shown stay.
TEST_F(SampleInterruptRoutineTest, EventWithoutValuesKeepsTheInputStatus)
{
    uint32_t inputs = 0x10;
    CapturedOutput([&] {
        SampleInterruptRoutine(0, 0, 0x1, 0x10, &inputs, 1);
        SampleInterruptRoutine(0, 1, 0x1, 0x20, nullptr, 0);
    });
    EXPECT_EQ(interruptStatus.eventMask.load(), 0x20u);
    EXPECT_EQ(interruptStatus.inputStatus.load(), 0x10u);
    EXPECT_EQ(interruptStatus.overflow.load(), 1u);
    EXPECT_EQ(interruptStatus.interruptCount.load(), 2u);
}

TEST_F(SampleInterruptRoutineTest, OtherSourcesLeaveMaskAndInputsAlone)
{
    uint32_t value = 0x55;
    CapturedOutput([&] { SampleInterruptRoutine(0, 0, 0xE, 0x7, &value, 1); });
    EXPECT_EQ(interruptStatus.eventMask.load(), 0u);
    EXPECT_EQ(interruptStatus.inputStatus.load(), 0u);
    EXPECT_EQ(interruptStatus.interruptCount.load(), 1u);
}

TEST_F(SampleInterruptRoutineTest, ClearZeroesTheWholeRecord)
{
    uint32_t inputs = 0xFFFF;
    CapturedOutput([&] { SampleInterruptRoutine(0, 1, 0x1, 0xFF0, &inputs, 1); });
    sample::ClearInterruptStatus();
    EXPECT_EQ(interruptStatus.overflow.load(), 0u);
    EXPECT_EQ(interruptStatus.eventMask.load(), 0u);
    EXPECT_EQ(interruptStatus.inputStatus.load(), 0u);
    EXPECT_EQ(interruptStatus.interruptCount.load(), 0u);
}

// Two boards' interrupt threads run the routine at once; a plain increment would lose counts and
// hand out one number twice.
TEST_F(SampleInterruptRoutineTest, TwoThreadsNeverShareANumber)
{
    constexpr int kCalls = 500;
    const std::string text = CapturedOutput([] {
        std::vector<std::thread> threads;
        for (uint64_t board = 0; board < 2; ++board) {
            threads.emplace_back([board] {
                for (int i = 0; i < kCalls; ++i) SampleInterruptRoutine(board, 0, 0x4, 0x1, nullptr, 0);
            });
        }
        for (std::thread& t : threads) t.join();
    });
    EXPECT_EQ(interruptStatus.interruptCount.load(), 2u * kCalls);
    std::vector<long> numbers;
    for (size_t at = text.find("Irq Nr. "); at != std::string::npos; at = text.find("Irq Nr. ", at + 1))
        numbers.push_back(std::strtol(text.c_str() + at + 8, nullptr, 10));
    ASSERT_EQ(numbers.size(), 2u * kCalls);
    std::sort(numbers.begin(), numbers.end());
    for (size_t i = 1; i < numbers.size(); ++i) ASSERT_EQ(numbers[i], numbers[i - 1] + 1) << "at " << i;
}

// The event programs show the record; here the inputs change at known rig times, which a separate
// program process cannot be made to wait for.
class InterruptRoutineOnABoard : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rig_.Ok());
        ASSERT_EQ(i_Zorvel48_OpenBoardViaIndex(0, &handle_), 0);
        sample::ClearInterruptStatus();
        ASSERT_EQ(i_Zorvel48_SetBoardIntRoutine(handle_, SampleInterruptRoutine), 0);
        // The event programs' pattern: any of inputs 4 to 19 rising or falling.
        ASSERT_EQ(i_Zorvel48_InitDigitalInputEventLogic(handle_, 0, 0xFFFF0, 0xFFFF0), 0);
        ASSERT_EQ(i_Zorvel48_StartDigitalInputEventLogic(handle_), 0);
    }
    void TearDown() override
    {
        i_Zorvel48_StopDigitalInputEventLogic(handle_);
        i_Zorvel48_ReleaseDigitalInputEventLogic(handle_);
        i_Zorvel48_ResetBoardIntRoutine(handle_);
        i_Zorvel48_CloseBoard(handle_);
    }
    // Sets the inputs and lets the rig deliver what they cause.
    std::string Inputs(uint32_t value)
    {
        return CapturedOutput([&] {
            rig_.SetInputs(value);
            rig_.StepMs(1);
        });
    }

    zorvel48::test::PrivateRig rig_{"bridge"};
    uint64_t handle_ = 0;
};

TEST_F(InterruptRoutineOnABoard, RisingInputsShowTheirMaskAndTheInputs)
{
    const std::string text = Inputs(0x31);
    const long n = FirstIrqNumber(text);
    EXPECT_EQ(text, "\nDigitalInputEventLogic interrupt!\n" +
                        IrqLine(n, 0, "Interrupt source: 0x1 - Interrupt mask: 0x30") + "\n");
    EXPECT_EQ(interruptStatus.interruptCount.load(), 1u);
    EXPECT_EQ(interruptStatus.eventMask.load(), 0x30u);
    EXPECT_EQ(interruptStatus.inputStatus.load(), 0x31u);
    EXPECT_EQ(interruptStatus.overflow.load(), 0u);
}

TEST_F(InterruptRoutineOnABoard, EachEventReplacesMaskAndInputs)
{
    Inputs(0x30);
    Inputs(0x10);   // input 5 falls
    EXPECT_EQ(interruptStatus.interruptCount.load(), 2u);
    EXPECT_EQ(interruptStatus.eventMask.load(), 0x20u);
    EXPECT_EQ(interruptStatus.inputStatus.load(), 0x10u);
}

// The captured value holds inputs 0 to 15 only.
TEST_F(InterruptRoutineOnABoard, InputsAbove15AreNotInTheInputStatus)
{
    Inputs(0x20008);   // input 17 rises; input 3 is outside the pattern
    EXPECT_EQ(interruptStatus.eventMask.load(), 0x20000u);
    EXPECT_EQ(interruptStatus.inputStatus.load(), 0x8u);
}

TEST_F(InterruptRoutineOnABoard, InputsOutsideThePatternRaiseNothing)
{
    EXPECT_EQ(Inputs(0x00F0000F), "");
    EXPECT_EQ(interruptStatus.interruptCount.load(), 0u);
    EXPECT_EQ(interruptStatus.eventMask.load(), 0u);
}

}  // namespace
