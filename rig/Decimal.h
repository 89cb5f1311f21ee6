// Numbers in settings and rules: decimal digits only (no sign, no base prefix, no leading zero, no
// spaces), within a range, so that "010", "0x10", "-1" and "1x2" are refused instead of read as
// something else.
#pragma once

#include <cstdint>
#include <string_view>

namespace zorvel48::rig {

inline bool ParseDecimal(std::string_view text, uint64_t min, uint64_t max, uint64_t* value)
{
    if (text.empty() || (text.size() > 1 && text.front() == '0')) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (v > (UINT64_MAX - digit) / 10) return false;
        v = v * 10 + digit;
    }
    if (v < min || v > max) return false;
    *value = v;
    return true;
}

}  // namespace zorvel48::rig
