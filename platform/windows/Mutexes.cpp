// Named mutexes. One process holds the machine, so one name is one lock within it: a table of names
// here, each with a kernel mutex of no name (a Win32 name would be shared with every other program
// under the same Wine server or session, which run machines of their own). Every create returns a
// handle of its own, closed by RtCloseHandle; waits are bounded in real milliseconds, as on Linux.
#include "RigLayout.h"
#include "Rtss.h"
#include <zorvel48/RtApi.h>

namespace zorvel48::rtss {
namespace {

constexpr uint32_t kMaxNames = rig::kMaxNamedMutexes;

struct NamedLock {
    bool used = false;
    uint32_t length = 0;
    wchar_t name[rig::kMaxMutexName + 1] = {};
    void* mutex = nullptr;
};

HostLock g_namesLock;
NamedLock g_names[kMaxNames];

bool SameName(const NamedLock& entry, const wchar_t* name, uint32_t length)
{
    if (entry.length != length) return false;
    for (uint32_t i = 0; i < length; ++i)
        if (entry.name[i] != name[i]) return false;
    return true;
}

}  // namespace
}  // namespace zorvel48::rtss

using namespace zorvel48;
using namespace zorvel48::rtss;

extern "C" {

HANDLE RtCreateMutexW(void*, BOOL initialOwner, const wchar_t* name)
{
    if (InjectedFailure(Operation::CreateMutex, ERROR_NOT_ENOUGH_MEMORY)) return nullptr;
    if (Machine() == nullptr) {
        SetThreadError(ERROR_DEVICE_NOT_AVAILABLE);
        return nullptr;
    }
    uint32_t length = 0;
    if (name != nullptr) {
        while (name[length] != 0) {
            if (length == rig::kMaxMutexName) {
                SetThreadError(ERROR_INVALID_PARAMETER);
                return nullptr;
            }
            ++length;
        }
    }
    void* handle = nullptr;
    bool existed = false;
    if (name == nullptr) {
        handle = NewKernelMutex();
    } else {
        HostGuard guard(g_namesLock);
        NamedLock* found = nullptr;
        NamedLock* free = nullptr;
        for (NamedLock& entry : g_names) {
            if (entry.used && SameName(entry, name, length)) {
                found = &entry;
                break;
            }
            if (!entry.used && free == nullptr) free = &entry;
        }
        existed = found != nullptr;
        if (found == nullptr && free != nullptr) {
            free->mutex = NewKernelMutex();
            if (free->mutex != nullptr) {
                free->used = true;
                free->length = length;
                for (uint32_t i = 0; i <= length; ++i) free->name[i] = name[i];
                found = free;
            }
        }
        if (found != nullptr) handle = DuplicateKernelHandle(found->mutex);
    }
    if (handle == nullptr) {
        SetThreadError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    g_live.mutexHandles.fetch_add(1);
    if (initialOwner) WaitKernelObject(handle, kForever);
    SetThreadError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

uint32_t RtWaitForSingleObject(HANDLE handle, uint32_t milliseconds)
{
    if (InjectedFailure(Operation::WaitForSingleObject, ERROR_TIMEOUT)) return WAIT_TIMEOUT;
    const uint32_t result = WaitKernelObject(handle, milliseconds);
    if (result == WAIT_FAILED) SetThreadError(ERROR_INVALID_HANDLE);
    return result;
}

BOOL RtReleaseMutex(HANDLE mutex)
{
    if (InjectedFailure(Operation::ReleaseMutex, ERROR_NOT_OWNER)) return FALSE;
    if (!ReleaseKernelMutex(mutex)) {
        SetThreadError(ERROR_NOT_OWNER);
        return FALSE;
    }
    return TRUE;
}

BOOL RtCloseHandle(HANDLE handle)
{
    if (handle == nullptr || !CloseKernelHandle(handle)) {
        SetThreadError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    g_live.mutexHandles.fetch_sub(1);
    return TRUE;
}

}  // extern "C"
