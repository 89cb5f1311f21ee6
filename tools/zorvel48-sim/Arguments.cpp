/*
 * Turns argv into a CommandLine, steered by the tables of commands and options the caller passes
 * in. CLI11 splits the words, and the checks after it decide what is refused and in which words. A
 * refusal leaves as a Failure thrown through BadInput, so a CommandLine that is returned has
 * passed the checks on its options. Positional words stay text; ParseNumber and ParseDecimal
 * convert them later and refuse in the same way.
 */
#include "Arguments.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <list>

#include "Numbers.h"

namespace zorvel48::tool {

// Does not return: code after a call relies on that, as ParseNumber does when it dereferences its
// value right after the check.
void BadInput(const std::string& message) { throw Failure(kExitUsage, message); }
void Failed(const std::string& message) { throw Failure(kExitFailed, message); }

// An option given without a value, a flag, is stored as an empty string, so test for nullopt and
// not for emptiness to learn whether it was given.
std::optional<std::string> CommandLine::Value(const std::string& option) const
{
    auto it = options.find(option);
    if (it == options.end()) return std::nullopt;
    return it->second;
}

namespace {

// The result points into the caller's vector and lives no longer than it; nullptr means no rule
// has that name.
const OptionRule* Rule(const std::vector<OptionRule>& options, const std::string& name)
{
    for (const OptionRule& rule : options) {
        if (name == rule.name) return &rule;
    }
    return nullptr;
}

std::string CommandNames(const std::vector<CommandShape>& commands)
{
    std::string names;
    for (const CommandShape& c : commands) names += (names.empty() ? "" : ", ") + c.name;
    return names;
}

// One line for a word CLI11 left over: an option nobody or only another command takes, a command
// that does not exist, or one argument too many.
[[noreturn]] void Unexpected(const std::string& word, const CLI::App* command, const std::vector<CommandShape>& commands,
                             const std::vector<OptionRule>& options)
{
    const std::string commandName = command != nullptr ? command->get_name() : "";
    // A lone "-" is too short to be an option and is treated as an ordinary word.
    if (word.size() > 1 && word[0] == '-') {
        // Cut at "=" so that "--name=5" is looked up as "--name"; without one, find returns npos
        // and substr keeps the whole word.
        const std::string name = word.substr(0, word.find('='));
        if (Rule(options, name) == nullptr) {
            std::vector<std::string> names;
            for (const OptionRule& rule : options) names.push_back(rule.name);
            const std::string near = Nearest(name, names);
            BadInput("unknown option '" + name + "'" + (near.empty() ? "" : " (did you mean " + near + "?)"));
        }
        if (command == nullptr) BadInput("option " + name + " belongs after a command (zorvel48-sim help lists them)");
        // The option exists but the command does not take it, so the message lists the commands
        // that do.
        std::string takers;
        for (const CommandShape& c : commands) {
            if (std::find(c.options.begin(), c.options.end(), name) != c.options.end()) {
                takers += (takers.empty() ? "" : ", ") + c.name;
            }
        }
        BadInput("option " + name + " does not apply to '" + commandName + "' (it is an option of " + takers + ")");
    }
    // With no command recognised, the leftover word stands where a command was expected.
    if (command == nullptr) {
        std::vector<std::string> names;
        for (const CommandShape& c : commands) names.push_back(c.name);
        const std::string near = Nearest(word, names);
        BadInput("unknown command '" + word + "'" + (near.empty() ? "" : ", did you mean '" + near + "'?") +
                 " (commands: " + CommandNames(commands) + ")");
    }
    BadInput(commandName + ": unexpected argument '" + word + "' (zorvel48-sim help " + commandName + ")");
}

}  // namespace

// Faults are reported in a fixed order: those CLI11 throws, repeated options, bad flag values,
// then leftover words. The options table must hold a rule for --rig, because the lookups below
// dereference it without a check.
CommandLine ParseCommandLine(int argc, char** argv, const std::vector<CommandShape>& commands,
                             const std::vector<OptionRule>& options)
{
    CommandLine line;
    CLI::App app("", "zorvel48-sim");
    app.set_help_flag();   // help is the tool's own text, per command
    // On Windows CLI11 would otherwise read a word such as "/x" as an option.
    app.allow_windows_style_options(false);
    app.fallthrough();     // global options also after the command
    // Zero commands must be allowed, or --help and --version could not stand alone.
    app.require_subcommand(0, 1);
    // Every option keeps all its occurrences: a repeated one is refused here, by its count.
    auto addValue = [](CLI::App* to, const std::string& name) {
        return to->add_option(name)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    };
    std::vector<std::pair<std::string, CLI::Option*>> given{{"--rig", addValue(&app, "--rig")}};
    CLI::Option* help = app.add_flag("-h,--help");
    CLI::Option* version = app.add_flag("--version");

    // Ties a subcommand to the place its positional words land and to its options, so that both
    // can be found again after the parse.
    struct Bound {
        CLI::App* app;
        std::vector<std::string>* arguments;
        std::vector<std::pair<std::string, CLI::Option*>> options;
    };
    // A list, because its elements never move: CLI11 keeps a reference to each vector and Bound a
    // pointer, and a growing std::vector would leave both dangling.
    std::list<std::vector<std::string>> arguments;
    std::vector<Bound> bound;
    for (const CommandShape& c : commands) {
        CLI::App* sub = app.add_subcommand(c.name);
        sub->set_help_flag();
        sub->fallthrough();
        Bound b{sub, &arguments.emplace_back(), {}};
        // The count and meaning of the positional words are the command's to check.
        sub->add_option("ARGUMENTS", *b.arguments)->expected(0, CLI::detail::expected_max_vector_size);
        for (const std::string& name : c.options) {
            const OptionRule* rule = Rule(options, name);
            // A name without a rule is not registered, so the later Rule lookups for a command's
            // options cannot give nullptr.
            if (rule == nullptr) continue;
            b.options.emplace_back(name, rule->TakesValue() ? addValue(sub, name) : sub->add_flag(name));
        }
        bound.push_back(std::move(b));
    }

    // Words after "--" are arguments whatever they look like; CLI11 sees only what comes before.
    int optionWords = argc;
    // For "set 0 -- -4" argc is 5 and optionWords becomes 3: CLI11 sees "set 0", and "-4" is
    // appended to the arguments further down. Without "--" optionWords stays argc and nothing is
    // appended.
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--") {
            optionWords = i;
            break;
        }
    }
    bool extras = false;
    // ExtrasError and ArgumentMismatch derive from ParseError, so their handlers must come before
    // the general one.
    try {
        app.parse(optionWords, argv);
    } catch (const CLI::ExtrasError&) {
        extras = true;   // after the options' own faults, as the parse meets them first
    } catch (const CLI::ArgumentMismatch&) {
        // Every value option takes the word after it, whatever it is: only the last word can lack one.
        const std::string last = argv[optionWords - 1];
        BadInput("option " + last.substr(0, last.find('=')) + " needs a value");
    } catch (const CLI::ParseError& e) {
        BadInput(e.what());
    }
    // Stays null when no command was given. Options of the command that was parsed join --rig in
    // the list the checks below walk.
    const CLI::App* command = nullptr;
    for (Bound& b : bound) {
        if (!b.app->parsed()) continue;
        command = b.app;
        given.insert(given.end(), b.options.begin(), b.options.end());
    }
    for (const auto& [name, option] : given) {
        // A repeated flag passes, as it says the same thing twice; two values for one option would
        // leave open which is meant.
        if (option->count() > 1 && Rule(options, name)->TakesValue()) BadInput("option " + name + " is given more than once");
    }
    // CLI11 accepts "--help=x" for a flag, and the text is converted here; one that does not read
    // as a bool raises ConversionError.
    for (const auto& [flag, seen] : {std::pair{help, &line.help}, std::pair{version, &line.version}}) {
        if (flag->count() == 0) continue;
        try {
            *seen = flag->as<bool>();
        } catch (const CLI::ConversionError&) {
            BadInput("option " + flag->get_name() + " takes no value");
        }
    }
    // Handled once the command is known, so that the message can name it. remaining(true) also
    // collects the words left over inside the subcommand, and the first one is reported.
    if (extras) {
        std::vector<std::string> left = app.remaining(true);
        if (left.empty()) BadInput("the command line cannot be read");
        Unexpected(left.front(), command, commands, options);
    }
    for (const auto& [name, option] : given) {
        if (option->count() == 0) continue;
        // A value option has exactly one result here, since repeats were refused above.
        line.options[name] = Rule(options, name)->TakesValue() ? option->results().back() : "";
    }
    if (command != nullptr) {
        line.command = command->get_name();
        line.arguments = *std::find_if(bound.begin(), bound.end(), [&](const Bound& b) { return b.app == command; })->arguments;
        for (int i = optionWords + 1; i < argc; ++i) line.arguments.push_back(argv[i]);
    }
    // Words after "--" need a command to belong to. A bare "--" at the end passes, because
    // optionWords + 1 then equals argc.
    if (line.command.empty() && optionWords + 1 < argc) {
        BadInput(std::string("'") + argv[optionWords + 1] + "' after -- cannot be the command (the command comes before --)");
    }
    return line;
}

