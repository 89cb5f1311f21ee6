// The live front panel: the rig redrawn in place several times a second on the alternate screen, until
// 'q', SIGINT, SIGTERM or SIGHUP, or until the rig is removed. The terminal is given back as it was.
#pragma once

#include <cstdint>
#include <string>

namespace zorvel48::tool {

class RigConditions;

int RunPanel(const std::string& rig, const RigConditions& conditions, uint32_t intervalMs);

}  // namespace zorvel48::tool
