// What the stand-in for the real-time subsystem takes from Win32, as plain functions: the files that
// define the RTX64 operations cannot see <windows.h>, which declares some of the same names
// (Sleep, GetLastError, ExitProcess) with other types.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorvel48::rtss {

inline constexpr uint32_t kForever = 0xFFFFFFFFu;

// A slim lock and a condition variable; zero is their initial state, so they can be static.
struct HostLock {
    void* word = nullptr;
};
struct HostCondition {
    void* word = nullptr;
};
void Acquire(HostLock& lock);
void Release(HostLock& lock);
// False when the time ran out first.
bool WaitCondition(HostCondition& condition, HostLock& lock, uint32_t milliseconds);
void WakeAll(HostCondition& condition);

class HostGuard {
public:
    explicit HostGuard(HostLock& lock) : lock_(lock) { Acquire(lock_); }
    ~HostGuard() { Release(lock_); }
    HostGuard(const HostGuard&) = delete;
    HostGuard& operator=(const HostGuard&) = delete;

private:
    HostLock& lock_;
};

// Threads. The handle is joined (waited for and closed) once.
void* StartThread(void (*routine)(void*), void* argument);
void JoinThread(void* thread);
// The same, waiting at most `milliseconds`; false (the handle closed, the thread left running) when
// it had not ended by then.
bool JoinThreadWithin(void* thread, uint32_t milliseconds);
uint32_t HostThreadId();
uint32_t HostProcessId();
uint32_t HostProcessor();

uint64_t HostMonotonicNs();
void PauseMs(uint32_t milliseconds);

// Kernel mutexes, recursive for their owner, abandoned when a holder thread ends.
void* NewKernelMutex();
void* DuplicateKernelHandle(void* handle);
// The Win32 wait result (WAIT_OBJECT_0, WAIT_ABANDONED, WAIT_TIMEOUT, WAIT_FAILED).
uint32_t WaitKernelObject(void* handle, uint32_t milliseconds);
bool ReleaseKernelMutex(void* handle);
bool CloseKernelHandle(void* handle);

// The process's standard output and standard error, unconverted bytes.
void WriteOut(const char* text, size_t length);
void WriteErr(const char* text, size_t length);
[[noreturn]] void EndProcess(uint32_t status);

// The value of an environment variable; false when it is not set or longer than the buffer.
bool Environment(const char* name, char* buffer, size_t size);

}  // namespace zorvel48::rtss
