// What the stand-in's sources share: the process's one rig and its clock, the rule of a step of the
// virtual clock, the quiet that a step waits for, fault injection and the calling thread's error.
#pragma once

#include <cstdint>

#include "BoardAccess.h"
#include "Host.h"
#include "RigLayout.h"

namespace zorvel48::rtss {

// ---- The machine of this process ----
// Built on first use from ZORVEL48_RIG_TOPOLOGY and ZORVEL48_RIG_CLOCK; null when a setting cannot be
// used (said once on stderr), so that a program finds no board rather than another machine.
rig::RigShared* Machine();
uint64_t Now();
bool VirtualClock();
// Rig time one port access of a program thread costs on the virtual clock (ZORVEL48_RIG_PORT_COST_NS).
uint64_t PortCostNs();

// ---- Changes and quiet ----
// Everything that waits for the machine (the interrupt level, the timer service, a step waiting for
// quiet) waits on this one lock and condition; every change moves the sequence number.
extern HostLock g_machineLock;
extern HostCondition g_machineChanged;
extern uint64_t g_changeSeq;   // under g_machineLock
// Under g_machineLock: moves the sequence and wakes every waiter.
void ChangedLocked();
void Changed();

// Threads of the stand-in (interrupt level, interrupt threads, timer service): their port accesses
// and Sleeps do not wait for quiet, which they are part of.
void MarkServiceThread();
bool IsServiceThread();

// Under g_machineLock: the interrupt level and the timer service have looked at the latest change and
// have nothing due, and no interrupt thread has a request pending or runs.
bool InterruptsQuietLocked();
bool TimersQuietLocked(uint64_t now);
uint64_t TimersNextDeadline();
// On a virtual clock: moves time forward by `nanoseconds`, stopping at every deadline on the way
// until what is due there has been served; on the monotonic clock: pauses.
void StepClock(uint64_t nanoseconds);

// The service routine of an attachment is running on this thread.
bool InServiceRoutine();

// ---- Fault injection (ZORVEL48_FAULTS) ----
enum class Operation : int {
    GetBusDataByOffset, MapMemory, UnmapMemory, EnablePortIo, DisablePortIo, CreateMutex, WaitForSingleObject,
    ReleaseMutex, CreateTimer, SetTimerRelative, DeleteTimer, AttachInterrupt, ReleaseInterrupt,
    QueryPciMsiCapability, GetRuntimeVersionEx, Count
};
// Counts one call; true when this call is to fail, with the error code already set for GetLastError.
bool InjectedFailure(Operation operation, uint32_t plausibleError);

// The calling thread's last error (GetLastError). The operations whose names Win32 uses as well
// (Sleep, GetLastError, SetLastError, GetCurrentProcessId, GetCurrentThreadId, ExitProcess) are
// defined under names of their own and exported under theirs (Exports.def): the C++ run-time linked
// into the stand-in calls Win32's.
void SetThreadError(uint32_t code);

// "zorvel48: VARIABLE: cannot use 'VALUE' (what it may be)" on stderr.
void RefuseSetting(const char* variable, const char* value, const char* allowed);

}  // namespace zorvel48::rtss
