// The queueing interrupt routine: a single-producer (the board's interrupt thread), single-consumer
// (the program's reader) ring per board, and its drop report kept as the driver keeps its own: one
// word of last mask (bits 0-31), last source (32-39) and drops (40-63, saturating), and the write
// index of the first drop, where the reader gives the marker.
#include <time.h>

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "Futex.h"
#include <zorvel48/Zorvel48.h>
#include <zorvel48/Zorvel48Queue.h>

namespace {

static_assert(std::is_same_v<decltype(&zorvel48_queue_routine), InterruptRoutine>);

constexpr uint32_t kQueues = 16;
constexpr uint64_t kDropOne = 1ull << 40;
constexpr uint64_t kDropsMax = 0xFFFFFFull << 40;

struct Entry {
    uint32_t overflow, source, mask, valueCount, value;
};

struct Queue {
    uint32_t written = 0;     // futex word the reader waits on
    uint32_t waiters = 0;
    std::atomic<uint32_t> read{0};
    uint32_t capacity = ZORVEL48_QUEUE_CAPACITY;
    std::atomic<uint64_t> drops{0};
    std::atomic<uint32_t> dropIndex{0};
    Entry entries[ZORVEL48_QUEUE_CAPACITY];
};

Queue g_queues[kQueues];

Queue* QueueOf(uint64_t handle)
{
    const uint64_t index = handle & 0xFFu;
    return index < kQueues ? &g_queues[index] : nullptr;
}

std::atomic_ref<uint32_t> Written(Queue& q) { return std::atomic_ref<uint32_t>(q.written); }

uint64_t MonotonicMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000u + static_cast<uint64_t>(t.tv_nsec) / 1000000u;
}

}  // namespace

extern "C" {

void zorvel48_queue_routine(uint64_t h_DeviceHandle, uint8_t b_FifoOverflow, uint32_t dw_InterruptSource,
                            uint32_t dw_InterruptMask, uint32_t* pdw_Values, uint32_t dw_ValueCount)
{
    Queue* q = QueueOf(h_DeviceHandle);
    if (q == nullptr) return;
    const uint32_t w = Written(*q).load(std::memory_order_relaxed);
    if (w - q->read.load(std::memory_order_acquire) >= q->capacity) {
        uint64_t old = q->drops.load(std::memory_order_acquire);
        uint64_t next;
        do {
            // The index of the first drop is set before the word says there is one; the reader reads
            // it only once it sees the drop, and clears the word before the next first drop.
            if ((old & kDropsMax) == 0) q->dropIndex.store(w, std::memory_order_relaxed);
            const uint64_t count = (old & kDropsMax) == kDropsMax ? kDropsMax : (old & kDropsMax) + kDropOne;
            next = count | (static_cast<uint64_t>(dw_InterruptSource & 0xFFu) << 32) | dw_InterruptMask;
        } while (!q->drops.compare_exchange_weak(old, next, std::memory_order_acq_rel, std::memory_order_acquire));
        return;
    }
    Entry& e = q->entries[w % ZORVEL48_QUEUE_CAPACITY];
    const bool hasValue = dw_ValueCount > 0 && pdw_Values != nullptr;
    e = {b_FifoOverflow != 0 ? 1u : 0u, dw_InterruptSource, dw_InterruptMask, hasValue ? 1u : 0u,
         hasValue ? pdw_Values[0] : 0u};
    zorvel48::rig::FutexBump(q->written, q->waiters);
}

int zorvel48_queue_reset(uint64_t handle, uint32_t capacity)
{
    Queue* q = QueueOf(handle);
    if (q == nullptr) return -1;
    if (capacity > ZORVEL48_QUEUE_CAPACITY) return -2;
    q->capacity = capacity == 0 ? ZORVEL48_QUEUE_CAPACITY : capacity;
    q->read.store(Written(*q).load(std::memory_order_acquire), std::memory_order_release);
    q->drops.store(0, std::memory_order_release);
    return 0;
}

int zorvel48_queue_next(uint64_t handle, struct zorvel48_queue_event* event, uint32_t timeout_ms)
{
    Queue* q = QueueOf(handle);
    if (q == nullptr || event == nullptr) return -1;
    const uint64_t deadline = MonotonicMs() + timeout_ms;
    for (;;) {
        const uint32_t r = q->read.load(std::memory_order_relaxed);
        const uint32_t w = Written(*q).load(std::memory_order_acquire);
        if ((q->drops.load(std::memory_order_acquire) & kDropsMax) != 0 &&
            q->dropIndex.load(std::memory_order_relaxed) == r) {
            const uint64_t report = q->drops.exchange(0, std::memory_order_acq_rel);
            *event = {handle, 1u, static_cast<uint32_t>(report >> 32) & 0xFFu, static_cast<uint32_t>(report), 0u, 0u};
            return 1;
        }
        if (r != w) {
            const Entry& e = q->entries[r % ZORVEL48_QUEUE_CAPACITY];
            *event = {handle, e.overflow, e.source, e.mask, e.valueCount, e.value};
            q->read.store(r + 1, std::memory_order_release);
            return 1;
        }
        const uint64_t now = MonotonicMs();
        if (now >= deadline) return 0;
        const uint64_t left = deadline - now;
        const timespec wait{static_cast<time_t>(left / 1000u), static_cast<long>((left % 1000u) * 1000000u)};
        zorvel48::rig::FutexWait(q->written, q->waiters, w, &wait);
    }
}

uint32_t zorvel48_queue_waiting(uint64_t handle)
{
    Queue* q = QueueOf(handle);
    if (q == nullptr) return 0;
    return Written(*q).load(std::memory_order_acquire) - q->read.load(std::memory_order_acquire);
}

}  // extern "C"
