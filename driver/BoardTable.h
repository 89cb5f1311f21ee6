// The static table of all board state. Internal to the driver.
#pragma once

#include <cstdint>

#include <zorvel48/RtApi.h>
#include <zorvel48/Zorvel48.h>

namespace zorvel48 {

inline constexpr uint32_t MAX_BOARDS = 16;
inline constexpr uint32_t MAX_INTERRUPT_VALUES = 128;
inline constexpr uint32_t INTERRUPT_FIFO_SIZE = 1024;
inline constexpr uint32_t LAST_ERROR_TEXT_SIZE = 1024;
inline constexpr uint32_t LOCK_WAIT_MS = 1000;
inline constexpr uint32_t OUTPUT_REQUEST_MADE = 1u << 31;

struct LastErrorRecord {
    const char* pc_FunctionName;   // null while nothing has been recorded since the open
    int32_t i_Code;
    char c_Text[LAST_ERROR_TEXT_SIZE];
    // The call c_Text was put together for: the same name and code give the same text.
    const char* pc_TextFunctionName;
    int32_t i_TextCode;
};

struct InterruptEvent {
    uint32_t dw_InterruptSource;
    uint32_t dw_InterruptMask;
    uint32_t dw_Values[MAX_INTERRUPT_VALUES];
    uint32_t dw_ValueCount;
    uint8_t b_FifoOverflow;
};

// One run of a board's interrupt thread through the queue. b_Removed is set by a removal made from
// inside the routine it calls: the slot may then be emptied for a new installation, or zeroed by a
// close, while the run is still on its way back, so the run stops reading and writing it.
struct DeliveryRun {
    uint8_t b_Removed;
};

struct BoardContext {
    uint32_t dw_DeviceNumber;
    uint32_t dw_BusNumber;
    uint32_t dw_UINumber;
    uint8_t b_InterruptLine;
    uint32_t dw_BehindBridge;
    uint8_t b_OpenCount;
    uint64_t qw_ControllerPhysical;
    void* p_ControllerRegisters;
    uint32_t dw_ControllerSlot;
    uint32_t dw_ControllerBus;
    uint8_t b_IntRoutineInstalled;
    uint8_t b_MsiMode;
    uint8_t b_MessagePathOn;  // 1 from the path switched on to its switching off; the service routine reopens it only then
    HANDLE h_Interrupt;
    InterruptEvent InterruptFifo[INTERRUPT_FIFO_SIZE];
    uint32_t dw_OwnerProcessId;
    InterruptRoutine p_InterruptRoutine;
    uint32_t dw_FifoReadIndex;
    uint32_t dw_FifoWriteIndex;
    uint32_t dw_FifoSize;
    uint32_t dw_OutputMemory;
    uint32_t dw_OutputShadow;
    uint32_t dw_Opened;
    LastErrorRecord LastError;
    uint64_t qw_BaseAddress[4];
    void* p_MemoryWindow;
    uint64_t qw_DiBase;
    uint64_t qw_DoBase;
    uint64_t qw_IrqBase;
    uint64_t qw_TimerBase[2];
    uint64_t qw_CounterBase[4];
    HANDLE h_DigitalOutputMutex;
    HANDLE h_EventLogicMutex;
    HANDLE h_CounterMutex;
    HANDLE h_TimerMutex;
    HANDLE h_RearmTimer;
    uint8_t b_RearmPending;

    // The caller's last output interrupt mask (bits 0-7), with OUTPUT_REQUEST_MADE once one was made
    // since the open: the re-arm gives the muted short-circuit enable back only while it asks for it.
    // Bits 8-30 count the requests, so that the re-arm sees any request made while it ran.
    uint32_t dw_OutputInterruptRequest;

    // Events dropped on a full queue: the service routine counts them and keeps, in one word, the last
    // one's mask (bits 0-31), source (32-39) and the drops not yet reported (40-63); the interrupt
    // thread reports them with one marker once it has delivered the entries queued before them.
    uint32_t dw_FifoDropIndex;
    uint32_t dw_FifoDropCount;
    uint32_t dw_FifoDropReported;
    uint64_t qw_FifoDropEvent;
    // A second report, for drops at a later place while the first still waits; while it waits the
    // queue takes nothing new, so its drops all stand at its place.
    uint32_t dw_FifoDropIndex2;
    uint64_t qw_FifoDropEvent2;
    // The interrupt thread's run through the queue, on that thread's stack; null between runs. A
    // removal marks it, so that a run whose routine removed itself ends without touching the slot.
    DeliveryRun* p_DeliveryRun;

    // Port ranges 1 to 3 still enabled (bit k for range k + 1), so a close that failed part-way
    // disables only what is left on the next attempt.
    uint8_t b_PortRangesEnabled;
};

extern BoardContext BoardTable[MAX_BOARDS];
extern uint8_t b_BoardCount;

// The open board named by the handle's low byte, or null (index not below the board count, or the
// slot not open).
BoardContext* BoardFromHandle(uint64_t h_DeviceHandle);

}  // namespace zorvel48
