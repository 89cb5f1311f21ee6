/* An interrupt routine that only queues: a program in another language (Python through ctypes, say)
 * installs zorvel48_queue_routine with i_Zorvel48_SetBoardIntRoutine and takes the events from a
 * thread of its own with zorvel48_queue_next, so none of its code runs in the driver's interrupt
 * thread. One queue per board index (the low 8 bits of the handle, 0 to 15), in this process.
 *
 * The routine never allocates, waits or prints. An event that finds the queue full is dropped; the
 * drops give one overflow marker, as the driver reports its own: overflow = 1, source and mask of the
 * last dropped event, no value, delivered after every event queued before the first drop. Drops until
 * the marker is taken join it. The driver's own markers are queued as they come. */
#ifndef ZORVEL48_QUEUE_H
#define ZORVEL48_QUEUE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZORVEL48_QUEUE_API __attribute__((visibility("default")))
#define ZORVEL48_QUEUE_CAPACITY 1024

struct zorvel48_queue_event {
    uint64_t handle;
    uint32_t overflow;     /* 1: a marker of dropped events */
    uint32_t source;       /* INT_SRC_... bits */
    uint32_t mask;
    uint32_t value_count;  /* 0 or 1 */
    uint32_t value;
};

/* The routine to install; its type is the driver's InterruptRoutine. */
ZORVEL48_QUEUE_API void zorvel48_queue_routine(uint64_t h_DeviceHandle, uint8_t b_FifoOverflow,
                                               uint32_t dw_InterruptSource, uint32_t dw_InterruptMask,
                                               uint32_t* pdw_Values, uint32_t dw_ValueCount);
/* Empties the board's queue and sets how many events it holds (1 to ZORVEL48_QUEUE_CAPACITY; 0 gives
 * the most). Only while no routine of the board runs and nothing waits on the queue: before the
 * routine is installed or after it was reset. 0; -1 no such queue; -2 capacity too large. */
ZORVEL48_QUEUE_API int zorvel48_queue_reset(uint64_t handle, uint32_t capacity);
/* The oldest event, waiting at most timeout_ms for one. 1 an event; 0 none came; -1 no such queue.
 * One thread per board takes the events. */
ZORVEL48_QUEUE_API int zorvel48_queue_next(uint64_t handle, struct zorvel48_queue_event* event,
                                           uint32_t timeout_ms);
/* Events waiting, not counting a marker of drops. */
ZORVEL48_QUEUE_API uint32_t zorvel48_queue_waiting(uint64_t handle);

#ifdef __cplusplus
}
#endif

#endif
