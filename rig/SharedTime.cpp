#include "SharedTime.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Board.h"
#include "Futex.h"
#include "Processes.h"

namespace zorvel48::rig {
namespace {

// Threads looked at per process; a process with more is taken as running.
constexpr int kMaxThreads = 256;

template <class T>
std::atomic_ref<T> Atomic(const T& value)
{
    return std::atomic_ref<T>(const_cast<T&>(value));
}

struct ThreadLook {
    int32_t tid;
    uint64_t switches;
};

// The value after "name:" in a /proc status text; false when absent.
bool Field(const char* text, const char* name, const char** value)
{
    const size_t length = std::strlen(name);
    for (const char* p = text; p != nullptr && *p != '\0'; p = std::strchr(p, '\n')) {
        if (*p == '\n') ++p;
        if (std::strncmp(p, name, length) == 0) {
            p += length;
            while (*p == ' ' || *p == '\t') ++p;
            *value = p;
            return true;
        }
    }
    return false;
}

// Blocked and how often it has been switched out: a thread that ran in between has a higher count.
// No allocation: Sleep is called with the board open.
bool LookAtThread(int32_t pid, int32_t tid, uint64_t* switches)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/task/%d/status", static_cast<int>(pid), static_cast<int>(tid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;   // ended meanwhile: a thread that ends runs no more
    char text[4096];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return true;
    text[n] = '\0';
    const char* state = nullptr;
    if (!Field(text, "State:", &state)) return false;
    // S: asleep in a wait. Z and X: the thread has ended. Anything else runs, or may run by itself.
    if (*state == 'Z' || *state == 'X') return true;
    if (*state != 'S') return false;
    const char* voluntary = nullptr;
    const char* involuntary = nullptr;
    if (!Field(text, "voluntary_ctxt_switches:", &voluntary) || !Field(text, "nonvoluntary_ctxt_switches:", &involuntary))
        return false;
    *switches = std::strtoull(voluntary, nullptr, 10) + std::strtoull(involuntary, nullptr, 10);
    return true;
}

struct LinuxDirent {
    uint64_t ino;
    int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};

// The threads of `pid`, each blocked; -1 when one is not or the process cannot be read.
int LookAtThreads(int32_t pid, ThreadLook* looks)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/task", static_cast<int>(pid));
    const int dir = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
    int count = 0;
    bool blocked = true;
    alignas(8) char buffer[8192];
    for (;;) {
        const long n = syscall(SYS_getdents64, dir, buffer, sizeof buffer);
        if (n <= 0) break;
        for (long at = 0; at < n && blocked;) {
            const auto* entry = reinterpret_cast<const LinuxDirent*>(buffer + at);
            at += entry->reclen;
            if (entry->name[0] < '0' || entry->name[0] > '9') continue;
            if (count == kMaxThreads) {
                blocked = false;
                break;
            }
            const auto tid = static_cast<int32_t>(std::strtol(entry->name, nullptr, 10));
            uint64_t switches = 0;
            if (!LookAtThread(pid, tid, &switches)) blocked = false;
            looks[count++] = {tid, switches};
        }
        if (!blocked) break;
    }
    close(dir);
    return blocked ? count : -1;
}

// An attachment of the process whose dispatcher has not yet looked at its board's latest change, or
// whose interrupt thread has work: its threads may all look blocked while one is woken but not yet
// running.
bool AttachmentsBusy(const RigShared& rig, const ProcessRecord& r)
{
    for (uint32_t b = 0; b < kMaxBoards && b < rig.boardCount; ++b) {
        const AttachmentRest& rest = r.rests[b];
        if (Atomic(rest.attached).load() == 0) continue;
        if (Atomic(rest.waiting).load() == 0 || Atomic(rest.waitingAt).load() != Atomic(rig.boards[b].changeSeq).load() ||
            Atomic(rest.threadWakes).load() != 0 || Atomic(rest.threadRunning).load() != 0)
            return true;
    }
    return false;
}

}  // namespace

