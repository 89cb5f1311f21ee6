// The board's time-driven blocks: timers, the watchdog on timer 0's block and the counters, all
// computed from the clock value handed in, with their deadlines.
#include <gtest/gtest.h>

#include <cstdint>

#include "Board.h"
#include "BoardState.h"
#include "Registers.h"
#include "SteppedBoard.h"

namespace zorvel48::rig {
namespace {

// Drives a board model through its registers under a clock moved by hand, in nanoseconds, and
// checks counts, status bits, pending interrupts, outputs and the next deadline. At sets the time;
// the register access, feed or BoardAdvance that follows brings the board up to it. Checks that
// take the board object directly, such as Deadline and BoardInterruptCondition, therefore come
// after one of those. Table tests share one fixture across their rows and power the board on again
// for each row. Expected times count from t0, so a model that measured from clock zero would fail.
constexpr uint64_t kUs = 1000;
constexpr uint64_t kMs = 1000000;
constexpr uint64_t kS = 1000000000;
// 3.6e12 ns needs 64 bits. At a 1 us period it holds 3.6e9 expiries, which makes stepping through
// them one by one impractical.
constexpr uint64_t kHour = 3600 * kS;

constexpr uint32_t kTimerStart = 0x4011;            // run, timer mode, continuous
// 0x4011 plus bit 1, the interrupt enable: an expiry now also sets the pending bit.
constexpr uint32_t kTimerStartWithInterrupt = 0x4013;
// 0x4013 with bit 4, timer mode, clear. On timer 0 this selects the watchdog; timer 1 still runs
// as an ordinary periodic timer with it.
constexpr uint32_t kWatchdogStartWithInterrupt = 0x4003;
// StartCounter writes both bits together, but a stop clears CNT_CTRL_RUN alone, so
// CNT_CTRL_STARTED still reads back from a stopped counter.
constexpr uint32_t kCounterStarted = CNT_CTRL_RUN | CNT_CTRL_STARTED;

class BoardTiming : public ::testing::Test, protected SteppedBoard {
protected:
    // The clock and the power-on must agree on the time, because the tests expect deadlines as
    // offsets from this same t0.
    void SetUp() override
    {
        now = t0;
        BoardPowerOn(board, t0);
    }

    // May be asked straight after At: the watchdog test without a trigger expects the run-down to
    // show here with no register access in between.
    uint32_t Outputs() { return BoardOutputs(Stepped(), now); }
    // The wave begins at the current time with a rising edge, so its phase depends on when this is
    // called. A rate of 0 ends the signal.
    void Signal(uint32_t n, double hertz) { BoardFeedSignal(Stepped(), static_cast<int>(n), hertz, now); }
    // Changes the clock value and leaves the board as it was. Moving back to an earlier time goes
    // together with a new BoardPowerOn, as the table tests do at the top of each row.
    void At(uint64_t time) { now = time; }
    // Passes the board as it stands, without Stepped(). After moving the clock, touch a register
    // or call BoardAdvance first, or the answer rests on state from before the move.
    uint64_t Deadline() { return BoardNextDeadline(board, now); }

    // The driver's start sequence.
    void StartTimer(uint32_t n, uint32_t timebase, uint32_t reload, uint32_t ctrl)
    {
        // With the control at 0, the last write takes the run bit from 0 to 1 and so counts as a
        // new start even on a block that was running. Reviving a run-down watchdog depends on
        // this.
        Write(TimerBlock(n) + TIM_CTRL, 0);
        Write(TimerBlock(n) + TIM_RELOAD, reload);
        Write(TimerBlock(n) + TIM_TIMEBASE, timebase);
        // Has to come last: reload and time base are taken over at a start or trigger, so values
        // written after it would not apply to this period.
        Write(TimerBlock(n) + TIM_CTRL, ctrl);
    }
    // Ors the trigger bit into what the register holds, so run, mode and interrupt enable survive:
    // 0x4013 is written back as 0x4213.
    void TriggerTimer(uint32_t n) { Write(TimerBlock(n) + TIM_CTRL, Read(TimerBlock(n) + TIM_CTRL) | TIM_CTRL_TRIGGER); }
    // Clears the run bit and nothing else. After an earlier trigger the write still carries bit 9:
    // 0x4213 becomes 0x4212.
    void StopTimer(uint32_t n) { Write(TimerBlock(n) + TIM_CTRL, Read(TimerBlock(n) + TIM_CTRL) & ~TIM_CTRL_RUN); }
    // Value and status go through Peek, so looking at them does not use up a pending interrupt
    // that a later TakeTimerIrq is meant to find.
    uint32_t TimerValue(uint32_t n) { return Peek(TimerBlock(n) + TIM_VALUE); }
    uint32_t TimerStatus(uint32_t n) { return Peek(TimerBlock(n) + TIM_STATUS); }
    // A real read, which clears the pending bit: a second call at the same time returns 0. Call it
    // once per expected expiry.
    uint32_t TakeTimerIrq(uint32_t n) { return Read(TimerBlock(n) + TIM_IRQ_STATUS); }

