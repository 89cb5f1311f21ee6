// The timed actions still to come on a rig, written back in the words `at` takes ("at 2s set 0 4"),
// each with the rig's id for it, so that one can be cancelled; and the boards' input toggles beside them.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include <zorvel48/Zorvel48Sim.h>

namespace zorvel48::tool {

// "set 0 2 5": the action and its arguments, as the command of the same name takes them.
std::string ActionWords(const sim::TimedAction& action);
// The rig time of an action as `at` takes it ("2.5s").
std::string ActionTimeText(uint64_t atNs);
// "id 3  at 2s  set 0 4".
std::string ActionLine(const sim::TimedAction& action);
nlohmann::ordered_json ActionJson(const sim::TimedAction& action);

// The rig's toggle of some inputs of a board on its clock (clock-toggle, toggle-every).
struct InputToggle {
    int board = 0;
    uint32_t mask = 0;
    uint64_t periodNs = 0;
};

// "board 0  mask 0x00000003  every 10 ms".
std::string TogglerLine(const InputToggle& toggle);
nlohmann::ordered_json TogglerJson(const InputToggle& toggle);

}  // namespace zorvel48::tool
