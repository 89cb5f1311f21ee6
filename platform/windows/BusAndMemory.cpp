// PCI configuration reads and memory windows. Every window is a region of the process's rig, so a
// mapping is a pointer into it.
#include "PciSpace.h"
#include "Rtss.h"
#include <zorvel48/RtApi.h>

namespace zorvel48::rtss {
namespace {

constexpr uint32_t kMaxMappings = 256;

HostLock g_mappingsLock;
void* g_mappings[kMaxMappings];

}  // namespace
}  // namespace zorvel48::rtss

using namespace zorvel48;
using namespace zorvel48::rtss;

extern "C" {

uint32_t RtGetBusDataByOffset(uint32_t busDataType, uint32_t busNumber, uint32_t slotNumber, void* buffer, uint32_t offset,
                              uint32_t length)
{
    if (InjectedFailure(Operation::GetBusDataByOffset, ERROR_GEN_FAILURE)) return 0;
    rig::RigShared* r = Machine();
    if (busDataType != PCIConfiguration || r == nullptr || buffer == nullptr) return 0;
    return rig::ReadConfiguration(*r, busNumber, slotNumber, buffer, offset, length);
}

void* RtMapMemory(uint64_t physicalAddress, size_t length, uint32_t)
{
    if (InjectedFailure(Operation::MapMemory, ERROR_NOT_ENOUGH_MEMORY)) return nullptr;
    rig::RigShared* r = Machine();
    if (r == nullptr || length == 0) {
        SetThreadError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    for (uint32_t w = 0; w < r->windowCount; ++w) {
        const rig::WindowRecord& window = r->windows[w];
        if (physicalAddress < window.physical || physicalAddress - window.physical >= window.size ||
            length > window.size - (physicalAddress - window.physical))
            continue;
        void* address = r->windowMemory[w] + (physicalAddress - window.physical);
        HostGuard guard(g_mappingsLock);
        for (void*& m : g_mappings) {
            if (m != nullptr) continue;
            m = address;
            g_live.mappings.fetch_add(1);
            return address;
        }
        SetThreadError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    SetThreadError(ERROR_INVALID_PARAMETER);
    return nullptr;
}

BOOL RtUnmapMemory(void* virtualAddress)
{
    if (InjectedFailure(Operation::UnmapMemory, ERROR_INVALID_PARAMETER)) return FALSE;
    HostGuard guard(g_mappingsLock);
    for (void*& m : g_mappings) {
        if (virtualAddress == nullptr || m != virtualAddress) continue;
        m = nullptr;
        g_live.mappings.fetch_sub(1);
        return TRUE;
    }
    SetThreadError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

}  // extern "C"
