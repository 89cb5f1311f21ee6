// Handles: process-local, type-tagged entries of one static table.
#pragma once

#include <cstdint>

#include <zorvel48/RtApi.h>

namespace zorvel48::platform {

enum class HandleKind : uint32_t { Free = 0, Mutex = 1, Timer = 2, Interrupt = 3 };
HANDLE NewHandle(HandleKind kind, uint32_t index);
bool HandleIndex(HANDLE handle, HandleKind kind, uint32_t* index);
HandleKind KindOf(HANDLE handle);
void FreeHandle(HANDLE handle);

}  // namespace zorvel48::platform
