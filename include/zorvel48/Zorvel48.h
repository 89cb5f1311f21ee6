/* Zorvel48 driver library "Zorvel48.rtdll": the exported API.
 *
 * Every i_ function returns a signed 16-bit status: 0 success, -1 invalid handle, -2, -3, ... for the
 * parameters in the order of the parameter list, -1000 to -1006 for the board management, interrupt
 * and lock failures listed below. Past the handle check every board function records its name and
 * status; pc_Zorvel48_GetLastError turns that record into one line of text. Out-parameters are written
 * only on success. A device handle is the board's index (only its low 8 bits count).
 * Lines starting "Differs:" say where this driver departs from the original behaviour, why, and what a
 * caller sees (README, "Where this driver differs from the original behaviour"). */
#ifndef ZORVEL48_H
#define ZORVEL48_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#if defined(ZORVEL48_BUILDING_DRIVER)
#define ZORVEL48_API __declspec(dllexport)
#else
#define ZORVEL48_API __declspec(dllimport)
#endif
#else
#define ZORVEL48_API __attribute__((visibility("default")))
#endif

/* Status codes beyond the parameter codes */
#define ZORVEL48_OK 0
#define ZORVEL48_INVALID_HANDLE (-1)
#define ZORVEL48_ERR_CONTROLLER_MAP (-1000)   /* open: mapping the controller window failed */
#define ZORVEL48_ERR_PORT_ENABLE (-1001)      /* open: enabling a port range failed */
#define ZORVEL48_ERR_MEMORY_MAP (-1002)       /* open: mapping the board memory window failed */
#define ZORVEL48_ERR_LOCK_CREATE (-1003)      /* open: creating a lock failed */
#define ZORVEL48_ERR_OPEN_COUNT (-1004)       /* open: the board is already open 255 times */
#define ZORVEL48_ERR_INTERRUPT (-1005)        /* SetBoardIntRoutine: attaching the interrupt failed */
#define ZORVEL48_ERR_LOCK_TIMEOUT (-1006)     /* the family lock was not obtained within 1000 ms */
/* Differs: -1004, -1006 and the close's -1005 are new. The original went on without the lock after
 * 1000 ms; here a locked function that did not get it touches no register and returns -1006. */
#define ZORVEL48_CLOSE_ERR_UNMAP (-1001)      /* close: unmapping a window failed */
#define ZORVEL48_CLOSE_ERR_PORT_DISABLE (-1000) /* close: disabling a port range failed */

/* Bits of dw_InterruptSource */
#define INT_SRC_EVENT_LOGIC 0x1u
#define INT_SRC_DIGITAL_OUTPUT 0x2u
#define INT_SRC_TIMER 0x4u
#define INT_SRC_COUNTER 0x8u

/* The caller's interrupt routine, run in the driver's interrupt thread of the board, never at
 * interrupt level. pdw_Values is valid only until the routine returns; dw_ValueCount is 0 or 1.
 * b_FifoOverflow = 1: events were dropped because the queue was full; source and mask are those of
 * the last dropped event and no values come with it. */
typedef void (*InterruptRoutine)(uint64_t h_DeviceHandle, uint8_t b_FifoOverflow, uint32_t dw_InterruptSource,
                                 uint32_t dw_InterruptMask, uint32_t* pdw_Values, uint32_t dw_ValueCount);

/* ---- Board management (no lock, nothing recorded) ---- */

/* Counts the boards by a scan of PCI configuration space. Always 0.
 * Differs: a scan leaves the position of an open board (and of a slot holding what a failed open
 * could not give back) as it was; it rewrites only the others. A scan whose configuration reads fail
 * part-way would otherwise move an open board, e.g. take a board behind its bridge for one found
 * directly, and its interrupt would no longer be served through the bridge. */
ZORVEL48_API int16_t i_Zorvel48_GetNumberOfBoards(uint8_t* pb_NumberOfBoards);
/* Opens board b_BoardIndex. 0; -1 no board found; -2 index not below the count; -1000 controller window;
 * -1002 memory window; -1001 port range; -1003 lock; -1004 already open 255 times. A repeated open
 * only counts a reference.
 * Differs: the board count never drops below the highest open slot, so that the handles of open boards
 * stay valid (their close included) after a scan that found fewer boards; a failed open gives back what
 * it took. */
