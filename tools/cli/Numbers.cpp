/*
 * Checks the characters of a number before the C library converts it, since strtoull and strtod
 * also take signs and leading blanks, and strtod exponents. Both parsers then hold the value
 * against an inclusive range and explain a refusal through `why`, which success leaves untouched.
 * ExactDecimal also prints the limits in ParseDecimal's range message.
 */
#include "Numbers.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zorvel48::cli {

namespace {

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

std::optional<uint64_t> ParseWhole(const std::string& text, uint64_t min, uint64_t max, std::string* why)
{
    // "0x" alone is too short for the prefix, so it is read as decimal and refused at its x.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    bool ok = !digits.empty();
    for (char c : digits) {
        const bool digit = c >= '0' && c <= '9';
        const bool hexDigit = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        ok = ok && (digit || (hex && hexDigit));
    }
    if (!ok) {
        *why = Quoted(text) + " is not a number (decimal or 0x hex)";
        return std::nullopt;
    }
    // strtoull sets errno on overflow but never clears it, so an old ERANGE would refuse a good
    // number.
    errno = 0;
    const unsigned long long value = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
    if (errno == ERANGE || value < min || value > max) {
        *why = Quoted(text) + " is out of range (" + std::to_string(min) + ".." + std::to_string(max) + ")";
        return std::nullopt;
    }
    return value;
}

std::optional<double> ParseDecimal(const std::string& text, double min, double max, std::string* why)
{
    bool ok = !text.empty() && text.front() != '.' && text.back() != '.';
    int points = 0;
    for (char c : text) {
        if (c == '.') ++points;
        else ok = ok && c >= '0' && c <= '9';
    }
    if (!ok || points > 1) {
        *why = Quoted(text) + " is not a decimal number";
        return std::nullopt;
    }
    const double value = std::strtod(text.c_str(), nullptr);
    // A long enough run of digits converts to infinity.
    if (!std::isfinite(value) || value < min || value > max) {
        *why = Quoted(text) + " is out of range (" + ExactDecimal(min) + ".." + ExactDecimal(max) + ")";
        return std::nullopt;
    }
    return value;
}

std::string ExactDecimal(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", std::isfinite(value) ? value : 0.0);
    // 1000 is now "1000.000000"; the point stops the stripping, so the zeros before it stay.
    std::string s = text;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s == "-0" ? "0" : s;
}

}  // namespace zorvel48::cli
