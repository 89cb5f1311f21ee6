// Every exported function's register sequence, written out as plain offsets of I/O range 3, values
// and directions: one row per function and case. Nothing here comes from the register header the
// driver and the rig share, so a wrong offset or bit in it changes a row and fails it.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "BoardTable.h"
#include "DriverFixture.h"
#include "InterruptFifo.h"
#include "Interrupts.h"
#include "LiteralAccesses.h"
#include "LiteralRegisterMap.h"

namespace zorvel48::test {
namespace {

using lit::Access;
using lit::Poke;
using lit::R;
using lit::W;

// The rig's clock steps in nanoseconds, so one millisecond is 1,000,000 of them. The setups write
// their waits as multiples of this, such as 30 * kMs for 30 ms.
constexpr uint64_t kMs = 1000000;
// The rows are lambdas stored as plain function pointers and cannot reach fixture members, so the
// handle has to be a constant. The tests assert that Open really returned this value before a row
// runs.
constexpr uint64_t kHandle = 0;

// Turns output memory on. The call reads DO_VALUE once, and the memory-on rows then write a
// combined value without a read of their own, so this must come after the Poke that sets the
// starting outputs. Called before it, the driver would combine with outputs that are no longer
// there.
void MemoryOn() { ASSERT_EQ(i_Zorvel48_SetDigitalOutputMemoryOn(kHandle), 0); }

// Timer 1 counting 100 ms from reload 100, 30 ms ago.
void Timer1At70()
{
    // Reload first, then time base code 2 (milliseconds), then control, the order a driver start
    // uses. Control 0x4011 has run bit 0 and timer bit 4 set and interrupt bit 1 clear, so the
    // timer counts from here on without raising an interrupt.
    Poke(0x64, 100);
    Poke(0x68, 2);
    Poke(0x6C, 0x4011);
    // 100 - 30 = 70, the count that the rows reading timer 1 expect while nothing restarts it.
    sim::Step(30 * kMs);
}

// The watchdog (timer 0, bit 4 clear) running down 10 ms, started 4 ms ago.
void WatchdogAt6()
{
    // Reload 10 with time base 2 (milliseconds): 10 - 4 leaves the 6 that the rows for a running
    // watchdog expect. Control 0x4001 is run bit 0 without the timer bit.
    Poke(0x44, 10);
    Poke(0x48, 2);
    Poke(0x4C, 0x4001);
    sim::Step(4 * kMs);
}

// Takes the watchdog past its end: 4 ms from WatchdogAt6 plus 7 ms make 11 ms against a reload of
// 10. The count then reads 0 and the status register at 0x50 reads 1.
void WatchdogRunDown()
{
    WatchdogAt6();
    sim::Step(7 * kMs);
}

// One row of the table. Both function members are plain pointers, so a lambda given for them must
// not capture anything; whatever a row needs is either a constant or set up in the rig.
struct SequenceCase {
    const char* name;
    // May be null when the row needs no starting state. It runs before recording begins, so its
    // own register traffic does not belong in accesses.
    void (*setup)();
    int16_t (*call)();  // checks its own out-parameters
    int16_t status;
    // The complete list in order, not a subset. An empty list is an expectation too: the call must
    // touch no register at all, as with a refused parameter.
    std::vector<Access> accesses;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in a
// failure, where it would otherwise dump the bytes of the struct.
void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

class LiteralSequence : public DriverTest, public ::testing::WithParamInterface<SequenceCase> {
protected:
    // Opens the board once per row, since GoogleTest builds a new fixture for each. The assertion
    // stops the row here if the handle is not the constant the rows pass to the driver.
    void SetUp() override { ASSERT_EQ(Open(), kHandle); }
};

// Runs one row: fix the inputs, run the setup, record the driver call alone, then compare status
// and accesses. The out-parameters are checked inside the call itself, because a function pointer
// without captures has no way to hand them back.
TEST_P(LiteralSequence, IsWrittenOutLiterally)
{
    const SequenceCase& c = GetParam();
    // Set before the row's setup so that a setup can replace the inputs, as the pending event row
    // does. The four bytes and most nibbles differ, so a read that picks the wrong group gives a
    // different value.
    sim::SetInputs(0, 0xF0A5C381);
    if (c.setup != nullptr) c.setup();
    // No row expects -99, so a status that was not assigned cannot pass for a real one.
    int16_t status = -99;
    const std::vector<Access> accesses = lit::RecordedAccesses([&] { status = c.call(); });
    EXPECT_EQ(status, c.status);
    // Compares the whole vectors, so an extra, missing or reordered access fails just as a wrong
    // offset or value does.
    EXPECT_EQ(accesses, c.accesses);
}

// Where a row checks an out-parameter, the variable starts with a value other than the expected
// one, so a call that leaves it unwritten fails. Rejected rows pair a negative status with an
// empty list: the parameter has to be refused before the first access.
const SequenceCase kSequences[] = {
    // ---- Board management and last error: no register ----
    {"GetNumberOfBoards", nullptr,
     [] {
         uint8_t count = 0;
         const int16_t s = i_Zorvel48_GetNumberOfBoards(&count);
         EXPECT_EQ(count, 1);
         return s;
     },
     0, {}},
    {"OpenBoardViaIndexAgain", nullptr,
     [] {
         uint64_t h = 99;
         return i_Zorvel48_OpenBoardViaIndex(0, &h);
     },
     0, {}},
    {"OpenBoardViaIdentifier", nullptr,
     [] {
         uint64_t h = 99;
         // The identifier matches no board, so the lookup ends in -1000 without touching a
         // register.
         return i_Zorvel48_OpenBoardViaIdentifier("x", &h);
     },
     -1000, {}},
    {"CloseBoard", nullptr, [] { return i_Zorvel48_CloseBoard(kHandle); }, 0, {}},
    {"GetBoardInformation", nullptr,
     [] {
         // One byte longer than the size of 50 passed below and filled with zeros, so the text
         // stays terminated even if the call fills all 50 bytes.
         char id[51] = {};
         uint32_t ui = 0, device = 0, bus = 0, bar0 = 0, bar1 = 0, bar2 = 0, bar3 = 0;
         uint8_t line = 0;
         return i_Zorvel48_GetBoardInformation(0, 50, id, &ui, &device, &bus, &bar0, &bar1, &bar2, &bar3, &line);
     },
     0, {}},
    {"GetDeviceDriverVersion", nullptr,
     [] {
         uint32_t v = 0;
         return i_Zorvel48_GetDeviceDriverVersion(kHandle, &v);
     },
     0, {}},
    {"GetDLLVersion", nullptr,
     [] {
         uint32_t v = 0;
         return i_Zorvel48_GetDLLVersion(&v);
     },
     0, {}},
    {"GetLastError", nullptr,
     [] {
         EXPECT_NE(pc_Zorvel48_GetLastError(kHandle), nullptr);
         // The function under test returns a text, not a status, so the row supplies 0 itself. The
         // type is spelled out because a lambda returning plain int would not convert to the
         // int16_t function pointer of the row.
         return int16_t{0};
     },
     0, {}},

    // ---- Digital inputs: one read of DI_VALUE (0x00); the rig's inputs are 0xF0A5C381 ----
    {"Read1DigitalInput",
     nullptr,
     [] {
         uint8_t v = 9;
         // Channel 7 is the top bit of the lowest byte, 0x81, so the result is 1.
         const int16_t s = i_Zorvel48_Read1DigitalInput(kHandle, 7, &v);
         EXPECT_EQ(v, 1);
         return s;
     },
     0, {R(0x00, 0xF0A5C381)}},
    {"Read1DigitalInputRejected", nullptr,
     [] {
         uint8_t v = 9;
         // Channels run from 0 to 31, so 32 is the first one out of range.
         return i_Zorvel48_Read1DigitalInput(kHandle, 32, &v);
     },
     -2, {}},
    {"Read4DigitalInputs", nullptr,
     [] {
         uint8_t v = 0;
         // The index counts groups of four: group 7 is bits 28 to 31, the leading F of 0xF0A5C381.
         const int16_t s = i_Zorvel48_Read4DigitalInputs(kHandle, 7, &v);
         EXPECT_EQ(v, 0xF);
         return s;
     },
     0, {R(0x00, 0xF0A5C381)}},
    {"Read8DigitalInputs", nullptr,
     [] {
         uint8_t v = 0;
         // Group 3 of eight is bits 24 to 31, which hold 0xF0.
         const int16_t s = i_Zorvel48_Read8DigitalInputs(kHandle, 3, &v);
         EXPECT_EQ(v, 0xF0);
         return s;
     },
     0, {R(0x00, 0xF0A5C381)}},
    {"Read16DigitalInputs", nullptr,
     [] {
         uint16_t v = 0;
         // Group 1 of sixteen is bits 16 to 31, the upper half 0xF0A5.
         const int16_t s = i_Zorvel48_Read16DigitalInputs(kHandle, 1, &v);
         EXPECT_EQ(v, 0xF0A5);
         return s;
     },
     0, {R(0x00, 0xF0A5C381)}},
    {"Read32DigitalInputs", nullptr,
     [] {
         uint32_t v = 0;
         const int16_t s = i_Zorvel48_Read32DigitalInputs(kHandle, &v);
         EXPECT_EQ(v, 0xF0A5C381u);
         return s;
     },
     0, {R(0x00, 0xF0A5C381)}},

    // ---- Digital outputs: DO_VALUE (0x20) ----
    {"SetDigitalOutputMemoryOn", [] { Poke(0x20, 0x20); }, [] { return i_Zorvel48_SetDigitalOutputMemoryOn(kHandle); },
     0, {R(0x20, 0x20)}},
    {"SetDigitalOutputMemoryOff", nullptr, [] { return i_Zorvel48_SetDigitalOutputMemoryOff(kHandle); }, 0, {}},
    {"Set1DigitalOutputOnMemoryOff", [] { Poke(0x20, 0x3); }, [] { return i_Zorvel48_Set1DigitalOutputOn(kHandle, 5); },
     0, {W(0x20, 0x20)}},
    {"Set1DigitalOutputOffMemoryOn",
     [] {
         // Outputs 0 and 5 are on. Clearing output 5 takes 0x20 out of 0x21 and must leave 0x01,
         // which shows that the neighbour survives.
         Poke(0x20, 0x21);
         MemoryOn();
     },
     [] { return i_Zorvel48_Set1DigitalOutputOff(kHandle, 5); }, 0, {W(0x20, 0x01)}},
    {"Set1DigitalOutputOffMemoryOff", nullptr, [] { return i_Zorvel48_Set1DigitalOutputOff(kHandle, 5); }, -3, {}},
    {"Set4DigitalOutputsOnMemoryOff", nullptr, [] { return i_Zorvel48_Set4DigitalOutputsOn(kHandle, 2, 0x3); }, 0,
     {W(0x20, 0x300)}},
    {"Set4DigitalOutputsOnRejected", nullptr, [] { return i_Zorvel48_Set4DigitalOutputsOn(kHandle, 2, 16); }, -3, {}},
    {"Set4DigitalOutputsOffMemoryOn",
     [] {
         // Group 2 of four is bits 8 to 11, so the value 0x3 clears 0x300: 0xF20 becomes 0xC20.
         // Bit 5 lies outside the group and has to stay.
         Poke(0x20, 0xF20);
         MemoryOn();
     },
     [] { return i_Zorvel48_Set4DigitalOutputsOff(kHandle, 2, 0x3); }, 0, {W(0x20, 0xC20)}},
    {"Set4DigitalOutputsOffMemoryOff", nullptr, [] { return i_Zorvel48_Set4DigitalOutputsOff(kHandle, 2, 0x3); }, -4,
     {}},
    {"Set8DigitalOutputsOnMemoryOn",
     [] {
         // Byte 1 with 0x0F sets 0xF00, and the 0x20 already on is kept, giving 0xF20. Without
         // memory the write would hold the new bits alone, as in the memory-off rows.
         Poke(0x20, 0x20);
         MemoryOn();
     },
     [] { return i_Zorvel48_Set8DigitalOutputsOn(kHandle, 1, 0x0F); }, 0, {W(0x20, 0xF20)}},
    {"Set8DigitalOutputsOffMemoryOn",
     [] {
         // Clears byte 3 completely. The low byte starts as 0xFF as well, so a wrong shift would
         // clear that one or neither.
         Poke(0x20, 0xFF0000FF);
         MemoryOn();
     },
     [] { return i_Zorvel48_Set8DigitalOutputsOff(kHandle, 3, 0xFF); }, 0, {W(0x20, 0xFF)}},
    {"Set16DigitalOutputsOnMemoryOff", nullptr, [] { return i_Zorvel48_Set16DigitalOutputsOn(kHandle, 1, 0xFFFF); }, 0,
     {W(0x20, 0xFFFF0000)}},
    {"Set16DigitalOutputsOffMemoryOn",
     [] {
         // All outputs start on, so the zeros in the written value are exactly the bits the call
         // cleared: the low byte of word 0.
         Poke(0x20, 0xFFFFFFFF);
         MemoryOn();
     },
     [] { return i_Zorvel48_Set16DigitalOutputsOff(kHandle, 0, 0x00FF); }, 0, {W(0x20, 0xFFFFFF00)}},
    {"Set32DigitalOutputsOnMemoryOff", nullptr, [] { return i_Zorvel48_Set32DigitalOutputsOn(kHandle, 0x80000001); },
     0, {W(0x20, 0x80000001)}},
    {"Set32DigitalOutputsOffMemoryOn",
     [] {
         // The highest and lowest outputs are on; clearing bit 0 leaves 0x80000000, so the top bit
         // must pass through unchanged.
         Poke(0x20, 0x80000001);
         MemoryOn();
     },
     [] { return i_Zorvel48_Set32DigitalOutputsOff(kHandle, 0x1); }, 0, {W(0x20, 0x80000000)}},
    {"Set32DigitalOutputsOffMemoryOff", nullptr, [] { return i_Zorvel48_Set32DigitalOutputsOff(kHandle, 0x1); }, -2,
     {}},
    {"SetAllDigitalOutputs", nullptr, [] { return i_Zorvel48_SetAllDigitalOutputs(kHandle, 0xA5A5A5A5); }, 0,
     {W(0x20, 0xA5A5A5A5)}},
    {"Get32DigitalOutputsStatus", [] { Poke(0x20, 0x12345678); },
     [] {
         uint32_t v = 0;
         // The status comes from a read of the register, not from a value the driver remembers:
         // the Poke went past the driver, and its value is what must be returned.
         const int16_t s = i_Zorvel48_Get32DigitalOutputsStatus(kHandle, &v);
         EXPECT_EQ(v, 0x12345678u);
         return s;
     },
     0, {R(0x20, 0x12345678)}},
    {"Get1DigitalOutputStatus", [] { Poke(0x20, 0x8); },
     [] {
         uint8_t v = 0;
         // Output 3 is bit value 0x8, the one bit that is set, so the result is 1.
         const int16_t s = i_Zorvel48_Get1DigitalOutputStatus(kHandle, 3, &v);
         EXPECT_EQ(v, 1);
         return s;
     },
     0, {R(0x20, 0x8)}},

    // ---- Output fault interrupts: DO_IRQ_ENABLE (0x24), the argument zero-extended ----
    {"EnableDisableOutputInterruptsBoth", nullptr, [] { return i_Zorvel48_EnableDisableOutputInterrupts(kHandle, 3); },
     0, {W(0x24, 3)}},
    {"EnableDisableOutputInterruptsOff", nullptr, [] { return i_Zorvel48_EnableDisableOutputInterrupts(kHandle, 0); },
     0, {W(0x24, 0)}},
    {"EnableDisableOutputInterruptsUnchecked", nullptr,
     [] { return i_Zorvel48_EnableDisableOutputInterrupts(kHandle, 0xFC); }, 0, {W(0x24, 0xFC)}},

    // ---- Event logic: EVL_MASK1 0x04, EVL_MASK2 0x08, EVL_CTRL 0x10 (bit 0 pending, 1 logic, 2 run) ----
    {"InitDigitalInputEventLogicAnd", nullptr,
     [] { return i_Zorvel48_InitDigitalInputEventLogic(kHandle, 1, 0x0000FFFF, 0xFFFF0000); }, 0,
     {W(0x04, 0x0000FFFF), W(0x08, 0xFFFF0000), W(0x10, 0x2)}},
    {"InitDigitalInputEventLogicOr", nullptr, [] { return i_Zorvel48_InitDigitalInputEventLogic(kHandle, 0, 0x1, 0x2); },
     0, {W(0x04, 0x1), W(0x08, 0x2), W(0x10, 0x0)}},
    {"InitDigitalInputEventLogicRejected", nullptr,
     [] { return i_Zorvel48_InitDigitalInputEventLogic(kHandle, 2, 0x1, 0x2); }, -2, {}},
    {"StartDigitalInputEventLogic", [] { Poke(0x10, 0x2); }, [] { return i_Zorvel48_StartDigitalInputEventLogic(kHandle); },
     0, {R(0x10, 0x2), W(0x10, 0x6)}},
    // The pending bit is written back as read.
    {"StartDigitalInputEventLogicPending",
     [] {
         // The test body left input 0 high (0xF0A5C381 ends in 1). It is lowered first and raised
         // again after the logic runs, so that the event happens while the logic is watching.
         sim::SetInputs(0, 0);
         Poke(0x04, 0x1);
         Poke(0x08, 0x0);
         // Run bit 2 set and logic bit 1 clear, which is OR. When input 0 then rises, pending bit
         // 0 joins it and the register reads 0x5. Starting again sets bit 2, already set, so 0x5
         // is written.
         Poke(0x10, 0x4);
         sim::SetInputs(0, 0x1);
     },
     [] { return i_Zorvel48_StartDigitalInputEventLogic(kHandle); }, 0, {R(0x10, 0x5), W(0x10, 0x5)}},
    {"StopDigitalInputEventLogic", [] { Poke(0x10, 0x6); }, [] { return i_Zorvel48_StopDigitalInputEventLogic(kHandle); },
     0, {R(0x10, 0x6), W(0x10, 0x2)}},
    {"ReleaseDigitalInputEventLogic", nullptr, [] { return i_Zorvel48_ReleaseDigitalInputEventLogic(kHandle); }, 0,
     {W(0x04, 0), W(0x08, 0), W(0x10, 0)}},

    // ---- Timers: block 0x40 / 0x60; VALUE +0, RELOAD +4, TIMEBASE +8, CTRL +0xC, STATUS +0x10 ----
    {"InitAndStartTimer1Seconds", nullptr, [] { return i_Zorvel48_InitAndStartTimer(kHandle, 1, 2, 4, 1); }, 0,
     {W(0x6C, 0), W(0x64, 4), W(0x68, 3), W(0x6C, 0x4013)}},
    {"InitAndStartTimer0Microseconds", nullptr, [] { return i_Zorvel48_InitAndStartTimer(kHandle, 0, 0, 0xFFF, 0); }, 0,
     {W(0x4C, 0), W(0x44, 0xFFF), W(0x48, 1), W(0x4C, 0x4011)}},
    {"InitAndStartTimer0Milliseconds", nullptr, [] { return i_Zorvel48_InitAndStartTimer(kHandle, 0, 1, 1, 1); }, 0,
     {W(0x4C, 0), W(0x44, 1), W(0x48, 2), W(0x4C, 0x4013)}},
    {"InitAndStartTimerRejected", nullptr, [] { return i_Zorvel48_InitAndStartTimer(kHandle, 2, 0, 1, 0); }, -2, {}},
    {"ReadTimerValue", Timer1At70,
     [] {
         uint16_t v = 0;
         const int16_t s = i_Zorvel48_ReadTimerValue(kHandle, 1, &v);
         EXPECT_EQ(v, 70);
         return s;
     },
     0, {R(0x60, 70)}},
    {"ReadTimerStatusRunning", Timer1At70,
     [] {
         uint8_t status = 9, trigger = 9;
         uint16_t v = 0;
         // 0x11 has bit 0 (running) and bit 4 (timer mode) set, giving status 1, and bit 1 clear,
         // giving trigger 0. The status register is read twice before the value; the row fixes
         // that count and order.
         const int16_t s = i_Zorvel48_ReadTimerStatus(kHandle, 1, &status, &trigger, &v);
         EXPECT_EQ(status, 1);
         EXPECT_EQ(trigger, 0);
         EXPECT_EQ(v, 70);
         return s;
     },
     0, {R(0x70, 0x11), R(0x70, 0x11), R(0x60, 70)}},
    {"ReadTimerStatusTriggered",
     [] {
         Timer1At70();
         // 0x4011 with trigger bit 9 (0x200) added. It reloads the count, so the value is 100
         // again instead of 70, and bit 1 of the status register comes on: 0x11 becomes 0x13.
         Poke(0x6C, 0x4211);
     },
     [] {
         uint8_t status = 9, trigger = 9;
         uint16_t v = 0;
         const int16_t s = i_Zorvel48_ReadTimerStatus(kHandle, 1, &status, &trigger, &v);
         EXPECT_EQ(status, 1);
         EXPECT_EQ(trigger, 1);
         EXPECT_EQ(v, 100);
         return s;
     },
     0, {R(0x70, 0x13), R(0x70, 0x13), R(0x60, 100)}},
    {"ReadTimerStatusStopped",
     [] {
         Timer1At70();
         // Clears run bit 0 and keeps bit 4. The status register then reads 0x10, which must count
         // as stopped, and the value stays at the 70 it had reached.
         Poke(0x6C, 0x4010);
     },
     [] {
         uint8_t status = 9, trigger = 9;
         uint16_t v = 0;
         const int16_t s = i_Zorvel48_ReadTimerStatus(kHandle, 1, &status, &trigger, &v);
         EXPECT_EQ(status, 0);
         EXPECT_EQ(trigger, 0);
         EXPECT_EQ(v, 70);
         return s;
     },
     0, {R(0x70, 0x10), R(0x70, 0x10), R(0x60, 70)}},
    {"StopAndReleaseTimer", [] { Poke(0x6C, 0x4013); }, [] { return i_Zorvel48_StopAndReleaseTimer(kHandle, 1); }, 0,
     {R(0x6C, 0x4013), W(0x6C, 0x4012)}},
    {"TriggerTimer", [] { Poke(0x4C, 0x4011); }, [] { return i_Zorvel48_TriggerTimer(kHandle, 0); }, 0,
     {R(0x4C, 0x4011), W(0x4C, 0x4211)}},

    // ---- Watchdog: timer 0's block, bit 4 of TIM_CTRL clear ----
    {"InitAndStartWatchdogSeconds", nullptr, [] { return i_Zorvel48_InitAndStartWatchdog(kHandle, 2, 10, 1); }, 0,
     {W(0x4C, 0), W(0x44, 10), W(0x48, 3), W(0x4C, 0x4003)}},
    {"InitAndStartWatchdogMicroseconds", nullptr, [] { return i_Zorvel48_InitAndStartWatchdog(kHandle, 0, 1, 0); }, 0,
     {W(0x4C, 0), W(0x44, 1), W(0x48, 1), W(0x4C, 0x4001)}},
    {"InitAndStartWatchdogRejected", nullptr, [] { return i_Zorvel48_InitAndStartWatchdog(kHandle, 3, 1, 0); }, -2, {}},
    {"TriggerWatchdog", [] { Poke(0x4C, 0x4003); }, [] { return i_Zorvel48_TriggerWatchdog(kHandle); }, 0,
     {R(0x4C, 0x4003), W(0x4C, 0x4203)}},
    {"ReadWatchdogValue", WatchdogAt6,
     [] {
         uint16_t v = 0;
         const int16_t s = i_Zorvel48_ReadWatchdogValue(kHandle, &v);
         EXPECT_EQ(v, 6);
         return s;
     },
     0, {R(0x40, 6)}},
    {"ReadWatchdogStatusRunning", WatchdogAt6,
     [] {
         uint8_t status = 9;
         // This call reports bit 0 of the register at 0x50, which stays 0 until the count has run
         // down.
         const int16_t s = i_Zorvel48_ReadWatchdogStatus(kHandle, &status);
         EXPECT_EQ(status, 0);
         return s;
     },
     0, {R(0x50, 0)}},
    {"ReadWatchdogStatusRunDown", WatchdogRunDown,
     [] {
         uint8_t status = 9;
         const int16_t s = i_Zorvel48_ReadWatchdogStatus(kHandle, &status);
         EXPECT_EQ(status, 1);
         return s;
     },
     0, {R(0x50, 1)}},
    {"ReadWatchdogInformationsRunning", WatchdogAt6,
     [] {
         uint8_t status = 9, trigger = 9;
         uint16_t v = 0;
         // Makes the same three reads as ReadTimerStatus, on timer 0's block. In watchdog mode bit
         // 4 is clear, so a watchdog that is still counting gives status 0 here, although its
         // value of 6 is valid.
         const int16_t s = i_Zorvel48_ReadWatchdogInformations(kHandle, &status, &trigger, &v);
         EXPECT_EQ(status, 0);
         EXPECT_EQ(trigger, 0);
         EXPECT_EQ(v, 6);
         return s;
     },
     0, {R(0x50, 0), R(0x50, 0), R(0x40, 6)}},
    // Run down: bit 0 without bit 4 is no running timer.
    {"ReadWatchdogInformationsRunDown", WatchdogRunDown,
     [] {
         uint8_t status = 9, trigger = 9;
         // Starts as 9, not 0 as in the running case, because 0 is the count expected here and an
         // untouched variable would pass.
         uint16_t v = 9;
         const int16_t s = i_Zorvel48_ReadWatchdogInformations(kHandle, &status, &trigger, &v);
         EXPECT_EQ(status, 0);
         EXPECT_EQ(trigger, 0);
         EXPECT_EQ(v, 0);
         return s;
     },
     0, {R(0x50, 1), R(0x50, 1), R(0x40, 0)}},
    {"StopAndReleaseWatchdog", [] { Poke(0x4C, 0x4003); }, [] { return i_Zorvel48_StopAndReleaseWatchdog(kHandle); }, 0,
     {R(0x4C, 0x4003), W(0x4C, 0x4002)}},

    // ---- Counters: block 0x80 + 0x20 n; VALUE +0, RELOAD +4, CTRL +0xC ----
    {"InitAndStartCounter0", nullptr, [] { return i_Zorvel48_InitAndStartCounter(kHandle, 0, 1, 2, 10, 1); }, 0,
     {W(0x8C, 0), W(0x84, 10), W(0x8C, 0xE0003)}},
    {"InitAndStartCounter1", nullptr, [] { return i_Zorvel48_InitAndStartCounter(kHandle, 1, 1, 1, 7, 0); }, 0,
     {W(0xAC, 0), W(0xA4, 7), W(0xAC, 0xD0001)}},
    {"InitAndStartCounter2", nullptr, [] { return i_Zorvel48_InitAndStartCounter(kHandle, 2, 0, 3, 5, 1); }, 0,
     {W(0xCC, 0), W(0xC4, 5), W(0xCC, 0xB0003)}},
    {"InitAndStartCounter3", nullptr, [] { return i_Zorvel48_InitAndStartCounter(kHandle, 3, 0, 1, 0xFFFFFFFF, 0); },
     0, {W(0xEC, 0), W(0xE4, 0xFFFFFFFF), W(0xEC, 0x90001)}},
    {"InitAndStartCounterRejected", nullptr, [] { return i_Zorvel48_InitAndStartCounter(kHandle, 4, 0, 1, 1, 0); }, -2,
     {}},
    // Counter 1 counting rising edges up to 3, with interrupt: two pulses counted.
    {"ReadCounterStatusAndValueCounting",
     [] {
         Poke(0xA4, 3);
         // The word a start with these settings writes: 0x80000 plus 0x40000 for up, 0x10000 for
         // rising edges, 2 for the interrupt and 1 for run. The end value goes in before it, so
         // the counter has its limit when it starts.
         Poke(0xAC, 0xD0003);
         sim::FeedCounterPulses(0, 1, 2);
     },
     [] {
         uint8_t bit1 = 9, bit3 = 9;
         uint32_t v = 0;
         // The two flags are bits 1 and 3 of the control register, both taken from one read:
         // 0xD0003 has bit 1 set and bit 3 clear. The value register is read after it.
         const int16_t s = i_Zorvel48_ReadCounterStatusAndValue(kHandle, 1, &bit1, &bit3, &v);
         EXPECT_EQ(bit1, 1);
         EXPECT_EQ(bit3, 0);
         EXPECT_EQ(v, 2u);
         return s;
     },
     0, {R(0xAC, 0xD0003), R(0xA0, 2)}},
    // Four pulses: the end (3) reached and passed by one; bit 3 reads back set.
    {"ReadCounterStatusAndValueEndReached",
     [] {
         Poke(0xA4, 3);
         Poke(0xAC, 0xD0003);
         // The third pulse reaches the end and the counter starts over, so the fourth leaves 1.
         // Control bit 3 (0x8) turns 0xD0003 into 0xD000B.
         sim::FeedCounterPulses(0, 1, 4);
     },
     [] {
         uint8_t bit1 = 9, bit3 = 9;
         uint32_t v = 0;
         const int16_t s = i_Zorvel48_ReadCounterStatusAndValue(kHandle, 1, &bit1, &bit3, &v);
         EXPECT_EQ(bit1, 1);
         EXPECT_EQ(bit3, 1);
         EXPECT_EQ(v, 1u);
         return s;
     },
     0, {R(0xAC, 0xD000B), R(0xA0, 1)}},
    // Counter 3 counting down from 0x12345.
    {"ReadCounterStatusAndValueDown",
     [] {
         // Counting down, the reload is the starting value: five pulses take 0x12345 to 0x12340.
         // Control 0x90001 lacks the up bit 0x40000 and the interrupt bit 0x2, hence both flags
         // read 0.
         Poke(0xE4, 0x12345);
         Poke(0xEC, 0x90001);
         sim::FeedCounterPulses(0, 3, 5);
     },
     [] {
         uint8_t bit1 = 9, bit3 = 9;
         uint32_t v = 0;
         const int16_t s = i_Zorvel48_ReadCounterStatusAndValue(kHandle, 3, &bit1, &bit3, &v);
         EXPECT_EQ(bit1, 0);
         EXPECT_EQ(bit3, 0);
         EXPECT_EQ(v, 0x12340u);
         return s;
     },
     0, {R(0xEC, 0x90001), R(0xE0, 0x12340)}},
    {"StopAndReleaseCounter", [] { Poke(0xCC, 0xB0003); }, [] { return i_Zorvel48_StopAndReleaseCounter(kHandle, 2); },
     0, {R(0xCC, 0xB0003), W(0xCC, 0xB0002)}},
    {"ClearCounter", [] { Poke(0x8C, 0x90001); }, [] { return i_Zorvel48_ClearCounter(kHandle, 0); }, 0,
     {R(0x8C, 0x90001), W(0x8C, 0x90401)}},
    {"TriggerCounter", [] { Poke(0xEC, 0x90001); }, [] { return i_Zorvel48_TriggerCounter(kHandle, 3); }, 0,
     {R(0xEC, 0x90001), W(0xEC, 0x90201)}},
};

// The row's name becomes part of the test name, so it has to be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(EveryFunction, LiteralSequence, ::testing::ValuesIn(kSequences),
                         [](const ::testing::TestParamInfo<SequenceCase>& row) { return std::string(row.param.name); });

// ---- Installing and removing the interrupt routine: IRQ_ENABLE (0x30) and the controller window ----

void NoRoutine(uint64_t, uint8_t, uint32_t, uint32_t, uint32_t*, uint32_t) {}

// Puts the board into the installed state for rows that test a reset or a second install. It runs
// as setup, before the snapshot and the recording, so its own writes are not counted.
void Install() { ASSERT_EQ(i_Zorvel48_SetBoardIntRoutine(kHandle, NoRoutine), 0); }
// Makes the query for message-signalled interrupts fail, so the install that follows attaches to
// the interrupt line instead. It has to run before that install; afterwards it would come too late
// to change the kind of attachment.
void LineBased() { ASSERT_TRUE(sim::FailCall("RtQueryPciMsiCapability")); }

// A word expected in the controller window. The offset must be a multiple of 4: the test walks the
// window word by word and compares offsets for equality, so another offset would match nothing.
struct WindowWord {
    uint32_t offset;
    uint32_t value;
};

// Like SequenceCase, with the bus topology the rig is built with and the effect on the controller
// window, which is not board I/O and so does not appear in accesses.
struct PathCase {
    const char* name;
    const char* topology;
    void (*setup)();
    int16_t (*call)();
    int16_t status;
    std::vector<Access> accesses;
    std::vector<WindowWord> window;  // words of the controller window the call leaves changed
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class LiteralPathSequence : public DriverTest, public ::testing::WithParamInterface<PathCase> {
protected:
    // The topology has to be known when the base is constructed, before SetUp. GetParam is a
    // static member, so it can be used this early.
    LiteralPathSequence() : DriverTest(GetParam().topology) {}
    // Held by the fixture rather than by the test body, so that the window still exists while
    // TearDown runs.
    std::unique_ptr<lit::ControllerWindow> window_;
};

// Named functions instead of lambdas because several rows share them, once behind the bridge and
// once without it.
int16_t SetRoutine() { return i_Zorvel48_SetBoardIntRoutine(kHandle, NoRoutine); }
int16_t ResetRoutine() { return i_Zorvel48_ResetBoardIntRoutine(kHandle); }

// The window starts with other bits set in its words, so a read-modify-write that loses them shows.
TEST_P(LiteralPathSequence, IsWrittenOutLiterally)
{
    const PathCase& c = GetParam();
    window_ = std::make_unique<lit::ControllerWindow>();
    lit::ControllerWindow& window = *window_;
    ASSERT_TRUE(window.Ok());
    // Bit 0 of this word is missing from the expected 0x80000002, so the driver is expected to
    // replace the word at 0x1010. The 0x41 at 0x1020 must survive instead: 0x41 with bit 9 added
    // is 0x241, and a reset brings back 0x41.
    window.Set(0x1010, 0x00000001);
    window.Set(0x1018, 0x00000100);
    window.Set(0x1020, 0x00000041);
    window.Set(0x1024, 0x00010000);
    ASSERT_EQ(Open(), kHandle);
    if (c.setup != nullptr) c.setup();
    // Taken after Open and the setup, so what they changed counts as the starting state. For a
    // reset row that is the window as the install left it.
    const std::vector<uint32_t> before = window.Snapshot();

    int16_t status = -99;
    const std::vector<Access> accesses = lit::RecordedAccesses([&] { status = c.call(); });
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(accesses, c.accesses);

    const std::vector<uint32_t> after = window.Snapshot();
    // The board's input latch is the rig's to show: the driver's write-back of its bit 1 may be
    // undone at once.
    const uint32_t latchFree = sim::Position(0).behindBridge ? 0x2 : 0x0;
    // Visits each word of the window, not just those in the row, so a stray write to another
    // controller register fails too.
    for (uint32_t i = 0; i < after.size(); ++i) {
        const uint32_t offset = i * 4;
        // A word must stay as it was unless the row lists it; an empty list therefore means that
        // the window is unchanged.
        uint32_t expected = before[i];
        const uint32_t free = offset == 0x1024 ? latchFree : 0;
        for (const WindowWord& w : c.window) {
            if (w.offset == offset) expected = w.value;
        }
        // The free bits are masked out on both sides, so bit 1 of 0x1024 may differ while the rest
        // of that word, including the seeded 0x00010000, is still compared.
        EXPECT_EQ(after[i] & ~free, expected & ~free) << "window offset 0x" << std::hex << offset;
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryCase, LiteralPathSequence,
    ::testing::Values(
        // Behind the bridge: IRQ_ENABLE 1, then 0x80000002 into CTRL_IRQ_ENABLE and bit 9 into
        // CTRL_BOARD_IRQ_CONTROL.
        PathCase{"SetBoardIntRoutineBehindBridge", "bridge", nullptr, SetRoutine, 0, {W(0x30, 1)},
                 {{0x1010, 0x80000002}, {0x1020, 0x00000241}}},
        PathCase{"ResetBoardIntRoutineBehindBridge", "bridge", Install, ResetRoutine, 0, {W(0x30, 0)},
                 {{0x1010, 0x80000000}, {0x1020, 0x00000041}}},
        // Line-based: neither IRQ_ENABLE nor a controller register.
        PathCase{"SetBoardIntRoutineLineBased", "bridge", LineBased, SetRoutine, 0, {}, {}},
        PathCase{"ResetBoardIntRoutineLineBased", "bridge",
                 [] {
                     // The failing query must be in place before the install; the other way round,
                     // the reset would undo a message-signalled attachment and write registers.
                     LineBased();
                     Install();
                 },
                 ResetRoutine, 0, {}, {}},
        PathCase{"SetBoardIntRoutineTwice", "bridge", Install, SetRoutine, -2, {}, {}},
        PathCase{"ResetBoardIntRoutineNotInstalled", "bridge", nullptr, ResetRoutine, -2, {}, {}},
        // Without the bridge only IRQ_ENABLE: the board's own window is not touched.
        PathCase{"SetBoardIntRoutineDirect", "direct", nullptr, SetRoutine, 0, {W(0x30, 1)}, {}},
        PathCase{"ResetBoardIntRoutineDirect", "direct", Install, ResetRoutine, 0, {W(0x30, 0)}, {}}),
    [](const ::testing::TestParamInfo<PathCase>& row) { return std::string(row.param.name); });

// ---- The service routine's first pass, called the way the platform calls it ----

enum class Latch { Both, BridgeClear, BoardInputClear };

// One interrupt as the service routine sees it. Disposition 0 means that the interrupt is not the
// board's and no register is read, 1 that it is but nothing was queued, and 2 that an event was
// queued. The fields from source to values describe that event and are compared for 2 alone.
struct ServiceCase {
    const char* name;
    void (*setup)();
    Latch latch;
    int disposition;
    // A prefix of the recorded accesses, since the routine may go on after its first pass. For
    // disposition 0 it is empty.
    std::vector<Access> firstPass;
    uint32_t source;  // of the queued event, when one is queued
    uint32_t mask;
    std::vector<uint32_t> values;
    // 1 in the short circuit row, where the routine has switched off an enable bit that must be
    // set again later, and 0 in the others.
    uint8_t rearmPending;
};

void PrintTo(const ServiceCase& c, std::ostream* os) { *os << c.name; }

// Does nothing; the tests need a routine pointer that is not null. Events are examined in the
// queue, not through this routine.
void ServiceNoRoutine(uint64_t, uint8_t, uint32_t, uint32_t, uint32_t*, uint32_t) {}

class LiteralServicePass : public DriverTest, public ::testing::WithParamInterface<ServiceCase> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Open(), kHandle);
        // Starts from an empty queue and puts the routine straight into the board's entry. This
        // bypasses the driver's install call, so the test decides alone when the service routine
        // runs.
        ResetInterruptFifo(BoardTable[0]);
        BoardTable[0].p_InterruptRoutine = ServiceNoRoutine;
    }
    void TearDown() override
    {
        // Removed before the base class tears down, which then finds a board without a routine.
        BoardTable[0].p_InterruptRoutine = nullptr;
        DriverTest::TearDown();
    }
};

// Polled in this order: EVL_CTRL 0x10, DO_IRQ_STATUS 0x2C, TIM_IRQ_STATUS 0x54 and 0x74, CNT_IRQ_STATUS
// 0x94, 0xB4, 0xD4. What the routine does after its first pass is not fixed here, only that it stays
// on the registers of the map.
TEST_P(LiteralServicePass, FirstPassIsWrittenOutLiterally)
{
    const ServiceCase& c = GetParam();
    lit::ControllerWindow window;
    ASSERT_TRUE(window.Ok());
    // The setup raises the interrupt source first and the latches are set afterwards, so they hold
    // the row's values whatever the setup did.
    if (c.setup != nullptr) c.setup();
    // The bridge's latches as the bridge shows them when the board interrupts.
    window.Set(0x1018, c.latch == Latch::BridgeClear ? 0x0 : 0x2);
    window.Set(0x1024, c.latch == Latch::BoardInputClear ? 0x0 : 0x2);

    int disposition = -1;
    const std::vector<Access> accesses =
        lit::RecordedAccesses([&] { disposition = InterruptServiceRoutine(&BoardTable[0]); });
    EXPECT_EQ(disposition, c.disposition);
    // For an interrupt that is not the board's, an empty recording is the whole expectation, so
    // the pass and queue checks below are skipped.
    if (c.disposition == 0) {
        EXPECT_TRUE(accesses.empty()) << "an interrupt not the board's reads no board register";
        return;
    }
    // Has to be fatal: the next statement takes that many elements from the front of the recording
    // and would run past its end if it were shorter.
    ASSERT_GE(accesses.size(), c.firstPass.size());
    EXPECT_EQ(std::vector<Access>(accesses.begin(), accesses.begin() + static_cast<long>(c.firstPass.size())),
              c.firstPass);
    for (size_t i = c.firstPass.size(); i < accesses.size(); ++i) {
        // Past the fixed pass, an access has to hit a register of the literal map, whatever its
        // order or value.
        EXPECT_NE(lit::RegisterAt(static_cast<uint32_t>(accesses[i].offset)), nullptr)
            << "access " << i << " is on no register: " << ::testing::PrintToString(accesses[i]);
    }

    const BoardContext& board = BoardTable[0];
    if (c.disposition == 2) {
        // Different indexes mean that something is queued. Fatal, because the entry at the read
        // index holds no new event otherwise. The entry is looked at in place and the read index
        // does not move.
        ASSERT_NE(board.dw_FifoWriteIndex, board.dw_FifoReadIndex);
        const InterruptEvent& e = board.InterruptFifo[board.dw_FifoReadIndex];
        EXPECT_EQ(e.dw_InterruptSource, c.source);
        EXPECT_EQ(e.dw_InterruptMask, c.mask);
        // Fatal so that the loop below does not index past the shorter of the two lists.
        ASSERT_EQ(e.dw_ValueCount, c.values.size());
        for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(e.dw_Values[i], c.values[i]);
    } else {
        EXPECT_EQ(board.dw_FifoWriteIndex, board.dw_FifoReadIndex);
    }
    EXPECT_EQ(board.b_RearmPending, c.rearmPending);
}

// Event logic OR on input 0; inputs 16 to 31 are not delivered.
void EventOnInput0()
{
    // Starts from low inputs so that raising input 0 at the end is a change the running logic
    // sees. The upper half 0xABCD is set with it: the read of DI_VALUE shows 0xABCD0001, while the
    // event delivers 0x0001.
    sim::SetInputs(0, 0);
    Poke(0x04, 0x1);
    Poke(0x08, 0x0);
    Poke(0x10, 0x4);
    sim::SetInputs(0, 0xABCD0001);
}

void ShortOnOutput0()
{
    // Both fault interrupts are enabled, so muting the short circuit shows as 3 becoming 2: bit 0
    // goes and the supply bit stays. The output must be on before it is shorted.
    Poke(0x24, 0x3);
    Poke(0x20, 0x1);
    sim::ShortOutputs(0, 0x1);
}

void LowSupply()
{
    Poke(0x24, 0x3);
    // A supply of 2000 mV raises fault bit 1, so the fault register reads 2. Unlike a short
    // circuit, this mutes no enable bit, and the row expects no rearm.
    sim::SetSupplyMillivolts(0, 2000);
}

// Completes a first pass in which neither a timer nor a counter is pending. The caller gives the
// accesses up to DO_IRQ_STATUS; the five status reads that follow, all 0, are added in polling
// order. Rows with a pending timer or counter write the pass out instead.
std::vector<Access> Quiet(std::vector<Access> head)
{
    const Access tail[] = {R(0x54, 0), R(0x74, 0), R(0x94, 0), R(0xB4, 0), R(0xD4, 0)};
    head.insert(head.end(), std::begin(tail), std::end(tail));
    return head;
}

// The event source is one bit per kind: 0x1 event logic, 0x2 output fault, 0x4 timer, 0x8 counter.
// For timers and counters the mask is 1 shifted by the index, so counter 2 gives 0x4. The two
// latch rows have a timer pending, so an empty recording is due to the latch.
INSTANTIATE_TEST_SUITE_P(
    EverySource, LiteralServicePass,
    ::testing::Values(
        ServiceCase{"NothingPending", nullptr, Latch::Both, 1, Quiet({R(0x10, 0), R(0x2C, 0)}), 0, 0, {}, 0},
        ServiceCase{"EventLogic", EventOnInput0, Latch::Both, 2,
                    Quiet({R(0x10, 0x5), R(0x00, 0xABCD0001), R(0x0C, 0x1), R(0x2C, 0)}), 0x1, 0x1, {0x0001}, 0},
        // Short circuit: bit 0 of DO_IRQ_ENABLE muted, DO_FAULT_STATUS read again, then acknowledged.
        ServiceCase{"ShortCircuit", ShortOnOutput0, Latch::Both, 2,
                    Quiet({R(0x10, 0), R(0x2C, 1), R(0x28, 1), R(0x24, 3), W(0x24, 2), R(0x28, 1),
                           W(0x28, 0xFFFFFFFF)}),
                    0x2, 0x1, {}, 1},
        ServiceCase{"LowSupply", LowSupply, Latch::Both, 2,
                    Quiet({R(0x10, 0), R(0x2C, 1), R(0x28, 2), W(0x28, 0xFFFFFFFF)}), 0x2, 0x2, {}, 0},
        ServiceCase{"Timer0", [] { sim::SetPending(0, 2, 0); }, Latch::Both, 2,
                    {R(0x10, 0), R(0x2C, 0), R(0x54, 1), R(0x74, 0), R(0x94, 0), R(0xB4, 0), R(0xD4, 0)}, 0x4, 0x1,
                    {}, 0},
        ServiceCase{"Timer1", [] { sim::SetPending(0, 2, 1); }, Latch::Both, 2,
                    {R(0x10, 0), R(0x2C, 0), R(0x54, 0), R(0x74, 1), R(0x94, 0), R(0xB4, 0), R(0xD4, 0)}, 0x4, 0x2,
                    {}, 0},
        ServiceCase{"Counter0", [] { sim::SetPending(0, 3, 0); }, Latch::Both, 2,
                    {R(0x10, 0), R(0x2C, 0), R(0x54, 0), R(0x74, 0), R(0x94, 1), R(0xB4, 0), R(0xD4, 0)}, 0x8, 0x1,
                    {}, 0},
        ServiceCase{"Counter1", [] { sim::SetPending(0, 3, 1); }, Latch::Both, 2,
                    {R(0x10, 0), R(0x2C, 0), R(0x54, 0), R(0x74, 0), R(0x94, 0), R(0xB4, 1), R(0xD4, 0)}, 0x8, 0x2,
                    {}, 0},
        ServiceCase{"Counter2", [] { sim::SetPending(0, 3, 2); }, Latch::Both, 2,
                    {R(0x10, 0), R(0x2C, 0), R(0x54, 0), R(0x74, 0), R(0x94, 0), R(0xB4, 0), R(0xD4, 1)}, 0x8, 0x4,
                    {}, 0},
        // Counter 3's status (0xF4) is not polled.
        ServiceCase{"Counter3NotPolled", [] { sim::SetPending(0, 3, 3); }, Latch::Both, 1,
                    Quiet({R(0x10, 0), R(0x2C, 0)}), 0, 0, {}, 0},
        // CTRL_IRQ_STATUS (0x1018) bit 1 clear, or CTRL_BOARD_IRQ_STATUS (0x1024) bit 1 clear: not ours.
        ServiceCase{"BridgeLatchClear", [] { sim::SetPending(0, 2, 0); }, Latch::BridgeClear, 0, {}, 0, 0, {}, 0},
        ServiceCase{"BoardInputLatchClear", [] { sim::SetPending(0, 2, 0); }, Latch::BoardInputClear, 0, {}, 0, 0, {},
                    0}),
    [](const ::testing::TestParamInfo<ServiceCase>& row) { return std::string(row.param.name); });

// Uses the topology without a bridge, where there are no controller latches to consult, so the
// test creates no window.
class LiteralServicePassDirect : public DriverTest {
protected:
    LiteralServicePassDirect() : DriverTest("direct") {}
};

// Without a bridge, a message-signalled attachment's routine polls at once.
TEST_F(LiteralServicePassDirect, FirstPassIsWrittenOutLiterally)
{
    ASSERT_EQ(Open(), kHandle);
    ResetInterruptFifo(BoardTable[0]);
    BoardTable[0].p_InterruptRoutine = ServiceNoRoutine;
    // Set by hand because the routine was not installed through the driver, which would otherwise
    // have settled the kind of attachment.
    BoardTable[0].b_MsiMode = 1;
    // Counter 1 is pending, so of the seven reads just the one at 0xB4 returns 1, and the routine
    // must report a queued event with 2.
    sim::SetPending(0, 3, 1);
    const std::vector<Access> accesses = lit::RecordedAccesses([] { EXPECT_EQ(InterruptServiceRoutine(&BoardTable[0]), 2); });
    const std::vector<Access> firstPass = {R(0x10, 0), R(0x2C, 0), R(0x54, 0), R(0x74, 0),
                                           R(0x94, 0), R(0xB4, 1), R(0xD4, 0)};
    ASSERT_GE(accesses.size(), firstPass.size());
    EXPECT_EQ(std::vector<Access>(accesses.begin(), accesses.begin() + 7), firstPass);
    BoardTable[0].p_InterruptRoutine = nullptr;
}

}  // namespace
}  // namespace zorvel48::test