ZORVEL48_API int16_t i_Zorvel48_OpenBoardViaIndex(uint8_t b_BoardIndex, uint64_t* ph_DeviceHandle);
/* Not available on this platform: always -1000. */
ZORVEL48_API int16_t i_Zorvel48_OpenBoardViaIdentifier(const char* pc_Identifier, uint64_t* ph_DeviceHandle);
/* Gives one reference back; the last one releases the board. 0; -1 not open; -1001 unmap; -1000 port
 * range. An interrupt routine still installed is removed first; -1005 when the platform refuses to
 * release it (the board then stays open).
 * Differs: the original left an installed routine attached to a zeroed slot; it also closes the lock
 * handles (RtCloseHandle), which the original left open. */
ZORVEL48_API int16_t i_Zorvel48_CloseBoard(uint64_t h_DeviceHandle);
/* Position, base addresses and interrupt line of a board; opens and closes it around the read.
 * 0; -1 the open failed; -1000 IdentifierStringSize above 50; -1001/-1000 the close failed. */
ZORVEL48_API int16_t i_Zorvel48_GetBoardInformation(uint8_t b_BoardIndex, uint32_t IdentifierStringSize,
                                                    char* pc_Identifier, uint32_t* pdw_UINumber,
                                                    uint32_t* pdw_DeviceNumber, uint32_t* pdw_BusNumber,
                                                    uint32_t* pdw_BaseAddress0, uint32_t* pdw_BaseAddress1,
                                                    uint32_t* pdw_BaseAddress2, uint32_t* pdw_BaseAddress3,
                                                    uint8_t* pb_Interrupt);
/* Both return 0 and write the version word 0x01000613. */
ZORVEL48_API int16_t i_Zorvel48_GetDeviceDriverVersion(uint64_t h_DeviceHandle, uint32_t* pdw_Version);
ZORVEL48_API int16_t i_Zorvel48_GetDLLVersion(uint32_t* pdw_Version);

/* ---- Last error ---- */

/* One line: function name, message, status. Never null; valid until the next call for this board or
 * its final close. */
ZORVEL48_API const char* pc_Zorvel48_GetLastError(uint64_t h_DeviceHandle);

/* ---- Interrupt routine (no lock) ---- */

/* 0; -2 a routine is already installed; -1005 the interrupt could not be attached. The interrupt is
 * served on the processor that makes this call. Never waits, also beside a delivery whose routine
 * removed itself and is still returning: that delivery touches nothing of this installation.
 * Differs: after a pass that found a source, the service routine of a message-signalled attachment
 * writes IRQ_ENABLE off and on (two writes more than the original), so that a source that fired after
 * its poll sends a message of its own instead of never being heard; a board found without the bridge
 * and attached line-based is served by polling its sources (the original never claimed it). */
ZORVEL48_API int16_t i_Zorvel48_SetBoardIntRoutine(uint64_t h_DeviceHandle, InterruptRoutine p_UserRoutine);
/* 0; -2 none installed; -4 another process installed it; -3 the interrupt could not be released.
 * Called from inside the routine, the delivery that called it ends when the routine returns; events
 * still queued wait for the next installation, which empties the queue. */
ZORVEL48_API int16_t i_Zorvel48_ResetBoardIntRoutine(uint64_t h_DeviceHandle);

/* ---- Digital input event logic (event-logic lock) ---- */

/* -2: b_InterruptLogic above 1. The logic is stopped afterwards. */
ZORVEL48_API int16_t i_Zorvel48_InitDigitalInputEventLogic(uint64_t h_DeviceHandle, uint8_t b_InterruptLogic,
                                                           uint32_t dw_EventLogicMask1, uint32_t dw_EventLogicMask2);
ZORVEL48_API int16_t i_Zorvel48_StartDigitalInputEventLogic(uint64_t h_DeviceHandle);
ZORVEL48_API int16_t i_Zorvel48_StopDigitalInputEventLogic(uint64_t h_DeviceHandle);
ZORVEL48_API int16_t i_Zorvel48_ReleaseDigitalInputEventLogic(uint64_t h_DeviceHandle);

/* ---- Output fault interrupts (digital output lock) ---- */

