// Fork: every process-local lock is taken around fork(), outer ranks first.
#pragma once

#include <condition_variable>
#include <mutex>

namespace zorvel48::platform {

enum class ForkRank : int { Attach, InterruptTable, InterruptLine, InterruptTurn, Idle, Publish, Timers, MutexHandles, Handles, PortRanges, Mappings, Faults, Recorder };
void RegisterForkLock(std::mutex& mutex, ForkRank rank);
// Locks that their module takes and releases itself, at their rank.
void RegisterForkLockGroup(void (*lock)(), void (*unlock)(), ForkRank rank);
// A condition variable that the child gets fresh: the parent's waiters are not in it.
void RegisterForkCondition(std::condition_variable& condition);
// Runs in the parent just before the fork, with every registered lock held.
void RegisterForkPrepareStep(void (*step)());

}  // namespace zorvel48::platform
