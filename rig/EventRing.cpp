// A ring per board, written only under the board's lock: one writer at a time, so the count is a plain
// word that the writer publishes after its records. A record is still filled between two stamps
// (2n+1, 2n+2), because a reader may be copying the oldest record while the writer reuses its place.
// Nothing a reader can meet makes it wait: a record below the published count either holds its event
// or is gone (overwritten, being overwritten, spoiled) and is counted as missed.
#include "EventRing.h"

#include "Clock.h"

#include <pthread.h>
#include <sys/mman.h>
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

// The record's fields beside the event's, pair by pair: the one list of what a record keeps of an event
// (all of it but the sequence number, which its place and stamp say).
template <class Record, class Fields, class Each>
constexpr void EachField(Record& r, Fields& e, Each each)
{
    each(r.timeNs, e.timeNs);
    each(r.kind, e.kind);
    each(r.board, e.board);
    each(r.unit, e.unit);
    each(r.edge, e.edge);
    each(r.lines, e.lines);
    each(r.value, e.value);
    each(r.count, e.count);
    each(r.pid, e.pid);
    each(r.port, e.port);
    each(r.write, e.write);
}
constexpr size_t KeptBytes()
{
    const EventRecord r{};
    const Event e{};
    size_t bytes = 0;
    EachField(r, e, [&bytes](const auto&, const auto& value) { bytes += sizeof(value); });
    return bytes;
}
static_assert(KeptBytes() + sizeof(Event::sequence) == sizeof(Event),
              "a record keeps every field of an event but its sequence number (an event has no padding)");

uint64_t Stamp(const EventRecord& r, std::memory_order order)
{
    return std::atomic_ref<uint64_t>(const_cast<uint64_t&>(r.stamp)).load(order);
}

uint64_t Committed(const BoardEventRing& ring, std::memory_order order)
{
    return std::atomic_ref<uint64_t>(const_cast<uint64_t&>(ring.committed)).load(order);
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
// Far beyond any real count (2^62 events at 10^9 a second is 146 years), so that 2n+2 never wraps.
constexpr uint64_t kMostEvents = uint64_t{1} << 62;

uint32_t Boards(const RigShared& rig) { return rig.boardCount < kMaxBoards ? rig.boardCount : kMaxBoards; }

// The board's next event still in its ring that holds what its place says, into *c; false when the
// reader is at the published count. Every place passed over is counted as missed.
bool Fetch(const RigShared& rig, uint32_t board, uint64_t head, EventPositions& p, Event* c, uint64_t* missed)
{
    const BoardEventRing& ring = rig.events.boards[board];
    uint64_t& pos = p.next[board];
    for (;;) {
        if (head > pos && head - pos > kEventRingSize) {
            const uint64_t lost = head - kEventRingSize - pos;
            p.missed[board] += lost;
            *missed += lost;
            pos = head - kEventRingSize;
        }
        if (pos >= head) return false;
        const EventRecord& r = ring.records[pos & kMask];
        const uint64_t want = 2 * pos + 2;
        const uint64_t before = Stamp(r, std::memory_order_acquire);
        c->sequence = pos;
        EachField(r, *c, [](const auto& field, auto& value) { value = Get(field); });
        if (before == want && Stamp(r, std::memory_order_relaxed) == want && c->board == static_cast<int32_t>(board))
            return true;
        // The writer has this place for a later event, or the record is spoiled: the event is gone.
        ++p.missed[board];
        ++*missed;
        ++pos;
    }
}

}  // namespace

const ObservedBoard& ObservedOf(const RigShared& rig, int board)
{
    return rig.boards[board].observed[rig.events.boards[board].committed & 1];
}

