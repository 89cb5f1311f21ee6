// fork() leaves the child only the thread that forked: a lock that another thread held at that
// moment would stay held in the child for ever. Around every fork the platform takes all of its
// process-local locks, outer before inner (the order in which its code nests them), so that the child
// starts with every table consistent and every lock free; condition variables the child inherits may
// count waiters that no longer exist there, so it gets fresh ones. The rig's locks are different:
// process-shared, held by threads that go on in the parent, so the child waits for them like any
// other process on the rig.
#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <new>

#include "Fork.h"

namespace zorvel48::platform {
namespace {

constexpr int kMaxForkLocks = 32;
constexpr int kMaxForkConditions = 8;

// One lock, or a group that its module takes and releases itself.
struct ForkLock {
    std::mutex* mutex;
    void (*lock)();
    void (*unlock)();
    int rank;
};

// Filled by the constructors of the platform's sources, before any thread or fork exists.
ForkLock g_locks[kMaxForkLocks];
int g_lockCount = 0;
std::condition_variable* g_conditions[kMaxForkConditions];
int g_conditionCount = 0;
constexpr int kMaxForkSteps = 4;
void (*g_prepareSteps[kMaxForkSteps])();
int g_prepareStepCount = 0;

void Take(const ForkLock& l) { l.mutex != nullptr ? l.mutex->lock() : l.lock(); }
void Give(const ForkLock& l) { l.mutex != nullptr ? l.mutex->unlock() : l.unlock(); }

void Insert(const ForkLock& entry)
{
    if (g_lockCount == kMaxForkLocks) return;
    // Kept in rank order; locks of one rank in the order they were registered.
    int at = g_lockCount++;
    for (; at > 0 && g_locks[at - 1].rank > entry.rank; --at) g_locks[at] = g_locks[at - 1];
    g_locks[at] = entry;
}

void Prepare()
{
    for (int i = 0; i < g_lockCount; ++i) Take(g_locks[i]);
    for (int i = 0; i < g_prepareStepCount; ++i) g_prepareSteps[i]();
}

void Parent()
{
    for (int i = g_lockCount - 1; i >= 0; --i) Give(g_locks[i]);
}

void Child()
{
    for (int i = 0; i < g_conditionCount; ++i) new (g_conditions[i]) std::condition_variable;
    for (int i = g_lockCount - 1; i >= 0; --i) Give(g_locks[i]);
}

__attribute__((constructor)) void RegisterForkHandlers() { pthread_atfork(Prepare, Parent, Child); }

}  // namespace

void RegisterForkLock(std::mutex& mutex, ForkRank rank)
{
    Insert({&mutex, nullptr, nullptr, static_cast<int>(rank)});
}

void RegisterForkLockGroup(void (*lock)(), void (*unlock)(), ForkRank rank)
{
    Insert({nullptr, lock, unlock, static_cast<int>(rank)});
}

void RegisterForkPrepareStep(void (*step)())
{
    if (g_prepareStepCount < kMaxForkSteps) g_prepareSteps[g_prepareStepCount++] = step;
}

void RegisterForkCondition(std::condition_variable& condition)
{
    if (g_conditionCount < kMaxForkConditions) g_conditions[g_conditionCount++] = &condition;
}

}  // namespace zorvel48::platform
