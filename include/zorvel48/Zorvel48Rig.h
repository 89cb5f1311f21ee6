/* The simulated machine seen from outside, in plain C: the operations of the sim API (Zorvel48Sim.h)
 * for programs in C and for other languages' foreign-function interfaces. Each call does what the sim
 * API's call of the same name does.
 *
 * Texts come back through a caller's buffer (pointer and size): at most size - 1 characters and a
 * terminating zero are written, never half of a multi-byte character; a null buffer or size 0 writes
 * nothing. Calls that give a text return its full length, so a return value >= size says it was cut. */
#ifndef ZORVEL48_RIG_H
#define ZORVEL48_RIG_H

#include <stddef.h>
#include <stdint.h>

#include <zorvel48/Zorvel48Event.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZORVEL48_RIG_API __attribute__((visibility("default")))

/* ---- Rigs ----
 * Create, remove and use return 0 on success and -1 with the reason in error otherwise. */
#define ZORVEL48_RIG_CLOCK_MONOTONIC 0
#define ZORVEL48_RIG_CLOCK_VIRTUAL 1

ZORVEL48_RIG_API int zorvel48_rig_create(const char* name, const char* topology, int clock, char* error,
                                         size_t error_size);
/* Processes that have the rig attached keep their mapping. */
ZORVEL48_RIG_API int zorvel48_rig_remove(const char* name, char* error, size_t error_size);
/* Attaches this process's platform to the named rig (detaching from the previous one). */
ZORVEL48_RIG_API int zorvel48_rig_use(const char* name, char* error, size_t error_size);
ZORVEL48_RIG_API size_t zorvel48_rig_current_name(char* text, size_t size);
/* 1: the rig this process uses is no longer under its name (removed, or replaced by a new object). */
ZORVEL48_RIG_API int zorvel48_rig_removed(void);
/* The topology text the rig was created with, and its clock (ZORVEL48_RIG_CLOCK_...). */
ZORVEL48_RIG_API size_t zorvel48_rig_topology(char* text, size_t size);
ZORVEL48_RIG_API int zorvel48_rig_clock(void);
/* ZORVEL48_RIG or the per-user default. */
ZORVEL48_RIG_API size_t zorvel48_rig_default_name(char* text, size_t size);
/* The platform's line for the first environment setting it cannot use; length 0 when it can use all. */
ZORVEL48_RIG_API size_t zorvel48_rig_refused_setting(char* text, size_t size);
/* The first broken invariant of the rig; length 0 when it is consistent. */
ZORVEL48_RIG_API size_t zorvel48_rig_check_invariants(char* text, size_t size);

/* ---- Boards, in topology order ----
 * An action on a board the rig does not have does nothing; a read of one gives 0. */
struct zorvel48_rig_position {
    uint32_t bus, device, function;
    int behind_bridge;   /* behind a 0x10B5/0x8111 bridge */
    int foreign_bridge;  /* behind a bridge of another vendor */
    uint32_t bridge_bus, bridge_device;
    uint32_t bar[4];     /* as encoded in configuration space */
    uint8_t interrupt_line;
    int msi_capable;
};
ZORVEL48_RIG_API int zorvel48_rig_board_count(void);
/* 0 and the position; -1 when the rig has no such board (position untouched). */
ZORVEL48_RIG_API int zorvel48_rig_board_position(int board, struct zorvel48_rig_position* position);

ZORVEL48_RIG_API void zorvel48_rig_set_inputs(int board, uint32_t value);
ZORVEL48_RIG_API uint32_t zorvel48_rig_inputs(int board);
ZORVEL48_RIG_API uint32_t zorvel48_rig_outputs(int board);   /* what the board drives */
ZORVEL48_RIG_API void zorvel48_rig_short_outputs(int board, uint32_t mask);
ZORVEL48_RIG_API void zorvel48_rig_set_supply_millivolts(int board, uint32_t millivolts);  /* default 24000 */
ZORVEL48_RIG_API void zorvel48_rig_feed_counter_pulses(int board, int counter, uint32_t pulses);
/* A square wave; 0 Hz stops it. */
ZORVEL48_RIG_API void zorvel48_rig_feed_counter_signal(int board, int counter, double hertz);
/* Toggles the masked inputs every period_ns of rig time from now on; mask 0 stops it. */
ZORVEL48_RIG_API void zorvel48_rig_toggle_inputs_every(int board, uint32_t mask, uint64_t period_ns);
/* What is wired to the board from outside, as last set: shorted outputs, supply, a counter's square
 * wave (0 Hz: none) and the input toggler (mask 0: none). Reading changes nothing. */
