// The board's registers by name, for a trace's port accesses: offsets in the board's register range.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zorvel48::tool {

// Every register the board decodes, by offset: "DI_VALUE", "DO_FAULT_STATUS", "TIM1_CTRL", "CNT3_VALUE".
const std::vector<std::pair<uint32_t, std::string>>& RegisterNames();

}  // namespace zorvel48::tool