    void StartCounter(uint32_t n, bool up, uint32_t edges, uint32_t reload, bool interrupt)
    {
        Write(CounterBlock(n) + CNT_CTRL, 0);
        // Written before the start because a down counter loads its first value from here; with
        // the order swapped it would start from the old reload.
        Write(CounterBlock(n) + CNT_RELOAD, reload);
        // The edge choice is a field of its own, shifted into place. An edges value of 0 leaves it
        // empty, and the counter then runs without counting.
        Write(CounterBlock(n) + CNT_CTRL, kCounterStarted | (interrupt ? CNT_CTRL_IRQ_ENABLE : 0) |
                                              (edges << CNT_CTRL_EDGE_SHIFT) | (up ? CNT_CTRL_UP : 0));
    }
    uint32_t CounterValue(uint32_t n) { return Peek(CounterBlock(n) + CNT_VALUE); }
    // Returns the flag in its register position, not 0 or 1, so callers compare with
    // CNT_CTRL_END_REACHED.
    uint32_t EndReached(uint32_t n) { return Peek(CounterBlock(n) + CNT_CTRL) & CNT_CTRL_END_REACHED; }
    // One pulse is a rising and a falling edge, so 3 pulses count 3 on a single edge and 6 on
    // both.
    void Pulses(uint32_t n, uint32_t count) { BoardFeedPulses(Stepped(), static_cast<int>(n), count, now); }