struct zorvel48_rig_input_toggling {
    uint32_t mask;
    uint64_t period_ns;
};
ZORVEL48_RIG_API uint32_t zorvel48_rig_shorted_outputs(int board);
ZORVEL48_RIG_API uint32_t zorvel48_rig_supply_millivolts(int board);
ZORVEL48_RIG_API double zorvel48_rig_counter_signal_hertz(int board, int counter);
/* 0 and the toggler; -1 when the rig has no such board (toggling untouched). */
ZORVEL48_RIG_API int zorvel48_rig_input_toggler(int board, struct zorvel48_rig_input_toggling* toggling);
/* A register as the board holds it, without the side effects of a port read. */
ZORVEL48_RIG_API uint32_t zorvel48_rig_peek_register(int board, uint32_t range_offset);
/* Source: 0 event logic, 1 output fault, 2 timer, 3 counter. */
ZORVEL48_RIG_API void zorvel48_rig_set_pending(int board, int source, int unit);
/* 1 armed, 0 none free (up to 64). */
ZORVEL48_RIG_API int zorvel48_rig_set_pending_at_service_access(int board, uint32_t access, int source, int unit);
ZORVEL48_RIG_API int zorvel48_rig_armed_service_access_triggers(void);
ZORVEL48_RIG_API void zorvel48_rig_clear_service_access_triggers(void);
ZORVEL48_RIG_API uint64_t zorvel48_rig_last_assert_ns(int board);
ZORVEL48_RIG_API int zorvel48_rig_line_masked(int board);
ZORVEL48_RIG_API uint64_t zorvel48_rig_undecoded_accesses(int board);
ZORVEL48_RIG_API void zorvel48_rig_reset_boards(void);

/* Per interrupt source (event logic, output fault, timer 0 and 1, counter 0 to 2). */
struct zorvel48_rig_source_counts {
    uint64_t raised, collected;
    int pending;
};
/* Fills up to capacity entries; returns the number of sources (0 for a board the rig does not have). */
ZORVEL48_RIG_API size_t zorvel48_rig_interrupt_source_counts(int board, struct zorvel48_rig_source_counts* counts,
                                                             size_t capacity);

/* ---- Who has a board open ----
 * As the sim API's Ownership: the processes that have the board open (routines first, in the order
 * they were installed, then by pid) and the driver's four locks of the board. */
#define ZORVEL48_RIG_MAX_BOARD_USERS 63
#define ZORVEL48_RIG_PROGRAM_NAME_SIZE 16
#define ZORVEL48_RIG_LOCK_NAME_SIZE 101
#define ZORVEL48_RIG_BOARD_LOCKS 4
/* Lock families, the index into locks[] */
#define ZORVEL48_RIG_LOCK_DIGITAL_OUTPUT 0
#define ZORVEL48_RIG_LOCK_EVENT_LOGIC 1
#define ZORVEL48_RIG_LOCK_COUNTER 2
#define ZORVEL48_RIG_LOCK_TIMER 3
/* Lock states */
#define ZORVEL48_RIG_LOCK_ABSENT 0     /* no process has opened the board yet */
#define ZORVEL48_RIG_LOCK_FREE 1
#define ZORVEL48_RIG_LOCK_HELD 2       /* holder: the process that holds it */
#define ZORVEL48_RIG_LOCK_ABANDONED 3  /* holder: the process that died holding it */

