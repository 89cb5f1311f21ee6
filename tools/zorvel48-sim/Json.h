// Machine-readable output: JSON documents (nlohmann::json, keys in the order written) and the rig's
// state in one.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace zorvel48::tool {

struct RigView;

// One document on one line; text that is not UTF-8 (a damaged rig) is replaced, never thrown.
std::string JsonLine(const nlohmann::ordered_json& document);
std::string RigJson(const RigView& rig);

}  // namespace zorvel48::tool
