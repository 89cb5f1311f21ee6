// Process records and the waiter masks of the rig's futex words. A waiter raises its process's bit
// of the word's mask while one of its threads sleeps there, and a bump makes the wake system call
// only while some bit is raised. A thread that dies asleep cannot lower its bit; the record of its
// process says which bits are its, and whoever finds the process gone lowers them: a process joining
// the rig, and a bump whose wake found nobody asleep.
#include "Processes.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "Clock.h"
#include "Futex.h"

namespace zorvel48::rig {
namespace {

constexpr int kMaxMappings = 8;
// A wake that found nobody looks for the dead at most this often.
constexpr uint64_t kCleanIntervalNs = 10000000;

// This process's records, one per mapping of a rig, and what it has of each board, published into the
// record (again into a forked child's own record when it takes one).
struct Membership {
    RigShared* rig = nullptr;
    int32_t pid = 0;     // the process that took the record: a forked child takes its own
    int record = -1;     // -1: no record, the process's waiters count as unrecorded
    uint32_t uses[kMaxBoards] = {};
    uint64_t routineSerial[kMaxBoards] = {};
    uint64_t joined = 0;   // order of joining, under g_membershipsLock
};

Membership g_memberships[kMaxMappings];
uint64_t g_joins = 0;
std::mutex* g_membershipsLock = new std::mutex;
// Keeps a process's bit in step with its count of sleepers on each word.
std::mutex* g_countLock = new std::mutex;
std::atomic<uint64_t> g_wakeCalls{0};
std::atomic<uint64_t> g_lastCleanNs{0};
thread_local int16_t t_boardBeingOpened = kNone;

template <class T>
std::atomic_ref<T> Atomic(T& value)
{
    return std::atomic_ref<T>(value);
}

int32_t OwnPid() { return static_cast<int32_t>(getpid()); }

// The child of a fork has none of its parent's threads: a lock they held is free in it, and it
// takes records of its own when it first waits.
// Set in a forked child until it has taken its records: a lock it takes before would name a thread of
// no process on the rig, and a reader's invariant check would refuse the rig for it.
std::atomic<bool> g_childWithoutRecords{false};

void ForgetAfterFork()
{
    g_membershipsLock = new (g_membershipsLock) std::mutex;
    g_countLock = new (g_countLock) std::mutex;
    g_childWithoutRecords.store(true, std::memory_order_relaxed);
    // Mappings and port ranges are inherited; interrupt attachments are not.
    for (Membership& m : g_memberships)
        for (uint64_t& serial : m.routineSerial) serial = 0;
}
__attribute__((constructor)) void RegisterFork() { pthread_atfork(nullptr, nullptr, ForgetAfterFork); }

bool Contains(const RigShared& rig, const void* p)
{
    const auto* base = reinterpret_cast<const char*>(&rig);
    const auto* at = static_cast<const char*>(p);
    return at >= base && at < base + sizeof(RigShared);
}

void ClearRecord(RigShared& rig, int index)
{
    ProcessRecord& r = rig.processes[index];
    const uint64_t bit = uint64_t{1} << index;
    Atomic(rig.clockWaiters).fetch_and(~bit);
    for (BoardSlot& slot : rig.boards) Atomic(slot.waiters).fetch_and(~bit);
    Atomic(rig.timeSeqWaiters).fetch_and(~bit);
    Atomic(r.clockWaiters).store(0);
    for (uint32_t& count : r.boardWaiters) Atomic(count).store(0);
    for (uint32_t& uses : r.boardUses) Atomic(uses).store(0);
    for (uint64_t& serial : r.routineSerial) Atomic(serial).store(0);
    for (char& c : r.program) Atomic(c).store(0);
    Atomic(r.timeSeqWaiters).store(0);
    Atomic(r.timeState).store(0);
    Atomic(r.busyWhy).store(0);
    Atomic(r.nextDeadlineNs).store(kNoDeadline);
    Atomic(r.holdsTime).store(0);
    Atomic(r.seenChanges).store(0);
    for (uint32_t& seen : r.seenChange) Atomic(seen).store(0);
    Atomic(r.lockWait).store(UINT32_MAX);
    Atomic(r.knownTid).store(0);
    Atomic(r.runId).store(0);
    Atomic(r.startTicks).store(0);
}

// The name the kernel gives the process (its comm, at most 15 characters).
void ReadProgram(int32_t pid, char (&program)[kProgramName])
{
    std::memset(program, 0, sizeof program);
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/comm", static_cast<int>(pid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    const ssize_t n = read(fd, program, sizeof program - 1);
    close(fd);
    for (ssize_t i = 0; i < n; ++i)
        if (program[i] == '\n') program[i] = 0;
    if (n < 0) program[0] = 0;
}

void Publish(Membership& m)
{
    if (m.record < 0) return;
    ProcessRecord& r = m.rig->processes[m.record];
    for (uint32_t b = 0; b < kMaxBoards; ++b) {
        Atomic(r.boardUses[b]).store(m.uses[b]);
        Atomic(r.routineSerial[b]).store(m.routineSerial[b]);
    }
}

// The scenario run this process belongs to: ZORVEL48_RUN, passed down through any wrapper.
uint64_t RunFromEnvironment()
{
    const char* text = std::getenv("ZORVEL48_RUN");
    if (text == nullptr) return 0;
    uint64_t id = 0;
    for (const char* p = text; *p != 0; ++p) {
        if (*p < '0' || *p > '9' || id > UINT64_MAX / 10 - 1) return 0;
        id = id * 10 + static_cast<uint64_t>(*p - '0');
    }
    return id;
}

int TakeRecord(RigShared& rig)
{
    const int32_t pid = OwnPid();
    const uint64_t start = ProcessStartTicks(pid);
    for (uint32_t i = 0; i < kMaxProcessRecords; ++i) {
        ProcessRecord& r = rig.processes[i];
        int32_t expected = 0;
        if (!Atomic(r.pid).compare_exchange_strong(expected, kRecordClaimed)) continue;
        ClearRecord(rig, static_cast<int>(i));
        char program[kProgramName];
        ReadProgram(pid, program);
        for (uint32_t c = 0; c < kProgramName; ++c) Atomic(r.program[c]).store(program[c]);
        Atomic(r.startTicks).store(start);
        const uint64_t run = RunFromEnvironment();
        Atomic(r.runId).store(run);
        // A program of a scenario run takes part in the rig's time from its first moment, busy.
        if (run != 0) {
            Atomic(r.timeState).store(static_cast<uint32_t>(TimeState::Busy));
            Atomic(r.busyWhy).store(static_cast<uint32_t>(BusyWhy::Thread));
        }
        Atomic(r.pid).store(pid);
        return static_cast<int>(i);
    }
    return -1;
}

// Under g_membershipsLock.
Membership* MembershipOf(const void* word)
{
    for (Membership& m : g_memberships)
        if (m.rig != nullptr && Contains(*m.rig, word)) return &m;
    return nullptr;
}

// This process's count of sleepers on the word whose mask is `mask`, and its bit; null counter when
// the process has no record there.
uint32_t* OwnCount(uint64_t& mask, uint64_t* bit)
{
    std::lock_guard<std::mutex> lock(*g_membershipsLock);
    Membership* m = MembershipOf(&mask);
    if (m == nullptr) return nullptr;
    if (m->pid != OwnPid()) {
        m->pid = OwnPid();
        m->record = TakeRecord(*m->rig);
        Publish(*m);
    }
    if (m->record < 0) return nullptr;
    RigShared& rig = *m->rig;
    ProcessRecord& record = rig.processes[m->record];
    *bit = uint64_t{1} << m->record;
    if (&mask == &rig.clockWaiters) return &record.clockWaiters;
    if (&mask == &rig.timeSeqWaiters) return &record.timeSeqWaiters;
    for (uint32_t b = 0; b < kMaxBoards; ++b)
        if (&mask == &rig.boards[b].waiters) return &record.boardWaiters[b];
    return nullptr;
}

void CleanAfterEmptyWake(const uint64_t& mask)
{
    const uint64_t now = MonotonicNs();
    uint64_t last = g_lastCleanNs.load();
    if (now - last < kCleanIntervalNs || !g_lastCleanNs.compare_exchange_strong(last, now)) return;
    RigShared* rig = nullptr;
    {
        std::lock_guard<std::mutex> lock(*g_membershipsLock);
        if (Membership* m = MembershipOf(&mask)) rig = m->rig;
    }
    if (rig != nullptr) CleanDeadProcesses(*rig);
}

// Under g_membershipsLock: this process's membership of `rig`, its own record taken (a forked child).
Membership* OwnMembership(const RigShared* rig)
{
    for (Membership& m : g_memberships) {
        if (m.rig == nullptr || m.rig != rig) continue;
        if (m.pid != OwnPid()) {
            m.pid = OwnPid();
            m.record = TakeRecord(*m.rig);
            Publish(m);
        }
        return &m;
    }
    return nullptr;
}

}  // namespace

void TakeRecordsAfterFork()
{
    if (!g_childWithoutRecords.load(std::memory_order_relaxed)) return;
    // Cleared first: taking a record locks the rig's own mutexes, which come back here.
    if (!g_childWithoutRecords.exchange(false)) return;
    std::lock_guard<std::mutex> lock(*g_membershipsLock);
    for (Membership& m : g_memberships)
        if (m.rig != nullptr) OwnMembership(m.rig);
}

ProcessRecord* OwnRecord(RigShared& rig)
{
    std::lock_guard<std::mutex> lock(*g_membershipsLock);
    Membership* m = OwnMembership(&rig);
    return m != nullptr && m->record >= 0 ? &rig.processes[m->record] : nullptr;
}

void NoteBoardUse(const RigShared* rig, int board, int delta)
{
    if (board < 0 || board >= static_cast<int>(kMaxBoards)) return;
    if (delta > 0) t_boardBeingOpened = static_cast<int16_t>(board);
    std::lock_guard<std::mutex> lock(*g_membershipsLock);
    Membership* m = OwnMembership(rig);
    if (m == nullptr) return;
    uint32_t& uses = m->uses[board];
    if (delta < 0 && uses == 0) return;
    uses = delta > 0 ? uses + 1 : uses - 1;
    if (m->record >= 0) Atomic(m->rig->processes[m->record].boardUses[board]).store(uses);
}

void NoteRoutine(const RigShared* rig, int board, bool attached)
{
    if (board < 0 || board >= static_cast<int>(kMaxBoards)) return;
    std::lock_guard<std::mutex> lock(*g_membershipsLock);
    Membership* m = OwnMembership(rig);
    if (m == nullptr) return;
    m->routineSerial[board] = attached ? Atomic(m->rig->attachSerial).fetch_add(1) + 1 : 0;
    if (m->record >= 0) Atomic(m->rig->processes[m->record].routineSerial[board]).store(m->routineSerial[board]);
}

int16_t BoardBeingOpened() { return t_boardBeingOpened; }

int BoardUsersOf(const RigShared& rig, int board, BoardUserRecord* users)
{
    if (board < 0 || board >= static_cast<int>(kMaxBoards)) return 0;
    int count = 0;
    for (const ProcessRecord& record : rig.processes) {
        ProcessRecord& r = const_cast<ProcessRecord&>(record);
        const int32_t pid = Atomic(r.pid).load();
        if (pid <= 0) continue;
        const uint32_t uses = Atomic(r.boardUses[board]).load();
        const uint64_t serial = Atomic(r.routineSerial[board]).load();
        if ((uses == 0 && serial == 0) || !ProcessAlive(pid, Atomic(r.startTicks).load())) continue;
        BoardUserRecord& u = users[count++];
        u.pid = pid;
        u.routineSerial = serial;
        for (uint32_t c = 0; c < kProgramName; ++c) u.program[c] = Atomic(r.program[c]).load();
        u.program[kProgramName - 1] = 0;
    }
    return count;
}

void ProgramOf(const RigShared& rig, int32_t pid, char (&program)[kProgramName])
{
    for (const ProcessRecord& record : rig.processes) {
        ProcessRecord& r = const_cast<ProcessRecord&>(record);
        if (pid <= 0 || Atomic(r.pid).load() != pid || !ProcessAlive(pid, Atomic(r.startTicks).load())) continue;
        for (uint32_t c = 0; c < kProgramName; ++c) program[c] = Atomic(r.program[c]).load();
        program[kProgramName - 1] = 0;
        if (program[0] != 0) return;
    }
    if (pid > 0 && ProcessStartTicks(pid) != 0) ReadProgram(pid, program);
    else std::memset(program, 0, sizeof program);
}

uint64_t ProcessStartTicks(int32_t pid)
{
    if (pid <= 0) return 0;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[1024];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return 0;
    text[n] = '\0';
    // "pid (name) state ppid ... starttime": the name may hold anything, the fields follow its ')'.
    const char* p = std::strrchr(text, ')');
    if (p == nullptr || p[1] != ' ') return 0;
    p += 2;
    if (*p == 'Z' || *p == 'X') return 0;
    for (int field = 3; field < 22; ++field) {
        p = std::strchr(p, ' ');
        if (p == nullptr) return 0;
        ++p;
    }
    unsigned long long ticks = 0;
    if (std::sscanf(p, "%llu", &ticks) != 1) return 0;
    return ticks + 1;   // never 0 for a live process
}

uint64_t RunOfProcess() { return RunFromEnvironment(); }

char ProcessState(int32_t pid)
{
    char path[40];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[512];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return 0;
    text[n] = 0;
    const char* end = std::strrchr(text, ')');
    return end != nullptr && end[1] == ' ' ? end[2] : 0;
}

bool ProcessAlive(int32_t pid, uint64_t startTicks)
{
    return startTicks != 0 && ProcessStartTicks(pid) == startTicks;
}

int CleanDeadProcesses(RigShared& rig)
{
    int cleaned = 0;
    const int32_t self = OwnPid();
    for (uint32_t i = 0; i < kMaxProcessRecords; ++i) {
        ProcessRecord& r = rig.processes[i];
        int32_t pid = Atomic(r.pid).load();
        if (pid <= 0 || pid == self || ProcessAlive(pid, Atomic(r.startTicks).load())) continue;
        if (!Atomic(r.pid).compare_exchange_strong(pid, kRecordClaimed)) continue;
        ClearRecord(rig, static_cast<int>(i));
        Atomic(r.pid).store(0);
        ++cleaned;
    }
    return cleaned;
}

void JoinRig(RigShared& rig)
{
    CleanDeadProcesses(rig);
    std::lock_guard<std::mutex> lock(*g_membershipsLock);
    Membership* oldest = nullptr;
    for (Membership& m : g_memberships) {
        if (m.rig == nullptr) {
            m = {&rig, OwnPid(), TakeRecord(rig), {}, {}, ++g_joins};
            return;
        }
        if (oldest == nullptr || m.joined < oldest->joined) oldest = &m;
    }
    // Every entry is a rig that was replaced while platform threads existed and stays mapped: the one
    // replaced first gives up its entry (its record stays in that rig until this process ends), so
    // that the rig in use always has one.
    if (oldest != nullptr) *oldest = {&rig, OwnPid(), TakeRecord(rig), {}, {}, ++g_joins};
}

void LeaveRig(RigShared& rig)
{
    std::lock_guard<std::mutex> lock(*g_membershipsLock);
    for (Membership& m : g_memberships) {
        if (m.rig != &rig) continue;
        if (m.pid == OwnPid() && m.record >= 0) {
            ClearRecord(rig, m.record);
            Atomic(rig.processes[m.record].pid).store(0);
        }
        m = Membership{};
    }
}

bool ThreadOfRigProcess(const RigShared& rig, int32_t tid)
{
    bool full = true;
    for (const ProcessRecord& r : rig.processes) {
        const int32_t pid = Atomic(const_cast<int32_t&>(r.pid)).load();
        if (pid == 0) full = false;
        if (pid <= 0) continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/task/%d", static_cast<int>(pid), static_cast<int>(tid));
        if (access(path, F_OK) == 0 && ProcessAlive(pid, Atomic(const_cast<uint64_t&>(r.startTicks)).load())) return true;
    }
    return full;
}

uint64_t RigWakeCalls() { return g_wakeCalls.load(); }

void FutexWait(uint32_t& word, uint64_t& waiterMask, uint32_t expected, const timespec* timeout)
{
    uint64_t bit = kUnrecordedWaiters;
    uint32_t* count = OwnCount(waiterMask, &bit);
    if (count != nullptr) {
        std::lock_guard<std::mutex> lock(*g_countLock);
        if (Atomic(*count).fetch_add(1) == 0) Atomic(waiterMask).fetch_or(bit);
    } else {
        // Lowered by the next bump, which wakes everyone asleep on the word.
        Atomic(waiterMask).fetch_or(kUnrecordedWaiters);
    }
    if (Atomic(word).load() == expected) syscall(SYS_futex, &word, FUTEX_WAIT, expected, timeout, nullptr, 0);
    if (count != nullptr) {
        std::lock_guard<std::mutex> lock(*g_countLock);
        if (Atomic(*count).fetch_sub(1) == 1) Atomic(waiterMask).fetch_and(~bit);
    }
}

void FutexBump(uint32_t& word, uint64_t& waiterMask)
{
    Atomic(word).fetch_add(1);
    const uint64_t mask = Atomic(waiterMask).load();
    if (mask == 0) return;
    if ((mask & kUnrecordedWaiters) != 0) Atomic(waiterMask).fetch_and(~kUnrecordedWaiters);
    const long woken = syscall(SYS_futex, &word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
    g_wakeCalls.fetch_add(1, std::memory_order_relaxed);
    // A bit raised with nobody asleep: perhaps a process that died asleep.
    if (woken == 0 && (mask & ~kUnrecordedWaiters) != 0) CleanAfterEmptyWake(waiterMask);
}

int ProcessesOfRun(const RigShared& rig, uint64_t run)
{
    int count = 0;
    for (const ProcessRecord& p : rig.processes) {
        const int32_t pid = std::atomic_ref<const int32_t>(p.pid).load();
        if (pid > 0 && std::atomic_ref<const uint64_t>(p.runId).load() == run &&
            ProcessAlive(pid, std::atomic_ref<const uint64_t>(p.startTicks).load()))
            ++count;
    }
    return count;
}

bool ProcessOnRig(const RigShared& rig, int32_t pid)
{
    for (const ProcessRecord& p : rig.processes)
        if (std::atomic_ref<const int32_t>(p.pid).load() == pid &&
            ProcessAlive(pid, std::atomic_ref<const uint64_t>(p.startTicks).load()))
            return true;
    return false;
}

int LiveProcessesOf(const RigShared& rig, int32_t (&pids)[kMaxProcessRecords])
{
    int count = 0;
    for (const ProcessRecord& p : rig.processes) {
        const int32_t pid = std::atomic_ref<const int32_t>(p.pid).load();
        if (pid > 0 && ProcessAlive(pid, std::atomic_ref<const uint64_t>(p.startTicks).load())) pids[count++] = pid;
    }
    return count;
}

}  // namespace zorvel48::rig
