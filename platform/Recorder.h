// The port access recorder (test seam).
#pragma once

#include <atomic>
#include <cstdint>

namespace zorvel48::platform {

extern std::atomic<bool> g_recording;
void RecordPortAccess(uint64_t port, uint32_t value, bool write);

}  // namespace zorvel48::platform
