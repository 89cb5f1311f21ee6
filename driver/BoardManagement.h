// Board management pieces shared inside the driver.
#pragma once

#include <cstdint>

namespace zorvel48 {

// The scan (BoardScan.cpp): boards behind their bridges first, then boards found directly that are not
// the same functions again. Writes the position fields of the slots it fills, never b_BoardCount.
uint8_t ScanBoards();

// Gives one reference of the board back; the last one releases the board and zeroes its slot.
int16_t ReleaseBoard(uint64_t h_DeviceHandle);

// Routine of the board's re-arm timer (OutputInterrupts.cpp): lets a muted short-circuit interrupt
// through again while the caller's last request enables it.
void OutputRearmTimerHandler(void* context);

}  // namespace zorvel48
