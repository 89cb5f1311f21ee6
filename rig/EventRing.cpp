// A ring per board, written only under the board's lock: one writer at a time, so the count is a plain
// word that the writer publishes after its records. A record is still filled between two stamps
// (2n+1, 2n+2), because a reader may be copying the oldest record while the writer reuses its place.
// Nothing a reader can meet makes it wait: a record below the published count either holds its event
// or is gone (overwritten, being overwritten, spoiled) and is counted as missed.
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
bool Fetch(const RigShared& rig, uint32_t board, uint64_t head, EventPositions& p, EventCopy* c, uint64_t* missed)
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
        c->fields.timeNs = Get(r.timeNs);
        c->fields.kind = static_cast<EventKind>(Get(r.kind));
        c->fields.board = Get(r.board);
        c->fields.unit = Get(r.unit);
        c->fields.edge = Get(r.edge);
        c->fields.lines = Get(r.lines);
        c->fields.value = Get(r.value);
        c->fields.count = Get(r.count);
        c->pid = Get(r.pid);
        c->fields.port = Get(r.port);
        c->fields.write = Get(r.write);
        if (before == want && Stamp(r, std::memory_order_relaxed) == want && c->fields.board == static_cast<int32_t>(board))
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

void CommitEvents(RigShared& rig, int board, const EventFields* events, size_t count, const ObservedBoard* observed)
{
    BoardEventRing& ring = rig.events.boards[board];
    const uint64_t committed = ring.committed;   // ours: the board's lock is held
    uint64_t n = committed >> 1;
    uint64_t index = committed & 1;
    const uint32_t pid = count != 0 ? Pid() : 0;
    for (size_t i = 0; i < count && i < kMaxEventsPerCommit; ++i, ++n) {
        const EventFields& e = events[i];
        EventRecord& r = ring.records[n & kMask];
        std::atomic_ref<uint64_t>(r.stamp).store(2 * n + 1, std::memory_order_relaxed);
        Put(r.timeNs, e.timeNs);
        Put(r.kind, static_cast<uint32_t>(e.kind));
        Put(r.board, static_cast<int32_t>(board));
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
    if (observed != nullptr) {
        index ^= 1;
        rig.boards[board].observed[index] = *observed;
    }
    std::atomic_ref<uint64_t>(ring.committed).store(n << 1 | index, std::memory_order_release);
}

uint64_t NextEventSequence(const RigShared& rig, int board)
{
    return Committed(rig.events.boards[board], std::memory_order_acquire) >> 1;
}

size_t ReadEvents(const RigShared& rig, EventPositions& p, EventCopy* out, size_t max, uint64_t* missed)
{
    const uint32_t boards = Boards(rig);
    uint64_t head[kMaxBoards];
    EventCopy front[kMaxBoards];
    bool has[kMaxBoards];
    for (uint32_t b = 0; b < boards; ++b) {
        head[b] = NextEventSequence(rig, static_cast<int>(b));
        has[b] = max != 0 && Fetch(rig, b, head[b], p, &front[b], missed);
    }
    size_t copied = 0;
    while (copied < max) {
        uint32_t best = boards;
        for (uint32_t b = 0; b < boards; ++b)
            if (has[b] && (best == boards || front[b].fields.timeNs < front[best].fields.timeNs)) best = b;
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
