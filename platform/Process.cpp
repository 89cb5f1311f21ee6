// Process-level operations: identity, the last error of the calling thread, the runtime version and
// the end of the process.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "Faults.h"
#include <zorvel48/RtApi.h>

namespace {

thread_local uint32_t t_lastError = ERROR_SUCCESS;

// This host platform's own version, reported where RTX64 reports its runtime's.
constexpr uint32_t kVersion[4] = {4, 0, 0, 19};

}  // namespace

using namespace zorvel48::platform;

extern "C" {

uint32_t GetCurrentProcessId(void) { return static_cast<uint32_t>(getpid()); }

uint32_t GetCurrentThreadId(void) { return static_cast<uint32_t>(gettid()); }

uint32_t GetLastError(void) { return t_lastError; }

void SetLastError(uint32_t code) { t_lastError = code; }

BOOL RtGetRuntimeVersionEx(uint32_t* major, uint32_t* minor, uint32_t* servicePack, uint32_t* build)
{
    if (InjectedFailure(Operation::GetRuntimeVersionEx, ERROR_GEN_FAILURE)) return FALSE;
    if (major == nullptr || minor == nullptr || servicePack == nullptr || build == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *major = kVersion[0];
    *minor = kVersion[1];
    *servicePack = kVersion[2];
    *build = kVersion[3];
    return TRUE;
}

void ExitProcess(uint32_t exitCode)
{
    std::fflush(stdout);
    std::exit(static_cast<int>(exitCode));
}

}  // extern "C"
