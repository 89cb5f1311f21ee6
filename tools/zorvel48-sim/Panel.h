// The live front panel: the rig redrawn in place several times a second on the alternate screen (ncurses),
// fitted to the terminal and redrawn when it is resized, with keys that choose a board and a line and act
// on them (an input, a short, the supply, a counter signal), until 'q', SIGINT, SIGTERM or SIGHUP, or
// until the rig is removed. The terminal is given back as it was.
#pragma once

#include <cstdint>
#include <string>

namespace zorvel48::tool {


int RunPanel(const std::string& rig, uint32_t intervalMs);

}  // namespace zorvel48::tool