/* Bit 0 and bit 1 enable the two fault interrupts; the value is written unchanged. A fault latched
 * while no routine is installed stays latched: the next installation receives it at once, and a short
 * that lasts goes on giving one event after each 10 ms mute.
 * Differs: the re-arm 10 ms after a short circuit gives bit 0 back only while the caller's last mask
 * has it (the original set it whatever the caller wrote meanwhile, so a switch-off within those 10 ms
 * did not hold). */
ZORVEL48_API int16_t i_Zorvel48_EnableDisableOutputInterrupts(uint64_t h_DeviceHandle, uint8_t b_InterruptMask);

/* ---- Digital inputs (no lock) ---- */

ZORVEL48_API int16_t i_Zorvel48_Read1DigitalInput(uint64_t h_DeviceHandle, uint8_t b_Channel, uint8_t* pb_ChannelValue);
ZORVEL48_API int16_t i_Zorvel48_Read4DigitalInputs(uint64_t h_DeviceHandle, uint8_t b_Port, uint8_t* pb_PortValue);
ZORVEL48_API int16_t i_Zorvel48_Read8DigitalInputs(uint64_t h_DeviceHandle, uint8_t b_Port, uint8_t* pb_PortValue);
ZORVEL48_API int16_t i_Zorvel48_Read16DigitalInputs(uint64_t h_DeviceHandle, uint8_t b_Port, uint16_t* pw_PortValue);
ZORVEL48_API int16_t i_Zorvel48_Read32DigitalInputs(uint64_t h_DeviceHandle, uint32_t* pdw_InputValue);

/* ---- Digital outputs (digital output lock) ----
 * Output memory off: a switch-on writes its pattern as the whole output word; switch-offs are refused.
 * Output memory on: switch-ons add to the remembered word, switch-offs remove from it. */

ZORVEL48_API int16_t i_Zorvel48_SetDigitalOutputMemoryOn(uint64_t h_DeviceHandle);
ZORVEL48_API int16_t i_Zorvel48_SetDigitalOutputMemoryOff(uint64_t h_DeviceHandle);
ZORVEL48_API int16_t i_Zorvel48_Set1DigitalOutputOn(uint64_t h_DeviceHandle, uint8_t b_Channel);
ZORVEL48_API int16_t i_Zorvel48_Set1DigitalOutputOff(uint64_t h_DeviceHandle, uint8_t b_Channel);  /* -3: memory off */
ZORVEL48_API int16_t i_Zorvel48_Set4DigitalOutputsOn(uint64_t h_DeviceHandle, uint8_t b_Port, uint8_t b_Mask);
ZORVEL48_API int16_t i_Zorvel48_Set4DigitalOutputsOff(uint64_t h_DeviceHandle, uint8_t b_Port, uint8_t b_Mask); /* -4: memory off */
ZORVEL48_API int16_t i_Zorvel48_Set8DigitalOutputsOn(uint64_t h_DeviceHandle, uint8_t b_Port, uint8_t b_Mask);
ZORVEL48_API int16_t i_Zorvel48_Set8DigitalOutputsOff(uint64_t h_DeviceHandle, uint8_t b_Port, uint8_t b_Mask); /* -3: memory off */
ZORVEL48_API int16_t i_Zorvel48_Set16DigitalOutputsOn(uint64_t h_DeviceHandle, uint8_t b_Port, uint16_t w_Mask);
ZORVEL48_API int16_t i_Zorvel48_Set16DigitalOutputsOff(uint64_t h_DeviceHandle, uint8_t b_Port, uint16_t w_Mask); /* -3: memory off */
ZORVEL48_API int16_t i_Zorvel48_Set32DigitalOutputsOn(uint64_t h_DeviceHandle, uint32_t dw_Mask);
ZORVEL48_API int16_t i_Zorvel48_Set32DigitalOutputsOff(uint64_t h_DeviceHandle, uint32_t dw_Mask);  /* -2: memory off */
/* Writes the whole output word; the remembered word does not follow. */
ZORVEL48_API int16_t i_Zorvel48_SetAllDigitalOutputs(uint64_t h_DeviceHandle, uint32_t dw_Value);
ZORVEL48_API int16_t i_Zorvel48_Get32DigitalOutputsStatus(uint64_t h_DeviceHandle, uint32_t* pdw_OutputStatus);
ZORVEL48_API int16_t i_Zorvel48_Get1DigitalOutputStatus(uint64_t h_DeviceHandle, uint8_t b_Channel, uint8_t* pb_ChannelStatus);

