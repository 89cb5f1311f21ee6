/*
 * Works out what parsing an argument vector should print, whether it ends the program and which
 * values it leaves, and makes vectors to try that on. RandomArguments builds each argument through
 * Argument, which takes its number from NumberText. ExpectedParse then walks the vector, reading
 * numbers with DecimalValue and taking the help output from Usage. Nothing is kept between calls:
 * the table, the defaults and the bytes passed in decide the results.
 */
#include "OptionModel.h"

#include <cstdio>

namespace zorvel48::fuzz {
namespace {

constexpr int64_t kInt32Min = -2147483648LL;
constexpr int64_t kInt32Max = 2147483647LL;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A signed decimal number as the C library's string-to-long reads it: white space, a sign, digits,
// anything after them ignored. False without a digit or outside 32 bits.
bool DecimalValue(const std::string& text, int64_t* value)
{
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= text.size() || !IsDigit(text[i])) return false;
    int64_t magnitude = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        // Stops while the sum is still small, so a long row of digits can't overflow int64_t. One
        // above the maximum is let through because "-2147483648" needs that magnitude; the range
        // test below refuses it when positive.
        if (magnitude > kInt32Max + 1) return false;
    }
    *value = negative ? -magnitude : magnitude;
    return *value >= kInt32Min && *value <= kInt32Max;
}

// With no fixed line, the path and rules give, for example, "Usage: demo [/Card=C] [/Offset=O]".
std::string Usage(const OptionTable& table, const std::string& path)
{
    std::string text;
    if (table.fixedUsage != nullptr) {
        text = table.fixedUsage;
    } else {
        text = "Usage: " + path;
        for (const OptionRule& rule : table.rules) text += std::string(" [/") + rule.name + rule.placeholder + "]";
        text += "\n";
    }
    text += "\nParameters:\n";
    for (const OptionRule& rule : table.rules) text += rule.help;
    return text;
}

std::string NumberText(ByteSource& s, const OptionRule& rule)
{
    static const char* const kOdd[] = {"",        "x",           " 5",         "\t+1",        "-0",   "+",
                                       "-",       "2abc",        "0x10",       "007",         " ",    "+-1",
                                       "\n\v3",   "2147483647",  "2147483648", "-2147483648", "-2147483649",
                                       "99999999999999999999999",  "-99999999999999999999999", "1 2"};
    // Both limits and their outer neighbours: for 0..7 these are 0, 7, 8 and -1. Widening to 64
    // bits comes before the addition, since a maximum of INT32_MAX would overflow.
    const int64_t picks[] = {rule.min, rule.max, int64_t{rule.max} + 1, int64_t{rule.min} - 1, 0, -1};
    const uint8_t k = s.Byte() % 12;
    if (k < 6) return std::to_string(picks[k]);
    if (k < 10) return kOdd[s.Byte() % (sizeof kOdd / sizeof kOdd[0])];
    if (k == 10) return std::to_string(static_cast<int32_t>(s.Dword()));
    std::string text;
    // Characters start at 1, as a zero byte would end the argument early for a parser reading C
    // strings.
    for (uint8_t n = s.Byte() % 6; n > 0; --n) text += static_cast<char>(1 + s.Byte() % 127);
    return text;
}

std::string Argument(ByteSource& s, const OptionTable& table)
{
    // The table needs at least one rule, or the remainder divides by zero.
    const OptionRule& rule = table.rules[s.Byte() % table.rules.size()];
    switch (s.Byte() % 16) {
    case 0: return "/?";
    case 1: return "/?" + NumberText(s, rule);
    case 2: return "/";
    case 3: return "";
    case 4: return "plain" + NumberText(s, rule);
    case 5: {
        // Names are matched with case, so "/card=5" sets nothing.
        std::string lower = rule.name;
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return "/" + lower + NumberText(s, rule);
    }
    case 6: {
        std::string name = rule.name;
        name.pop_back();   // without its "="
        return "/" + name + NumberText(s, rule);
    }
    case 7: {
        std::string text = "/";
        for (uint8_t n = s.Byte() % 12; n > 0; --n) text += static_cast<char>(1 + s.Byte() % 255);
        return text;
    }
    // Cases 8 to 15 land here, so half of the selector's values give a correctly spelled option.
    default: return std::string("/") + rule.name + NumberText(s, rule);
    }
}

}  // namespace

// Defaults must follow the order of the rules, one value each, because a rule's index also selects
// its value.
ParseOutcome ExpectedParse(const OptionTable& table, const std::vector<int64_t>& defaults,
                           const std::vector<std::string>& argv)
{
    ParseOutcome outcome;
    outcome.values = defaults;
    for (size_t i = 1; i < argv.size(); ++i) {
        const std::string& argument = argv[i];
        // The first argument without a slash ends the scan, yet parsing still finishes normally
        // and later options are ignored.
        if (argument.empty() || argument[0] != '/') break;
        if (argument.size() > 1 && argument[1] == '?') {
            outcome.printed += Usage(table, argv[0]);
            outcome.ends = true;
            return outcome;
        }
        for (size_t r = 0; r < table.rules.size(); ++r) {
            const OptionRule& rule = table.rules[r];
            const std::string name = rule.name;
            if (argument.compare(1, name.size(), name) != 0) continue;
            int64_t value = 0;
            // Text without a usable number leaves the value alone and prints nothing, unlike a
            // number outside the rule's range.
            if (!DecimalValue(argument.substr(1 + name.size()), &value)) continue;
            if (value < rule.min || value > rule.max) {
                // Prints the number as read, not the text: "/Card=9abc" gives "/Card=9 : Wrong
                // parameter value."
                outcome.printed += "/" + name + std::to_string(value) + " : Wrong parameter value.\n";
                outcome.ends = true;
                return outcome;
            }
            // A repeated option overwrites the earlier value, so the last one wins.
            outcome.values[r] = value;
        }
    }
    outcome.printed += "\n\n";
    return outcome;
}

std::vector<std::string> RandomArguments(ByteSource& s, const OptionTable& table, const std::string& path)
{
    std::vector<std::string> argv{path};
    for (uint8_t n = s.Byte() % 7; n > 0; --n) argv.push_back(Argument(s, table));
    return argv;
}

std::string Quoted(const std::vector<std::string>& argv)
{
    std::string text;
    for (const std::string& a : argv) {
        text += text.empty() ? "'" : " '";
        // Unsigned, so that byte 0xE9 prints as \xE9 rather than being sign-extended.
        for (unsigned char c : a) {
            if (c >= 0x20 && c < 0x7F && c != '\'') {
                text += static_cast<char>(c);
            } else {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
                text += escaped;
            }
        }
        text += "'";
    }
    return text;
}

}  // namespace zorvel48::fuzz
