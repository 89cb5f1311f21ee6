// The host of a rig that lives in one Windows process (see RigHost.h). The board model, the bus, the
// topology and the interrupt bookkeeping are the portable rig files, compiled here as they are on
// Linux; this file gives them what the shared-memory host gives them there.
#include <windows.h>

#include <atomic>
#include <cstring>

#include "BoardAccess.h"
#include "BoardEvents.h"
#include "BoardSignal.h"
#include "Clock.h"
#include "Rig.h"
#include "RigHost.h"

namespace zorvel48::rig {
namespace {

// The slim lock lies in the word of the POSIX mutex: zero is an unlocked lock of either kind.
static_assert(sizeof(pthread_mutex_t) >= sizeof(SRWLOCK), "a slim lock fits where the POSIX mutex was");
PSRWLOCK Slim(RigMutex& lock) { return reinterpret_cast<PSRWLOCK>(&lock.mutex); }

std::atomic<void (*)(int)> g_signal{nullptr};

void Signal(int board)
{
    if (void (*signal)(int) = g_signal.load()) signal(board);
}

}  // namespace

void SetRigSignal(void (*signal)(int board)) { g_signal.store(signal); }

bool LockRigMutex(RigMutex& lock, int)
{
    AcquireSRWLockExclusive(Slim(lock));
    return false;
}

// The bounded look is the rig tool's, which reads a board from another process; here the machine is
// inside its one process, whose own holder always lets go.
bool LockRigMutexWithin(RigMutex& lock, uint64_t)
{
    AcquireSRWLockExclusive(Slim(lock));
    return true;
}

uint32_t RigMutexHolder(const RigMutex&) { return 0; }

bool ProcessStopped(uint32_t) { return false; }

void UnlockRigMutex(RigMutex& lock) { ReleaseSRWLockExclusive(Slim(lock)); }

void InitRigMutex(RigMutex& lock) { std::memset(&lock, 0, sizeof lock); }

uint64_t MonotonicNs()
{
    static const uint64_t hz = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<uint64_t>(f.QuadPart);
    }();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    const uint64_t ticks = static_cast<uint64_t>(counter.QuadPart);
    return ticks / hz * 1000000000ull + ticks % hz * 1000000000ull / hz;
}

uint64_t RigNow(const RigShared* rig)
{
    if (rig == nullptr || rig->header.clock != ClockMode::Virtual) return MonotonicNs();
    return std::atomic_ref<uint64_t>(const_cast<uint64_t&>(rig->virtualNowNs)).load(std::memory_order_acquire);
}

void SetVirtualClock(RigShared& rig, uint64_t t)
{
    if (t > kVirtualClockLimitNs) t = kVirtualClockLimitNs;
    const std::atomic_ref<uint64_t> now(rig.virtualNowNs);
    if (t > now.load()) now.store(t, std::memory_order_release);
}

void MoveVirtualClock(RigShared& rig, uint64_t t)
{
    SetVirtualClock(rig, t);
    Signal(kClockSignal);
}

void SignalClock(RigShared&) { Signal(kClockSignal); }

void SignalBoard(RigShared&, int board) { Signal(board); }

// One process, no monitor: the event ring is a Linux rig's.
void ReportBoardEvents(RigShared&, int, uint64_t, uint64_t, bool) {}
void ReportPortAccess(RigShared&, int, uint32_t, uint32_t, uint32_t, bool, bool, uint64_t) {}

bool BuildProcessRig(RigShared& rig, const std::string& topology, ClockMode clock, std::string* error)
{
    std::vector<TopologyItem> items;
    if (topology.size() >= kMaxTopologyText) {
        *error = "at most " + std::to_string(kMaxTopologyText - 1) + " characters";
        return false;
    }
    if (!ParseTopology(topology, &items, error)) return false;
    rig.header.magic = kRigMagic;
    rig.header.layoutVersion = kRigLayoutVersion;
    rig.header.totalSize = sizeof(RigShared);
    rig.header.boardStateVersion = kBoardStateLayoutVersion;
    rig.header.boardStateSize = sizeof(BoardState);
    rig.header.clock = clock;
    std::strncpy(rig.header.topology, topology.c_str(), kMaxTopologyText - 1);
    rig.virtualNowNs = kVirtualClockStartNs;
    BuildMachine(rig, items, RigNow(&rig));
    rig.header.ready = 1;
    return true;
}

}  // namespace zorvel48::rig
