// Platform threads (timer service, interrupt dispatchers, interrupt threads): real-time scheduling
// where the process may use it, normal scheduling otherwise, without complaint.
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "Threads.h"
#include "Sanitizers.h"

namespace zorvel48::platform {
namespace {

thread_local bool t_platformThread = false;
thread_local uint64_t t_threadId = 0;
constexpr uint32_t kHighestRtxPriority = 127;

}  // namespace

std::atomic<bool> g_threadsStarted{false};

void MarkPlatformThread() { t_platformThread = true; }
bool IsPlatformThread() { return t_platformThread; }

int HostPriority(uint32_t rtxPriority)
{
    const int low = sched_get_priority_min(SCHED_FIFO);
    const int high = sched_get_priority_max(SCHED_FIFO);
    if (rtxPriority > kHighestRtxPriority) rtxPriority = kHighestRtxPriority;
    return low + static_cast<int>(rtxPriority) * (high - low) / static_cast<int>(kHighestRtxPriority);
}

int HighestHostPriority() { return sched_get_priority_max(SCHED_FIFO); }

void TryRealtime(int hostPriority)
{
#ifdef ZORVEL48_SANITIZED
    // The sanitizers' run-time takes spin locks that yield only to equal priorities: a real-time
    // thread spinning on one held by a lower thread pinned to its processor would spin for good.
    (void)hostPriority;
    return;
#endif
    sched_param param{};
    param.sched_priority = hostPriority;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

void TryPin(uint64_t processorMask)
{
    for (int cpu = 0; cpu < 64 && cpu < CPU_SETSIZE; ++cpu) {
        if ((processorMask >> cpu & 1) == 0) continue;
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        pthread_setaffinity_np(pthread_self(), sizeof set, &set);
        return;
    }
}

uint64_t ThreadId()
{
    if (t_threadId == 0) t_threadId = static_cast<uint64_t>(syscall(SYS_gettid));
    return t_threadId;
}

namespace {
// A forked child's one thread has a new id, and is not one of the platform's threads.
void ForgetThreadAfterFork()
{
    t_threadId = 0;
    t_platformThread = false;
}
__attribute__((constructor)) void RegisterForkChild() { pthread_atfork(nullptr, nullptr, ForgetThreadAfterFork); }
}  // namespace

}  // namespace zorvel48::platform
