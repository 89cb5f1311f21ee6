// What the platform's sources share inside the library: the attached rig, the clock, fault injection,
// live-resource counters, handles, platform threads and the quiescence hooks of the Step rule.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "BoardAccess.h"
#include "RigLayout.h"
#include <zorvel48/RtApi.h>

namespace zorvel48::platform {

// ---- The rig of this process ----
// Attaches to the default rig on first use; null when no rig could be used (a machine without buses).
rig::RigShared* CurrentRig();
std::string CurrentRigName();
uint64_t Now();
bool VirtualClock();
// Called with the rig that replaces the current one (null: none).
void RebuildPortDecode(rig::RigShared* rig);
// The test seam of a process stopped inside a port access (sim::StopInNextPortAccess).
void StopInNextPortAccess(int board);

// ---- Settings from the environment ----
// "VARIABLE: cannot use 'VALUE' (what it may be)".
std::string RefusedSetting(const char* variable, const std::string& value, const std::string& allowed);
// The line for the first rig setting that cannot be used (ZORVEL48_RIG, ZORVEL48_RIG_CLOCK,
// ZORVEL48_RIG_TOPOLOGY, ZORVEL48_RIG_PORT_COST_NS); empty when all can.
std::string RefusedRigSetting();
// The line for the first rule of ZORVEL48_FAULTS that could not be read at load; empty when none.
std::string RefusedFaultSetting();
// Rig time one port access of a program thread costs on a virtual clock.
extern uint64_t g_portCostNs;
// A rig mapped into this process: a bus error inside it (the object was truncated) is reported.
void WatchRigMapping(const rig::RigShared* rig, const std::string& name);
void ForgetRigMapping(const rig::RigShared* rig);

// ---- Fault injection ----
enum class Operation : int {
    GetBusDataByOffset, MapMemory, UnmapMemory, EnablePortIo, DisablePortIo, CreateMutex, WaitForSingleObject,
    ReleaseMutex, CreateTimer, SetTimerRelative, DeleteTimer, AttachInterrupt, ReleaseInterrupt,
    QueryPciMsiCapability, GetRuntimeVersionEx, Count
};
// Counts one call; true when this call is to fail, with the error code already set for GetLastError.
bool InjectedFailure(Operation operation, uint32_t plausibleError);

// ---- Live resources ----
struct LiveCounters {
    std::atomic<int> mappings{0}, portRanges{0}, mutexHandles{0}, timers{0}, attachments{0};
};
extern LiveCounters g_live;

// ---- Handles: process-local, type-tagged entries of one static table ----
enum class HandleKind : uint32_t { Free = 0, Mutex = 1, Timer = 2, Interrupt = 3 };
HANDLE NewHandle(HandleKind kind, uint32_t index);
bool HandleIndex(HANDLE handle, HandleKind kind, uint32_t* index);
HandleKind KindOf(HANDLE handle);
void FreeHandle(HANDLE handle);

// ---- Threads ----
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

// ---- Quiescence: the Step rule and its participants ----
// A platform thread went idle or finished a piece of work: wakes WaitIdle.
void NotifyActivity();
void StepClock(uint64_t nanoseconds);
bool WaitQuiet(uint32_t timeoutMs);
uint64_t TimersNextDeadline();
bool TimersIdle(uint64_t now);
uint64_t InterruptsNextDeadline(rig::RigShared& rig, uint64_t now);
bool InterruptsIdle();
// Shared virtual time (SharedTime.h): this process takes part from its first Sleep or Step, RTAPI
// timer, interrupt attachment or HoldTime(true), or from the start when a scenario run started it.
void BecomeParticipant(bool publish);
// The thread that attached the process to the rig is the one program thread the platform knows.
void NoteAttachingThread(rig::RigShared* rig);
// What this process knows of itself changed: says it on the rig.
void PublishTimeState();
// A wait of the calling thread for named mutex `slot`, said on the rig for its length.
class LockWait {
public:
    explicit LockWait(uint32_t slot);
    ~LockWait();
    LockWait(const LockWait&) = delete;
    LockWait& operator=(const LockWait&) = delete;

private:
    uint32_t slot_;
};
// sim::WaitingOutside: the calling thread blocks outside the platform and says it waits.
void EnterOutsideWait();
void LeaveOutsideWait();
// This process quiet and every other process on the rig waiting (sim::WaitRigIdle).
bool WaitRigQuiet(uint32_t timeoutMs);
void HoldTime(bool hold);
// The rig's timed actions: under its time lock, the actions due by `now` are applied in order.
void ApplyDueTimedActions(rig::RigShared& rig, uint64_t now);
bool ScheduleTimedAction(const rig::TimedActionRecord& action);
int ListTimedActions(rig::TimedActionRecord* out, int capacity);
void CancelTimedActions();
// The one scheduled as number `order`; false when it is no longer to come.
bool CancelTimedAction(uint64_t order);
// The rig is being replaced: platform threads waiting on its words must look again.
void WakeAllWaiters(rig::RigShared& rig);

// ---- Sources made pending at a service routine's port access (test seam) ----
// The calling thread is inside a service routine called by a dispatcher.
bool InServiceRoutine();
// Under the rig lock, after a service routine's access to the board's registers: the armed sources
// whose access this was, to fire now (how many it wrote to `fire`).
uint32_t FireAtServiceAccess(rig::RigShared& rig, int board, rig::PendingSource* fire, uint32_t capacity);

// ---- Fork: every process-local lock is taken around fork(), outer ranks first ----
enum class ForkRank : int { Attach, InterruptTable, InterruptLine, InterruptTurn, Idle, Publish, Timers, MutexHandles, Handles, PortRanges, Mappings, Faults, Recorder };
void RegisterForkLock(std::mutex& mutex, ForkRank rank);
// Locks that their module takes and releases itself, at their rank.
void RegisterForkLockGroup(void (*lock)(), void (*unlock)(), ForkRank rank);
// A condition variable that the child gets fresh: the parent's waiters are not in it.
void RegisterForkCondition(std::condition_variable& condition);
// Runs in the parent just before the fork, with every registered lock held.
void RegisterForkPrepareStep(void (*step)());

// ---- Port access recorder ----
extern std::atomic<bool> g_recording;
void RecordPortAccess(uint64_t port, uint32_t value, bool write);

}  // namespace zorvel48::platform
