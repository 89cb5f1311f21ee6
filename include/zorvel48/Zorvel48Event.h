/* One event of a board on the rig: its kinds and its fields, the one record that the boards' rings, the
 * sim API (Zorvel48Sim.h) and the rig's C interface (Zorvel48Rig.h) all give. Plain C; in C++ the same
 * record is zorvel48::sim::Event, held to the C one field by field. */
#ifndef ZORVEL48_EVENT_H
#define ZORVEL48_EVENT_H

#include <stddef.h>
#include <stdint.h>

/* Every kind once: KIND(C suffix, C++ name, number, the name the rig tool shows), numbered from 1 in
 * this order. The fields an event of each kind uses:
 *   input            edge, lines (which rose or fell), value (the inputs after)
 *   output           the same for the outputs (also the watchdog switching them off)
 *   line             the board's interrupt condition on its line rose or fell: unit (line number), lines
 *                    (pending sources: bit 0 event logic, 1 output fault, 2-3 timers, 4-6 counters)
 *   message          an interrupt message was sent: unit (line number), lines (pending sources)
 *   collect          a service routine read a status register with bits set: unit (source: 0 event
 *                    logic, 1 output fault, 2 timer, 3 counter), lines (bits), value (the timer or
 *                    counter; for the event logic the inputs the routine read before)
 *   timer            unit (timer), count (expiries since the last such event)
 *   timer-run        unit (timer) started (edge rising) or stopped; value 1: the watchdog's countdown
 *   counter          unit (counter), count (ends since the last such event), value (the count after)
 *   counter-run      unit (counter) started or stopped
 *   watchdog         the watchdog ran down
 *   fault-condition  lines (bit 0 short circuit, bit 1 supply below 3 V) appeared or went
 *   fault-latch      lines latched (edge rising) or acknowledged (falling)
 *   fault-rearm      lines: fault interrupt enables switched on (rising) or off (falling)
 *   port             port, unit (offset in the register range), value, write (1) or read (0) */
#define ZORVEL48_RIG_EVENT_KINDS(KIND)                                   \
    KIND(INPUT, Input, 1, "input")                                       \
    KIND(OUTPUT, Output, 2, "output")                                    \
    KIND(LINE, Line, 3, "line")                                          \
    KIND(MESSAGE, Message, 4, "message")                                 \
    KIND(COLLECT, Collect, 5, "collect")                                 \
    KIND(TIMER_EXPIRY, TimerExpiry, 6, "timer")                          \
    KIND(TIMER_RUN, TimerRun, 7, "timer-run")                            \
    KIND(COUNTER_END, CounterEnd, 8, "counter")                          \
    KIND(COUNTER_RUN, CounterRun, 9, "counter-run")                      \
    KIND(WATCHDOG_RUN_DOWN, WatchdogRunDown, 10, "watchdog")             \
    KIND(FAULT_CONDITION, FaultCondition, 11, "fault-condition")         \
    KIND(FAULT_LATCH, FaultLatch, 12, "fault-latch")                     \
    KIND(FAULT_REARM, FaultRearm, 13, "fault-rearm")                     \
    KIND(PORT_ACCESS, PortAccess, 14, "port")

#define ZORVEL48_RIG_EVENT_KIND_CONSTANT(suffix, name, number, text) ZORVEL48_RIG_EVENT_##suffix = number,
/* ZORVEL48_RIG_EVENT_KIND_LIMIT: one more than the last kind's number. */
enum zorvel48_rig_event_kind {
    ZORVEL48_RIG_EVENT_KINDS(ZORVEL48_RIG_EVENT_KIND_CONSTANT) ZORVEL48_RIG_EVENT_KIND_LIMIT
};
#undef ZORVEL48_RIG_EVENT_KIND_CONSTANT

#define ZORVEL48_RIG_EDGE_RISING 1
#define ZORVEL48_RIG_EDGE_FALLING 2

struct zorvel48_rig_event {
    uint64_t sequence;   /* the board's own: from 0, one more per event of the board */
    uint64_t time_ns;    /* rig time */
    uint32_t kind;       /* ZORVEL48_RIG_EVENT_... */
    int32_t board;
    uint32_t unit, edge, lines, value, count;
    uint32_t pid;        /* the process that caused it */
    uint32_t port, write;
};

#ifdef __cplusplus
namespace zorvel48::sim {

#define ZORVEL48_SIM_EVENT_KIND(suffix, name, number, text) name = number,
enum class EventKind : uint32_t { ZORVEL48_RIG_EVENT_KINDS(ZORVEL48_SIM_EVENT_KIND) };
#undef ZORVEL48_SIM_EVENT_KIND

inline constexpr uint32_t kEdgeRising = ZORVEL48_RIG_EDGE_RISING;
inline constexpr uint32_t kEdgeFalling = ZORVEL48_RIG_EDGE_FALLING;

struct Event {
    uint64_t sequence = 0;    /* the board's own number */
    uint64_t timeNs = 0;      /* rig time */
    EventKind kind = EventKind::Input;
    int32_t board = -1;
    uint32_t unit = 0;
    uint32_t edge = 0;        /* kEdgeRising, kEdgeFalling or 0 */
    uint32_t lines = 0;
    uint32_t value = 0;
    uint32_t count = 0;
    uint32_t pid = 0;         /* the process that caused it */
    uint32_t port = 0;
    uint32_t write = 0;
};

/* The two are one layout, so that a reader in C is given the sim API's events as they are. */
#define ZORVEL48_SAME_EVENT_FIELD(field, cField)                                 \
    static_assert(offsetof(Event, field) == offsetof(zorvel48_rig_event, cField) && \
                  sizeof(Event::field) == sizeof(zorvel48_rig_event::cField))
ZORVEL48_SAME_EVENT_FIELD(sequence, sequence);
ZORVEL48_SAME_EVENT_FIELD(timeNs, time_ns);
ZORVEL48_SAME_EVENT_FIELD(kind, kind);
ZORVEL48_SAME_EVENT_FIELD(board, board);
ZORVEL48_SAME_EVENT_FIELD(unit, unit);
ZORVEL48_SAME_EVENT_FIELD(edge, edge);
ZORVEL48_SAME_EVENT_FIELD(lines, lines);
ZORVEL48_SAME_EVENT_FIELD(value, value);
ZORVEL48_SAME_EVENT_FIELD(count, count);
ZORVEL48_SAME_EVENT_FIELD(pid, pid);
ZORVEL48_SAME_EVENT_FIELD(port, port);
ZORVEL48_SAME_EVENT_FIELD(write, write);
#undef ZORVEL48_SAME_EVENT_FIELD
static_assert(sizeof(Event) == sizeof(zorvel48_rig_event), "a field of one record is missing in the other");

}  /* namespace zorvel48::sim */
#endif

#endif
