// `list`: the rigs on the machine that this user may use, each with its size, clock, topology and the
// processes attached to it, as a table for people or JSON for scripts. Looking attaches to none.
#pragma once

#include <string>
#include <vector>

#include <zorvel48/Zorvel48Sim.h>

namespace zorvel48::tool {

std::string RigListText(const std::vector<sim::RigSummary>& rigs);
std::string RigListJson(const std::vector<sim::RigSummary>& rigs);

}  // namespace zorvel48::tool
