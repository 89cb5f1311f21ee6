// Named mutexes. The locks live in the rig as robust process-shared recursive mutexes, so one name is
// one lock for every process on the rig; handles are this process's entries pointing at them.
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "CurrentRig.h"
#include "Faults.h"
#include "Fork.h"
#include "Handles.h"
#include "LiveCounters.h"
#include "Quiescence.h"
#include "Threads.h"
#include "Processes.h"
#include "Rig.h"

namespace zorvel48::platform {
namespace {

constexpr uint32_t kMaxMutexHandles = 1024;

struct MutexHandle {
    rig::RigShared* rig = nullptr;
    uint32_t slot = 0;
    bool live = false;
};

std::mutex g_mutexHandlesMutex;
MutexHandle g_mutexHandles[kMaxMutexHandles];
// The lock of each live handle, for the wait and release paths: one load, no process-wide lock.
std::atomic<pthread_mutex_t*> g_mutexOf[kMaxMutexHandles];

uint32_t& Opens(const MutexHandle& h) { return h.rig->mutexes[h.slot].opens; }

// The child of a fork inherits every handle: an unnamed mutex then has one more open, counted before
// the parent can close its own.
void CountHandlesForChild()
{
    for (const MutexHandle& h : g_mutexHandles)
        if (h.live && h.rig->mutexes[h.slot].anonymous != 0) std::atomic_ref<uint32_t>(Opens(h)).fetch_add(1);
}

// The holder written beside a lock; getpid is a system call, so it is kept, and renewed in a child.
std::atomic<int32_t> g_pid{static_cast<int32_t>(getpid())};
void RenewPid() { g_pid.store(static_cast<int32_t>(getpid()), std::memory_order_relaxed); }

__attribute__((constructor)) void RegisterFork()
{
    RegisterForkLock(g_mutexHandlesMutex, ForkRank::MutexHandles);
    RegisterForkPrepareStep(CountHandlesForChild);
    pthread_atfork(nullptr, nullptr, RenewPid);
}

bool SameName(const rig::NamedMutexSlot& slot, const uint32_t* name, uint32_t length)
{
    return slot.state == rig::kMutexReady && slot.anonymous == 0 && slot.length == length &&
           std::memcmp(slot.name, name, length * sizeof name[0]) == 0;
}

// Under the names lock. -1 when the table is full.
int FindOrCreate(rig::RigShared& r, const uint32_t* name, uint32_t length, bool anonymous, bool* existed)
{
    *existed = false;
    if (!anonymous) {
        for (uint32_t i = 0; i < rig::kMaxNamedMutexes; ++i) {
            if (SameName(r.mutexes[i], name, length)) {
                *existed = true;
                std::atomic_ref<int16_t> board(r.mutexes[i].board);
                if (board.load() == rig::kNone) board.store(rig::BoardBeingOpened());
                return static_cast<int>(i);
            }
        }
    }
    for (uint32_t i = 0; i < rig::kMaxNamedMutexes; ++i) {
        rig::NamedMutexSlot& slot = r.mutexes[i];
        if (slot.state != rig::kMutexFree) continue;
        slot.state = rig::kMutexSettingUp;
        rig::InitRobustMutex(slot.mutex, true);
        std::memcpy(slot.name, name, length * sizeof name[0]);
        slot.name[length] = 0;
        slot.length = length;
        slot.anonymous = anonymous ? 1 : 0;
        std::atomic_ref<uint32_t>(slot.opens).store(anonymous ? 1 : 0);
        std::atomic_ref<int32_t>(slot.holder).store(0);
        std::atomic_ref<int16_t>(slot.board).store(anonymous ? rig::kNone : rig::BoardBeingOpened());
        slot.state = rig::kMutexReady;
        return static_cast<int>(i);
    }
    return -1;
}

// A process that died while setting up a slot left it half made: free it again.
void RecoverNames(rig::RigShared& r)
{
    for (rig::NamedMutexSlot& slot : r.mutexes)
        if (slot.state == rig::kMutexSettingUp) slot.state = rig::kMutexFree;
}

pthread_mutex_t* MutexOf(HANDLE handle)
{
    uint32_t index = 0;
    if (!HandleIndex(handle, HandleKind::Mutex, &index) || index >= kMaxMutexHandles) return nullptr;
    return g_mutexOf[index].load(std::memory_order_acquire);
}

#include "Sanitizers.h"
#include <zorvel48/RtApi.h>

#ifdef ZORVEL48_TSAN
extern "C" void __tsan_mutex_pre_lock(void* addr, unsigned flags);
extern "C" void __tsan_mutex_post_lock(void* addr, unsigned flags, int recursion);
constexpr unsigned kTsanTryLock = 1u << 4;
constexpr unsigned kTsanTryLockFailed = 1u << 5;
// The race detector does not count a timed lock that returned EOWNERDEAD as held.
void AbandonedLockTaken(pthread_mutex_t* mutex)
{
    __tsan_mutex_pre_lock(mutex, 0);
    __tsan_mutex_post_lock(mutex, 0, 0);
}
// It does not see pthread_mutex_clocklock at all: told as its timed lock would be.
int ClockLock(pthread_mutex_t* mutex, const timespec* deadline)
{
    __tsan_mutex_pre_lock(mutex, kTsanTryLock);
    const int result = pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, deadline);
    __tsan_mutex_post_lock(mutex, result == 0 ? kTsanTryLock : kTsanTryLock | kTsanTryLockFailed, 0);
    return result;
}
#else
void AbandonedLockTaken(pthread_mutex_t*) {}
int ClockLock(pthread_mutex_t* mutex, const timespec* deadline)
{
    return pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, deadline);
}
#endif

