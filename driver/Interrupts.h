// Interrupt pieces shared inside the driver.
#pragma once

#include "BoardTable.h"

namespace zorvel48 {

// Switches the board's interrupt path off and releases the attachment, as a removal by the owner
// does; used by the final close when a routine is still installed. 0, or -3 when the platform refused
// to release the interrupt.
int16_t DetachInterruptRoutine(BoardContext& board);

// The platform's routines for the board's interrupt (context: the BoardContext).
int InterruptServiceRoutine(void* context);
BOOL InterruptServiceThread(void* context);

}  // namespace zorvel48