struct zorvel48_rig_board_user {
    int32_t pid;
    char program[ZORVEL48_RIG_PROGRAM_NAME_SIZE];  /* the kernel's name of the process */
    int routine;                                   /* its interrupt routine is installed on the board */
    int shares_events;                             /* installed after another live process's routine */
};
struct zorvel48_rig_lock_info {
    int state;
    int32_t holder;
    char holder_program[ZORVEL48_RIG_PROGRAM_NAME_SIZE];  /* empty when the holder is gone */
    char name[ZORVEL48_RIG_LOCK_NAME_SIZE];
};
struct zorvel48_rig_ownership {
    int user_count;
    struct zorvel48_rig_board_user users[ZORVEL48_RIG_MAX_BOARD_USERS];
    struct zorvel48_rig_lock_info locks[ZORVEL48_RIG_BOARD_LOCKS];
};
/* 0 and the record; -1 when the rig has no such board (ownership untouched). */
ZORVEL48_RIG_API int zorvel48_rig_board_ownership(int board, struct zorvel48_rig_ownership* ownership);

/* ---- Clock ---- */
ZORVEL48_RIG_API int zorvel48_rig_clock_is_virtual(void);
ZORVEL48_RIG_API uint64_t zorvel48_rig_now_ns(void);
ZORVEL48_RIG_API void zorvel48_rig_step(uint64_t nanoseconds);
/* 1 idle, 0 time-out. */
ZORVEL48_RIG_API int zorvel48_rig_wait_idle(uint32_t timeout_ms);

/* ---- Shared virtual time ----
 * Hold 1: this process keeps time still for the other processes on the rig whenever none of its threads
 * is in a step or a sleep; 0 lets it go. */
ZORVEL48_RIG_API void zorvel48_rig_hold_time(int hold);
/* Waiting 1: the calling thread blocks outside the platform from now on (a wait for a child, a read)
 * and says it waits; 0 ends the span. Spans nest. */
ZORVEL48_RIG_API void zorvel48_rig_waiting_outside(int waiting);
/* 1 when what was due now has been done in every process on the rig, 0 time-out. */
ZORVEL48_RIG_API int zorvel48_rig_wait_rig_idle(uint32_t timeout_ms);
/* 1: the live process pid is attached to this process's rig. */
ZORVEL48_RIG_API int zorvel48_rig_process_on_rig(int pid);

/* ---- Timed actions (virtual clock): one-shot actions kept by the rig ---- */
#define ZORVEL48_RIG_ACTION_INPUTS 1   /* value: the input word */
#define ZORVEL48_RIG_ACTION_SET 2      /* value: input lines to raise */
#define ZORVEL48_RIG_ACTION_CLEAR 3    /* value: input lines to lower */
#define ZORVEL48_RIG_ACTION_TOGGLE 4   /* value: input lines to toggle */
#define ZORVEL48_RIG_ACTION_SHORT 5    /* value: the shorted outputs */
#define ZORVEL48_RIG_ACTION_SUPPLY 6   /* value: millivolts */
#define ZORVEL48_RIG_ACTION_PULSES 7   /* counter, value: their number */
#define ZORVEL48_RIG_ACTION_SIGNAL 8   /* counter, hertz (0 stops it) */
#define ZORVEL48_RIG_MAX_TIMED_ACTIONS 64
struct zorvel48_rig_timed_action {
    uint64_t at_ns;   /* rig time, as zorvel48_rig_now_ns */
    uint32_t kind;    /* ZORVEL48_RIG_ACTION_... */
    int board;
    int counter;
    uint32_t value;
    double hertz;
};
/* 0 scheduled; -1 with the reason in error (no virtual clock, a bad field, the table full). */
ZORVEL48_RIG_API int zorvel48_rig_schedule_action(const struct zorvel48_rig_timed_action* action, char* error,
                                                  size_t error_size);
/* The actions still to come, in the order they will be applied: writes the first capacity of them and
 * returns how many there are. */
ZORVEL48_RIG_API int zorvel48_rig_scheduled_actions(struct zorvel48_rig_timed_action* actions, int capacity);
ZORVEL48_RIG_API void zorvel48_rig_cancel_scheduled_actions(void);

/* ---- Events ----
 * A ring of its latest events per board, each numbered by its board; each reader keeps its own cursor
 * and reads the boards merged by (rig time, board, sequence). */
