// Handles are entries of one static table, tagged with what they stand for, so that a handle of the
// wrong kind or a stale one is refused instead of followed.
#include <mutex>

#include "Fork.h"
#include "Handles.h"
#include <zorvel48/RtApi.h>

namespace zorvel48::platform {
namespace {

constexpr uint32_t kMaxHandles = 2048;

struct HandleEntry {
    std::atomic<uint32_t> kind{0};
    std::atomic<uint32_t> index{0};
};

HandleEntry g_handles[kMaxHandles];
std::mutex g_handlesMutex;

__attribute__((constructor)) void RegisterFork() { RegisterForkLock(g_handlesMutex, ForkRank::Handles); }

HandleEntry* Entry(HANDLE handle)
{
    auto* entry = static_cast<HandleEntry*>(handle);
    if (entry < g_handles || entry >= g_handles + kMaxHandles) return nullptr;
    // Only the exact address of an entry is a handle.
    const auto offset = reinterpret_cast<uintptr_t>(entry) - reinterpret_cast<uintptr_t>(g_handles);
    return offset % sizeof(HandleEntry) == 0 ? entry : nullptr;
}

}  // namespace

HANDLE NewHandle(HandleKind kind, uint32_t index)
{
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    for (HandleEntry& entry : g_handles) {
        if (entry.kind.load() != static_cast<uint32_t>(HandleKind::Free)) continue;
        entry.index.store(index);
        entry.kind.store(static_cast<uint32_t>(kind));
        return &entry;
    }
    return nullptr;
}

bool HandleIndex(HANDLE handle, HandleKind kind, uint32_t* index)
{
    HandleEntry* entry = Entry(handle);
    if (entry == nullptr || entry->kind.load() != static_cast<uint32_t>(kind)) return false;
    *index = entry->index.load();
    return true;
}

HandleKind KindOf(HANDLE handle)
{
    HandleEntry* entry = Entry(handle);
    return entry == nullptr ? HandleKind::Free : static_cast<HandleKind>(entry->kind.load());
}

void FreeHandle(HANDLE handle)
{
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    if (HandleEntry* entry = Entry(handle)) entry->kind.store(static_cast<uint32_t>(HandleKind::Free));
}

}  // namespace zorvel48::platform