bool AllThreadsBlocked(int32_t pid)
{
    ThreadLook first[kMaxThreads];
    ThreadLook second[kMaxThreads];
    const int a = LookAtThreads(pid, first);
    if (a < 0) return false;
    const int b = LookAtThreads(pid, second);
    if (b != a) return false;
    for (int i = 0; i < a; ++i)
        if (first[i].tid != second[i].tid || first[i].switches != second[i].switches) return false;
    return true;
}

TimeHolder OthersWaiting(RigShared& rig, uint64_t now)
{
    const auto self = static_cast<int32_t>(getpid());
    bool gone = false;
    TimeHolder holder = TimeHolder::None;
    for (const ProcessRecord& r : rig.processes) {
        const int32_t pid = Atomic(r.pid).load();
        if (pid <= 0 || pid == self) continue;
        if (!ProcessAlive(pid, Atomic(r.startTicks).load())) {
            gone = true;
            continue;
        }
        const uint64_t sleep = Atomic(r.sleepWakeNs).load();
        const uint64_t timer = Atomic(r.timerWakeNs).load();
        if ((Atomic(r.holdsTime).load() != 0 && Atomic(r.timeWaits).load() == 0) || (sleep != 0 && sleep <= now) ||
            (timer != 0 && timer <= now)) {
            holder = TimeHolder::Holding;
            break;
        }
        // A thread that waits for the time lock (which the caller holds) is on its way somewhere. Read
        // after the look at the threads: one may have come to the lock during it, and blocked there;
        // an attachment may have been given work during it.
        if (!AllThreadsBlocked(pid) || AttachmentsBusy(rig, r) || Atomic(r.timeLockWaits).load() != 0) {
            holder = TimeHolder::Running;
            break;
        }
    }
    if (gone) CleanDeadProcesses(rig);
    return holder;
}

uint64_t OthersNextDeadline(const RigShared& rig)
{
    const auto self = static_cast<int32_t>(getpid());
    uint64_t earliest = kNoDeadline;
    for (const ProcessRecord& r : rig.processes) {
        const int32_t pid = Atomic(r.pid).load();
        if (pid <= 0 || pid == self || !ProcessAlive(pid, Atomic(r.startTicks).load())) continue;
        for (const uint64_t t : {Atomic(r.sleepWakeNs).load(), Atomic(r.timerWakeNs).load()})
            if (t != 0 && t < earliest) earliest = t;
    }
    return earliest;
}

void PublishTimerWake(RigShared& rig, uint64_t deadline)
{
    ProcessRecord* own = OwnRecord(rig);
    if (own == nullptr) return;
    const uint64_t value = deadline == kNoDeadline ? 0 : deadline;
    if (Atomic(own->timerWakeNs).exchange(value) != value) FutexBump(rig.timeSeq, rig.timeSeqWaiters);
}

bool AddTimedAction(RigShared& rig, const TimedActionRecord& action)
{
    for (TimedActionRecord& slot : rig.timedActions) {
        if (slot.kind != TimedActionKind::Free) continue;
        slot = action;
        slot.order = rig.nextActionOrder++;
        return true;
    }
    return false;
}

bool RemoveTimedAction(RigShared& rig, uint64_t order)
{
    for (TimedActionRecord& slot : rig.timedActions) {
        if (slot.kind == TimedActionKind::Free || slot.order != order) continue;
        slot = TimedActionRecord{};
        return true;
    }
    return false;
}

uint64_t NextTimedAction(const RigShared& rig)
{
    uint64_t earliest = kNoDeadline;
    for (const TimedActionRecord& slot : rig.timedActions)
        if (slot.kind != TimedActionKind::Free && slot.atNs < earliest) earliest = slot.atNs;
    return earliest;
}

bool TakeDueTimedAction(RigShared& rig, uint64_t now, TimedActionRecord* action)
{
    TimedActionRecord* first = nullptr;
    for (TimedActionRecord& slot : rig.timedActions) {
        if (slot.kind == TimedActionKind::Free || slot.atNs > now) continue;
        if (first == nullptr || slot.atNs < first->atNs || (slot.atNs == first->atNs && slot.order < first->order))
            first = &slot;
    }
    if (first == nullptr) return false;
    *action = *first;
    *first = TimedActionRecord{};
    return true;
}

}  // namespace zorvel48::rig
