// The platform's settings from the environment, read strictly: a value that is not exactly one the
// documentation allows is refused, never read as something near it. A refused rig setting leaves the
// process without a rig, so a program reports that it found no board instead of running on a
// machine other than the one asked for.
#include <cstdlib>
#include <string>

#include "Decimal.h"
#include "Settings.h"
#include "Rig.h"
#include "Topology.h"

namespace zorvel48::platform {

uint64_t g_portCostNs = 0;

namespace {

constexpr uint64_t kMaxPortCostNs = 1000000000;
// Plain data: set by a load-time constructor, which may run before the file's other initialisers.
const char* g_portCostRefused = nullptr;

// Read at load, like the fault rules: the access path then only reads a number.
__attribute__((constructor)) void ReadPortCost()
{
    const char* text = std::getenv("ZORVEL48_RIG_PORT_COST_NS");
    if (text != nullptr && !rig::ParseDecimal(text, 0, kMaxPortCostNs, &g_portCostNs)) {
        g_portCostNs = 0;
        g_portCostRefused = text;
    }
}

}  // namespace

std::string RefusedSetting(const char* variable, const std::string& value, const std::string& allowed)
{
    return std::string(variable) + ": cannot use '" + value + "' (" + allowed + ")";
}

std::string RefusedRigSetting()
{
    if (g_portCostRefused != nullptr)
        return RefusedSetting("ZORVEL48_RIG_PORT_COST_NS", g_portCostRefused,
                              "nanoseconds, decimal 0 to " + std::to_string(kMaxPortCostNs));
    if (const char* name = std::getenv("ZORVEL48_RIG"); name != nullptr && !rig::ValidRigName(name))
        return RefusedSetting("ZORVEL48_RIG", name, "1 to 100 characters of A-Z a-z 0-9 . _ -");
    if (const char* clock = std::getenv("ZORVEL48_RIG_CLOCK");
        clock != nullptr && std::string(clock) != "monotonic" && std::string(clock) != "virtual")
        return RefusedSetting("ZORVEL48_RIG_CLOCK", clock, "monotonic or virtual");
    if (const char* topology = std::getenv("ZORVEL48_RIG_TOPOLOGY")) {
        std::vector<rig::TopologyItem> items;
        std::string reason;
        if (std::string(topology).size() >= rig::kMaxTopologyText)
            return RefusedSetting("ZORVEL48_RIG_TOPOLOGY", topology,
                                  "at most " + std::to_string(rig::kMaxTopologyText - 1) + " characters");
        if (!rig::ParseTopology(topology, &items, &reason)) return RefusedSetting("ZORVEL48_RIG_TOPOLOGY", topology, reason);
    }
    return "";
}

}  // namespace zorvel48::platform
