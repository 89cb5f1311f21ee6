/* The rig's C interface from a C program: every operation reached, its answer checked against what
 * the board and the rig documents say, and the text buffers cut safely. Built as C90 and as C99. */
#define _POSIX_C_SOURCE 200809L
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zorvel48/Zorvel48.h>
#include <zorvel48/Zorvel48Rig.h>

/* Takes one rig through its whole life in a single process: it is created under a name built from
   the process id, inspected, driven, stepped and removed. The check functions share that rig and
   run in main's order: CheckRigs creates and selects it, CheckWiresAndClock needs a clock still at
   0, and the later ones start from the boards and times left behind. A failed check is printed and
   added to g_failures and the run goes on, so one early failure can bring others after it. The
   exit status comes from that counter. */
static int g_failures = 0;

/* Evaluates the condition exactly once, which matters because many conditions contain the very
   call under test. Within a condition, && stops at the first false part, so calls to its right are
   then skipped. The do/while wrapper makes the macro one statement that takes a semicolon. */
#define CHECK(what, condition)                                                                  \
    do {                                                                                        \
        if (!(condition)) {                                                                     \
            fprintf(stderr, "%s:%d: %s: %s does not hold\n", __FILE__, __LINE__, what, #condition); \
            ++g_failures;                                                                       \
        }                                                                                       \
    } while (0)

/* Register offsets in I/O range 3, as the board's manual gives them. */
#define DI_VALUE 0x00u
/* Bit 0 is the CC latch and bit 1 the VCC latch, as the masks 0x1 and 0x2 in CheckWiresAndClock
   use them. */
#define DO_FAULT_STATUS 0x28u
#define DO_IRQ_STATUS 0x2Cu

/* Expected place of one board. The BARs are raw register values, so bar1 carries the I/O flag in
   bit 0: 0x2001 means port base 0x2000. */
struct PositionRow {
    int board;
    uint32_t bus, device;
    int behindBridge, msiCapable;
    uint32_t bar0, bar1;
    uint8_t line;
};

/* Tries the refused creations first, then makes the rig that the rest of the program uses. Both
   kinds pass the same name, so a refused creation must not stop the good one that follows. */
static void CheckRigs(const char* name)
{
    char error[256];
    char small[8];
    size_t length;

    CHECK("unknown topology",
          zorvel48_rig_create(name, "bogus", ZORVEL48_RIG_CLOCK_VIRTUAL, error, sizeof error) == -1);
    CHECK("unknown topology says why", strlen(error) > 0);
    CHECK("unknown clock", zorvel48_rig_create(name, "bridge", 7, error, sizeof error) == -1);
    CHECK("unknown clock says why", strstr(error, "clock 7") != NULL);
    /* A cut text ends inside the buffer and is terminated. */
    memset(small, 'x', sizeof small);
    CHECK("cut error", zorvel48_rig_create(name, "bogus", ZORVEL48_RIG_CLOCK_VIRTUAL, small, sizeof small) == -1);
    /* Eight bytes hold seven characters and a terminator at index 7. The 'x' fill makes a missing
       terminator visible, and testing it first keeps strlen from running past the buffer. */
    CHECK("cut error terminated", small[sizeof small - 1] == '\0' && strlen(small) == sizeof small - 1);
    /* A caller that wants no text passes NULL with size 0 and still gets the status. */
    CHECK("null buffer", zorvel48_rig_create(name, "bogus", ZORVEL48_RIG_CLOCK_VIRTUAL, NULL, 0) == -1);

    /* Boards 0 and 1 sit behind bridges, board 2 directly on the bus without MSI. Later checks
       rely on there being three: 3 and 9 serve as board numbers that do not exist. */
    CHECK("create", zorvel48_rig_create(name, "2*bridge,direct:nomsi", ZORVEL48_RIG_CLOCK_VIRTUAL, error,
                                        sizeof error) == 0);
    CHECK("no error text on success", error[0] == '\0');
    CHECK("use", zorvel48_rig_use(name, error, sizeof error) == 0);

    length = zorvel48_rig_current_name(error, sizeof error);
    CHECK("current name", length == strlen(name) && strcmp(error, name) == 0);
    memset(small, 'x', sizeof small);
    /* Size 4 leaves room for three characters and the terminator, so small[4] must keep its 'x'.
       The result is the full length, which lets a caller see that the text was cut. */
    CHECK("current name cut: full length returned", zorvel48_rig_current_name(small, 4) == strlen(name));
    CHECK("current name cut", strlen(small) == 3 && strncmp(small, name, 3) == 0 && small[4] == 'x');
    /* With size 0 not even a terminator is written: small[0] still holds the first letter from the
       call before. */
    CHECK("current name, size 0", zorvel48_rig_current_name(small, 0) == strlen(name) && small[0] == name[0]);
    CHECK("default name", zorvel48_rig_default_name(error, sizeof error) > 0 && strlen(error) > 0);
    CHECK("settings usable", zorvel48_rig_refused_setting(error, sizeof error) == 0 && error[0] == '\0');
    CHECK("consistent rig", zorvel48_rig_check_invariants(error, sizeof error) == 0 && error[0] == '\0');
    CHECK("topology as created", zorvel48_rig_topology(error, sizeof error) == strlen("2*bridge,direct:nomsi") &&
                                     strcmp(error, "2*bridge,direct:nomsi") == 0);
    CHECK("virtual clock as created", zorvel48_rig_clock() == ZORVEL48_RIG_CLOCK_VIRTUAL);
    CHECK("the rig is there", zorvel48_rig_removed() == 0);
}

static void CheckBoards(void)
{
    /* From board to board BAR 0 rises by 0x10000 and BAR 1 by 0x400. A change to how the rig hands
       out addresses, buses or interrupt lines has to be carried over to this table. */
    static const struct PositionRow rows[] = {
        {0, 1, 0, 1, 1, 0xF0000000u, 0x2001u, 11},
        {1, 2, 0, 1, 1, 0xF0010000u, 0x2401u, 10},
        {2, 0, 6, 0, 0, 0xF0020000u, 0x2801u, 11},
    };
    struct zorvel48_rig_position p;
    size_t k;

    CHECK("three boards", zorvel48_rig_board_count() == 3);
    for (k = 0; k < sizeof rows / sizeof rows[0]; ++k) {
        const struct PositionRow* row = &rows[k];
        /* The fill keeps a field that the call forgets to write from passing as an expected 0,
           such as function or foreign_bridge. */
        memset(&p, 0xEE, sizeof p);
        /* Counted by hand instead of through CHECK, so that the loop can skip the comparison and
           still go on to the next board. */
        if (zorvel48_rig_board_position(row->board, &p) != 0) {
            fprintf(stderr, "board %d: no position\n", row->board);
            ++g_failures;
            continue;
        }
        if (p.bus != row->bus || p.device != row->device || p.function != 0 || p.behind_bridge != row->behindBridge ||
            p.foreign_bridge != 0 || p.msi_capable != row->msiCapable || p.bar[0] != row->bar0 ||
            p.bar[1] != row->bar1 || p.interrupt_line != row->line) {
            fprintf(stderr, "board %d: bus %u device %u bridge %d msi %d bar0 0x%X bar1 0x%X line %u\n", row->board,
                    (unsigned)p.bus, (unsigned)p.device, p.behind_bridge, p.msi_capable, (unsigned)p.bar[0],
                    (unsigned)p.bar[1], (unsigned)p.interrupt_line);
            ++g_failures;
        }
    }
    /* Board 0 itself is on bus 1; the bridge leading to it is device 4 on bus 0. */
    CHECK("bridge in front of board 0", zorvel48_rig_board_position(0, &p) == 0 && p.bridge_bus == 0 &&
                                            p.bridge_device == 4);
    CHECK("no board 3", zorvel48_rig_board_position(3, &p) == -1);
    CHECK("no board -1", zorvel48_rig_board_position(-1, &p) == -1);
}

/* The processes that have a board open and the driver's locks of it, as the platform records them. */
static void CheckOwnership(void)
{
    /* The loop below uses one index for both this table and o.locks, so the order must match the
       rig's lock numbering. The final 0 is the board index. */
    static const char* const names[ZORVEL48_RIG_BOARD_LOCKS] = {
        "Zorvel48 API DRIVER DigitalOutput MUTEX0", "Zorvel48 API DRIVER EventLogic MUTEX0",
        "Zorvel48 API DRIVER Counter MUTEX0", "Zorvel48 API DRIVER Timer MUTEX0"};
    static struct zorvel48_rig_ownership o;
    int k;
    /* Runs while CheckWiresAndClock holds board 0 open once, hence exactly one user, this process. */
    CHECK("ownership of board 0", zorvel48_rig_board_ownership(0, &o) == 0);
    CHECK("one user: this process, no routine", o.user_count == 1 && o.users[0].pid == (int32_t)getpid() &&
                                                    o.users[0].routine == 0 && o.users[0].shares_events == 0);
    /* The kernel keeps the first 15 characters of a program's name. */
    CHECK("the program by name", strcmp(o.users[0].program, "c_RigInterfaceT") == 0);
    /* No driver call is under way here, so the locks must exist, be free and name no holder. */
    for (k = 0; k < ZORVEL48_RIG_BOARD_LOCKS; ++k) {
        if (o.locks[k].state != ZORVEL48_RIG_LOCK_FREE || o.locks[k].holder != 0 ||
            strcmp(o.locks[k].name, names[k]) != 0) {
            fprintf(stderr, "lock %d: state %d holder %ld name '%s'\n", k, o.locks[k].state, (long)o.locks[k].holder,
                    o.locks[k].name);
            ++g_failures;
        }
    }
    /* The locks come into being when a board is opened, so those of board 1 are absent rather than
       free. */
    CHECK("board 1 not opened yet", zorvel48_rig_board_ownership(1, &o) == 0 && o.user_count == 0 &&
                                        o.locks[ZORVEL48_RIG_LOCK_TIMER].state == ZORVEL48_RIG_LOCK_ABSENT);
    CHECK("no board 3", zorvel48_rig_board_ownership(3, &o) == -1);
}

/* Works through inputs, outputs, faults, counters, the toggler, interrupt sources and injected
   failures on one open board 0. The steps build on each other: the counter keeps its value between
   checks and the clock moves only where a step is made. */
static void CheckWiresAndClock(void)
{
    uint64_t h = 0;
    uint32_t value = 0;
    uint8_t status1 = 0, status3 = 0;
    uint64_t start;
    struct zorvel48_rig_live live;
    struct zorvel48_rig_port_access accesses[4];
    struct zorvel48_rig_source_counts counts[8];
    struct zorvel48_rig_input_toggling toggling;
    char text[64];

    CHECK("virtual", zorvel48_rig_clock_is_virtual() == 1);
    start = zorvel48_rig_now_ns();
    /* Holds only as long as nothing before this function steps the clock. */
    CHECK("virtual time starts at 0", start == 0u);
    zorvel48_rig_step(5000000u);
    CHECK("step", zorvel48_rig_now_ns() == start + 5000000u);
    CHECK("idle", zorvel48_rig_wait_idle(5000) == 1);

    zorvel48_rig_live_resources(&live);
    CHECK("nothing live", live.mappings == 0 && live.port_ranges == 0 && live.mutex_handles == 0 &&
                              live.timers == 0 && live.attachments == 0);
    CHECK("open", i_Zorvel48_OpenBoardViaIndex(0, &h) == ZORVEL48_OK);
    zorvel48_rig_live_resources(&live);
    CHECK("an open board maps and enables", live.mappings > 0 && live.port_ranges > 0 && live.mutex_handles > 0);
    CheckOwnership();

    zorvel48_rig_set_inputs(0, 0xA5C3u);
    CHECK("inputs", zorvel48_rig_inputs(0) == 0xA5C3u);
    CHECK("inputs, board 1 untouched", zorvel48_rig_inputs(1) == 0);
    /* Recording starts after the open, so the accesses made by the open itself are not among those
       counted. */
    zorvel48_rig_start_recording();
    CHECK("driver reads the inputs", i_Zorvel48_Read32DigitalInputs(h, &value) == 0 && value == 0xA5C3u);
    CHECK("one access recorded", zorvel48_rig_stop_recording(accesses, 4) == 1);
    /* Board 0 has its I/O range 3 at port 0x2200, and DI_VALUE is offset 0 in it. */
    CHECK("DI_VALUE read", accesses[0].port == 0x2200u + DI_VALUE && accesses[0].write == 0 &&
                               accesses[0].value == 0xA5C3u && accesses[0].thread != 0);
    zorvel48_rig_start_recording();
    CHECK("reads for the cut recording", i_Zorvel48_Read32DigitalInputs(h, &value) == 0 &&
                                             i_Zorvel48_Read32DigitalInputs(h, &value) == 0);
    /* The result is the number of accesses made, not the number stored: two reads with room for
       one give 2. */
    CHECK("recording counts what did not fit", zorvel48_rig_stop_recording(accesses, 1) == 2);

    CHECK("outputs", i_Zorvel48_SetAllDigitalOutputs(h, 0x40u) == 0 && zorvel48_rig_outputs(0) == 0x40u);
    /* Must come before the faults are set, or the interrupt status checked below would have
       nothing to show. */
    CHECK("fault interrupts on", i_Zorvel48_EnableDisableOutputInterrupts(h, 3) == 0);
    CHECK("nothing shorted, 24 V", zorvel48_rig_shorted_outputs(0) == 0 && zorvel48_rig_supply_millivolts(0) == 24000u);
    zorvel48_rig_short_outputs(0, 0x40u);
    CHECK("the short as set", zorvel48_rig_shorted_outputs(0) == 0x40u && zorvel48_rig_shorted_outputs(1) == 0);
    CHECK("a driven short latches CC", (zorvel48_rig_peek_register(0, DO_FAULT_STATUS) & 0x1u) == 0x1u);
    /* The second peek finds the bit still set, which shows that peeking does not clear the latch. */
    CHECK("peek leaves it", (zorvel48_rig_peek_register(0, DO_FAULT_STATUS) & 0x1u) == 0x1u);
    zorvel48_rig_set_supply_millivolts(0, 2000u);
    CHECK("the supply as set",
          zorvel48_rig_supply_millivolts(0) == 2000u && zorvel48_rig_supply_millivolts(1) == 24000u);
    CHECK("a low supply latches VCC", (zorvel48_rig_peek_register(0, DO_FAULT_STATUS) & 0x2u) == 0x2u);
    CHECK("fault interrupt pending", zorvel48_rig_peek_register(0, DO_IRQ_STATUS) == 1u);
    /* The clock has not been stepped since the faults were set, so the time of the rise equals the
       present time. */
    CHECK("the condition rose now", zorvel48_rig_last_assert_ns(0) == zorvel48_rig_now_ns());

    /* Counter 0 counts rising edges up. */
    CHECK("counter", i_Zorvel48_InitAndStartCounter(h, 0, 1, 1, 1000000u, 0) == 0);
    zorvel48_rig_feed_counter_pulses(0, 0, 5);
    CHECK("pulses", i_Zorvel48_ReadCounterStatusAndValue(h, 0, &status1, &status3, &value) == 0 && value == 5);
    /* The wave starts with a rising edge: 0, 1, ..., 10 ms are eleven. */
    CHECK("no signal", zorvel48_rig_counter_signal_hertz(0, 0) == 0.0);
    /* The counter already stands at 5. At 1000 Hz an edge comes each millisecond, so the step of
       10 ms adds eleven and the value read below is 5 + 11 = 16. */
    zorvel48_rig_feed_counter_signal(0, 0, 1000.0);
    CHECK("the signal as set", zorvel48_rig_counter_signal_hertz(0, 0) == 1000.0 &&
                                   zorvel48_rig_counter_signal_hertz(0, 1) == 0.0);
    zorvel48_rig_step(10000000u);
    zorvel48_rig_feed_counter_signal(0, 0, 0.0);
    CHECK("the signal stopped", zorvel48_rig_counter_signal_hertz(0, 0) == 0.0);
    CHECK("1 kHz for 10 ms", i_Zorvel48_ReadCounterStatusAndValue(h, 0, &status1, &status3, &value) == 0 &&
                                 value == 16);

    /* The toggler flips whatever level it finds, so the lines start from a known 0. */
    zorvel48_rig_set_inputs(0, 0);
    zorvel48_rig_toggle_inputs_every(0, 0x3u, 1000000u);
    CHECK("the toggler as set", zorvel48_rig_input_toggler(0, &toggling) == 0 && toggling.mask == 0x3u &&
                                    toggling.period_ns == 1000000u);
    CHECK("no toggler on board 3", zorvel48_rig_input_toggler(3, &toggling) == -1);
    /* Flips at 1, 2 and 3 ms take the two lines up, down and up again, which leaves 0x3. */
    zorvel48_rig_step(3000000u);
    CHECK("three toggles leave the inputs up", zorvel48_rig_inputs(0) == 0x3u);
    zorvel48_rig_step(1000000u);
    zorvel48_rig_toggle_inputs_every(0, 0, 0);
    CHECK("the toggler stopped", zorvel48_rig_input_toggler(0, &toggling) == 0 && toggling.mask == 0);
    /* Had the toggler kept running, five more flips would make nine in all, an odd number, and the
       lines would be up. */
    zorvel48_rig_step(5000000u);
    CHECK("four toggles and a stop leave them down", zorvel48_rig_inputs(0) == 0);

    /* Timer 1 of board 1: raised, then collected by nobody. */
    zorvel48_rig_set_pending(1, 2, 1);
    /* Room is given for eight sources but seven are reported. Board 1 is closed at this point, so
       the raised interrupt stays pending and uncollected. */
    CHECK("seven sources", zorvel48_rig_interrupt_source_counts(1, counts, 8) == 7);
    CHECK("timer 1 raised and pending", counts[3].raised == 1 && counts[3].collected == 0 && counts[3].pending == 1);
    CHECK("no other source", counts[0].raised == 0 && counts[2].raised == 0 && counts[4].raised == 0);
    CHECK("no board 9", zorvel48_rig_interrupt_source_counts(9, counts, 8) == 0);
    CHECK("arm at an access", zorvel48_rig_set_pending_at_service_access(0, 2, 3, 0) == 1);
    CHECK("armed", zorvel48_rig_armed_service_access_triggers() == 1);
    /* Disarms the trigger before the driver is used again, so that it cannot fire in one of the
       calls below. */
    zorvel48_rig_clear_service_access_triggers();
    CHECK("cleared", zorvel48_rig_armed_service_access_triggers() == 0);
    CHECK("line not masked", zorvel48_rig_line_masked(0) == 0);
    CHECK("nothing undecoded", zorvel48_rig_undecoded_accesses(0) == 0);
    (void)zorvel48_rig_wake_calls();

    /* A result of 0 means that nothing was armed. Calls are numbered from 1, the next one, so call
       0 is refused as well. */
    CHECK("unknown operation", zorvel48_rig_fail_call("RtNothing", 1, 1, 0) == 0);
    CHECK("no call 0", zorvel48_rig_fail_call("RtMapMemory", 0, 1, 0) == 0);
    /* Armed while board 0 is still open. The close that follows passes, and the open of board 1
       meets the failure. */
    CHECK("fail the next map", zorvel48_rig_fail_call("RtMapMemory", 1, 1, 0) == 1);
    CHECK("maps counted", zorvel48_rig_call_count("RtMapMemory") > 0);
    CHECK("close", i_Zorvel48_CloseBoard(h) == 0);
    CHECK("the failed map fails the open", i_Zorvel48_OpenBoardViaIndex(1, &h) != ZORVEL48_OK);
    zorvel48_rig_clear_faults();
    CHECK("open again", i_Zorvel48_OpenBoardViaIndex(1, &h) == 0 && i_Zorvel48_CloseBoard(h) == 0);
    zorvel48_rig_live_resources(&live);
    CHECK("nothing left live", live.mappings == 0 && live.port_ranges == 0 && live.timers == 0 &&
                                   live.attachments == 0);

    /* Both boards are closed by now. The reset has to clear the outputs, the latched faults and
       the source counts, including the one raised on board 1 above. */
    zorvel48_rig_reset_boards();
    CHECK("power-on outputs", zorvel48_rig_outputs(0) == 0 && zorvel48_rig_peek_register(0, DO_FAULT_STATUS) == 0);
    CHECK("counts after reset", zorvel48_rig_interrupt_source_counts(1, counts, 8) == 7 && counts[3].raised == 0);
    CHECK("still consistent", zorvel48_rig_check_invariants(text, sizeof text) == 0);
}

/* The part of an event that differs from row to row. ExpectEvents works out the sequence number,
   board and process id itself. */
struct EventRow {
    uint32_t kind, edge, lines, value;
};

/* Reads what happened since the cursor and compares it with the rows, in order, one sequence number each. */
static void ExpectEvents(const char* what, struct zorvel48_rig_event_cursor* cursor, const struct EventRow* rows,
                         size_t count, int board, struct zorvel48_rig_event* last)
{
    /* One read takes at most 16 events, so a longer list of rows would end as a count mismatch. */
    struct zorvel48_rig_event events[16];
    uint64_t missed = 0;
    /* Taken before the read, because the read moves the cursor on. */
    const uint64_t first = cursor->next[board];
    size_t n = zorvel48_rig_read_events(cursor, events, 16, &missed);
    size_t k;
    /* With a different number of events the rows no longer line up, so the comparison is given up
       and the caller's last stays as it was. */
    if (n != count || missed != 0) {
        fprintf(stderr, "%s: %lu events, %lu missed; %lu expected\n", what, (unsigned long)n, (unsigned long)missed,
                (unsigned long)count);
        ++g_failures;
        return;
    }
    for (k = 0; k < n; ++k) {
        const struct zorvel48_rig_event* e = &events[k];
        if (e->sequence != first + k || e->kind != rows[k].kind || e->board != board || e->edge != rows[k].edge ||
            e->lines != rows[k].lines || e->value != rows[k].value || e->pid != (uint32_t)getpid()) {
            fprintf(stderr, "%s, event %lu: sequence %lu kind %u board %d edge %u lines 0x%X value 0x%X pid %u\n",
                    what, (unsigned long)k, (unsigned long)e->sequence, (unsigned)e->kind, (int)e->board,
                    (unsigned)e->edge, (unsigned)e->lines, (unsigned)e->value, (unsigned)e->pid);
            ++g_failures;
        }
    }
    CHECK("the cursor moved past them", cursor->next[board] == first + count);
    /* Left alone when no event was read, which is why the caller clears its copy first. */
    if (n > 0) *last = events[n - 1];
}

/* The event rings: edges of the inputs as they are set, port accesses when asked for, a reader that fell
 * behind told how far, on that board. */
static void CheckEvents(void)
{
    /* Three writes give four events. 0 to 5 raises 0x5; 5 to 6 raises 0x2 and drops 0x1, reported
       as two events with the rising one first and the new value 6 in both; 6 to 0 drops 0x6. */
    static const struct EventRow set[] = {
        {ZORVEL48_RIG_EVENT_INPUT, ZORVEL48_RIG_EDGE_RISING, 0x5u, 0x5u},
        {ZORVEL48_RIG_EVENT_INPUT, ZORVEL48_RIG_EDGE_RISING, 0x2u, 0x6u},
        {ZORVEL48_RIG_EVENT_INPUT, ZORVEL48_RIG_EDGE_FALLING, 0x1u, 0x6u},
        {ZORVEL48_RIG_EVENT_INPUT, ZORVEL48_RIG_EDGE_FALLING, 0x6u, 0x0u},
    };
    /* A port access has no edge and no lines; its value is what was read from the port. */
    static const struct EventRow read[] = {{ZORVEL48_RIG_EVENT_PORT_ACCESS, 0, 0, 0x81u}};
    struct zorvel48_rig_event_cursor cursor;
    struct zorvel48_rig_event e, last;
    uint64_t missed = 0, start;
    uint64_t h = 0;
    uint32_t value = 0;
    unsigned long k;

    memset(&last, 0, sizeof last);
    CHECK("a ring of 16384 events per board", zorvel48_rig_event_ring_capacity() == 16384u);
    /* Skips the events that earlier checks left in the rings. */
    zorvel48_rig_event_cursor_now(&cursor);
    CHECK("nothing new", zorvel48_rig_read_events(&cursor, &e, 1, &missed) == 0 && missed == 0);
    zorvel48_rig_set_inputs(1, 0x5u);
    zorvel48_rig_set_inputs(1, 0x6u);
    zorvel48_rig_set_inputs(1, 0x0u);
    ExpectEvents("inputs set", &cursor, set, 4, 1, &last);
    CHECK("an unknown missed count is not asked for", zorvel48_rig_read_events(&cursor, &e, 1, NULL) == 0);

    CHECK("port accesses are no events", zorvel48_rig_port_access_events() == 0);
    /* The level is set and the board opened before the cursor is taken, so neither the input edge
       nor the open shows up among the events compared. */
    zorvel48_rig_set_inputs(1, 0x81u);
    CHECK("open board 1", i_Zorvel48_OpenBoardViaIndex(1, &h) == ZORVEL48_OK);
    zorvel48_rig_event_cursor_now(&cursor);
    zorvel48_rig_set_port_access_events(1);
    CHECK("port accesses are events", zorvel48_rig_port_access_events() == 1);
    CHECK("read the inputs", i_Zorvel48_Read32DigitalInputs(h, &value) == 0 && value == 0x81u);
    /* Switched off before the close, so that the port accesses of the close are not recorded. */
    zorvel48_rig_set_port_access_events(0);
    CHECK("port accesses are no events again", zorvel48_rig_port_access_events() == 0);
    ExpectEvents("one port read", &cursor, read, 1, 1, &last);
    CHECK("close board 1", i_Zorvel48_CloseBoard(h) == 0);
    /* Range 3 of board 1 starts at 0x2600, 0x400 above that of board 0. The unit is the offset
       within the range. */
    CHECK("the read of board 1's DI_VALUE", last.port == 0x2600u + DI_VALUE && last.unit == DI_VALUE &&
                                                last.write == 0);

    /* Ten more than the ring holds: the first ten are gone when the reader comes. */
    zorvel48_rig_event_cursor_now(&cursor);
    start = zorvel48_rig_board_next_event_sequence(1);
    CHECK("the cursor at board 1's next", cursor.next[1] == start);
    /* Writes 1, 0, 1, 0 and so on. Each write must change the level to make an event, and the
       first does too, from 0x81 to 1, so 16394 writes make 16394 events. */
    for (k = 0; k < 16384ul + 10ul; ++k) zorvel48_rig_set_inputs(1, (uint32_t)(k & 1u) ^ 1u);
    /* The ring keeps the last 16384, so events start to start + 9 are gone. The one read is start
       + 10, which puts the cursor at start + 11 with 10 missed on board 1 and none on board 0. */
    CHECK("the oldest still there", zorvel48_rig_read_events(&cursor, &e, 1, &missed) == 1 && missed == 10 &&
                                        e.sequence == start + 10 && e.board == 1 && cursor.next[1] == start + 11 &&
                                        cursor.missed[1] == 10 && cursor.missed[0] == 0);
    zorvel48_rig_set_inputs(1, 0);
}

/* Time shared by the processes on the rig and actions the rig applies when the clock comes to them. */
static void CheckSharedTime(void)
{
    struct zorvel48_rig_timed_action a, listed[4];
    struct zorvel48_rig_event_cursor cursor;
    struct zorvel48_rig_event events[4];
    uint64_t missed = 0, now;
    char error[128];
    int status = 0;
    pid_t child;

    zorvel48_rig_hold_time(1);
    zorvel48_rig_hold_time(0);
    CHECK("the rig idle", zorvel48_rig_wait_rig_idle(5000) == 1);
    CHECK("this process is on the rig", zorvel48_rig_process_on_rig((int)getpid()) == 1);
    child = fork();
    /* _exit leaves without running the exit handlers or flushing the output buffers copied from
       the parent. */
    if (child == 0) _exit(0);
    /* The child has to be waited for before the next check, or it would still exist as a zombie. */
    CHECK("a child that ended", child > 0 && waitpid(child, &status, 0) == child);
    CHECK("an ended process is not", zorvel48_rig_process_on_rig((int)child) == 0);

    /* The expected 0x3 and 0x13 below are worked out from a level of 0. */
    zorvel48_rig_set_inputs(2, 0);
    now = zorvel48_rig_now_ns();
    memset(&a, 0, sizeof a);
    a.at_ns = now + 2000000u;
    a.kind = ZORVEL48_RIG_ACTION_SET;
    a.board = 2;
    a.value = 0x10u;
    CHECK("set at +2 ms", zorvel48_rig_schedule_action(&a, error, sizeof error) == 0 && error[0] == '\0');
    /* The same structure is filled again for the second action. The list read below still shows
       the first action's values, so scheduling must have taken them over. */
    a.at_ns = now + 1000000u;
    a.kind = ZORVEL48_RIG_ACTION_INPUTS;
    a.value = 0x3u;
    CHECK("inputs at +1 ms", zorvel48_rig_schedule_action(&a, error, sizeof error) == 0);
    a.board = 9;
    CHECK("no board 9", zorvel48_rig_schedule_action(&a, error, sizeof error) == -1 && strstr(error, "board 9"));
    /* Put back because the clear action further down uses this structure without setting the board
       again. */
    a.board = 2;
    a.kind = 99;
    CHECK("no action 99", zorvel48_rig_schedule_action(&a, error, sizeof error) == -1 && strlen(error) > 0);
    /* The action for +2 ms was scheduled first but is listed second: the order is by time, not by
       arrival. */
    CHECK("two, in time order", zorvel48_rig_scheduled_actions(listed, 4) == 2 &&
                                    listed[0].at_ns == now + 1000000u && listed[0].kind == 1u &&
                                    listed[0].board == 2 && listed[0].value == 0x3u &&
                                    listed[1].at_ns == now + 2000000u && listed[1].kind == 2u &&
                                    listed[1].value == 0x10u);
    CHECK("counted without a buffer", zorvel48_rig_scheduled_actions(NULL, 0) == 2);

    zorvel48_rig_event_cursor_now(&cursor);
    /* Stops at +1.5 ms, between the two actions. The event must carry +1 ms, when the action was
       due, and not the time at which the step ended. */
    zorvel48_rig_step(1500000u);
    CHECK("the first applied", zorvel48_rig_inputs(2) == 0x3u && zorvel48_rig_scheduled_actions(listed, 4) == 1);
    CHECK("at its time", zorvel48_rig_read_events(&cursor, events, 4, &missed) == 1 &&
                             events[0].kind == ZORVEL48_RIG_EVENT_INPUT && events[0].lines == 0x3u &&
                             events[0].time_ns == now + 1000000u);
    zorvel48_rig_step(1000000u);
    /* INPUTS replaced the whole level by 0x3; SET only adds its lines, so 0x3 and 0x10 make 0x13. */
    CHECK("the second applied", zorvel48_rig_inputs(2) == 0x13u && zorvel48_rig_scheduled_actions(listed, 4) == 0);

    a.at_ns = zorvel48_rig_now_ns() + 1000000u;
    a.kind = ZORVEL48_RIG_ACTION_CLEAR;
    a.value = 0x13u;
    CHECK("clear at +1 ms", zorvel48_rig_schedule_action(&a, NULL, 0) == 0);
    zorvel48_rig_cancel_scheduled_actions();
    CHECK("cancelled", zorvel48_rig_scheduled_actions(listed, 4) == 0);
    /* Goes 1 ms beyond the cancelled time. The clear would have taken the lines to 0, so 0x13
       shows that it did not run. */
    zorvel48_rig_step(2000000u);
    CHECK("not applied", zorvel48_rig_inputs(2) == 0x13u);
    zorvel48_rig_set_inputs(2, 0);
}

/* A child that touches board 0 after the stop is armed stops inside the access. */
static void CheckStopInAccess(void)
{
    int status = 0;
    pid_t child = fork();
    if (child == 0) {
        /* Armed inside the child, which is the process meant to stop. If no access stops it, it
           runs on to _exit and the parent sees an exit instead of a stop. */
        zorvel48_rig_stop_in_next_port_access(0);
        (void)zorvel48_rig_outputs(0);
        {
            uint64_t h = 0;
            uint32_t value = 0;
            if (i_Zorvel48_OpenBoardViaIndex(0, &h) == 0) (void)i_Zorvel48_Read32DigitalInputs(h, &value);
        }
        _exit(0);
    }
    CHECK("fork", child > 0);
    if (child <= 0) return;
    /* WUNTRACED makes waitpid report a child that has stopped; without it the parent would wait
       for an end that does not come. */
    CHECK("child stopped", waitpid(child, &status, WUNTRACED) == child && WIFSTOPPED(status));
    /* SIGKILL ends a stopped process too, and the second waitpid collects it. */
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
}

int main(void)
{
    char name[64];
    char error[256];
    /* The process id keeps test programs running at the same time on separate rigs. */
    sprintf(name, "z48test-c-%ld", (long)getpid());
    CheckRigs(name);
    CheckBoards();
    CheckWiresAndClock();
    CheckEvents();
    CheckSharedTime();
    CheckStopInAccess();
    CHECK("remove", zorvel48_rig_remove(name, error, sizeof error) == 0);
    /* Removing the name does not cut this process off: it can still ask and is told that the rig
       is gone. */
    CHECK("this process sees it removed", zorvel48_rig_removed() == 1);
    CHECK("remove again", zorvel48_rig_remove(name, error, sizeof error) == -1 && strlen(error) > 0);
    if (g_failures != 0) fprintf(stderr, "%d failed\n", g_failures);
    else printf("rig C interface: all checks hold\n");
    /* The result is 1 for one failure or many. An exit status keeps only eight bits, so returning
       the count itself would turn 256 failures into success. */
    return g_failures == 0 ? 0 : 1;
}
