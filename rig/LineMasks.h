// Interrupt lines masked by the platform's storm guard (whole-word atomics, no lock).
#pragma once

#include <cstdint>

#include "RigLayout.h"

namespace zorvel48::rig {

bool LineMasked(const RigShared& rig, uint32_t line);
// True when the mask changed.
bool SetLineMasked(RigShared& rig, uint32_t line, bool masked);
// Wakes the dispatchers of every board on the line.
void SignalLine(RigShared& rig, uint32_t line);

}  // namespace zorvel48::rig
