// The rig tool's words for rig time and timed actions: durations ("2s", "2.5s", "10ms", "500us",
// "100ns"), rig times (a duration on the rig's one scale, from 0 when the rig was made, or "+DURATION"
// from now),
// and the actions `at` and scenario files schedule, parsed with the tool's own argument rules.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <zorvel48/Zorvel48Sim.h>

namespace zorvel48::tool {

// Nanoseconds; BadInput naming `what` when the text is not a duration.
uint64_t ParseDuration(const std::string& text, const std::string& what);
// A duration as written back: the largest unit that shows it exactly ("2.5s", "10ms", "1ns").
std::string DurationText(uint64_t ns);

// A rig time as NowNs reads it: "+DURATION" from `nowNs`, else DURATION (rig time, from 0).
uint64_t ParseRigTime(const std::string& text, uint64_t nowNs);

// The action names, as the tool's commands of the same name.
const std::vector<std::string>& ActionNames();
// `words` = ACTION ARGS...; the board is checked against `boards` when it is not negative. The
// action's time is left 0.
sim::TimedAction ParseAction(const std::vector<std::string>& words, int boards);
// What an action's arguments are, for messages: "set BOARD LINE...".
std::string ActionUsage(const std::string& name);

}  // namespace zorvel48::tool
