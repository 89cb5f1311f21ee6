// The rig as it lies in its shared-memory object. Several processes map it at different addresses, so
// it holds only plain data: fixed arrays, integers, process-shared robust mutexes and futex words.
// Positions inside it are indices and offsets, never pointers.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <zorvel48/Zorvel48Event.h>

#include "BoardState.h"

namespace zorvel48::rig {

inline constexpr uint64_t kRigMagic = 0x314749524C56525AULL;  // "ZRVLRIG1"
inline constexpr uint32_t kRigLayoutVersion = 12;

inline constexpr uint32_t kMaxBoards = 32;
inline constexpr uint32_t kMaxBridges = 32;
inline constexpr uint32_t kMaxBuses = 1 + kMaxBridges;
inline constexpr uint32_t kMaxFunctions = 96;
inline constexpr uint32_t kMaxWindows = kMaxBoards + kMaxBridges;
inline constexpr uint32_t kMaxNamedMutexes = 256;
inline constexpr uint32_t kMaxMutexName = 100;
inline constexpr uint32_t kMaxTopologyText = 512;
inline constexpr uint32_t kConfigSpaceSize = 256;
// Processes with a record of their own; bit k of a waiter mask is record k, the top bit stands for
// processes beyond them.
inline constexpr uint32_t kMaxProcessRecords = 63;
inline constexpr uint64_t kUnrecordedWaiters = uint64_t{1} << 63;
inline constexpr uint32_t kWindowSize = 0x10000;
inline constexpr uint32_t kMaxInterruptLines = 256;
inline constexpr uint32_t kMaxTimedActions = 64;
inline constexpr uint32_t kMaxProcessorLedgers = 64;
inline constexpr uint32_t kProgramName = 16;   // as /proc/<pid>/comm holds it, with its terminating zero
inline constexpr int16_t kNone = -1;
// Interrupt sources of a board, in the order of its condition's OR: event logic, outputs, the timers,
// the counters wired to the interrupt output.
inline constexpr uint32_t kInterruptSources = 2 + TIMER_COUNT + COUNTERS_WITH_INTERRUPT;

// Events the rig records, in a ring per board (EventRing.h), of the kinds in Zorvel48Event.h.
inline constexpr uint32_t kEventRingSize = 16384;   // events kept per board, a power of two
// The most events one commit to a board's ring makes visible at once (one evaluation of the board).
inline constexpr uint32_t kMaxEventsPerCommit = 32;
using sim::EventKind;

// One event of a board's ring. stamp is 2n+1 while the board's event n is written into it and 2n+2
// once it is there. A cache line each, so that a reader copying one never meets the writer of the next.
struct alignas(64) EventRecord {
    uint64_t stamp;
    uint64_t timeNs;
    EventKind kind;
    int32_t board;
    uint32_t unit;
    uint32_t edge;        // 1 rising, 2 falling, 0 neither
    uint32_t lines;
    uint32_t value;
    uint32_t count;
    uint32_t pid;         // the process that caused it
    uint32_t port;
    uint32_t write;
};
static_assert(sizeof(EventRecord) == 64, "an event record is one cache line");

// A board's own events. Only the holder of the board's lock writes them, so the count needs no atomic
// add; committed is the one word that makes a writer's records visible: (events written << 1) | the
// index of BoardSlot::observed that holds what the ring was told. A writer that dies before it stores
// it has made nothing visible and changed nothing the next holder of the lock relies on. A cache line
// of its own, apart from every other board's.
struct alignas(64) BoardEventRing {
    uint64_t committed;
    uint64_t reserved[7];
    EventRecord records[kEventRingSize];
};

// The switch is read by every port access: a line of its own, written only by the rig tool.
struct EventRings {
    alignas(64) uint32_t portAccesses;  // port accesses are events while this is non-zero
    uint32_t reserved[15];
    BoardEventRing boards[kMaxBoards];
};

// What the ring was last told about a board, so that an evaluation reports what changed since.
struct ObservedBoard {
    uint32_t inputs;
    uint32_t outputs;
    uint32_t faultConditions;
    uint32_t faultLatched;
    uint32_t faultEnable;
    uint32_t condition;
    uint32_t timersRunning;     // one bit per timer
    uint32_t countersRunning;   // one bit per counter
    uint32_t watchdogDown;
    uint32_t serviceInputs;     // the inputs a service routine last read, for its event-logic event
    uint64_t togglesSeen;
    uint64_t timerExpiries[TIMER_COUNT];
    uint64_t counterEnds[COUNTER_COUNT];
};

enum class ClockMode : uint32_t { Monotonic = 0, Virtual = 1 };

enum class FunctionKind : uint8_t { Filler = 0, Bridge = 1, ForeignBridge = 2, Board = 3 };

struct PciFunctionRecord {
    uint8_t bus;
    uint8_t device;
    uint8_t function;
    FunctionKind kind;
    int16_t board;    // board behind or at this function, kNone if none
    int16_t window;   // memory window of base address register 0, kNone if none
    uint8_t config[kConfigSpaceSize];
};

enum class WindowKind : uint32_t { BoardMemory = 0, Controller = 1 };

struct WindowRecord {
    uint64_t physical;
    uint32_t size;
    WindowKind kind;
    int16_t function;
    int16_t board;   // the board this window belongs to or stands in front of, kNone if none
    uint32_t reserved;
};

// A robust process-shared lock with the process id of its holder beside it (0 while free), so that a
// wait that runs long can say who holds it.
struct RigMutex {
    pthread_mutex_t mutex;
    uint32_t holder;
    uint32_t reserved;
};

// Per-board interrupt state beside the register file, under the board's own lock. changeSeq is the
// futex word the dispatchers wait on; it moves on every register write, every outside action and
// every clock move. waiters has one bit per process record with a thread asleep on it (a waiter mask).
// A cache line of its own at each end: the boards are used by different threads at once.
static_assert(sizeof(BoardEventRing) % 64 == 0, "a board's ring shares no line with the next");

struct alignas(64) BoardSlot {
    RigMutex lock;            // everything below, and the board's bits of its controller window
    BoardState state;
    uint32_t changeSeq;
    uint32_t reservedSeq;
    uint64_t waiters;
    uint32_t condition;       // interrupt condition at the last evaluation
    uint32_t riseCount;       // rises of the interrupt condition
    uint32_t pendingSources;  // the sources pending at the last evaluation, one bit each
    uint32_t latched;         // bridge latch (CTRL_IRQ_STATUS and CTRL_BOARD_IRQ_STATUS bit 1)
    uint32_t claimed;         // a service routine claimed the latched interrupt
    uint32_t attachments;     // interrupt attachments in all processes
    uint32_t behindBridge;    // behind a 0x10B5/0x8111 bridge: the latch and its gates apply
    uint32_t msiCapable;
    uint32_t interruptLine;
    int16_t function;         // the board function
    int16_t bridgeFunction;   // the bridge in front of it, kNone when direct
    int16_t memoryWindow;
    int16_t controllerWindow; // the bridge's window, kNone when not behind a bridge of any vendor
    uint32_t ioBase[4];       // index 1 to 3: I/O ranges
    uint64_t lastAssertNs;
    uint64_t undecodedRanges; // accesses to I/O ranges 1 and 2, which decode no register
    uint32_t pathOpen;        // the message path at the last evaluation
    uint32_t openCount;       // openings of the message path while the condition held
    uint64_t raised[kInterruptSources];     // pending bits set by the board, per source
    uint64_t collected[kInterruptSources];  // pending bits cleared by a read or acknowledge, per source
    ObservedBoard observed[2];  // what the ring was last told: the one its committed word names
};

struct NamedMutexSlot {
    uint32_t state;           // 0 free, 1 being set up, 2 ready
    uint32_t length;
    uint32_t name[kMaxMutexName + 1];
    uint32_t anonymous;
    uint32_t opens;           // an unnamed mutex: handles open on it in all processes; freed at 0
    uint32_t reserved;
    pthread_mutex_t mutex;
    int32_t holder;           // process that holds it, 0 while free; left as it was by a holder that died
    int16_t board;            // the board its creating thread was opening, kNone if none
    int16_t reserved2;
};

// What a process says of its part in the rig's shared virtual time (SharedTime.h).
enum class TimeState : uint32_t { Observer = 0, Busy = 1, Waiting = 2 };
// Why a participant is busy, for a stepper that waits for it to say.
enum class BusyWhy : uint32_t { None = 0, Thread = 1, PlatformWork = 2, HoldsTime = 3 };

// A process attached to the rig. Its threads asleep on the rig's futex words are counted here and
// shown as its bit in the words' waiter masks; a process found gone leaves both cleared by the next
// one that looks (a killed process, or one that ended while its threads slept). What it has of each
// board is here too, so that a look at the rig can name who has a board open.
struct ProcessRecord {
    int32_t pid;              // 0 free, kRecordClaimed while being taken or cleaned
    uint32_t reserved;
    uint64_t startTicks;      // the process's start time, so that a reused pid is not taken for it
    uint32_t clockWaiters;
    uint32_t boardWaiters[kMaxBoards];
    uint32_t timeSeqWaiters;
    char program[kProgramName];
    uint32_t boardUses[kMaxBoards];        // mappings of the board's windows and its enabled port ranges
    uint64_t routineSerial[kMaxBoards];    // when its interrupt attachment on the board was made, 0: none
    // Its part in the rig's shared virtual time (SharedTime.h), written by the process itself. A
    // change of timeState, busyWhy or nextDeadlineNs bumps the rig's timeSeq.
    uint32_t timeState;       // TimeState
    uint32_t busyWhy;         // BusyWhy while busy
    uint64_t nextDeadlineNs;  // while waiting: its earliest Sleep, Step or RTAPI timer; kNoDeadline: none
    uint32_t holdsTime;       // it holds time still whenever none of its threads is in a Sleep or Step
    uint32_t seenChanges;     // one bit per board whose changes its dispatcher looks at
    uint32_t seenChange[kMaxBoards];   // the change of the board its dispatcher last looked at
    uint32_t lockWait;        // the named mutex its known thread waits for, UINT32_MAX: none
    int32_t knownTid;         // its known thread (the one that attached it)
    uint64_t runId;           // the scenario run that started it or an ancestor (ZORVEL48_RUN), 0: none
};
inline constexpr int32_t kRecordClaimed = -1;

// A one-shot action on the boards at a rig time (the rig tool's `at`), applied by the process that
// moves the virtual clock to that time, before any other process sees the new time.
enum class TimedActionKind : uint32_t { Free = 0, Inputs, Set, Clear, Toggle, Short, Supply, Pulses, Signal, Count };

struct TimedActionRecord {
    uint64_t atNs;
    uint64_t order;           // actions due at one time are applied in the order they were scheduled
    TimedActionKind kind;
    uint32_t board;
    uint32_t unit;            // the counter of pulses and signal
    uint32_t value;           // the input word, a line or output mask, millivolts, a number of pulses
    double hertz;             // signal
};

// Per processor, the interrupt level's share of it: half of the time passed, less what the dispatchers
// of every process on the rig took there (atomic words, MonotonicNs).
struct ProcessorLedgerRecord {
    int64_t balance;
    uint64_t last;
};

enum NamedMutexState : uint32_t { kMutexFree = 0, kMutexSettingUp = 1, kMutexReady = 2 };

struct RigHeader {
    uint64_t magic;
    uint32_t layoutVersion;
    uint32_t ready;           // set last by the creator; openers wait for it
    uint64_t totalSize;
    uint32_t boardStateVersion;
    uint32_t boardStateSize;
    uint32_t creatorUid;
    ClockMode clock;
    char topology[kMaxTopologyText];
};

// Each board has its own lock (BoardSlot::lock), as each board has its own bus transactions; a
// process stopped inside one holds up only that board. The clock moves by atomic steps, the
// topology is fixed at creation, and the named mutex table has a lock of its own.
struct RigShared {
    RigHeader header;
    RigMutex namesLock;            // the named mutex table
    uint64_t virtualNowNs;
    uint32_t clockSeq;             // futex word: moves with the virtual clock and on timer changes
    uint32_t reservedSeq;
    uint64_t clockWaiters;         // waiter mask of clockSeq
    uint32_t busCount;
    uint32_t functionCount;
    uint32_t windowCount;
    uint32_t boardCount;
    uint32_t maskedLines[kMaxInterruptLines / 32];   // lines the platform's storm guard masked, one bit each
    uint64_t attachSerial;         // counts interrupt attachments, so that their order is known
    RigMutex timeLock;             // moving the virtual clock for everyone, the timed actions
    uint32_t timeSeq;              // futex word: a process began or ended a Sleep or Step, or the clock moved
    uint32_t reservedTimeSeq;
    uint64_t timeSeqWaiters;       // waiter mask of timeSeq
    int32_t runPid;                // the scenario run on the rig (zorvel48-sim run), 0: none
    uint32_t reservedRun;
    uint64_t runStartTicks;        // its start time, so that a reused pid is not taken for it
    uint64_t nextActionOrder;
    TimedActionRecord timedActions[kMaxTimedActions];
    ProcessorLedgerRecord processorLedgers[kMaxProcessorLedgers];
    int16_t functionAt[kMaxBuses][256];   // bus, slot word -> index into functions, kNone if empty
    PciFunctionRecord functions[kMaxFunctions];
    WindowRecord windows[kMaxWindows];
    BoardSlot boards[kMaxBoards];
    NamedMutexSlot mutexes[kMaxNamedMutexes];
    ProcessRecord processes[kMaxProcessRecords];
    EventRings events;
    alignas(4096) uint8_t windowMemory[kMaxWindows][kWindowSize];
};

static_assert(std::is_standard_layout_v<RigShared>, "the rig lives in shared memory");
static_assert(std::is_trivially_copyable_v<BoardState>, "board state lives in shared memory");

}  // namespace zorvel48::rig
