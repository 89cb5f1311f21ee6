// Fault injection: a chosen call of a platform operation fails the way the platform would.
#pragma once

#include <cstdint>
#include <string>

namespace zorvel48::platform {

enum class Operation : int {
    GetBusDataByOffset, MapMemory, UnmapMemory, EnablePortIo, DisablePortIo, CreateMutex, WaitForSingleObject,
    ReleaseMutex, CreateTimer, SetTimerRelative, DeleteTimer, AttachInterrupt, ReleaseInterrupt,
    QueryPciMsiCapability, GetRuntimeVersionEx, Count
};
// Counts one call; true when this call is to fail, with the error code already set for GetLastError.
bool InjectedFailure(Operation operation, uint32_t plausibleError);
// The line for the first rule of ZORVEL48_FAULTS that could not be read at load; empty when none.
std::string RefusedFaultSetting();

}  // namespace zorvel48::platform
