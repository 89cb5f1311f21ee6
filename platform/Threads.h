// The platform's own threads and their scheduling.
#pragma once

#include <atomic>
#include <cstdint>

namespace zorvel48::platform {

extern std::atomic<bool> g_threadsStarted;   // set before the first platform thread starts
void MarkPlatformThread();
bool IsPlatformThread();
// RTX64 priority 0..127 onto the host's SCHED_FIFO range.
int HostPriority(uint32_t rtxPriority);
int HighestHostPriority();
// Best effort: a process without the right keeps normal scheduling, silently.
void TryRealtime(int hostPriority);
void TryPin(uint64_t processorMask);
uint64_t ThreadId();

}  // namespace zorvel48::platform
