// The number rules of the project's tools: whole numbers in decimal or 0x hex (a leading 0 is still
// decimal, never octal), decimals with an optional fraction, and numbers printed exactly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zorvel48::cli {

// The value, or nullopt with `why` set: "'x1' is not a number (decimal or 0x hex)", "'40' is out of range (0..31)".
std::optional<uint64_t> ParseWhole(const std::string& text, uint64_t min, uint64_t max, std::string* why);
// A decimal number with an optional fraction ("0.5"), within [min, max].
std::optional<double> ParseDecimal(const std::string& text, double min, double max, std::string* why);
// A value of whole millionths as a plain decimal without trailing zeros: 1234567.5, 1000, 0.000001.
std::string ExactDecimal(double value);

}  // namespace zorvel48::cli
