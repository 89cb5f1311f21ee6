// The rig of this process, attached on first use.
#pragma once

#include <cstdint>
#include <string>

namespace zorvel48::rig {
struct RigShared;
}  // namespace zorvel48::rig

namespace zorvel48::platform {

// Attaches to the default rig on first use; null when no rig could be used (a machine without buses).
rig::RigShared* CurrentRig();
std::string CurrentRigName();
uint64_t Now();
bool VirtualClock();
// Called with the rig that replaces the current one (null: none).
void RebuildPortDecode(rig::RigShared* rig);
// The test seam of a process stopped inside a port access (sim::StopInNextPortAccess).
void StopInNextPortAccess(int board);

}  // namespace zorvel48::platform
