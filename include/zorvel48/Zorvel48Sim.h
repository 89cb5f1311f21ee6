// The simulated machine seen from outside: creating and choosing a rig, acting on its boards the way
// wires and a bench supply would, its clock, and the platform's test seams (port access recorder,
// fault injection, live-resource counters). Used by the rig tool and the tests; the driver never
// includes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <zorvel48/Zorvel48Event.h>

#if defined(_WIN32) && defined(ZORVEL48_BUILDING_RTSS)
/* Windows: the stand-in for the real-time subsystem holds the machine, and the part of this
 * interface that one process can have (platform/windows/SimApi.cpp). */
#define ZORVEL48_SIM_API __declspec(dllexport)
#elif defined(_WIN32)
#define ZORVEL48_SIM_API __declspec(dllimport)
#else
#define ZORVEL48_SIM_API __attribute__((visibility("default")))
#endif

namespace zorvel48::sim {

// ---- Rigs ---------------------------------------------------------------------------------------
// A rig is named (environment ZORVEL48_RIG, default one per user) and lives in one shared-memory
// object until removed. Topology items: bridge, direct, foreign, empty-bridge, none, each optionally
// "N*" prefixed and ":nomsi" suffixed, comma-separated (default "bridge").
enum class ClockKind { Monotonic, Virtual };

ZORVEL48_SIM_API bool CreateRig(const std::string& name, const std::string& topology, ClockKind clock,
                                std::string* error);
// Removes the shared-memory object; processes that have it attached keep their mapping.
ZORVEL48_SIM_API bool RemoveRig(const std::string& name, std::string* error);
// Attaches this process's platform to the named rig (detaching from the previous one).
ZORVEL48_SIM_API bool UseRig(const std::string& name, std::string* error);
ZORVEL48_SIM_API std::string CurrentRigName();
// The rig this process uses is no longer under its name: removed, or replaced by a new object.
ZORVEL48_SIM_API bool RigRemoved();
// The topology text the rig was created with, and its clock.
ZORVEL48_SIM_API std::string Topology();
ZORVEL48_SIM_API ClockKind Clock();
// The rigs on the machine that this user may use (every Zorvel48 object in /dev/shm of this user),
// looked at without attaching to them, by name. One that cannot be used says why in `problem` and
// shows only its name and size.
struct RigProcess {
    int pid = 0;
    std::string program;
};
struct RigSummary {
    std::string name;
    uint64_t bytes = 0;
    std::string problem;      // empty when the rig can be used
    std::string topology;
    ClockKind clock = ClockKind::Monotonic;
    int boards = 0;
    std::vector<RigProcess> processes;   // the live processes attached to it, by pid
};
ZORVEL48_SIM_API std::vector<RigSummary> ListRigs();
// The rig name the platform uses when nothing chose one: ZORVEL48_RIG or the per-user default.
ZORVEL48_SIM_API std::string DefaultRigName();
// The platform's line for the first environment setting it cannot use (ZORVEL48_RIG,
// ZORVEL48_RIG_CLOCK, ZORVEL48_RIG_TOPOLOGY, ZORVEL48_RIG_PORT_COST_NS, a rule of ZORVEL48_FAULTS),
// e.g. "ZORVEL48_RIG_CLOCK: cannot use 'virtul' (monotonic or virtual)"; empty when it can use all.
ZORVEL48_SIM_API std::string RefusedSetting();
// Checks the rig's own invariants (layout, board table, named objects); empty when consistent.
ZORVEL48_SIM_API std::string CheckRigInvariants();

// ---- Boards, in topology order ------------------------------------------------------------------
struct BoardPosition {
    uint32_t bus = 0, device = 0, function = 0;
    bool behindBridge = false;       // behind a 0x10B5/0x8111 bridge
    bool foreignBridge = false;      // behind a bridge of another vendor
    uint32_t bridgeBus = 0, bridgeDevice = 0;
    uint32_t bar[4] = {};            // as encoded in configuration space
    uint8_t interruptLine = 0;
    bool msiCapable = true;
};
ZORVEL48_SIM_API int BoardCount();
ZORVEL48_SIM_API BoardPosition Position(int board);

ZORVEL48_SIM_API void SetInputs(int board, uint32_t value);
ZORVEL48_SIM_API uint32_t Inputs(int board);
ZORVEL48_SIM_API uint32_t Outputs(int board);                   // what the board drives
ZORVEL48_SIM_API void ShortOutputs(int board, uint32_t mask);   // outputs shorted to ground
ZORVEL48_SIM_API void SetSupplyMillivolts(int board, uint32_t millivolts);  // default 24000
// Counter inputs: single pulses (each a rising then a falling edge), or a square wave (0 Hz stops it).
ZORVEL48_SIM_API void FeedCounterPulses(int board, int counter, uint32_t pulses);
ZORVEL48_SIM_API void FeedCounterSignal(int board, int counter, double hertz);
// Toggles the masked inputs every periodNs of rig time from now on (mask 0 stops it). Like a counter
// signal it is rig state: it goes on in every process on the rig, on the virtual clock too.
ZORVEL48_SIM_API void ToggleInputsEvery(int board, uint32_t mask, uint64_t periodNs);
// What is wired to the board from outside, as last set: the shorted outputs, the supply, a counter's
// square wave (0 Hz: nothing connected; pulses are counted as they are fed, none wait) and the input
// toggler (mask 0: none). Reading them changes nothing and wakes nobody.
ZORVEL48_SIM_API uint32_t ShortedOutputs(int board);
ZORVEL48_SIM_API uint32_t SupplyMillivolts(int board);
ZORVEL48_SIM_API double CounterSignalHertz(int board, int counter);
struct InputToggling {
    uint32_t mask = 0;
    uint64_t periodNs = 0;
};
ZORVEL48_SIM_API InputToggling InputToggler(int board);
// The output faults present now (bit 0 a driven output shorted, bit 1 the supply below 3 V), whether
// latched or not: what the latch in DO_FAULT_STATUS compares against.
ZORVEL48_SIM_API uint32_t FaultConditions(int board);
// Register contents as the board holds them, without the side effects of a port read.
ZORVEL48_SIM_API uint32_t PeekRegister(int board, uint32_t rangeOffset);
// One look at a board for a reader that must not hang with it (the rig tool beside a process stopped
// inside a port access): the registers at `rangeOffsets` (peeked, as PeekRegister) into `values`, the
// inputs, outputs and wiring, all under one hold of the board's lock, waited for at most `boundNs`.
// Past the bound nothing is read and `locked` names the holder.
struct BoardLook {
    bool locked = false;
    int32_t holder = 0;           // locked: the process holding the board (0: not known)
    bool holderStopped = false;
    uint32_t inputs = 0, outputs = 0, shortedOutputs = 0, supplyMillivolts = 0;
    double signalHertz[4] = {};
    uint32_t faultConditions = 0;                 // as FaultConditions
    uint32_t toggleMask = 0;                      // as InputToggler
    uint64_t togglePeriodNs = 0;
};
ZORVEL48_SIM_API BoardLook LookAtBoardWithin(int board, uint64_t boundNs, const uint32_t* rangeOffsets, uint32_t* values,
                                             size_t count);
// Sets a source's pending bit directly (source: 0 event logic, 1 output fault, 2 timer, 3 counter).
ZORVEL48_SIM_API void SetPending(int board, int source, int unit);
// Makes a source pending (as SetPending) right after the access-th access (reads and writes, from 1)
// that a service routine of this process makes to the board's registers from now on, as if it fired
// then; the board is evaluated between the access and the firing. Up to 64 may be armed at once, also
// several on one access. False when none is free.
ZORVEL48_SIM_API bool SetPendingAtServiceAccess(int board, uint32_t access, int source, int unit);
// Those armed on this rig that have not fired yet.
ZORVEL48_SIM_API int ArmedServiceAccessTriggers();
ZORVEL48_SIM_API void ClearServiceAccessTriggers();
// Rig time (ns) at which the board's interrupt condition last rose; 0 when it never did.
ZORVEL48_SIM_API uint64_t LastAssertNs(int board);
// The board's interrupt line is masked: the platform's storm guard found it asserted and claimed by
// no routine 100 times in a row. It stays masked until an attachment on that line is made or released.
ZORVEL48_SIM_API bool LineMasked(int board);
// Accesses to addresses the board does not decode.
ZORVEL48_SIM_API uint64_t UndecodedAccesses(int board);
ZORVEL48_SIM_API void ResetBoards();                           // power-on state of every board
ZORVEL48_SIM_API void ResetBoard(int board);                   // power-on state of one board
// Per interrupt source (event logic, output fault, timer 0 and 1, counter 0 to 2): how often the
// board set its pending bit, how often a read or acknowledge cleared it, and whether it is set now.
// Every raise is collected or still pending: raised == collected + pending. Zero after ResetBoards.
struct SourceCounts {
    uint64_t raised = 0, collected = 0;
    bool pending = false;
};
ZORVEL48_SIM_API std::vector<SourceCounts> InterruptSourceCounts(int board);

// ---- Events ----------------------------------------------------------------------------------------
// Each board keeps its latest events in a ring of fixed size in the rig's shared memory, each with the
// board's own sequence number (from 0, one more per event of that board, no gap) and its rig time.
// Whoever causes an event writes it; any number of readers, in any process, read from cursors of their
// own, the boards merged by (rig time, board, sequence). A reader that falls behind a board by more
// than the ring holds is told how many of that board's events it missed.
// The event record and its kinds are in Zorvel48Event.h.

inline constexpr int kMaxEventBoards = 32;

// A reader's own place: per board, the sequence number of the next event it reads and the events it
// missed so far.
struct EventCursor {
    EventCursor() = default;
    // Not from one number, as a cursor once was: EventCursorAt(sequence) or EventCursorNow().
    EventCursor(uint64_t) = delete;
    uint64_t next[kMaxEventBoards] = {};
    uint64_t missed[kMaxEventBoards] = {};
};
// Events each board's ring holds.
ZORVEL48_SIM_API uint64_t EventRingCapacity();
// The sequence number the board's next event will get.
ZORVEL48_SIM_API uint64_t NextEventSequence(int board);
// Events written on all boards so far (on a rig of one board, the number its next event gets).
ZORVEL48_SIM_API uint64_t NextEventSequence();
// A cursor at every board's next event: it reads only what happens from now on.
ZORVEL48_SIM_API EventCursor EventCursorNow();
// A cursor at event `sequence` of every board (or the oldest a board still holds).
ZORVEL48_SIM_API EventCursor EventCursorAt(uint64_t sequence);
// Copies up to max events from the cursor on into out, the boards merged by (rig time, board,
// sequence) among the events written by now, and moves the cursor past them; adds the events that
// were overwritten before this reader came to them to cursor.missed (per board) and to *missed.
// Never waits: 0 when nothing new.
ZORVEL48_SIM_API size_t ReadEvents(EventCursor& cursor, Event* out, size_t max, uint64_t* missed);
// The rig-wide switch that makes every port access of every process on the rig an event.
ZORVEL48_SIM_API void SetPortAccessEvents(bool on);
ZORVEL48_SIM_API bool PortAccessEvents();

// ---- Who has a board open --------------------------------------------------------------------
// As the platform sees it: a process has the board open from its first mapping of one of the board's
// windows or enabling of one of its port ranges (the driver's open) until it has unmapped and disabled
// all of them (the final close), or has ended. A process with an interrupt attachment on the board has
// its routine installed; a second process that installs one on the same board shares the board's
// events with the first: its status registers clear on read, so each event reaches one of the two.
inline constexpr int kMaxBoardUsers = 63;
inline constexpr int kProgramNameSize = 16;
inline constexpr int kLockNameSize = 101;
struct BoardUser {
    int32_t pid = 0;
    char program[kProgramNameSize] = {};   // the process's name as the kernel gives it (comm)
    bool routine = false;                  // its interrupt routine is installed on the board
    bool sharesEvents = false;             // installed after another live process's routine
};
// The driver's four locks of a board, by the names its open gives them, in the order DigitalOutput,
// EventLogic, Counter, Timer.
enum class LockFamily : int { DigitalOutput = 0, EventLogic = 1, Counter = 2, Timer = 3 };
inline constexpr int kBoardLocks = 4;
enum class LockState : int {
    Absent = 0,      // no process has opened the board yet
    Free = 1,
    Held = 2,        // holder: the process that holds it
    Abandoned = 3,   // holder: the process that died holding it; the next waiter takes it
};
struct BoardLockInfo {
    LockState state = LockState::Absent;
    int32_t holder = 0;
    char holderProgram[kProgramNameSize] = {};   // empty when the holder is gone
    char name[kLockNameSize] = {};               // as created, e.g. "Zorvel48 API DRIVER Timer MUTEX0"
};
struct BoardOwnership {
    int userCount = 0;
    BoardUser users[kMaxBoardUsers];   // routines first, in the order they were installed, then by pid
    BoardLockInfo locks[kBoardLocks];
};
ZORVEL48_SIM_API BoardOwnership Ownership(int board);

// ---- Clock --------------------------------------------------------------------------------------
ZORVEL48_SIM_API bool ClockIsVirtual();
ZORVEL48_SIM_API uint64_t NowNs();
// Virtual clock: moves the clock forward, stopping at every deadline on the way (board timing,
// RTAPI timers) and returning once every interrupt due by then has been serviced and delivered in
// this process. Monotonic clock: waits the same time.
ZORVEL48_SIM_API void Step(uint64_t nanoseconds);
// Waits (bounded) until this process's interrupt dispatchers and timers have nothing left to do at
// the current time. Returns false on time-out.
ZORVEL48_SIM_API bool WaitIdle(uint32_t timeoutMs = 5000);

// ---- Virtual time shared by the processes on the rig -----------------------------------------------
// A virtual clock moves (Step, Sleep) only while every other participant on the rig says it waits. A
// process takes part from its first Sleep or Step, RTAPI timer, interrupt attachment or
// HoldTime(true); it then waits while the thread that attached it is in a platform wait (a Sleep, a
// Step, a mutex wait) or in a WaitingOutside span, its platform threads have nothing to do and none
// of its Sleeps or timers is due. Its other threads do not count.
// While held, this process keeps time still for the others whenever none of its threads is in a Step
// or Sleep, also while it waits outside the platform (a scenario between its steps).
ZORVEL48_SIM_API void HoldTime(bool hold);
// WaitIdle, and then waits (bounded) until every other process on the rig waits too: what was due at
// the current time has been done everywhere. Returns false on time-out.
ZORVEL48_SIM_API bool WaitRigIdle(uint32_t timeoutMs = 5000);
// For its life, the calling thread blocks outside the platform (a wait for a child, a read of a
// pipe) and says it waits: without it a participant's thread that blocks there keeps time still.
class ZORVEL48_SIM_API WaitingOutside {
public:
    WaitingOutside();
    ~WaitingOutside();
    WaitingOutside(const WaitingOutside&) = delete;
    WaitingOutside& operator=(const WaitingOutside&) = delete;
};
// The participants in the rig's time, in record order, with what each says: "waiting", "busy in a
// thread the platform knows", "holding time"... and its next deadline (UINT64_MAX: none).
struct TimeParticipant {
    int pid = 0;
    std::string program;
    std::string state;
    uint64_t nextDeadlineNs = UINT64_MAX;
};
ZORVEL48_SIM_API std::vector<TimeParticipant> TimeParticipants();
// Who keeps time still for this process now, as a stepper's line names it ("process 12 (demo-timer),
// busy in a thread the platform knows"); empty when every other participant waits.
ZORVEL48_SIM_API std::string TimeHolderText();
// Scenario runs: live processes on the rig started by run `run` (ZORVEL48_RUN), through any wrapper.
ZORVEL48_SIM_API int RunProcesses(uint64_t run);
// One run per rig: false, with the running one's pid in *holder, when another live process has it.
ZORVEL48_SIM_API bool ClaimRun(int* holder);
ZORVEL48_SIM_API void ReleaseRun();
// Whether the live process `pid` is attached to this process's rig.
ZORVEL48_SIM_API bool ProcessOnRig(int pid);

// ---- Timed actions (virtual clock): one-shot actions kept by the rig --------------------------------
// Applied by the process that moves the clock to atNs, before any process sees that time; actions at
// one time in the order they were scheduled. An action due already is applied at once.
enum class TimedActionKind : uint32_t { Inputs = 1, Set, Clear, Toggle, Short, Supply, Pulses, Signal };
struct TimedAction {
    uint64_t atNs = 0;                              // rig time, as NowNs
    TimedActionKind kind = TimedActionKind::Inputs;
    int board = 0;
    int counter = 0;                                // pulses, signal
    uint32_t value = 0;   // inputs: the word; set, clear, toggle: a line mask; short: an output mask;
                          // supply: millivolts; pulses: their number
    double hertz = 0;                               // signal (0 stops it)
    uint64_t id = 0;      // ScheduledActions: the rig's number for it, from 1, never reused on the rig
};
inline constexpr int kMaxTimedActions = 64;
ZORVEL48_SIM_API bool ScheduleAction(const TimedAction& action, std::string* error);
// The actions still to come, in the order they will be applied; returns how many there are (at most
// kMaxTimedActions), of which the first `capacity` are written to `out`.
ZORVEL48_SIM_API int ScheduledActions(TimedAction* out, int capacity);
ZORVEL48_SIM_API void CancelScheduledActions();
// Cancels the action of that id; false when none still to come has it.
ZORVEL48_SIM_API bool CancelScheduledAction(uint64_t id);

// ---- Port access recorder (this process) --------------------------------------------------------
struct PortAccess {
    uint64_t port = 0;
    uint32_t value = 0;
    bool write = false;
    uint64_t thread = 0;   // gettid() of the accessing thread
    bool operator==(const PortAccess& o) const { return port == o.port && value == o.value && write == o.write; }
};
ZORVEL48_SIM_API void StartRecording();   // clears and starts
ZORVEL48_SIM_API std::vector<PortAccess> StopRecording();

// ---- Fault injection (this process) -------------------------------------------------------------
// Operations by their RTX64 names: "RtGetBusDataByOffset", "RtMapMemory", "RtUnmapMemory",
// "RtEnablePortIo", "RtDisablePortIo", "RtCreateMutexW", "RtWaitForSingleObject" (fails as a
// time-out), "RtReleaseMutex", "RtCreateTimer", "RtSetTimerRelative", "RtDeleteTimer",
// "RtAttachInterrupt", "RtReleaseInterrupt", "RtQueryPciMsiCapability" (answers no MSI),
// "RtGetRuntimeVersionEx". The environment variable ZORVEL48_FAULTS takes the same as a list:
// "RtMapMemory@2,RtCreateTimer@1" (the second call of RtMapMemory fails, ...), "Op@N*K" for K calls.
// Fails calls nth .. nth+count-1 counted from now (nth = 1: the next call).
ZORVEL48_SIM_API bool FailCall(const std::string& operation, unsigned nth = 1, unsigned count = 1,
                               uint32_t errorCode = 0);
ZORVEL48_SIM_API void ClearFaults();
ZORVEL48_SIM_API uint64_t CallCount(const std::string& operation);   // calls made since the start

// ---- A process stopped inside a port access (this process) ---------------------------------------
// The next port access of this process to the board stops the whole process (SIGSTOP) while it
// holds the board's lock, as a debugger or Ctrl-Z would; it goes on at SIGCONT.
ZORVEL48_SIM_API void StopInNextPortAccess(int board);

// ---- A slow step (this process) -------------------------------------------------------------------
// Each move of the virtual clock this process makes waits this long (real time) between the decision
// and the move, holding the rig's time, as a step preempted there would; 0 ends it. Not inherited by
// a forked child.
ZORVEL48_SIM_API void DelayClockMoves(uint32_t microseconds);

// ---- Live platform resources (this process) -----------------------------------------------------
struct LiveResources {
    int mappings = 0, portRanges = 0, mutexHandles = 0, timers = 0, attachments = 0;
    bool operator==(const LiveResources& o) const {
        return mappings == o.mappings && portRanges == o.portRanges && mutexHandles == o.mutexHandles &&
               timers == o.timers && attachments == o.attachments;
    }
};
ZORVEL48_SIM_API LiveResources Live();
// Futex wake system calls this process made on the rig's words (board changes, the clock).
ZORVEL48_SIM_API uint64_t RigWakeCalls();

}  // namespace zorvel48::sim
