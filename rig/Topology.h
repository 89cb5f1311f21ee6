// The machine a rig is built as: a comma-separated list of items, each optionally "N*" prefixed and
// ":nomsi" suffixed (bridge, direct, foreign, empty-bridge, none).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "RigLayout.h"

namespace zorvel48::rig {

enum class ItemKind : uint8_t { Bridge, Direct, Foreign, EmptyBridge, None };

struct TopologyItem {
    ItemKind kind;
    bool msi;
};

inline constexpr char kDefaultTopology[] = "bridge";

// Expands the text into one entry per item; false with a one-line reason when it names no valid machine.
bool ParseTopology(std::string_view text, std::vector<TopologyItem>* items, std::string* error);

// Lays out configuration space, windows and boards of the machine into a zeroed rig.
void BuildMachine(RigShared& rig, const std::vector<TopologyItem>& items, uint64_t now);

}  // namespace zorvel48::rig
