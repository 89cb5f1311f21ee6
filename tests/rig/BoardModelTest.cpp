// The board's register file: power-on state, storage, decoding, clear-on-read, the interrupt
// condition, the input event logic and the output faults.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "Board.h"
#include "BoardState.h"
#include "Registers.h"
#include "SteppedBoard.h"

namespace zorvel48::rig {
namespace {

// Written to a register to show which bits it stores: a bit that reads back 0 was refused by the
// board.
constexpr uint32_t kAllOnes = 0xFFFFFFFF;

// Each test gets its own fixture object with a freshly powered board, and table tests power the
// board on again for each row, so no row depends on the one before. Changes go in through port
// writes or the Board functions, and results come back by Read, which has the side effects of a
// real port read, or by Peek, which has none.
class BoardModel : public ::testing::Test, protected SteppedBoard {
protected:
    void SetUp() override
    {
        now = 5000000000;  // a clock that does not start at 0
        BoardPowerOn(board, now);
    }

    // The event logic compares the new inputs with the previous ones, so a test that needs an edge
    // calls this twice or relies on the inputs being 0 after power-on.
    void SetInputs(uint32_t inputs) { BoardSetInputs(Stepped(), inputs, now); }

    // The driver's initialisation followed by its start.
    void StartEventLogic(uint32_t logic, uint32_t mask1, uint32_t mask2)
    {
        // The masks go first because a mask write drops events already latched. The control
        // register is then written with the logic alone (0 for or, 1 for and), and the run bit is
        // added by a second write that keeps the logic just set. Inputs set before this call are
        // the starting state and make no event by themselves.
        Write(DI_BLOCK + EVL_MASK1, mask1);
        Write(DI_BLOCK + EVL_MASK2, mask2);
        Write(DI_BLOCK + EVL_CTRL, logic << EVL_CTRL_LOGIC_SHIFT);
        Write(DI_BLOCK + EVL_CTRL, Read(DI_BLOCK + EVL_CTRL) | EVL_CTRL_RUN);
    }
    // Peeks, so a test can check the bit and still read EVL_STATUS afterwards. The result is the
    // masked bit, not a bool: compare it with EVL_CTRL_PENDING or 0.
    uint32_t EventPending() { return Peek(DI_BLOCK + EVL_CTRL) & EVL_CTRL_PENDING; }

};

// ---- Power-on, storage and decoding ---------------------------------------------------------------

TEST_F(BoardModel, PowerOnClearsEveryRegisterAndSignal)
{
    // Everything up to the power-on dirties a different part of the state: inputs, outputs, a
    // timer, a short, the supply, a fed signal and a pending bit. State added to the board later
    // needs a line here, or a power-on that forgets it goes unnoticed.
    SetInputs(0xF0);
    Write(DO_BLOCK + DO_VALUE, 0x3);
    Write(TimerBlock(1) + TIM_RELOAD, 7);
    BoardShortOutputs(board, 0x1, now);
    BoardSetSupply(board, 1000, now);
    BoardFeedSignal(board, 2, 50.0, now);
    BoardSetPending(board, kSourceTimer, 0, now);
    Read(0x100);

    BoardPowerOn(board, now);

    // Peek also gives 0 for offsets with no register and does not count them, so the loop can step
    // over the gaps and the undecoded count checked below stays untouched.
    for (uint32_t offset = 0; offset < IO_RANGE3_PORTS; offset += 4) {
        EXPECT_EQ(Peek(offset), 0u) << "offset 0x" << std::hex << offset;
    }
    EXPECT_EQ(BoardInputs(board), 0u);
    EXPECT_EQ(BoardUndecoded(board), 0u);
    EXPECT_EQ(BoardNextDeadline(board, now), kNoDeadline);
    EXPECT_FALSE(BoardInterruptCondition(board));
    // No short and a full supply: enabling both fault interrupts latches nothing.
    Write(DO_BLOCK + DO_VALUE, kAllOnes);
    // The outputs are all driven before this write, so a short left on output 0 or a supply left
    // at 1000 mV would latch as soon as its enable bit goes from 0 to 1.
    Write(DO_BLOCK + DO_IRQ_ENABLE, DO_FAULT_BITS);
    EXPECT_EQ(Read(DO_BLOCK + DO_FAULT_STATUS), 0u);
}

TEST_F(BoardModel, RegistersReadBackAsTheBoardDefinesThem)
{
    // Where the two values differ, the difference is the set of bits the board refuses to store.
    // EVL_CTRL written with 0x3 reads 0x2, as bit 0 is the pending bit; CNT_CTRL written with
    // 0xFFFF0602 loses the action bits 0x0600 and the end flag and reads 0xFFFF0002.
    struct Case {
        const char* name;
        uint32_t offset;
        uint32_t written;
        uint32_t readBack;
    };
    const Case cases[] = {
        {"EVL_MASK1 plain", DI_BLOCK + EVL_MASK1, 0xA5A5A5A5, 0xA5A5A5A5},
        {"EVL_MASK2 plain", DI_BLOCK + EVL_MASK2, 0x5A5A5A5A, 0x5A5A5A5A},
        {"EVL_CTRL pending not writable", DI_BLOCK + EVL_CTRL, 0x3, 0x2},
        {"DI_VALUE is the inputs", DI_BLOCK + DI_VALUE, 0x1234, 0},
        {"EVL_STATUS not writable", DI_BLOCK + EVL_STATUS, kAllOnes, 0},
        {"DO_IRQ_ENABLE keeps bits 2 to 7", DO_BLOCK + DO_IRQ_ENABLE, 0xFC, 0xFC},
        {"DO_IRQ_STATUS not writable", DO_BLOCK + DO_IRQ_STATUS, kAllOnes, 0},
        {"IRQ_ENABLE plain", IRQ_BLOCK + IRQ_ENABLE, IRQ_ENABLE_ON, IRQ_ENABLE_ON},
        {"TIM_RELOAD plain", TimerBlock(0) + TIM_RELOAD, 0xFFF, 0xFFF},
        {"TIM_TIMEBASE plain", TimerBlock(1) + TIM_TIMEBASE, TIM_TIMEBASE_S, TIM_TIMEBASE_S},
        {"TIM_CTRL keeps the trigger bit", TimerBlock(1) + TIM_CTRL, 0x4212, 0x4212},
        {"TIM_VALUE not writable", TimerBlock(0) + TIM_VALUE, 99, 0},
        {"TIM_STATUS not writable", TimerBlock(0) + TIM_STATUS, kAllOnes, 0},
        {"CNT_RELOAD plain", CounterBlock(3) + CNT_RELOAD, kAllOnes, kAllOnes},
        {"CNT_CTRL actions and end flag read 0", CounterBlock(1) + CNT_CTRL, 0xFFFF0602 | CNT_CTRL_END_REACHED,
         0xFFFF0002},
        {"CNT_VALUE not writable", CounterBlock(2) + CNT_VALUE, 42, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardPowerOn(board, now);
        Write(c.offset, c.written);
        EXPECT_EQ(Read(c.offset), c.readBack);
        // A write to a read-only register is ignored but still decoded, so it must not count as
        // undecoded.
        EXPECT_EQ(BoardUndecoded(board), 0u);
    }
}

TEST_F(BoardModel, UndecodedAccessesReadZeroChangeNothingAndAreCounted)
{
    // Besides the gaps inside the blocks, the list holds the first offset past the range and an
    // offset that is not a multiple of 4, which must not reach the register it overlaps.
    const uint32_t offsets[] = {
        DI_BLOCK + 0x14,        DI_BLOCK + 0x1C,        IRQ_BLOCK + 0x08,      IRQ_BLOCK + 0x04,
        IRQ_BLOCK + 0x0C,       TimerBlock(0) + 0x18,   TimerBlock(1) + 0x1C,  CounterBlock(0) + 0x08,
        CounterBlock(2) + 0x10, CounterBlock(3) + 0x1C, IO_RANGE3_PORTS,       DO_BLOCK + DO_VALUE + 1,
    };
    // Nonzero contents make a misrouted access visible: a read would return some of them, and a
    // write of all ones would change them.
    Write(DO_BLOCK + DO_VALUE, 0x81);
    Write(CounterBlock(0) + CNT_RELOAD, 5);
    uint64_t expected = 0;
    for (uint32_t offset : offsets) {
        SCOPED_TRACE(offset);
        const BoardState before = board;
        Write(offset, kAllOnes);
        EXPECT_EQ(Read(offset), 0u);
        // One for the write and one for the read, so the twelve offsets end at 24.
        expected += 2;
        EXPECT_EQ(BoardUndecoded(board), expected);
        BoardState after = board;
        // The access counter is the one field that may differ. It is set back in the copy so that
        // the byte comparison covers the rest of the state.
        after.undecodedAccesses = before.undecodedAccesses;
        EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "an undecoded write changed the board";
    }
    // The rig tool's view is not an access of the board.
    EXPECT_EQ(Peek(DI_BLOCK + 0x14), 0u);
    EXPECT_EQ(BoardUndecoded(board), expected);
}

TEST_F(BoardModel, PendingBitsClearOnReadButNotOnPeek)
{
    // The source and unit choose what BoardSetPending raises, and `pending` is what the register
    // must then show. For the event and fault status the unit is the bit number: event unit 3
    // gives 0x8, fault unit 1 gives 0x2.
    struct Case {
        const char* name;
        int source;
        int unit;
        uint32_t offset;
        uint32_t pending;
        bool clearsOnRead;
    };
    const Case cases[] = {
        {"event status", kSourceEventLogic, 3, DI_BLOCK + EVL_STATUS, 0x8, true},
        {"timer 0", kSourceTimer, 0, TimerBlock(0) + TIM_IRQ_STATUS, TIM_IRQ_PENDING, true},
        {"timer 1", kSourceTimer, 1, TimerBlock(1) + TIM_IRQ_STATUS, TIM_IRQ_PENDING, true},
        {"counter 0", kSourceCounter, 0, CounterBlock(0) + CNT_IRQ_STATUS, CNT_IRQ_PENDING, true},
        {"counter 3", kSourceCounter, 3, CounterBlock(3) + CNT_IRQ_STATUS, CNT_IRQ_PENDING, true},
        {"fault status stays until acknowledged", kSourceOutputFault, 1, DO_BLOCK + DO_FAULT_STATUS, 0x2, false},
        {"fault interrupt stays until acknowledged", kSourceOutputFault, 0, DO_BLOCK + DO_IRQ_STATUS,
         DO_IRQ_PENDING, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardPowerOn(board, now);
        BoardSetPending(board, c.source, c.unit, now);
        EXPECT_EQ(Peek(c.offset), c.pending);
        // The second peek shows that the first cleared nothing. In the same way, the first Read
        // below still returns the bit, and only the second one tells whether reading cleared it.
        EXPECT_EQ(Peek(c.offset), c.pending);
        EXPECT_EQ(Read(c.offset), c.pending);
        EXPECT_EQ(Read(c.offset), c.clearsOnRead ? 0u : c.pending);
    }
}

// ---- Interrupt condition --------------------------------------------------------------------------

TEST_F(BoardModel, InterruptConditionGathersTheWiredSources)
{
    struct Case {
        const char* name;
        int source;
        int unit;
        bool eventLogicRunning;
        bool condition;
    };
    const Case cases[] = {
        {"event logic running", kSourceEventLogic, 0, true, true},
        {"event logic stopped", kSourceEventLogic, 0, false, false},
        {"short circuit", kSourceOutputFault, 0, false, true},
        {"low supply", kSourceOutputFault, 1, false, true},
        {"timer 0", kSourceTimer, 0, false, true},
        {"timer 1", kSourceTimer, 1, false, true},
        {"counter 0", kSourceCounter, 0, false, true},
        {"counter 1", kSourceCounter, 1, false, true},
        {"counter 2", kSourceCounter, 2, false, true},
        // Counter 3 is not wired to the interrupt output.
        {"counter 3", kSourceCounter, 3, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardPowerOn(board, now);
        // The masks are still 0, so running the logic makes no event of its own, and the condition
        // stays false until the pending bit is set.
        if (c.eventLogicRunning) Write(DI_BLOCK + EVL_CTRL, EVL_CTRL_RUN);
        EXPECT_FALSE(BoardInterruptCondition(board));
        BoardSetPending(board, c.source, c.unit, now);
        EXPECT_EQ(BoardInterruptCondition(board), c.condition);
    }
}

TEST_F(BoardModel, InterruptConditionFallsWhenTheServiceRoutineHasReadAndAcknowledged)
{
    Write(DI_BLOCK + EVL_CTRL, EVL_CTRL_RUN);
    BoardSetPending(board, kSourceEventLogic, 0, now);
    BoardSetPending(board, kSourceOutputFault, 0, now);
    BoardSetPending(board, kSourceTimer, 1, now);
    BoardSetPending(board, kSourceCounter, 2, now);

    // Each source is cleared in its own way: the event logic, timer and counter by reading their
    // status, the output fault by writing the acknowledge. The condition holds as long as one
    // wired source is left, which is why it is checked before and after the last read.
    Read(DI_BLOCK + EVL_STATUS);
    Write(DO_BLOCK + DO_FAULT_STATUS, DO_FAULT_ACKNOWLEDGE);
    Read(TimerBlock(1) + TIM_IRQ_STATUS);
    EXPECT_TRUE(BoardInterruptCondition(board)) << "counter 2 is still pending";
    Read(CounterBlock(2) + CNT_IRQ_STATUS);
    EXPECT_FALSE(BoardInterruptCondition(board));
}

// ---- Event logic ----------------------------------------------------------------------------------

TEST_F(BoardModel, EventLogicReportsTheInputsThatMadeTheEvent)
{
    // With or logic the status is the rises within mask 1 plus the falls within mask 2: going from
    // 0x2 to 0x1 with masks 0x1 and 0x2 gives 0x3. With and logic the state is every mask-1 input
    // on and every mask-2 input off, and entering it reports both masks together, 0x3 | 0x4 = 0x7,
    // whichever input completed it.
    struct Case {
        const char* name;
        uint32_t logic;
        uint32_t mask1;
        uint32_t mask2;
        uint32_t from;
        uint32_t to;
        uint32_t status;  // 0: no event
    };
    const Case cases[] = {
        {"or: rise in mask 1", 0, 0x0F, 0xF0, 0x00, 0x05, 0x05},
        {"or: fall in mask 1 is no event", 0, 0x0F, 0x00, 0x0F, 0x00, 0},
        {"or: fall in mask 2", 0, 0x00, 0xF0, 0xF0, 0x30, 0xC0},
        {"or: rise in mask 2 is no event", 0, 0x00, 0xF0, 0x00, 0xF0, 0},
        {"or: unselected inputs are no event", 0, 0x0F, 0xF0, 0x0F00, 0xF000, 0},
        {"or: rise and fall at once", 0, 0x1, 0x2, 0x2, 0x1, 0x3},
        {"or: an input in both masks rises", 0, 0x1, 0x1, 0x0, 0x1, 0x1},
        {"or: input 31", 0, 0x80000000, 0, 0, 0x80000000, 0x80000000},
        {"and: entering the state", 1, 0x3, 0x4, 0x1, 0x3, 0x7},
        {"and: entering by a falling mask-2 input", 1, 0x3, 0x4, 0x7, 0x3, 0x7},
        {"and: not all of mask 1", 1, 0x3, 0x4, 0x0, 0x1, 0},
        {"and: a mask-2 input set", 1, 0x3, 0x4, 0x0, 0x7, 0},
        {"and: staying in the state", 1, 0x3, 0x4, 0x3, 0x13, 0},
        {"and: leaving the state", 1, 0x3, 0x4, 0x3, 0x1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardPowerOn(board, now);
        // Set before the logic starts, so that only the change to `to` can make an event.
        SetInputs(c.from);
        StartEventLogic(c.logic, c.mask1, c.mask2);
        SetInputs(c.to);
        // The pending bit and the condition are checked first, because the status read below
        // clears both.
        EXPECT_EQ(EventPending(), c.status != 0 ? EVL_CTRL_PENDING : 0u);
        EXPECT_EQ(BoardInterruptCondition(board), c.status != 0);
        EXPECT_EQ(Read(DI_BLOCK + EVL_STATUS), c.status);
    }
}

TEST_F(BoardModel, AndLogicFiresOnceEachTimeTheStateIsEntered)
{
    StartEventLogic(1, 0x3, 0x4);
    SetInputs(0x3);
    // This read also clears the pending bit, so the 0 checked after the next two changes means
    // that no new event came.
    EXPECT_EQ(Read(DI_BLOCK + EVL_STATUS), 0x7u);
    // A level-sensitive logic would fire again on every change within the state.
    SetInputs(0x13);
    SetInputs(0x33);
    EXPECT_EQ(EventPending(), 0u);
    SetInputs(0x37);  // leaves the state
    SetInputs(0x33);  // enters it again
    EXPECT_EQ(EventPending(), EVL_CTRL_PENDING);
    EXPECT_EQ(Read(DI_BLOCK + EVL_STATUS), 0x7u);
}

TEST_F(BoardModel, EventLogicIdlesUnlessRunning)
{
    Write(DI_BLOCK + EVL_MASK1, 0x1);
    Write(DI_BLOCK + EVL_CTRL, 0);
    SetInputs(0x1);
    EXPECT_EQ(Peek(DI_BLOCK + EVL_STATUS), 0u);
    // Starting in the matching state is no change of the inputs.
    StartEventLogic(1, 0x1, 0);
    EXPECT_EQ(EventPending(), 0u);
    // Clears only the run bit and keeps the and logic. The inputs then leave the state and enter
    // it again, which would be an event if the logic were still running.
    Write(DI_BLOCK + EVL_CTRL, Read(DI_BLOCK + EVL_CTRL) & ~EVL_CTRL_RUN);
    SetInputs(0x0);
    SetInputs(0x1);
    EXPECT_EQ(EventPending(), 0u);
    // DI_VALUE follows the inputs whether or not the event logic runs.
    EXPECT_EQ(Read(DI_BLOCK + DI_VALUE), 0x1u);
}

TEST_F(BoardModel, EventStatusAccumulatesUntilRead)
{
    // The masks select rises of inputs 0 to 7 only. Input 0 rises, falls unreported, then input 7
    // rises, so the status collects 0x01 | 0x80 = 0x81.
    StartEventLogic(0, 0xFF, 0);
    SetInputs(0x01);
    SetInputs(0x00);
    SetInputs(0x80);
    EXPECT_EQ(Read(DI_BLOCK + EVL_STATUS), 0x81u);
    // One read of the status empties it and drops the pending bit with it, so the interrupt
    // condition falls without a further write.
    EXPECT_EQ(EventPending(), 0u);
    EXPECT_FALSE(BoardInterruptCondition(board));
    EXPECT_EQ(Read(DI_BLOCK + EVL_STATUS), 0u);
}

TEST_F(BoardModel, PendingIgnoresWritesOfEventControl)
{
    StartEventLogic(0, 0x1, 0);
    Write(DI_BLOCK + EVL_CTRL, EVL_CTRL_RUN | EVL_CTRL_PENDING);
    EXPECT_EQ(EventPending(), 0u) << "pending set by a write";
    SetInputs(0x1);
    // The driver's stop writes back what it read; a write without bit 0 must not drop the event.
    Write(DI_BLOCK + EVL_CTRL, EVL_CTRL_RUN);
    EXPECT_EQ(EventPending(), EVL_CTRL_PENDING);
    // Stopping hides the pending event from the interrupt condition but keeps it.
    Write(DI_BLOCK + EVL_CTRL, 0);
    EXPECT_FALSE(BoardInterruptCondition(board));
    EXPECT_EQ(Read(DI_BLOCK + EVL_STATUS), 0x1u);
}

// The mask write clears the pending bit and the collected status together. A start that programs
// the masks first therefore does not report events from before it.
TEST_F(BoardModel, ProgrammingTheMasksDropsOldEvents)
{
    StartEventLogic(0, 0x1, 0);
    SetInputs(0x1);
    // Release as the driver does it: masks first, then control.
    Write(DI_BLOCK + EVL_MASK1, 0);
    EXPECT_EQ(EventPending(), 0u);
    EXPECT_EQ(Peek(DI_BLOCK + EVL_STATUS), 0u);
}

// ---- Output faults ---------------------------------------------------------------------------------

TEST_F(BoardModel, FaultConditionsLatchWhenTheyAppearWhileEnabled)
{
    // A short counts only on an output that is driven: shorted 0x10 with outputs 0x0F has no bit
    // in common and latches nothing. The supply is low below 3000 mV, so 2999 latches and 3000
    // does not. Enable bit 0 lets the short latch, bit 1 the low supply.
    struct Case {
        const char* name;
        uint32_t shorted;
        uint32_t outputs;
        uint32_t millivolts;
        uint32_t enable;
        uint32_t latched;
    };
    const Case cases[] = {
        {"shorted output driven", 0x10, 0x10, 24000, 0x3, DO_FAULT_SHORT_CIRCUIT},
        {"shorted output off", 0x10, 0x0F, 24000, 0x3, 0},
        {"short not enabled", 0x10, 0x10, 24000, 0x2, 0},
        {"supply just below 3 V", 0, 0, 2999, 0x3, DO_FAULT_LOW_SUPPLY},
        {"supply at 3 V", 0, 0, 3000, 0x3, 0},
        {"low supply not enabled", 0, 0, 0, 0x1, 0},
        {"both", 0x80000000, 0x80000000, 0, 0x3, DO_FAULT_BITS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardPowerOn(board, now);
        // Enabled before any fault exists, so the latch comes from the fault appearing. The
        // opposite order, enabling while the fault is already there, has its own tests below.
        Write(DO_BLOCK + DO_IRQ_ENABLE, c.enable);
        BoardShortOutputs(board, c.shorted, now);
        BoardSetSupply(board, c.millivolts, now);
        Write(DO_BLOCK + DO_VALUE, c.outputs);
        EXPECT_EQ(Read(DO_BLOCK + DO_FAULT_STATUS), c.latched);
        EXPECT_EQ(Read(DO_BLOCK + DO_IRQ_STATUS), c.latched != 0 ? DO_IRQ_PENDING : 0u);
        EXPECT_EQ(BoardInterruptCondition(board), c.latched != 0);
    }
}

// A fault latches at the moment its condition and its enable bit become true together. After an
// acknowledge, one of the two has to go away and come back before it latches again; the steps here
// turn the enable bit off and on while the short stays.
TEST_F(BoardModel, LastingShortLatchesOnceUntilReenabled)
{
    Write(DO_BLOCK + DO_IRQ_ENABLE, 0x3);
    BoardShortOutputs(board, 0x1, now);
    Write(DO_BLOCK + DO_VALUE, 0x1);
    EXPECT_EQ(Read(DO_BLOCK + DO_FAULT_STATUS), DO_FAULT_SHORT_CIRCUIT);

    // The service routine: mute bit 0, acknowledge.
    Write(DO_BLOCK + DO_IRQ_ENABLE, Read(DO_BLOCK + DO_IRQ_ENABLE) & ~1u);
    Write(DO_BLOCK + DO_FAULT_STATUS, DO_FAULT_ACKNOWLEDGE);
    EXPECT_EQ(Read(DO_BLOCK + DO_IRQ_STATUS), 0u);
    EXPECT_FALSE(BoardInterruptCondition(board));

    // The short lasts; more outputs switch on: still the same fault, nothing new.
    Write(DO_BLOCK + DO_VALUE, 0x3);
    EXPECT_EQ(Read(DO_BLOCK + DO_FAULT_STATUS), 0u);

    // The re-arm sets bit 0 again while the short holds: the next latch.
    Write(DO_BLOCK + DO_IRQ_ENABLE, Read(DO_BLOCK + DO_IRQ_ENABLE) | 1u);
    EXPECT_EQ(Read(DO_BLOCK + DO_FAULT_STATUS), DO_FAULT_SHORT_CIRCUIT);
    EXPECT_EQ(Read(DO_BLOCK + DO_IRQ_STATUS), DO_IRQ_PENDING);

    // Without re-enabling, a lasting short never latches again after the acknowledge.
    Write(DO_BLOCK + DO_FAULT_STATUS, DO_FAULT_ACKNOWLEDGE);
    // Bit 0 is already 1 from the re-arm above, so this write is no 0 to 1 change and must not
    // latch.
    Write(DO_BLOCK + DO_IRQ_ENABLE, 0x3);
    EXPECT_EQ(Read(DO_BLOCK + DO_FAULT_STATUS), 0u);
}

TEST_F(BoardModel, ShortThatClearsAndReturnsLatchesAgain)
{
    Write(DO_BLOCK + DO_IRQ_ENABLE, 0x1);
    Write(DO_BLOCK + DO_VALUE, 0x4);
    BoardShortOutputs(board, 0x4, now);
    // The enable bit stays 1 from here on. Removing the short ends the condition, and its return
    // is a new fault that latches without re-arming.
    Write(DO_BLOCK + DO_FAULT_STATUS, DO_FAULT_ACKNOWLEDGE);
    BoardShortOutputs(board, 0, now);
    EXPECT_EQ(Read(DO_BLOCK + DO_FAULT_STATUS), 0u);
    BoardShortOutputs(board, 0x4, now);
    EXPECT_EQ(Read(DO_BLOCK + DO_FAULT_STATUS), DO_FAULT_SHORT_CIRCUIT);
}

TEST_F(BoardModel, EnablingDuringALowSupplyLatchesIt)
{
    // 2000 mV is below the 3000 mV limit, but with the interrupt disabled nothing latches yet.
    BoardSetSupply(board, 2000, now);
    EXPECT_EQ(Read(DO_BLOCK + DO_IRQ_STATUS), 0u);
    Write(DO_BLOCK + DO_IRQ_ENABLE, 0x2);
    EXPECT_EQ(Read(DO_BLOCK + DO_FAULT_STATUS), DO_FAULT_LOW_SUPPLY);
    Write(DO_BLOCK + DO_FAULT_STATUS, DO_FAULT_ACKNOWLEDGE);
    // Rewriting the same enable is no 0 -> 1 change.
    Write(DO_BLOCK + DO_IRQ_ENABLE, 0x2);
    EXPECT_EQ(Read(DO_BLOCK + DO_FAULT_STATUS), 0u);
    EXPECT_EQ(Read(DO_BLOCK + DO_IRQ_STATUS), 0u);
}

TEST_F(BoardModel, AcknowledgeClearsOnlyTheBitsWrittenAsOne)
{
    Write(DO_BLOCK + DO_IRQ_ENABLE, 0x3);
    // The faults are latched directly, with no short and a full supply behind them, so nothing can
    // latch them again after the acknowledge.
    BoardSetPending(board, kSourceOutputFault, 0, now);
    BoardSetPending(board, kSourceOutputFault, 1, now);
    // A 1 clears its bit and a 0 leaves it alone. The interrupt status stays pending until the
    // last latched fault is gone.
    Write(DO_BLOCK + DO_FAULT_STATUS, DO_FAULT_SHORT_CIRCUIT);
    EXPECT_EQ(Read(DO_BLOCK + DO_FAULT_STATUS), DO_FAULT_LOW_SUPPLY);
    EXPECT_EQ(Read(DO_BLOCK + DO_IRQ_STATUS), DO_IRQ_PENDING) << "a fault is still latched";
    Write(DO_BLOCK + DO_FAULT_STATUS, DO_FAULT_ACKNOWLEDGE);
    EXPECT_EQ(Read(DO_BLOCK + DO_FAULT_STATUS), 0u);
    EXPECT_EQ(Read(DO_BLOCK + DO_IRQ_STATUS), 0u);
}

}  // namespace
}  // namespace zorvel48::rig

namespace zorvel48::rig {
namespace {

// ---- Input toggler on the rig's clock --------------------------------------------------------------

TEST_F(BoardModel, InputTogglerChangesTheInputsAtEachPeriodAndFeedsTheEventLogic)
{
    StartEventLogic(0, 0x10, 0x10);  // input 4, either edge
    BoardToggleInputs(board, 0x10, 1000, now);
    // The first toggle comes one full period after the call, not at once.
    EXPECT_EQ(BoardNextDeadline(board, now), now + 1000);

    BoardAdvance(board, now + 999);
    EXPECT_EQ(BoardInputs(board), 0u);
    EXPECT_EQ(EventPending(), 0u);

    BoardAdvance(board, now + 1000);
    EXPECT_EQ(BoardInputs(board), 0x10u);
    // The time is passed explicitly because the fixture's `now` stays at the start throughout. The
    // read also empties the status, so the event seen after the long advance can only come from
    // later toggles.
    EXPECT_EQ(BoardRead(board, DI_BLOCK + EVL_STATUS, now + 1000), 0x10u);  // the rise
    EXPECT_EQ(BoardNextDeadline(board, now + 1000), now + 2000);

    // Many periods at once: the parity decides the inputs, and the event is reported once.
    BoardAdvance(board, now + 7500);
    // The toggle at 1000 is already done, so this advance makes six more, at 2000 to 7000. An even
    // number brings input 4 back to where it was, yet the edges in between must still be reported.
    EXPECT_EQ(BoardInputs(board), 0x10u);  // seven toggles
    EXPECT_EQ(BoardPeek(board, DI_BLOCK + EVL_STATUS, now + 7500), 0x10u);
    // Deadlines stay on multiples of the period from the start: an advance to 7500 leaves the next
    // one at 8000, not 8500.
    EXPECT_EQ(BoardNextDeadline(board, now + 7500), now + 8000);

    // An empty mask stops the toggler. The inputs keep their last value, and no later advance
    // changes them.
    BoardToggleInputs(board, 0, 1000, now + 7500);
    EXPECT_EQ(BoardNextDeadline(board, now + 7500), kNoDeadline);
    BoardAdvance(board, now + 100000);
    EXPECT_EQ(BoardInputs(board), 0x10u);
}

TEST_F(BoardModel, InputTogglerEntersTheAndStateOncePerPeriodPair)
{
    StartEventLogic(1, 0x3, 0x0);  // inputs 0 and 1 both on
    // Input 0 is held on, so the toggler on input 1 alone decides the state: one toggle enters it
    // and the next leaves it, which makes one event in two periods.
    SetInputs(0x1);
    BoardToggleInputs(board, 0x2, 1000, now);
    BoardAdvance(board, now + 1000);  // 0x1 -> 0x3: entered
    // Reading clears the event of the entry, so the check after the next toggle shows that leaving
    // the state raises none.
    EXPECT_EQ(BoardRead(board, DI_BLOCK + EVL_STATUS, now + 1000), 0x3u);
    BoardAdvance(board, now + 2000);  // 0x3 -> 0x1: left
    EXPECT_EQ(EventPending(), 0u);
}

}  // namespace
}  // namespace zorvel48::rig
