// Settings from the environment, read strictly.
#pragma once

#include <cstdint>
#include <string>

namespace zorvel48::platform {

// "VARIABLE: cannot use 'VALUE' (what it may be)".
std::string RefusedSetting(const char* variable, const std::string& value, const std::string& allowed);
// The line for the first rig setting that cannot be used (ZORVEL48_RIG, ZORVEL48_RIG_CLOCK,
// ZORVEL48_RIG_TOPOLOGY, ZORVEL48_RIG_PORT_COST_NS); empty when all can.
std::string RefusedRigSetting();
// Rig time one port access of a program thread costs on a virtual clock.
extern uint64_t g_portCostNs;

}  // namespace zorvel48::platform
