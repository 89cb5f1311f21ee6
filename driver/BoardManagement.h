// Board management pieces shared inside the driver.
#pragma once

#include <cstdint>

namespace zorvel48 {

// Gives one reference of the board back; the last one releases the board and zeroes its slot.
int16_t ReleaseBoard(uint64_t h_DeviceHandle);

// Routine of the board's re-arm timer (OutputInterrupts.cpp): lets a muted short-circuit interrupt
// through again while the caller's last request enables it.
void OutputRearmTimerHandler(void* context);

}  // namespace zorvel48