// On the monotonic clock: a step of the wall clock neither lengthens nor shortens a wait.
timespec MonotonicAfter(uint32_t milliseconds)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += static_cast<time_t>(milliseconds / 1000);
    ts.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

// The process holding a named mutex is kept beside it, so that a look at the rig can name it, and a
// holder that died is still named until the next waiter takes the lock.
void SetHolder(pthread_mutex_t* mutex, int32_t pid)
{
    auto* slot = reinterpret_cast<rig::NamedMutexSlot*>(reinterpret_cast<char*>(mutex) - offsetof(rig::NamedMutexSlot, mutex));
    std::atomic_ref<int32_t>(slot->holder).store(pid, std::memory_order_relaxed);
}

// The mutex's place in the rig's table.
uint32_t SlotOf(pthread_mutex_t* mutex)
{
    auto* slot = reinterpret_cast<rig::NamedMutexSlot*>(reinterpret_cast<char*>(mutex) - offsetof(rig::NamedMutexSlot, mutex));
    rig::RigShared* r = CurrentRig();
    if (r == nullptr || slot < r->mutexes || slot >= r->mutexes + rig::kMaxNamedMutexes) return UINT32_MAX;
    return static_cast<uint32_t>(slot - r->mutexes);
}

uint32_t WaitResult(pthread_mutex_t* mutex, int result)
{
    switch (result) {
    case 0: SetHolder(mutex, g_pid.load(std::memory_order_relaxed)); return WAIT_OBJECT_0;
    case EOWNERDEAD:
        // The holder died: the lock is ours now, and the state it guarded may be half changed.
        pthread_mutex_consistent(mutex);
        AbandonedLockTaken(mutex);
        SetHolder(mutex, g_pid.load(std::memory_order_relaxed));
        return WAIT_ABANDONED;
    case ETIMEDOUT:
    case EBUSY: SetLastError(ERROR_TIMEOUT); return WAIT_TIMEOUT;
    default: SetLastError(ERROR_INVALID_HANDLE); return WAIT_FAILED;
    }
}

}  // namespace
}  // namespace zorvel48::platform

using namespace zorvel48;
using namespace zorvel48::platform;

