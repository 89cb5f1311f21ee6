// The Win32 side of the stand-in: the only file of it that includes <windows.h>.
#include <windows.h>

#include "Host.h"

namespace zorvel48::rtss {
namespace {

// The host types hold a plain word so that other sources need no <windows.h>. The word must have
// the size and alignment of an SRWLOCK, which is one pointer, and be zero before first use.
PSRWLOCK Srw(HostLock& lock) { return reinterpret_cast<PSRWLOCK>(&lock.word); }
PCONDITION_VARIABLE Cv(HostCondition& condition) { return reinterpret_cast<PCONDITION_VARIABLE>(&condition.word); }

struct ThreadStart {
    void (*routine)(void*);
    void* argument;
};

// Few threads, started before the boards serve and never while an interrupt is taken: one slot each.
constexpr int kMaxStarts = 256;
// Static, because a new thread reads its entry after StartThread may have returned.
ThreadStart g_starts[kMaxStarts];
LONG g_nextStart = 0;

DWORD WINAPI ThreadMain(LPVOID parameter)
{
    const ThreadStart* start = static_cast<const ThreadStart*>(parameter);
    start->routine(start->argument);
    return 0;
}

// kernel32's ExitProcess under another name: the stand-in defines an ExitProcess of its own.
using ExitFunction = VOID(WINAPI*)(UINT);

}  // namespace

// An SRW lock is not recursive: a thread that takes it twice waits for itself forever.
void Acquire(HostLock& lock) { AcquireSRWLockExclusive(Srw(lock)); }
void Release(HostLock& lock) { ReleaseSRWLockExclusive(Srw(lock)); }

// The lock must be held on entry and is held again on return, also after a timeout, which gives
// false. Wakes can come without a cause, so callers test their condition again.
bool WaitCondition(HostCondition& condition, HostLock& lock, uint32_t milliseconds)
{
    return SleepConditionVariableSRW(Cv(condition), Srw(lock), milliseconds == kForever ? INFINITE : milliseconds, 0) != 0;
}

void WakeAll(HostCondition& condition) { WakeAllConditionVariable(Cv(condition)); }

// Returns the thread's handle, or null when none could be started. The caller owns it and gives it
// up to JoinThread or JoinThreadWithin, which close it.
void* StartThread(void (*routine)(void*), void* argument)
{
    // The increment returns the new value, hence the minus 1; callers at the same time get
    // different slots. The 257th start takes slot 0 again.
    const LONG slot = InterlockedIncrement(&g_nextStart) - 1;
    ThreadStart& start = g_starts[slot % kMaxStarts];
    start = {routine, argument};
    return CreateThread(nullptr, 0, ThreadMain, &start, 0, nullptr);
}

void JoinThread(void* thread)
{
    if (thread == nullptr) return;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

bool JoinThreadWithin(void* thread, uint32_t milliseconds)
{
    if (thread == nullptr) return true;
    const bool ended = WaitForSingleObject(thread, milliseconds) == WAIT_OBJECT_0;
    // Closed even when the time ran out: the thread then runs on and cannot be waited for again
    // through this handle.
    CloseHandle(thread);
    return ended;
}

uint32_t HostThreadId() { return static_cast<uint32_t>(::GetCurrentThreadId()); }
uint32_t HostProcessId() { return static_cast<uint32_t>(::GetCurrentProcessId()); }
uint32_t HostProcessor() { return static_cast<uint32_t>(GetCurrentProcessorNumber()); }

uint64_t HostMonotonicNs()
{
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    const uint64_t ticks = static_cast<uint64_t>(counter.QuadPart), hz = static_cast<uint64_t>(frequency.QuadPart);
    // Whole seconds and the rest are converted apart, because ticks * 1000000000 would overflow 64
    // bits after about half an hour at 10 MHz. There, 25000003 ticks give 2000000000 + 500000300
    // ns.
    return ticks / hz * 1000000000ull + ticks % hz * 1000000000ull / hz;
}

void PauseMs(uint32_t milliseconds) { SleepEx(milliseconds, FALSE); }

// Unnamed and not owned by its creator; null on failure.
void* NewKernelMutex() { return CreateMutexW(nullptr, FALSE, nullptr); }

// The copy names the same kernel object, which lives until each handle to it is closed.
void* DuplicateKernelHandle(void* handle)
{
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

// Returns the Win32 wait result as it is, so callers must tell WAIT_ABANDONED, WAIT_TIMEOUT and
// WAIT_FAILED apart.
uint32_t WaitKernelObject(void* handle, uint32_t milliseconds)
{
    return static_cast<uint32_t>(WaitForSingleObject(handle, milliseconds == kForever ? INFINITE : milliseconds));
}

// Fails when the calling thread does not own the mutex.
bool ReleaseKernelMutex(void* handle) { return ReleaseMutex(handle) != 0; }
bool CloseKernelHandle(void* handle) { return CloseHandle(handle) != 0; }

void WriteOut(const char* text, size_t length)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(length), &written, nullptr);
}

void WriteErr(const char* text, size_t length)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(length), &written, nullptr);
}

void EndProcess(uint32_t status)
{
    const auto exitProcess =
        reinterpret_cast<ExitFunction>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "ExitProcess")));
    exitProcess(status);
    // The function pointer's type does not say that the call never returns; the loop keeps control
    // from running on.
    for (;;) {
    }
}

bool Environment(const char* name, char* buffer, size_t size)
{
    const DWORD n = GetEnvironmentVariableA(name, buffer, static_cast<DWORD>(size));
    // On success n is the length without the final zero; for a buffer too small it is the size
    // needed, zero included. Five characters fit a buffer of 6 (n = 5) but not one of 5 (n = 6).
    // An empty value counts as not set.
    return n != 0 && n < size;
}

}  // namespace zorvel48::rtss