/* The event record and its kinds are in Zorvel48Event.h. */
#define ZORVEL48_RIG_EVENT_BOARDS 32
/* Per board, the sequence number of the next event the reader reads and the events it missed. */
struct zorvel48_rig_event_cursor {
    uint64_t next[ZORVEL48_RIG_EVENT_BOARDS];
    uint64_t missed[ZORVEL48_RIG_EVENT_BOARDS];
};
/* Events each board's ring holds. */
ZORVEL48_RIG_API uint64_t zorvel48_rig_event_ring_capacity(void);
/* Events written on all boards so far (on a rig of one board, the number its next event gets). */
ZORVEL48_RIG_API uint64_t zorvel48_rig_next_event_sequence(void);
/* The sequence number the board's next event gets; 0 for a board not on the rig. */
ZORVEL48_RIG_API uint64_t zorvel48_rig_board_next_event_sequence(int board);
/* Sets the cursor at every board's next event (what happens from now on), or at event `sequence` of
 * every board (the oldest a board still holds, if that one is gone). Nothing missed yet. */
ZORVEL48_RIG_API void zorvel48_rig_event_cursor_now(struct zorvel48_rig_event_cursor* cursor);
ZORVEL48_RIG_API void zorvel48_rig_event_cursor_at(struct zorvel48_rig_event_cursor* cursor, uint64_t sequence);
/* Copies up to max events from the cursor on, the boards merged by (rig time, board, sequence), and
 * moves the cursor past them; adds the events that were overwritten before this reader came to them to
 * cursor->missed (per board) and to *missed (may be null). Never waits: 0 when nothing new. */
ZORVEL48_RIG_API size_t zorvel48_rig_read_events(struct zorvel48_rig_event_cursor* cursor,
                                                 struct zorvel48_rig_event* events, size_t max, uint64_t* missed);
/* Rig-wide: every port access of every process on the rig becomes an event (1) or not (0). */
ZORVEL48_RIG_API void zorvel48_rig_set_port_access_events(int on);
ZORVEL48_RIG_API int zorvel48_rig_port_access_events(void);

/* ---- Port access recorder (this process) ---- */
struct zorvel48_rig_port_access {
    uint64_t port;
    uint32_t value;
    int write;
    uint64_t thread;   /* gettid() of the accessing thread */
};
ZORVEL48_RIG_API void zorvel48_rig_start_recording(void);
/* Stops; fills up to capacity accesses, oldest first, and returns how many were recorded. */
ZORVEL48_RIG_API size_t zorvel48_rig_stop_recording(struct zorvel48_rig_port_access* accesses, size_t capacity);

/* ---- Fault injection (this process) ----
 * Operations by their RTX64 names, as for the sim API. 1 armed; 0 an unknown operation, nth or count 0,
 * or no rule free. */
ZORVEL48_RIG_API int zorvel48_rig_fail_call(const char* operation, unsigned nth, unsigned count, uint32_t error_code);
ZORVEL48_RIG_API void zorvel48_rig_clear_faults(void);
ZORVEL48_RIG_API uint64_t zorvel48_rig_call_count(const char* operation);
/* The next port access of this process to the board stops the process (SIGSTOP) inside it. */
ZORVEL48_RIG_API void zorvel48_rig_stop_in_next_port_access(int board);
/* Each move of the virtual clock by this process waits this long (real time) between the decision and
 * the move, as a step preempted there would; 0 ends it. */
ZORVEL48_RIG_API void zorvel48_rig_delay_clock_moves(uint32_t microseconds);

/* ---- Live platform resources (this process) ---- */
struct zorvel48_rig_live {
    int mappings, port_ranges, mutex_handles, timers, attachments;
};
ZORVEL48_RIG_API void zorvel48_rig_live_resources(struct zorvel48_rig_live* live);
ZORVEL48_RIG_API uint64_t zorvel48_rig_wake_calls(void);

/* ---- Layouts ----
 * For another language's bindings to check theirs against: every structure of this interface and of
 * Zorvel48Queue.h as this library was built, one row per field in the order declared, after one row
 * for the structure itself (field ""). Returns the table and writes its length to *count. */
struct zorvel48_rig_field_layout {
    const char* structure;   /* "zorvel48_rig_event", ... */
    const char* field;
    size_t offset;
    size_t size;
};
ZORVEL48_RIG_API const struct zorvel48_rig_field_layout* zorvel48_rig_layouts(size_t* count);
/* The name the rig tool shows for an event kind ("input", ...); NULL for a number no kind has. */
ZORVEL48_RIG_API const char* zorvel48_rig_event_kind_name(uint32_t kind);

#ifdef __cplusplus
}
#endif

#endif