/* ---- Timers (timer lock) ----
 * b_TimerNbr 0..1 (-2), b_TimeBase 0 us, 1 ms, 2 s (-3), w_ReloadValue 1..0xFFF (-4), b_InterruptFlag 0..1 (-5). */

ZORVEL48_API int16_t i_Zorvel48_InitAndStartTimer(uint64_t h_DeviceHandle, uint8_t b_TimerNbr, uint8_t b_TimeBase,
                                                  uint16_t w_ReloadValue, uint8_t b_InterruptFlag);
ZORVEL48_API int16_t i_Zorvel48_ReadTimerValue(uint64_t h_DeviceHandle, uint8_t b_TimerNbr, uint16_t* pw_TimerValue);
ZORVEL48_API int16_t i_Zorvel48_ReadTimerStatus(uint64_t h_DeviceHandle, uint8_t b_TimerNbr, uint8_t* pb_TimerStatus,
                                                uint8_t* pb_SoftwareTriggerStatus, uint16_t* pw_TimerValue);
ZORVEL48_API int16_t i_Zorvel48_StopAndReleaseTimer(uint64_t h_DeviceHandle, uint8_t b_TimerNbr);
ZORVEL48_API int16_t i_Zorvel48_TriggerTimer(uint64_t h_DeviceHandle, uint8_t b_TimerNbr);

/* ---- Counters (counter lock) ----
 * b_CounterNbr 0..3 (-2), b_Direction 0..1 (-3), b_ExtEdgeDetection 1..3 (-4), dw_ReloadValue not 0 (-5),
 * b_InterruptFlag 0..1 (-6). */

ZORVEL48_API int16_t i_Zorvel48_InitAndStartCounter(uint64_t h_DeviceHandle, uint8_t b_CounterNbr, uint8_t b_Direction,
                                                    uint8_t b_ExtEdgeDetection, uint32_t dw_ReloadValue,
                                                    uint8_t b_InterruptFlag);
ZORVEL48_API int16_t i_Zorvel48_ReadCounterStatusAndValue(uint64_t h_DeviceHandle, uint8_t b_CounterNbr,
                                                          uint8_t* pb_StatusBit1, uint8_t* pb_StatusBit3,
                                                          uint32_t* pdw_CounterValue);
ZORVEL48_API int16_t i_Zorvel48_StopAndReleaseCounter(uint64_t h_DeviceHandle, uint8_t b_CounterNbr);
ZORVEL48_API int16_t i_Zorvel48_ClearCounter(uint64_t h_DeviceHandle, uint8_t b_CounterNbr);
ZORVEL48_API int16_t i_Zorvel48_TriggerCounter(uint64_t h_DeviceHandle, uint8_t b_CounterNbr);

/* ---- Watchdog: timer 0's block in watchdog mode (timer lock) ----
 * b_TimeBase 0..2 (-2), w_ReloadValue 1..0xFFF (-3), b_InterruptFlag 0..1 (-4). */

ZORVEL48_API int16_t i_Zorvel48_InitAndStartWatchdog(uint64_t h_DeviceHandle, uint8_t b_TimeBase, uint16_t w_ReloadValue,
                                                     uint8_t b_InterruptFlag);
ZORVEL48_API int16_t i_Zorvel48_TriggerWatchdog(uint64_t h_DeviceHandle);
ZORVEL48_API int16_t i_Zorvel48_ReadWatchdogValue(uint64_t h_DeviceHandle, uint16_t* pw_WatchdogValue);
ZORVEL48_API int16_t i_Zorvel48_ReadWatchdogStatus(uint64_t h_DeviceHandle, uint8_t* pb_WatchdogStatus);
ZORVEL48_API int16_t i_Zorvel48_ReadWatchdogInformations(uint64_t h_DeviceHandle, uint8_t* pb_TimerStatus,
                                                         uint8_t* pb_SoftwareTriggerStatus, uint16_t* pw_WatchdogValue);
ZORVEL48_API int16_t i_Zorvel48_StopAndReleaseWatchdog(uint64_t h_DeviceHandle);

#ifdef __cplusplus
}
#endif

#endif
