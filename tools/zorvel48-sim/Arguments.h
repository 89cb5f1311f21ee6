// Command-line words of the rig tool: the command, its positional arguments and options (parsed with
// CLI11), numbers by the tool's own rules, and the two kinds of failure a command reports (bad input,
// exit 2; a rig that cannot be used or an action that failed, exit 1).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zorvel48::tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// A one-line reason, printed after "zorvel48-sim: ".
class Failure : public std::runtime_error {
public:
    Failure(int exitCode, const std::string& message) : std::runtime_error(message), exitCode_(exitCode) {}
    int ExitCode() const { return exitCode_; }

private:
    int exitCode_;
};

[[noreturn]] void BadInput(const std::string& message);
[[noreturn]] void Failed(const std::string& message);

// An option of the tool, declared once: the parser, the errors and the help all read it.
struct OptionRule {
    const char* name;    // "--json"
    const char* value;   // the word for its value in the help ("MS"); nullptr for a flag
    const char* help;    // its line in a command's help; a '\n' continues it
    bool TakesValue() const { return value != nullptr; }
};

// What a command accepts: its name and its options (the global ones come on top).
struct CommandShape {
    std::string name;
    std::vector<std::string> options;
};

struct CommandLine {
    std::string command;
    std::vector<std::string> arguments;                 // positional, after the command
    std::map<std::string, std::string> options;         // given options; flags map to ""
    bool help = false;                                  // -h or --help anywhere
    bool version = false;
    bool Has(const std::string& option) const { return options.count(option) != 0; }
    std::optional<std::string> Value(const std::string& option) const;
};

// Parses argv: global options (--rig, --help, --version) before or after the command, the command's
// own options anywhere after it; "--name=value" and "--name value" both; "--" ends the options.
// A word the command line does not take is a BadInput naming it.
CommandLine ParseCommandLine(int argc, char** argv, const std::vector<CommandShape>& commands,
                             const std::vector<OptionRule>& options);

// Decimal or 0x hex, within [min, max]. `what` names the argument in the message ("LINE").
uint64_t ParseNumber(const std::string& text, const std::string& what, uint64_t min, uint64_t max);
// A decimal number with an optional fraction ("0.5"), within [min, max].
double ParseDecimal(const std::string& text, const std::string& what, double min, double max);

// The nearest of `names` to a misspelt word, or "" when none is near.
std::string Nearest(const std::string& word, const std::vector<std::string>& names);

}  // namespace zorvel48::tool
