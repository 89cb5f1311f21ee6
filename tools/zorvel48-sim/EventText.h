// Events of the rig's ring for people and scripts: kind names, the monitor's filters, its line format
// with %-placeholders (as gpiomon's -F), and one JSON object per event.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <zorvel48/Zorvel48Sim.h>

namespace zorvel48::tool {

// "input", "output", "line", ... in the order of sim::EventKind.
const std::vector<std::string>& EventKindNames();
std::string EventKindName(sim::EventKind kind);
std::optional<sim::EventKind> EventKindNamed(const std::string& name);

struct EventFilter {
    uint64_t boards = ~uint64_t{0};   // one bit per board
    uint32_t lines = ~0u;             // input and output events that touch these lines
    uint32_t kinds = ~0u;             // one bit per kind number
    uint32_t edges = 3;               // bit 0 rising, bit 1 falling; events without an edge pass
    // True when the event passes; `shown` is then the lines it shows (input and output events).
    bool Passes(const sim::Event& e, uint32_t* shown) const;
};

// The default line: "%S #%q board %b %k %d".
extern const char* const kDefaultEventFormat;
// The placeholders and what they stand for, for the help text.
const char* EventFormatHelp();
// Empty when the format is good, else why not.
std::string CheckEventFormat(const std::string& format);
std::string FormatEvent(const std::string& format, const sim::Event& e, uint32_t shown);
nlohmann::ordered_json EventJson(const sim::Event& e, uint32_t shown);
std::string MissedText(int board, uint64_t missed);
nlohmann::ordered_json MissedJson(int board, uint64_t missed);

// "0,3,5"
std::string LineList(uint32_t lines);

}  // namespace zorvel48::tool
