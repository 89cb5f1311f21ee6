// The rig inside one Windows process: its memory is this process's own, its locks are slim Win32
// locks and its clock is read here. Whoever serves the boards (the stand-in for the real-time
// subsystem) hears of every change through one hook.
#pragma once

#include <string>

#include "RigLayout.h"
#include "Topology.h"

namespace zorvel48::rig {

// Called after a board changed (board >= 0) or the virtual clock moved (kClockSignal).
inline constexpr int kClockSignal = -1;
void SetRigSignal(void (*signal)(int board));

// Builds the one rig of the process from the topology and the clock; false with a reason when the
// topology names no machine.
bool BuildProcessRig(RigShared& rig, const std::string& topology, ClockMode clock, std::string* error);

}  // namespace zorvel48::rig
