// What the stand-in's sources share: the process's one rig and its clock, the rule of a step of the
// virtual clock, the quiet that a step waits for, fault injection and the calling thread's error.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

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

// At the end of the process: the interrupt level, the interrupt threads and the timer service
// finish what they are doing and end (each waited for at most a second), so that the process ends
// with no thread of the stand-in inside a call to the system.
void StopInterrupts();
void StopTimerService();

// The service routine of an attachment is running on this thread.
bool InServiceRoutine();

// Replaces the machine by a new one of that topology and clock (the test seam of a rig of a test's
// own); false with a reason when the topology names no machine.
bool RebuildMachine(const std::string& topology, rig::ClockMode clock, std::string* error);
// Runs the commands of ZORVEL48_RIG_SETUP (Setup.cpp) on a machine just built; false with the
// command that cannot be run.
bool ApplySetup(rig::RigShared& r, const std::string& setup, std::string* error);
// Waits (bounded) until what is due at the current time has been served.
bool WaitQuiet(uint32_t timeoutMs);

// ---- Test seams ----
struct LiveCounts {
    std::atomic<int> mappings{0}, portRanges{0}, mutexHandles{0}, timers{0}, attachments{0};
};
extern LiveCounts g_live;
// Wakes the rig gave the machine's waiters: a board changed or the clock moved.
extern std::atomic<uint64_t> g_rigSignals;
struct RecordedAccess {
    uint64_t port;
    uint32_t value;
    bool write;
    uint32_t thread;
};
void StartPortRecording();
// Stops and returns how many accesses were recorded (at most `capacity` of them are copied).
size_t StopPortRecording(RecordedAccess* out, size_t capacity);

// ---- Fault injection (ZORVEL48_FAULTS) ----
enum class Operation : int {
    GetBusDataByOffset, MapMemory, UnmapMemory, EnablePortIo, DisablePortIo, CreateMutex, WaitForSingleObject,
    ReleaseMutex, CreateTimer, SetTimerRelative, DeleteTimer, AttachInterrupt, ReleaseInterrupt,
    QueryPciMsiCapability, GetRuntimeVersionEx, Count
};
// Counts one call; true when this call is to fail, with the error code already set for GetLastError.
bool InjectedFailure(Operation operation, uint32_t plausibleError);
// Fails calls nth .. nth+count-1 of the named operation counted from now; false for an unknown name.
bool AddFailure(const std::string& operation, uint64_t nth, uint64_t count, uint32_t error);
void ClearFailures();
uint64_t CallsMade(const std::string& operation);

// The calling thread's last error (GetLastError). The operations whose names Win32 uses as well
// (Sleep, GetLastError, SetLastError, GetCurrentProcessId, GetCurrentThreadId, ExitProcess) are
// defined under names of their own and exported under theirs (Exports.def): the C++ run-time linked
// into the stand-in calls Win32's.
void SetThreadError(uint32_t code);

// "zorvel48: VARIABLE: cannot use 'VALUE' (what it may be)" on stderr.
void RefuseSetting(const char* variable, const char* value, const char* allowed);

}  // namespace zorvel48::rtss