// The parser's reason follows the caller's label: text "40" with what "board" and range 0 to 31
// gives "board '40' is out of range (0..31)".
uint64_t ParseNumber(const std::string& text, const std::string& what, uint64_t min, uint64_t max)
{
    std::string why;
    const std::optional<uint64_t> value = cli::ParseWhole(text, min, max, &why);
    if (!value) BadInput(what + " " + why);
    return *value;
}

double ParseDecimal(const std::string& text, const std::string& what, double min, double max)
{
    std::string why;
    const std::optional<double> value = cli::ParseDecimal(text, min, max, &why);
    if (!value) BadInput(what + " " + why);
    return *value;
}

// Gives an empty string when nothing is close enough. On equal distances the earlier name wins,
// because a later one must be strictly nearer.
std::string Nearest(const std::string& word, const std::vector<std::string>& names)
{
    // Edits (a swap of two neighbours counts as one); a name within two of them, and within a third
    // of its length, is taken as meant.
    std::string best;
    size_t bestDistance = 3;
    for (const std::string& name : names) {
        const size_t n = word.size(), m = name.size();
        // d[i][j] is the number of edits between the first i letters of word and the first j of
        // name; row 0 and column 0 are pure insertions and deletions.
        std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1, 0));
        for (size_t i = 0; i <= n; ++i) d[i][0] = i;
        for (size_t j = 0; j <= m; ++j) d[0][j] = j;
        for (size_t i = 1; i <= n; ++i) {
            for (size_t j = 1; j <= m; ++j) {
                const size_t cost = word[i - 1] == name[j - 1] ? 0 : 1;
                d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
                // The last two letters are swapped, so "ste" against "set" costs d[1][1] + 1 = 1,
                // where two replacements would cost 2.
                if (i > 1 && j > 1 && word[i - 1] == name[j - 2] && word[i - 2] == name[j - 1]) {
                    d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
                }
            }
        }
        // A three-letter name allows one edit (1 * 3 <= 3) and two edits need six letters (2 * 3
        // <= 6). The max lets names of one or two letters still match at one edit.
        if (d[n][m] < bestDistance && d[n][m] * 3 <= std::max<size_t>(m, 3)) {
            best = name;
            bestDistance = d[n][m];
        }
    }
    return best;
}

}  // namespace zorvel48::tool
