// A sequence protocol per record instead of a lock: the writers are the processes that cause events,
// under different board locks (or none), and one of them may be a service routine, which must not wait.
// A writer takes its number with one atomic add and fills the record between two stamps; a reader
// copies a record and keeps the copy only when the stamp before and after is the one of its number.
#include "EventRing.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace zorvel48::rig {
namespace {

// A field is stored with release, so that the odd stamp before it is seen first, and loaded with
// acquire, so that the stamp looked at after it is read after it: the order of a sequence lock without
// separate fences (which the thread sanitizer does not take). Both are plain moves on x86-64.
template <class T>
void Put(T& field, T value)
{
    std::atomic_ref<T>(field).store(value, std::memory_order_release);
}

template <class T>
T Get(const T& field)
{
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_acquire);
}

uint64_t Stamp(const EventRecord& r, std::memory_order order)
{
    return std::atomic_ref<uint64_t>(const_cast<uint64_t&>(r.stamp)).load(order);
}

// The writer's process id without a system call per event; a forked child looks its own up again.
std::atomic<uint32_t> g_pid{0};

void ForgetPid() { g_pid.store(0, std::memory_order_relaxed); }

__attribute__((constructor)) void RegisterForkHandler() { pthread_atfork(nullptr, nullptr, ForgetPid); }

uint32_t Pid()
{
    uint32_t pid = g_pid.load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = static_cast<uint32_t>(getpid());
        g_pid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

constexpr uint64_t kMask = kEventRingSize - 1;
static_assert((kEventRingSize & kMask) == 0, "the ring's size is a power of two");

}  // namespace

void WriteEvents(RigShared& rig, const EventFields* events, size_t count)
{
    if (count == 0) return;
    EventRing& ring = rig.events;
    const uint32_t pid = Pid();
    uint64_t n = std::atomic_ref<uint64_t>(ring.next).fetch_add(count, std::memory_order_relaxed);
    for (size_t i = 0; i < count; ++i, ++n) {
        const EventFields& e = events[i];
        EventRecord& r = ring.records[n & kMask];
        std::atomic_ref<uint64_t>(r.stamp).store(2 * n + 1, std::memory_order_relaxed);
        Put(r.timeNs, e.timeNs);
        Put(r.kind, static_cast<uint32_t>(e.kind));
        Put(r.board, e.board);
        Put(r.unit, e.unit);
        Put(r.edge, e.edge);
        Put(r.lines, e.lines);
        Put(r.value, e.value);
        Put(r.count, e.count);
        Put(r.pid, pid);
        Put(r.port, e.port);
        Put(r.write, e.write);
        std::atomic_ref<uint64_t>(r.stamp).store(2 * n + 2, std::memory_order_release);
    }
}

void WriteEvent(RigShared& rig, const EventFields& e) { WriteEvents(rig, &e, 1); }

uint64_t NextEventSequence(const RigShared& rig)
{
    return std::atomic_ref<uint64_t>(const_cast<uint64_t&>(rig.events.next)).load(std::memory_order_acquire);
}

size_t ReadEvents(const RigShared& rig, uint64_t* position, EventCopy* out, size_t max, uint64_t* missed)
{
    const EventRing& ring = rig.events;
    size_t copied = 0;
    uint64_t pos = *position;
    while (copied < max) {
        const uint64_t head = NextEventSequence(rig);
        if (head - pos > kEventRingSize && head > pos) {
            *missed += head - kEventRingSize - pos;
            pos = head - kEventRingSize;
        }
        if (pos >= head) break;
        const EventRecord& r = ring.records[pos & kMask];
        const uint64_t want = 2 * pos + 2;
        const uint64_t before = Stamp(r, std::memory_order_acquire);
        if (before < want) {
            // Still being written; a writer that has not finished while half the ring went by is gone.
            if (head - pos <= kEventRingSize / 2) break;
            ++*missed;
            ++pos;
            continue;
        }
        EventCopy c{};
        c.sequence = pos;
        c.fields.timeNs = Get(r.timeNs);
        c.fields.kind = static_cast<EventKind>(Get(r.kind));
        c.fields.board = Get(r.board);
        c.fields.unit = Get(r.unit);
        c.fields.edge = Get(r.edge);
        c.fields.lines = Get(r.lines);
        c.fields.value = Get(r.value);
        c.fields.count = Get(r.count);
        c.pid = Get(r.pid);
        c.fields.port = Get(r.port);
        c.fields.write = Get(r.write);
        if (before != want || Stamp(r, std::memory_order_relaxed) != want) continue;  // overwritten: the head moved
        out[copied++] = c;
        ++pos;
    }
    *position = pos;
    return copied;
}

bool PortAccessEventsOn(const RigShared& rig)
{
    return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(rig.events.portAccesses)).load(std::memory_order_relaxed) != 0;
}

void SetPortAccessEvents(RigShared& rig, bool on)
{
    std::atomic_ref<uint32_t>(rig.events.portAccesses).store(on ? 1 : 0, std::memory_order_relaxed);
}

}  // namespace zorvel48::rig
