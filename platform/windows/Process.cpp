// Process-level operations: identity, the calling thread's last error, the version, the end.
#include "Rtss.h"
#include <zorvel48/RtApi.h>

namespace {

thread_local uint32_t t_lastError = ERROR_SUCCESS;

// The stand-in's own version, reported where RTX64 reports its runtime's: the Linux platform's, so
// that the two builds print the same banner.
constexpr uint32_t kVersion[4] = {4, 0, 0, 19};

}  // namespace

using namespace zorvel48::rtss;

void zorvel48::rtss::SetThreadError(uint32_t code) { t_lastError = code; }

extern "C" {

uint32_t RtssGetCurrentProcessId(void) { return HostProcessId(); }

uint32_t RtssGetCurrentThreadId(void) { return HostThreadId(); }

uint32_t RtssGetLastError(void) { return t_lastError; }

void RtssSetLastError(uint32_t code) { t_lastError = code; }

BOOL RtGetRuntimeVersionEx(uint32_t* major, uint32_t* minor, uint32_t* servicePack, uint32_t* build)
{
    if (InjectedFailure(Operation::GetRuntimeVersionEx, ERROR_GEN_FAILURE)) return FALSE;
    if (major == nullptr || minor == nullptr || servicePack == nullptr || build == nullptr) {
        SetThreadError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *major = kVersion[0];
    *minor = kVersion[1];
    *servicePack = kVersion[2];
    *build = kVersion[3];
    return TRUE;
}

void RtssSleep(uint32_t milliseconds) { StepClock(uint64_t{milliseconds} * 1000000ull); }

[[noreturn]] void RtssExitProcess(uint32_t exitCode)
{
    StopInterrupts();
    StopTimerService();
    EndProcess(exitCode);
}

}  // extern "C"