extern "C" {

HANDLE RtCreateMutexW(void* securityAttributes, BOOL initialOwner, const wchar_t* name)
{
    (void)securityAttributes;
    if (InjectedFailure(Operation::CreateMutex, ERROR_NOT_ENOUGH_MEMORY)) return nullptr;
    rig::RigShared* r = CurrentRig();
    if (r == nullptr) {
        SetLastError(ERROR_DEVICE_NOT_AVAILABLE);
        return nullptr;
    }
    uint32_t wide[rig::kMaxMutexName + 1] = {};
    uint32_t length = 0;
    if (name != nullptr) {
        while (name[length] != 0) {
            if (length == rig::kMaxMutexName) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return nullptr;
            }
            wide[length] = static_cast<uint32_t>(name[length]);
            ++length;
        }
    }
    const bool anonymous = name == nullptr;
    bool existed = false;
    int slot;
    {
        if (rig::LockRigMutex(r->namesLock, -1)) RecoverNames(*r);
        slot = FindOrCreate(*r, wide, length, anonymous, &existed);
        rig::UnlockRigMutex(r->namesLock);
    }
    if (slot < 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    HANDLE handle = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mutexHandlesMutex);
        for (uint32_t i = 0; i < kMaxMutexHandles && handle == nullptr; ++i) {
            if (g_mutexHandles[i].live) continue;
            handle = NewHandle(HandleKind::Mutex, i);
            if (handle == nullptr) continue;
            g_mutexHandles[i] = {r, static_cast<uint32_t>(slot), true};
            g_mutexOf[i].store(&r->mutexes[slot].mutex, std::memory_order_release);
        }
    }
    if (handle == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    g_live.mutexHandles.fetch_add(1);
    if (initialOwner) RtWaitForSingleObject(handle, INFINITE);
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

uint32_t RtWaitForSingleObject(HANDLE handle, uint32_t milliseconds)
{
    if (InjectedFailure(Operation::WaitForSingleObject, ERROR_TIMEOUT)) return WAIT_TIMEOUT;
    pthread_mutex_t* mutex = MutexOf(handle);
    if (mutex == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    const int first = pthread_mutex_trylock(mutex);
    if (milliseconds == 0 || first != EBUSY) return WaitResult(mutex, first);
    // Said on the rig as a wait: the holder may be waiting for time itself.
    const LockWait wait(SlotOf(mutex));
    if (milliseconds == INFINITE) return WaitResult(mutex, pthread_mutex_lock(mutex));
    const timespec deadline = MonotonicAfter(milliseconds);
    return WaitResult(mutex, ClockLock(mutex, &deadline));
}

BOOL RtReleaseMutex(HANDLE mutex)
{
    if (InjectedFailure(Operation::ReleaseMutex, ERROR_NOT_OWNER)) return FALSE;
    pthread_mutex_t* m = MutexOf(mutex);
    if (m == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Only the holder may release: the lock word names its owner's thread.
    if (__atomic_load_n(&m->__data.__owner, __ATOMIC_RELAXED) != static_cast<int>(ThreadId())) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    // The last release of a recursive hold frees it.
    if (m->__data.__count == 1) SetHolder(m, 0);
    if (pthread_mutex_unlock(m) != 0) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    return TRUE;
}

BOOL RtCloseHandle(HANDLE handle)
{
    uint32_t index = 0;
    if (!HandleIndex(handle, HandleKind::Mutex, &index) || index >= kMaxMutexHandles) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    MutexHandle closed;
    {
        std::lock_guard<std::mutex> lock(g_mutexHandlesMutex);
        g_mutexOf[index].store(nullptr, std::memory_order_release);
        closed = g_mutexHandles[index];
        g_mutexHandles[index].live = false;
    }
    // An unnamed mutex goes with its last handle, in whichever process that is; a name stays.
    if (closed.live && closed.rig->mutexes[closed.slot].anonymous != 0 &&
        std::atomic_ref<uint32_t>(Opens(closed)).fetch_sub(1) == 1) {
        rig::RigShared& r = *closed.rig;
        if (rig::LockRigMutex(r.namesLock, -1)) RecoverNames(r);
        r.mutexes[closed.slot].state = rig::kMutexFree;
        rig::UnlockRigMutex(r.namesLock);
    }
    FreeHandle(handle);
    g_live.mutexHandles.fetch_sub(1);
    return TRUE;
}

}  // extern "C"
