// PCI configuration reads and memory windows. Every window is a region of the rig's shared memory,
// so a mapping is a pointer into this process's view of it.
#include <mutex>

#include "PciSpace.h"
#include "CurrentRig.h"
#include "Faults.h"
#include "Fork.h"
#include "LiveCounters.h"
#include "Processes.h"
#include <zorvel48/RtApi.h>

namespace zorvel48::platform {
namespace {

// Passes configuration reads to the rig and keeps a fixed table of the memory windows handed out.
// RtMapMemory gets an address from the rig and records it with its rig and board; RtUnmapMemory
// finds the entry by address and takes back the same counts. Unmapping is bookkeeping only: the
// memory itself stays in the process's view. The table is read and changed under g_mappingsMutex.
constexpr uint32_t kMaxMappings = 256;

struct Mapping {
    void* address = nullptr;
    bool live = false;
    // Kept per entry, so that unmapping lowers the use count on the rig that was mapped, whichever
    // rig is current by then.
    const rig::RigShared* rig = nullptr;
    int board = rig::kNone;   // the board the window belongs to or stands in front of
};

std::mutex g_mappingsMutex;
Mapping g_mappings[kMaxMappings];

// Runs at load time, so the lock is registered before main can fork.
__attribute__((constructor)) void RegisterFork() { RegisterForkLock(g_mappingsMutex, ForkRank::Mappings); }

}  // namespace
}  // namespace zorvel48::platform

using namespace zorvel48;
using namespace zorvel48::platform;

extern "C" {

uint32_t RtGetBusDataByOffset(uint32_t busDataType, uint32_t busNumber, uint32_t slotNumber, void* buffer, uint32_t offset,
                              uint32_t length)
{
    if (InjectedFailure(Operation::GetBusDataByOffset, ERROR_GEN_FAILURE)) return 0;
    rig::RigShared* r = CurrentRig();
    // These cases return 0 and set no error here.
    if (busDataType != PCIConfiguration || r == nullptr || buffer == nullptr) return 0;
    return rig::ReadConfiguration(*r, busNumber, slotNumber, buffer, offset, length);
}

void* RtMapMemory(uint64_t physicalAddress, size_t length, uint32_t cacheType)
{
    (void)cacheType;
    if (InjectedFailure(Operation::MapMemory, ERROR_NOT_ENOUGH_MEMORY)) return nullptr;
    rig::RigShared* r = CurrentRig();
    if (r == nullptr || length == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    int board = rig::kNone;
    void* address = rig::WindowMemoryFor(*r, physicalAddress, length, &board);
    if (address == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(g_mappingsMutex);
    // Mapping the same window twice takes two entries, and each needs its own unmap.
    for (Mapping& m : g_mappings) {
        if (m.live) continue;
        m = {address, true, r, board};
        g_live.mappings.fetch_add(1);
        rig::NoteBoardUse(r, board, 1);
        return address;
    }
    // All 256 entries are live. No count has been raised yet, so there is nothing to undo.
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

BOOL RtUnmapMemory(void* virtualAddress)
{
    if (InjectedFailure(Operation::UnmapMemory, ERROR_INVALID_PARAMETER)) return FALSE;
    std::lock_guard<std::mutex> lock(g_mappingsMutex);
    for (Mapping& m : g_mappings) {
        // Only the exact address returned by RtMapMemory matches, not one inside the window. A
        // freed entry keeps its old address, hence the live test.
        if (!m.live || m.address != virtualAddress || virtualAddress == nullptr) continue;
        m.live = false;
        g_live.mappings.fetch_sub(1);
        rig::NoteBoardUse(m.rig, m.board, -1);
        return TRUE;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

}  // extern "C"
