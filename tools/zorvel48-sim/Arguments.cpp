#include "Arguments.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace zorvel48::tool {

void BadInput(const std::string& message) { throw Failure(kExitUsage, message); }
void Failed(const std::string& message) { throw Failure(kExitFailed, message); }

std::optional<std::string> CommandLine::Value(const std::string& option) const
{
    auto it = options.find(option);
    if (it == options.end()) return std::nullopt;
    return it->second;
}

CommandLine SplitCommandLine(int argc, char** argv, const std::vector<OptionRule>& known)
{
    CommandLine line;
    bool optionsEnded = false;
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (optionsEnded || word.size() < 2 || word[0] != '-') {
            words.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        if (word == "-h") word = "--help";
        std::string name = word;
        std::optional<std::string> value;
        if (auto eq = word.find('='); eq != std::string::npos) {
            name = word.substr(0, eq);
            value = word.substr(eq + 1);
        }
        const OptionRule* rule = nullptr;
        for (const OptionRule& candidate : known) {
            if (name == candidate.name) rule = &candidate;
        }
        if (rule == nullptr) BadInput("unknown option '" + name + "'");
        if (rule->takesValue && !value) {
            if (i + 1 >= argc) BadInput("option " + name + " needs a value");
            value = argv[++i];
        }
        if (!rule->takesValue && value) BadInput("option " + name + " takes no value");
        line.options[name] = value.value_or("");
    }
    if (!words.empty()) {
        line.command = words.front();
        line.arguments.assign(words.begin() + 1, words.end());
    }
    return line;
}

void CheckOptions(const CommandLine& line, const std::vector<std::string>& allowed)
{
    for (const auto& [name, value] : line.options) {
        bool ok = name == "--rig";
        for (const std::string& a : allowed) ok = ok || a == name;
        if (!ok) BadInput("option " + name + " does not apply to '" + line.command + "'");
    }
}

namespace {

std::string Range(uint64_t min, uint64_t max)
{
    return std::to_string(min) + ".." + std::to_string(max);
}

}  // namespace

uint64_t ParseNumber(const std::string& text, const std::string& what, uint64_t min, uint64_t max)
{
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    bool ok = !digits.empty();
    for (char c : digits) {
        bool digit = c >= '0' && c <= '9';
        bool hexDigit = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        ok = ok && (digit || (hex && hexDigit));
    }
    if (!ok) BadInput(what + " '" + text + "' is not a number (decimal or 0x hex)");
    errno = 0;
    unsigned long long value = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
    if (errno == ERANGE || value < min || value > max) {
        BadInput(what + " '" + text + "' is out of range (" + Range(min, max) + ")");
    }
    return value;
}

double ParseDecimal(const std::string& text, const std::string& what, double min, double max)
{
    bool ok = !text.empty() && text.front() != '.' && text.back() != '.';
    int points = 0;
    for (char c : text) {
        if (c == '.') ++points;
        else ok = ok && c >= '0' && c <= '9';
    }
    if (!ok || points > 1) BadInput(what + " '" + text + "' is not a decimal number");
    double value = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(value) || value < min || value > max) {
        BadInput(what + " '" + text + "' is out of range (" + std::to_string(static_cast<uint64_t>(min)) + ".." +
                 std::to_string(static_cast<uint64_t>(max)) + ")");
    }
    return value;
}

}  // namespace zorvel48::tool
