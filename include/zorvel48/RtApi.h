/* The RTX64 operations that the Zorvel48 driver and its programs use, under their RTX64 names.
 * On this host they run over POSIX and a simulated machine (see rig/README.md); on a real
 * RTX64 target this header is the one to replace by the platform's own. */
#ifndef ZORVEL48_RTAPI_H
#define ZORVEL48_RTAPI_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && defined(ZORVEL48_BUILDING_RTSS)
/* Windows: the stand-in for the real-time subsystem that defines them. */
#define RTAPI __declspec(dllexport)
#elif defined(_WIN32)
/* Windows: the operations come from the real-time subsystem through its import library. */
#define RTAPI __declspec(dllimport)
#else
#define RTAPI __attribute__((visibility("default")))
#endif

typedef void* HANDLE;
typedef int32_t BOOL;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

/* Results of RtWaitForSingleObject */
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define INFINITE 0xFFFFFFFFu

/* Codes left for GetLastError */
#define ERROR_SUCCESS 0u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_NOT_OWNER 288u
#define ERROR_DEVICE_NOT_AVAILABLE 4319u
#define ERROR_TIMEOUT 1460u
#define ERROR_GEN_FAILURE 31u
#define ERROR_BUSY 170u

/* Bus data type of PCI configuration space */
#define PCIConfiguration 4u

/* PCI configuration space of one function: 0 = no such bus, 2 with vendor 0xFFFF = nothing at that
 * slot, otherwise the number of bytes read. The slot word holds the device in bits 0-4 and the
 * function in bits 5-7. */
RTAPI uint32_t RtGetBusDataByOffset(uint32_t busDataType, uint32_t busNumber, uint32_t slotNumber,
                                    void* buffer, uint32_t offset, uint32_t length);

/* Memory windows: a virtual address for 32-bit accesses, or null when no window holds the range. */
RTAPI void* RtMapMemory(uint64_t physicalAddress, size_t length, uint32_t cacheType);
RTAPI BOOL RtUnmapMemory(void* virtualAddress);

/* Port I/O. Accessing a port that this process has not enabled ends the process. */
RTAPI BOOL RtEnablePortIo(uint64_t firstPort, uint32_t portCount);
RTAPI BOOL RtDisablePortIo(uint64_t firstPort, uint32_t portCount);
RTAPI uint32_t RtReadPortUlong(uint64_t port);
RTAPI void RtWritePortUlong(uint64_t port, uint32_t value);

/* Named mutexes: one name is one lock for every process on the machine. Recursive for the owning
 * thread; a holder that dies leaves the lock to the next waiter (WAIT_ABANDONED). */
RTAPI HANDLE RtCreateMutexW(void* securityAttributes, BOOL initialOwner, const wchar_t* name);
RTAPI uint32_t RtWaitForSingleObject(HANDLE handle, uint32_t milliseconds);
RTAPI BOOL RtReleaseMutex(HANDLE mutex);
RTAPI BOOL RtCloseHandle(HANDLE handle);

/* RTAPI timers on the machine's clock, in units of 100 ns. */
typedef void (*RT_TIMER_ROUTINE)(void* context);
#define CLOCK_FASTEST 1u
RTAPI HANDLE RtCreateTimer(void* securityAttributes, size_t stackSize, RT_TIMER_ROUTINE routine, void* context,
                           uint32_t priority, uint32_t clock);
/* dueTime: first expiry after now; period: null or 0 for a one-shot timer. */
RTAPI BOOL RtSetTimerRelative(HANDLE timer, const int64_t* dueTime, const int64_t* period);
RTAPI BOOL RtCancelTimer(HANDLE timer, int64_t* remaining);
/* Safe while the routine runs (waits for it to return) and from inside the routine. */
RTAPI BOOL RtDeleteTimer(HANDLE timer);

/* Interrupts */
typedef enum { RT_ISR_NOT_MINE = 0, RT_ISR_HANDLED = 1, RT_ISR_RUN_THREAD = 2 } RT_ISR_DISPOSITION;
typedef int (*RT_ISR_ROUTINE)(void* context);   /* returns an RT_ISR_DISPOSITION */
typedef BOOL (*RT_IST_ROUTINE)(void* context);

#define RT_ATTACH_LINE_BASED 1u
#define RT_ATTACH_MESSAGE_SIGNALLED 2u
#define RT_BUS_TYPE_PCI 5u
#define RT_INTERRUPT_LEVEL_SENSITIVE 0u

typedef struct {
    uint32_t kind;              /* RT_ATTACH_LINE_BASED or RT_ATTACH_MESSAGE_SIGNALLED */
    void* threadAttributes;
    uint32_t stackSize;
    RT_IST_ROUTINE threadRoutine;
    void* context;              /* passed to both routines */
    uint32_t threadPriority;
    union {
        struct {
            uint32_t busType;
            uint32_t busNumber;
            uint32_t slotNumber;
            uint32_t interruptLevel;
            uint32_t interruptVector;
            uint8_t shared;
            uint32_t interruptMode;
            RT_ISR_ROUTINE serviceRoutine;
            uint64_t processorMask;
        } line;
        struct {
            uint32_t busNumber;
            uint32_t slotNumber;
            RT_ISR_ROUTINE serviceRoutine;
            uint64_t processorMask;
        } message;
    } u;
} RT_ATTACH_PARAMETERS;

RTAPI BOOL RtQueryPciMsiCapability(uint32_t busNumber, uint32_t slotNumber);
RTAPI uint32_t RtGetCurrentProcessorNumber(void);
RTAPI HANDLE RtAttachInterrupt(const RT_ATTACH_PARAMETERS* parameters);
RTAPI BOOL RtReleaseInterrupt(HANDLE interrupt);

/* Process */
RTAPI uint32_t GetCurrentProcessId(void);
RTAPI uint32_t GetCurrentThreadId(void);
RTAPI uint32_t GetLastError(void);
RTAPI void SetLastError(uint32_t code);
RTAPI BOOL RtGetRuntimeVersionEx(uint32_t* major, uint32_t* minor, uint32_t* servicePack, uint32_t* build);
/* With a virtual machine clock, Sleep advances the clock and returns once every interrupt due by
 * then has been serviced and delivered. */
RTAPI void Sleep(uint32_t milliseconds);
RTAPI void ExitProcess(uint32_t exitCode) __attribute__((noreturn));

/* Console: both write to the process's standard output, in order with printf. In a wide format
 * %s takes a wide string and %hs a narrow one. */
RTAPI int RtPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
RTAPI int RtWprintf(const wchar_t* format, ...);

#ifdef __cplusplus
}
#endif

#endif