    const uint64_t t0 = 7 * kS;  // a clock that does not start at 0
};

// ---- Timers ---------------------------------------------------------------------------------------

TEST_F(BoardTiming, TimerExpiresEveryReloadTimesUnit)
{
    struct Case {
        const char* name;
        uint32_t timebase;
        uint32_t reload;
        uint64_t period;
    };
    const Case cases[] = {
        {"microseconds", TIM_TIMEBASE_US, 5, 5 * kUs},
        {"milliseconds", TIM_TIMEBASE_MS, 3, 3 * kMs},
        {"seconds", TIM_TIMEBASE_S, 2, 2 * kS},
        {"largest reload the driver writes", TIM_TIMEBASE_MS, 0xFFF, 4095 * kMs},
        {"unknown code 0 counts microseconds", 0, 4, 4 * kUs},
        {"unknown code 7 counts microseconds", 7, 4, 4 * kUs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        At(t0);
        // The previous row left the clock three periods on and a timer running; power-on at t0
        // removes both before the next start.
        BoardPowerOn(board, t0);
        StartTimer(1, c.timebase, c.reload, kTimerStartWithInterrupt);
        EXPECT_EQ(TimerValue(1), c.reload);
        EXPECT_EQ(Deadline(), t0 + c.period);
        for (uint64_t k = 1; k <= 3; ++k) {
            // One nanosecond early the count still reads 1, because a unit that has begun to run
            // out is shown whole. At the expiry itself the value is already the reload, so 0 does
            // not appear here.
            At(t0 + k * c.period - 1);
            EXPECT_EQ(TimerValue(1), 1u) << "expiry " << k;
            EXPECT_EQ(TakeTimerIrq(1), 0u) << "early expiry " << k;
            At(t0 + k * c.period);
            EXPECT_EQ(TimerValue(1), c.reload) << "expiry " << k;
            // This read also clears the bit. Left pending, it would make the early-expiry check of
            // the next round fail.
            EXPECT_EQ(TakeTimerIrq(1), TIM_IRQ_PENDING) << "expiry " << k;
            // Expiries stay on the grid laid down by the start: with a 5 us period the deadline
            // after the first is t0 + 10 us, whenever the pending bit was read.
            EXPECT_EQ(Deadline(), t0 + (k + 1) * c.period);
        }
    }
}

TEST_F(BoardTiming, OneShotTimerStopsAfterItsExpiry)
{
    struct Case {
        const char* name;
        uint32_t ctrl;
        uint32_t statusAfterExpiry;
        // Serves twice: as the pending value expected at 20 ms, and as the sign whether a deadline
        // remains after the first expiry.
        uint32_t secondExpiry;
    };
    const Case cases[] = {
        {"continuous", kTimerStartWithInterrupt, TIM_STATUS_RUN | TIM_STATUS_TIMER_MODE, TIM_IRQ_PENDING},
        {"one-shot", kTimerStartWithInterrupt & ~TIM_CTRL_CONTINUOUS, TIM_STATUS_TIMER_MODE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        At(t0);
        BoardPowerOn(board, t0);
        StartTimer(0, TIM_TIMEBASE_MS, 10, c.ctrl);
        EXPECT_EQ(TimerStatus(0), TIM_STATUS_RUN | TIM_STATUS_TIMER_MODE);
        At(t0 + 10 * kMs);
        EXPECT_EQ(TakeTimerIrq(0), TIM_IRQ_PENDING);
        EXPECT_EQ(TimerStatus(0), c.statusAfterExpiry);
        EXPECT_EQ(Deadline(), c.secondExpiry != 0 ? t0 + 20 * kMs : kNoDeadline);
        At(t0 + 20 * kMs);
        EXPECT_EQ(TakeTimerIrq(0), c.secondExpiry);
        // Both rows read 10 for different reasons: the continuous timer has just reloaded, while
        // the one-shot has stood at its reload since 10 ms.
        EXPECT_EQ(TimerValue(0), 10u);
    }
}

TEST_F(BoardTiming, TimerWithoutInterruptEnableOnlyCounts)
{
    StartTimer(1, TIM_TIMEBASE_US, 2, kTimerStart);
    // With reload 2 the expiries fall at 2 and 4 us, so 5 us is 1 us into the third period and the
    // count is 2 - 1 = 1.
    At(t0 + 5 * kUs);
    EXPECT_EQ(TakeTimerIrq(1), 0u);
    EXPECT_FALSE(BoardInterruptCondition(board));
    EXPECT_EQ(TimerValue(1), 1u);
}

TEST_F(BoardTiming, TriggerRestartsThePeriodAndShowsUntilTheNextExpiry)
{
    StartTimer(0, TIM_TIMEBASE_US, 5, kTimerStartWithInterrupt);
    At(t0 + 3 * kUs);
    TriggerTimer(0);
    EXPECT_EQ(TimerStatus(0) & TIM_STATUS_TRIGGERED, TIM_STATUS_TRIGGERED);
    EXPECT_EQ(TimerValue(0), 5u);
    // The period restarted: nothing at the old expiry.
    At(t0 + 5 * kUs);
    EXPECT_EQ(TakeTimerIrq(0), 0u);
    // The trigger came at 3 us, so 2 us of the new period are gone: 5 - 2 = 3. An unrestarted
    // timer would have just reloaded to 5.
    EXPECT_EQ(TimerValue(0), 3u);
    // The driver's trigger reads bit 9 back and writes it again: each such write is a trigger.
    TriggerTimer(0);
    // 5 us plus the reload of 5. Had the second write not counted as a trigger, the deadline would
    // still be 3 + 5 = 8 us.
    EXPECT_EQ(Deadline(), t0 + 10 * kUs);
    At(t0 + 10 * kUs);
    EXPECT_EQ(TakeTimerIrq(0), TIM_IRQ_PENDING);
    EXPECT_EQ(TimerStatus(0) & TIM_STATUS_TRIGGERED, 0u) << "trigger status survives the expiry";
}

TEST_F(BoardTiming, TriggerRestartsAnExpiredOneShotTimer)
{
    StartTimer(1, TIM_TIMEBASE_US, 4, kTimerStartWithInterrupt & ~TIM_CTRL_CONTINUOUS);
    At(t0 + 10 * kUs);
    EXPECT_EQ(TakeTimerIrq(1), TIM_IRQ_PENDING);
    TriggerTimer(1);
    EXPECT_EQ(TimerStatus(1), TIM_STATUS_RUN | TIM_STATUS_TRIGGERED | TIM_STATUS_TIMER_MODE);
    // The new period runs from the trigger at 10 us, giving 10 + 4 = 14 us, not from the old 4 us
    // grid, whose next point would be 12 us.
    EXPECT_EQ(Deadline(), t0 + 14 * kUs);
}

TEST_F(BoardTiming, StopFreezesTheCount)
{
    StartTimer(1, TIM_TIMEBASE_MS, 5, kTimerStartWithInterrupt);
    At(t0 + 1 * kMs);
    TriggerTimer(1);  // leaves bit 9 set in TIM_CTRL
    At(t0 + 3 * kMs);
    // A stop that writes bit 9 back must freeze the count, not restart it.
    StopTimer(1);
    // Triggered at 1 ms and stopped at 3 ms, the timer has used 2 of its 5 ms. Taking the
    // written-back bit 9 as a trigger would show 5 here.
    EXPECT_EQ(TimerValue(1), 3u);
    EXPECT_EQ(TimerStatus(1) & TIM_STATUS_RUN, 0u);
    EXPECT_EQ(Deadline(), kNoDeadline);
    At(t0 + kHour);
    EXPECT_EQ(TimerValue(1), 3u);
    EXPECT_EQ(TakeTimerIrq(1), 0u);
    // The register keeps what was written to it, bit 9 included: 0x4213 without the run bit is
    // 0x4212.
    EXPECT_EQ(Peek(TimerBlock(1) + TIM_CTRL), (kTimerStartWithInterrupt | TIM_CTRL_TRIGGER) & ~TIM_CTRL_RUN);
}

TEST_F(BoardTiming, ExpiriesOverAnHourCoalesceIntoOnePendingBit)
{
    struct Case {
        const char* name;
        uint32_t reload;
        uint64_t elapsed;
        uint32_t value;
    };
    // 3.6e9 us is a multiple of 3, so the extra 2 us leave the second row 2 us into a period: 3 -
    // 2 = 1. The first row lands exactly on an expiry and shows its reload, also 1.
    const Case cases[] = {
        {"reload 1, one hour", 1, kHour, 1},
        {"reload 3, one hour and 2 us", 3, kHour + 2 * kUs, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        At(t0);
        BoardPowerOn(board, t0);
        StartTimer(0, TIM_TIMEBASE_US, c.reload, kTimerStartWithInterrupt);
        At(t0 + c.elapsed);
        // The interrupt condition below is asked of the board directly, so the hour has to be
        // worked through first.
        BoardAdvance(board, now);
        EXPECT_TRUE(BoardInterruptCondition(board));
        EXPECT_EQ(TimerValue(0), c.value);
        EXPECT_EQ(TakeTimerIrq(0), TIM_IRQ_PENDING);
        EXPECT_EQ(TakeTimerIrq(0), 0u) << "one expiry reported more than once";
        // Holds because the elapsed time is a whole number of microseconds, which makes the count
        // the exact time left.
        EXPECT_EQ(Deadline(), now + c.value * kUs);
    }
}

TEST_F(BoardTiming, TimingRegistersTakeEffectAtTheNextStart)
{
    StartTimer(1, TIM_TIMEBASE_US, 10, kTimerStartWithInterrupt);
    At(t0 + 4 * kUs);
    // Written while the timer runs. The period under way keeps its 10 us, hence 10 - 4 = 6 left,
    // and the trigger below picks up both new values at once: 100 s counted from 4 us.
    Write(TimerBlock(1) + TIM_RELOAD, 100);
    Write(TimerBlock(1) + TIM_TIMEBASE, TIM_TIMEBASE_S);
    EXPECT_EQ(TimerValue(1), 6u);
    EXPECT_EQ(Deadline(), t0 + 10 * kUs);
    TriggerTimer(1);
    EXPECT_EQ(Deadline(), t0 + 4 * kUs + 100 * kS);
}

TEST_F(BoardTiming, DeadlineIsTheEarliestOfAllBlocks)
{
    EXPECT_EQ(Deadline(), kNoDeadline);
    // Neither timer has its interrupt enabled, yet their expiries count as deadlines all the same.
    StartTimer(0, TIM_TIMEBASE_MS, 7, kTimerStart);
    StartTimer(1, TIM_TIMEBASE_MS, 3, kTimerStart);
    EXPECT_EQ(Deadline(), t0 + 3 * kMs);
    At(t0 + 3 * kMs);
    BoardAdvance(board, now);
    EXPECT_EQ(Deadline(), t0 + 6 * kMs);
    At(t0 + 6 * kMs);
    BoardAdvance(board, now);
    // At 6 ms timer 1 is next due at 9 ms, so timer 0's first expiry at 7 ms is now the nearer
    // one.
    EXPECT_EQ(Deadline(), t0 + 7 * kMs);
}

// ---- Watchdog --------------------------------------------------------------------------------------

TEST_F(BoardTiming, WatchdogRunsDownAtTriggerPlusReloadAndSwitchesTheOutputsOff)
{
    Write(DO_BLOCK + DO_VALUE, 0x8001);
    StartTimer(0, TIM_TIMEBASE_MS, 10, kWatchdogStartWithInterrupt);
    At(t0 + 4 * kMs);
    TriggerTimer(0);
    // In watchdog mode the run bit of the status means "run down", so a healthy, triggered
    // watchdog shows the trigger bit alone.
    EXPECT_EQ(TimerStatus(0), TIM_STATUS_TRIGGERED);
    EXPECT_EQ(Deadline(), t0 + 14 * kMs);

    At(t0 + 14 * kMs - 1);
    EXPECT_EQ(TimerValue(0), 1u);
    EXPECT_EQ(TimerStatus(0) & TIM_STATUS_RUN, 0u);
    EXPECT_EQ(Outputs(), 0x8001u);

    At(t0 + 14 * kMs);
    // The run-down sets the run bit and drops the trigger bit, the reverse of the status before
    // it.
    EXPECT_EQ(TimerStatus(0), TIM_STATUS_RUN);
    EXPECT_EQ(Outputs(), 0u);
    // The output register itself is zeroed, so software reading it back sees the outputs off too.
    EXPECT_EQ(Read(DO_BLOCK + DO_VALUE), 0u);
    EXPECT_EQ(TakeTimerIrq(0), TIM_IRQ_PENDING);
    // The watchdog runs down once although the start word has the continuous bit set; no second
    // period follows.
    EXPECT_EQ(Deadline(), kNoDeadline);

    At(t0 + kHour);
    EXPECT_EQ(TimerValue(0), 0u) << "the count stops at 0";
    EXPECT_EQ(TakeTimerIrq(0), 0u);
}

TEST_F(BoardTiming, WatchdogWithoutTriggerRunsDownAtStartPlusReload)
{
    Write(DO_BLOCK + DO_VALUE, 0x1);
    // Leaves out the interrupt enable to show that switching the outputs off does not depend on
    // it.
    StartTimer(0, TIM_TIMEBASE_S, 2, kWatchdogStartWithInterrupt & ~TIM_CTRL_IRQ_ENABLE);
    At(t0 + 2 * kS);
    EXPECT_EQ(Outputs(), 0u);
    EXPECT_EQ(TimerStatus(0), TIM_STATUS_RUN);
    EXPECT_EQ(TakeTimerIrq(0), 0u) << "interrupt without its enable";
}

TEST_F(BoardTiming, OnlyANewStartClearsTheRunDown)
{
    StartTimer(0, TIM_TIMEBASE_MS, 10, kWatchdogStartWithInterrupt);
    At(t0 + 10 * kMs);
    BoardAdvance(board, now);
    // A late trigger does not revive a watchdog that has run down.
    TriggerTimer(0);
    EXPECT_EQ(TimerStatus(0), TIM_STATUS_RUN);
    EXPECT_EQ(TimerValue(0), 0u);

    // StartTimer writes 0 to the control before starting, and this stop and start clears the
    // run-down. The new period counts from now, 10 ms, so the deadline is 20 ms.
    StartTimer(0, TIM_TIMEBASE_MS, 10, kWatchdogStartWithInterrupt);
    EXPECT_EQ(TimerStatus(0), 0u);
    EXPECT_EQ(TimerValue(0), 10u);
    EXPECT_EQ(Deadline(), t0 + 20 * kMs);
}

TEST_F(BoardTiming, RunDownEndsAShortCircuitWithoutANewLatch)
{
    BoardAdvance(board, now);
    // Works on the board directly, which is why the BoardAdvance above brings it up to the current
    // time first.
    BoardShortOutputs(board, 0x2, now);
    Write(DO_BLOCK + DO_IRQ_ENABLE, 0x1);
    Write(DO_BLOCK + DO_VALUE, 0x2);
    // Clears what the short on output 1 has latched so far, so a bit found at the end could come
    // from a new latch alone.
    Write(DO_BLOCK + DO_FAULT_STATUS, DO_FAULT_ACKNOWLEDGE);
    StartTimer(0, TIM_TIMEBASE_US, 1, kWatchdogStartWithInterrupt & ~TIM_CTRL_IRQ_ENABLE);
    At(t0 + 1 * kUs);
    BoardAdvance(board, now);
    // With the outputs off the short is gone, so re-enabling finds no condition.
    Write(DO_BLOCK + DO_IRQ_ENABLE, 0);
    Write(DO_BLOCK + DO_IRQ_ENABLE, 0x1);
    EXPECT_EQ(Read(DO_BLOCK + DO_FAULT_STATUS), 0u);
}

TEST_F(BoardTiming, TimerModeOnTimerZeroLeavesTheOutputsAlone)
{
    Write(DO_BLOCK + DO_VALUE, 0xF);
    StartTimer(0, TIM_TIMEBASE_MS, 10, kWatchdogStartWithInterrupt);
    At(t0 + 5 * kMs);
    // The watchdog started at 0 would have run down at 10 ms. This start replaces it at 5 ms, so
    // the clock passes 10 ms and reaches the timer's expiry at 15 ms with the outputs still on.
    StartTimer(0, TIM_TIMEBASE_MS, 10, kTimerStartWithInterrupt);
    At(t0 + 15 * kMs);
    EXPECT_EQ(TimerStatus(0), TIM_STATUS_RUN | TIM_STATUS_TIMER_MODE);
    EXPECT_EQ(TakeTimerIrq(0), TIM_IRQ_PENDING);
    EXPECT_EQ(Outputs(), 0xFu);
}

TEST_F(BoardTiming, TimerOneHasNoWatchdog)
{
    Write(DO_BLOCK + DO_VALUE, 0xF);
    StartTimer(1, TIM_TIMEBASE_MS, 10, kWatchdogStartWithInterrupt);
    At(t0 + 25 * kMs);
    EXPECT_EQ(Outputs(), 0xFu);
    // Here the run bit means running, not run down as on timer 0. The expiries at 10 and 20 ms
    // reloaded the count, and 5 ms into the third period 10 - 5 = 5 is left.
    EXPECT_EQ(TimerStatus(1), TIM_STATUS_RUN);
    EXPECT_EQ(TimerValue(1), 5u);
}

// ---- Counters --------------------------------------------------------------------------------------

TEST_F(BoardTiming, CountersCountSelectedEdgesOfPulses)
{
    struct Case {
        const char* name;
        bool up;
        uint32_t edges;
        uint32_t reload;
        uint32_t pulses;
        uint32_t value;
        bool end;
    };
    // An up counter wraps to 0 on reaching the reload: 25 edges at reload 10 leave 5. A down
    // counter goes back to the reload on reaching 0: 12 edges give 10 - 2 = 8. In the last row
    // 0x80000000 pulses on both edges make 2^32 edges, one more than the reload, so the value is
    // 1; an edge count held in 32 bits would come out as 0.
    const Case cases[] = {
        {"up on rising edges", true, CNT_CTRL_EDGE_RISING, 10, 3, 3, false},
        {"up on falling edges, end after exactly reload", true, CNT_CTRL_EDGE_FALLING, 10, 10, 0, true},
        {"up one short of the end", true, CNT_CTRL_EDGE_FALLING, 10, 9, 9, false},
        {"up on both edges", true, CNT_CTRL_EDGE_BOTH, 10, 3, 6, false},
        {"up on both edges to the end", true, CNT_CTRL_EDGE_BOTH, 10, 5, 0, true},
        {"up past the end twice", true, CNT_CTRL_EDGE_RISING, 10, 25, 5, true},
        {"down", false, CNT_CTRL_EDGE_RISING, 10, 3, 7, false},
        {"down to the end reloads", false, CNT_CTRL_EDGE_RISING, 10, 10, 10, true},
        {"down past the end", false, CNT_CTRL_EDGE_FALLING, 10, 12, 8, true},
        {"no edge selected", true, 0, 10, 4, 0, false},
        {"full 32-bit reload", true, CNT_CTRL_EDGE_BOTH, 0xFFFFFFFF, 0x80000000, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardPowerOn(board, now);
        StartCounter(1, c.up, c.edges, c.reload, true);
        Pulses(1, c.pulses);
        EXPECT_EQ(Read(CounterBlock(1) + CNT_VALUE), c.value);
        EXPECT_EQ(EndReached(1), c.end ? CNT_CTRL_END_REACHED : 0u);
        EXPECT_EQ(Read(CounterBlock(1) + CNT_IRQ_STATUS), c.end ? CNT_IRQ_PENDING : 0u);
    }
}

TEST_F(BoardTiming, CounterEndWithoutInterruptEnableOnlySetsTheFlag)
{
    // The end flag in the control register and the pending bit are separate: two edges at reload 2
    // set the first, while the second also needs the interrupt enable.
    StartCounter(0, true, CNT_CTRL_EDGE_RISING, 2, false);
    Pulses(0, 2);
    EXPECT_EQ(EndReached(0), CNT_CTRL_END_REACHED);
    EXPECT_EQ(Read(CounterBlock(0) + CNT_IRQ_STATUS), 0u);
    EXPECT_FALSE(BoardInterruptCondition(board));
}

TEST_F(BoardTiming, StoppedCounterIgnoresEdgesAndKeepsItsValue)
{
    StartCounter(2, true, CNT_CTRL_EDGE_RISING, 10, true);
    Pulses(2, 4);
    Write(CounterBlock(2) + CNT_CTRL, Read(CounterBlock(2) + CNT_CTRL) & ~CNT_CTRL_RUN);
    Pulses(2, 3);
    EXPECT_EQ(CounterValue(2), 4u);
    // The stop removed the run bit and nothing more. The end flag is absent because 4 edges of 10
    // had been counted.
    EXPECT_EQ(Peek(CounterBlock(2) + CNT_CTRL), CNT_CTRL_STARTED | CNT_CTRL_IRQ_ENABLE | CNT_CTRL_UP |
                                                     (CNT_CTRL_EDGE_RISING << CNT_CTRL_EDGE_SHIFT));
}

TEST_F(BoardTiming, TriggerRestartsFromTheStartValue)
{
    struct Case {
        const char* name;
        bool up;
        uint32_t value;
    };
    const Case cases[] = {{"up restarts at 0", true, 0}, {"down restarts at the reload", false, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardPowerOn(board, now);
        StartCounter(3, c.up, CNT_CTRL_EDGE_RISING, 10, true);
        // 13 edges pass the end at 10 and leave 3 going up or 7 going down, so both start values
        // differ from the count and the end flag is set before the trigger.
        Pulses(3, 13);
        const uint32_t ctrl = Read(CounterBlock(3) + CNT_CTRL);
        Write(CounterBlock(3) + CNT_CTRL, (ctrl & ~CNT_CTRL_CLEAR) | CNT_CTRL_TRIGGER);
        EXPECT_EQ(CounterValue(3), c.value);
        EXPECT_EQ(EndReached(3), CNT_CTRL_END_REACHED) << "a trigger is no clear";
        EXPECT_EQ(Peek(CounterBlock(3) + CNT_CTRL) & CNT_CTRL_TRIGGER, 0u) << "an action reads back";
    }
}

TEST_F(BoardTiming, ClearZeroesTheValueAndTheEndFlag)
{
    StartCounter(0, true, CNT_CTRL_EDGE_RISING, 4, true);
    Pulses(0, 6);
    // Six edges at reload 4 pass the end once and leave 2. Without a nonzero count and a set flag
    // the clear would have nothing to prove, so the test stops here if this fails.
    ASSERT_EQ(CounterValue(0), 2u);
    const uint32_t ctrl = Read(CounterBlock(0) + CNT_CTRL);
    Write(CounterBlock(0) + CNT_CTRL, (ctrl & ~CNT_CTRL_TRIGGER) | CNT_CTRL_CLEAR);
    EXPECT_EQ(CounterValue(0), 0u);
    EXPECT_EQ(EndReached(0), 0u);
    EXPECT_EQ(Peek(CounterBlock(0) + CNT_CTRL) & CNT_CTRL_CLEAR, 0u);
    Pulses(0, 4);
    EXPECT_EQ(EndReached(0), CNT_CTRL_END_REACHED) << "counting goes on after a clear";
}

TEST_F(BoardTiming, NewStartLoadsTheStartValueAndClearsTheEndFlag)
{
    StartCounter(1, false, CNT_CTRL_EDGE_RISING, 5, true);
    EXPECT_EQ(CounterValue(1), 5u);
    Pulses(1, 7);
    // Five edges reach the end and reload 5, two more leave 3. The restart below must then load
    // the new reload, 8, and not carry on from 3.
    EXPECT_EQ(CounterValue(1), 3u);
    StartCounter(1, false, CNT_CTRL_EDGE_RISING, 8, true);
    EXPECT_EQ(CounterValue(1), 8u);
    EXPECT_EQ(EndReached(1), 0u);
}

TEST_F(BoardTiming, SquareWaveEndsExactlyAtTheEdgeThatCompletesTheCount)
{
    struct Case {
        const char* name;
        uint32_t edges;
        double hertz;
        uint32_t reload;
        uint64_t firstEnd;   // after the signal starts
        uint64_t secondEnd;
    };
    // At 1 kHz the tenth rising edge comes 9 periods after the first, at 9 ms, and the tenth
    // falling edge at 9.5 ms. Counting both, the tenth edge is at 9 half periods, 4.5 ms. At 7 Hz
    // the fourth edge is at 3/14 s, 214285714.3 ns, rounded up; the eighth is at 7/14 s, exactly
    // half a second.
    const Case cases[] = {
        // The wave starts high: its first rising edge is at the start, falling edges half a period later.
        {"rising", CNT_CTRL_EDGE_RISING, 1000.0, 10, 9 * kMs, 19 * kMs},
        {"falling", CNT_CTRL_EDGE_FALLING, 1000.0, 10, 9500 * kUs, 19500 * kUs},
        {"both", CNT_CTRL_EDGE_BOTH, 1000.0, 10, 4500 * kUs, 9500 * kUs},
        // Edges every 1/14 s fall between nanoseconds; the deadline is the first one at or after the edge.
        {"period not a whole number of ns", CNT_CTRL_EDGE_BOTH, 7.0, 4, 214285715, 500000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        At(t0);
        BoardPowerOn(board, t0);
        StartCounter(0, true, c.edges, c.reload, true);
        Signal(0, c.hertz);
        EXPECT_EQ(Deadline(), t0 + c.firstEnd);
        At(t0 + c.firstEnd - 1);
        // One short of the reload: the rising edge at the signal's start has to be included for
        // the rising and both-edge rows to get here.
        EXPECT_EQ(CounterValue(0), c.reload - 1);
        EXPECT_EQ(EndReached(0), 0u);
        At(t0 + c.firstEnd);
        EXPECT_EQ(CounterValue(0), 0u);
        EXPECT_EQ(EndReached(0), CNT_CTRL_END_REACHED);
        EXPECT_EQ(Read(CounterBlock(0) + CNT_IRQ_STATUS), CNT_IRQ_PENDING);
        EXPECT_EQ(Deadline(), t0 + c.secondEnd);
    }
}

TEST_F(BoardTiming, SquareWaveOverAnHourIsCountedInOneStep)
{
    StartCounter(2, true, CNT_CTRL_EDGE_RISING, 7, true);
    Signal(2, 1e6);
    At(t0 + kHour);
    BoardAdvance(board, now);
    // 3600000001 rising edges, the first at the start: 3 past the last end.
    EXPECT_EQ(CounterValue(2), 3u);
    EXPECT_TRUE(BoardInterruptCondition(board));
    EXPECT_EQ(Read(CounterBlock(2) + CNT_IRQ_STATUS), CNT_IRQ_PENDING);
    EXPECT_EQ(Deadline(), t0 + kHour + 4 * kUs);
}

TEST_F(BoardTiming, StoppingTheSignalStopsTheCount)
{
    StartCounter(1, true, CNT_CTRL_EDGE_RISING, 100, true);
    Signal(1, 1000.0);
    At(t0 + 2 * kMs);
    // The edge that falls at this same instant still counts: rising edges at 0, 1 and 2 ms make 3.
    Signal(1, 0.0);
    EXPECT_EQ(CounterValue(1), 3u);
    EXPECT_EQ(Deadline(), kNoDeadline);
    At(t0 + kHour);
    EXPECT_EQ(CounterValue(1), 3u);
}

TEST_F(BoardTiming, CounterThreeCountsButDoesNotInterruptTheBoard)
{
    StartCounter(3, true, CNT_CTRL_EDGE_RISING, 1, true);
    Pulses(3, 1);
    EXPECT_FALSE(BoardInterruptCondition(board));
    EXPECT_EQ(Peek(CounterBlock(3) + CNT_IRQ_STATUS), CNT_IRQ_PENDING);
    // Counter 2 gets the same start and pulse as a contrast. Counter 3 is still pending at this
    // point, so the condition that now appears comes from counter 2.
    StartCounter(2, true, CNT_CTRL_EDGE_RISING, 1, true);
    Pulses(2, 1);
    EXPECT_TRUE(BoardInterruptCondition(board));
}

}  // namespace
}  // namespace zorvel48::rig