void CommitEvents(RigShared& rig, int board, const Event* events, size_t count, const ObservedBoard* observed)
{
    BoardEventRing& ring = rig.events.boards[board];
    const uint64_t committed = ring.committed;   // ours: the board's lock is held
    uint64_t n = committed >> 1;
    uint64_t index = committed & 1;
    const uint32_t pid = count != 0 ? Pid() : 0;
    for (size_t i = 0; i < count && i < kMaxEventsPerCommit; ++i, ++n) {
        Event e = events[i];
        e.board = board;
        e.pid = pid;
        EventRecord& r = ring.records[n & kMask];
        std::atomic_ref<uint64_t>(r.stamp).store(2 * n + 1, std::memory_order_relaxed);
        EachField(r, e, [](auto& field, const auto& value) { Put(field, value); });
        std::atomic_ref<uint64_t>(r.stamp).store(2 * n + 2, std::memory_order_release);
    }
    if (observed != nullptr) {
        index ^= 1;
        rig.boards[board].observed[index] = *observed;
    }
    std::atomic_ref<uint64_t>(ring.committed).store(n << 1 | index, std::memory_order_release);
}

void MapEventRingsAhead(RigShared& rig)
{
    const uint32_t boards = Boards(rig);
    if (boards == 0) return;
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<uintptr_t>(&rig.events.boards[0]) & ~(page - 1);
    const auto end = (reinterpret_cast<uintptr_t>(&rig.events.boards[boards]) + page - 1) & ~(page - 1);
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif
    // A kernel without it leaves the first touches where they were.
    madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
}

uint64_t NextEventSequence(const RigShared& rig, int board)
{
    return Committed(rig.events.boards[board], std::memory_order_acquire) >> 1;
}

size_t ReadEvents(const RigShared& rig, EventPositions& p, Event* out, size_t max, uint64_t* missed)
{
    const uint32_t boards = Boards(rig);
    // The boards' counts are read one after the other while writers go on: a board read late may
    // already hold events of a later time than one read early will still get. Every event stamped up
    // to the clock read before the counts is in them, so only those are merged now; later ones wait
    // for the next read. A stamp beyond the clock read after the counts is no writer's (a spoiled
    // record) and is not held back.
    const uint64_t cut = RigNow(&rig);
    uint64_t head[kMaxBoards];
    Event front[kMaxBoards];
    bool has[kMaxBoards];
    for (uint32_t b = 0; b < boards; ++b) {
        head[b] = NextEventSequence(rig, static_cast<int>(b));
        has[b] = max != 0 && Fetch(rig, b, head[b], p, &front[b], missed);
    }
    const uint64_t after = RigNow(&rig);
    const auto held = [&](uint32_t b) { return front[b].timeNs > cut && front[b].timeNs <= after; };
    size_t copied = 0;
    while (copied < max) {
        uint32_t best = boards;
        for (uint32_t b = 0; b < boards; ++b)
            if (has[b] && !held(b) && (best == boards || front[b].timeNs < front[best].timeNs)) best = b;
        if (best == boards) break;
        out[copied++] = front[best];
        p.next[best] = front[best].sequence + 1;
        has[best] = copied < max && Fetch(rig, best, head[best], p, &front[best], missed);
    }
    return copied;
}

std::string EventRingProblem(const RigShared& rig)
{
    for (uint32_t b = 0; b < Boards(rig); ++b) {
        const BoardEventRing& ring = rig.events.boards[b];
        const uint64_t next = Committed(ring, std::memory_order_acquire) >> 1;
        const std::string board = "the event ring of board " + std::to_string(b);
        if (next >= kMostEvents) return board + ": count " + std::to_string(next);
        for (uint64_t s = next > kEventRingSize ? next - kEventRingSize : 0; s < next; ++s) {
            const EventRecord& r = ring.records[s & kMask];
            const uint64_t stamp = Stamp(r, std::memory_order_acquire);
            if (stamp == 2 * s + 2 && Get(r.board) == static_cast<int32_t>(b)) continue;
            // The place of a later event of the board: written since the count was read, or being
            // written by the board's next commit (a writer at work, or one that died there, whose
            // successor writes it again).
            const uint64_t later = (stamp - 1) / 2;
            const uint64_t now = Committed(ring, std::memory_order_acquire) >> 1;
            if (stamp != 0 && later > s && (later & kMask) == (s & kMask) && later < now + kMaxEventsPerCommit) continue;
            return board + ": event " + std::to_string(s) + " has stamp " + std::to_string(stamp);
        }
    }
    return "";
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
