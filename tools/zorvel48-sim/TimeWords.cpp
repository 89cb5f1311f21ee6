/*
 * Converts between text and the rig's nanosecond times, and turns the words of a command into a
 * sim::TimedAction. ParseRigTime builds on ParseDuration, and DurationText writes from the same
 * kUnits table. ParseAction takes its argument count from the usage strings in kActions, so
 * editing one changes what is accepted as well as what messages say. Wrong input leaves through
 * BadInput, which the code relies on not to return.
 */
#include "TimeWords.h"

#include <algorithm>

#include "Arguments.h"

namespace zorvel48::tool {
namespace {

constexpr uint64_t kMaxNs = 1ull << 63;   // where the virtual clock stops
constexpr uint32_t kMaxBoards = 32;
constexpr uint32_t kLines = 32;
constexpr uint32_t kMaxSupplyMillivolts = 60000;
constexpr double kMaxSignalHertz = 10e6;

struct Unit {
    const char* name;
    uint64_t ns;
};
// Longest suffix first: "ms" before "s".
constexpr Unit kUnits[] = {{"ns", 1}, {"us", 1000}, {"ms", 1000000}, {"s", 1000000000}};

struct ActionShape {
    const char* name;
    sim::TimedActionKind kind;
    const char* usage;
};
const ActionShape kActions[] = {
    {"inputs", sim::TimedActionKind::Inputs, "BOARD VALUE"},  {"set", sim::TimedActionKind::Set, "BOARD LINE..."},
    {"clear", sim::TimedActionKind::Clear, "BOARD LINE..."},  {"toggle", sim::TimedActionKind::Toggle, "BOARD LINE..."},
    {"short", sim::TimedActionKind::Short, "BOARD MASK"},     {"supply", sim::TimedActionKind::Supply, "BOARD MILLIVOLTS"},
    {"pulses", sim::TimedActionKind::Pulses, "BOARD COUNTER N"}, {"signal", sim::TimedActionKind::Signal, "BOARD COUNTER HZ"},
};

const ActionShape* FindAction(const std::string& name)
{
    for (const ActionShape& a : kActions)
        if (name == a.name) return &a;
    return nullptr;
}

[[noreturn]] void NotADuration(const std::string& text, const std::string& what, const std::string& why)
{
    BadInput(what + " '" + text + "' " + why + " (a duration: digits, an optional fraction, and ns, us, ms or s: 2.5s, 10ms)");
}

}  // namespace

uint64_t ParseDuration(const std::string& text, const std::string& what)
{
    const Unit* unit = nullptr;
    for (const Unit& u : kUnits) {
        const std::string name = u.name;
        // The size test wants at least one character before the suffix, so "s" alone has no unit.
        // "ms" alone matches as seconds with the number "m", and the digit check below refuses it.
        if (text.size() > name.size() && text.compare(text.size() - name.size(), name.size(), name) == 0) {
            unit = &u;
            break;
        }
    }
    if (unit == nullptr) NotADuration(text, what, "has no unit");
    const std::string number = text.substr(0, text.size() - std::string(unit->name).size());
    const size_t dot = number.find('.');
    const std::string whole = number.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? "" : number.substr(dot + 1);
    const auto digits = [](const std::string& s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (whole.empty() || !digits(whole) || !digits(fraction) || (dot != std::string::npos && fraction.empty()))
        NotADuration(text, what, "is not a duration");
    // Exact in nanoseconds: the fraction may not go below one.
    uint64_t scale = unit->ns;
    uint64_t fractionNs = 0;
    // Each digit is worth a tenth of the one before: for "2.5s" scale falls from 1000000000 to
    // 100000000 and the 5 adds 500000000. For "ns" scale is 1 from the start, so even "1.0ns" is
    // refused.
    for (char c : fraction) {
        if (scale % 10 != 0) NotADuration(text, what, "is finer than a nanosecond");
        scale /= 10;
        fractionNs += static_cast<uint64_t>(c - '0') * scale;
    }
    // Any number of nineteen digits is below 2^64, so stoull cannot go out of range and throw.
    // Leading zeros count towards the limit.
    if (whole.size() > 19) NotADuration(text, what, "is too long");
    const uint64_t count = std::stoull(whole);
    // The division is tested first, so the product on the right cannot overflow, and fractionNs is
    // less than one unit, so the subtraction cannot wrap. A total of exactly kMaxNs is accepted.
    if (count > kMaxNs / unit->ns || count * unit->ns > kMaxNs - fractionNs)
        NotADuration(text, what, "is longer than the virtual clock runs (about 292 years)");
    return count * unit->ns + fractionNs;
}

std::string DurationText(uint64_t ns)
{
    // Walks kUnits backwards, from s down to ns, and takes the first unit that is not larger than
    // the value, so the table must stay in rising order. The test for 1 lets zero through at the
    // last unit, as "0ns".
    for (auto u = std::rbegin(kUnits); u != std::rend(kUnits); ++u) {
        if (ns < u->ns && u->ns != 1) continue;
        std::string text = std::to_string(ns / u->ns);
        uint64_t rest = ns % u->ns;
        if (rest != 0) {
            // Adding one whole unit puts a 1 in front that keeps the leading zeros until substr
            // drops it: 1005000 leaves rest 5000, which becomes "1005000", then "005000", and the
            // result is "1.005ms".
            std::string fraction = std::to_string(u->ns + rest).substr(1);
            while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
            text += "." + fraction;
        }
        return text + u->name;
    }
    return "0s";
}

uint64_t ParseRigTime(const std::string& text, uint64_t nowNs)
{
    if (!text.empty() && text[0] == '+') {
        const uint64_t d = ParseDuration(text.substr(1), "TIME");
        // Past the clock's end: the caller refuses it.
        return d > UINT64_MAX - nowNs ? UINT64_MAX : nowNs + d;
    }
    return ParseDuration(text, "TIME");
}

const std::vector<std::string>& ActionNames()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const ActionShape& a : kActions) n.push_back(a.name);
        return n;
    }();
    return names;
}

std::string ActionUsage(const std::string& name)
{
    const ActionShape* shape = FindAction(name);
    return shape == nullptr ? name : name + " " + shape->usage;
}

sim::TimedAction ParseAction(const std::vector<std::string>& words, int boards)
{
    if (words.empty()) BadInput("missing ACTION (one of inputs, set, clear, toggle, short, supply, pulses, signal)");
    const ActionShape* shape = FindAction(words[0]);
    if (shape == nullptr) {
        const std::string near = Nearest(words[0], ActionNames());
        BadInput("unknown action '" + words[0] + "'" + (near.empty() ? "" : ", did you mean '" + near + "'?") +
                 " (actions: inputs, set, clear, toggle, short, supply, pulses, signal)");
    }
    const std::string usage = std::string(shape->usage);
    const bool lines = usage.find("...") != std::string::npos;
    // Two is added for the action name and for the last argument, which has no space after it:
    // "BOARD COUNTER N" has two spaces and needs four words. With "..." this is the least number
    // of words, not the exact one.
    const size_t wanted = static_cast<size_t>(std::count(usage.begin(), usage.end(), ' ')) + 2;
    if (words.size() < wanted) BadInput(std::string(shape->name) + ": missing arguments (" + shape->name + " " + usage + ")");
    if (!lines && words.size() > wanted)
        BadInput(std::string(shape->name) + ": unexpected argument '" + words[wanted] + "' (" + shape->name + " " + usage + ")");
    sim::TimedAction a;
    a.kind = shape->kind;
    a.board = static_cast<int>(ParseNumber(words[1], "BOARD", 0, kMaxBoards - 1));
    if (boards >= 0 && a.board >= boards) {
        BadInput("BOARD '" + words[1] + "' is not on the rig (" +
                 (boards == 0 ? std::string("it has no boards") : "boards 0.." + std::to_string(boards - 1)) + ")");
    }
    const auto word = [&](size_t i, const char* what, uint64_t min, uint64_t max) {
        return static_cast<uint32_t>(ParseNumber(words[i], what, min, max));
    };
    switch (shape->kind) {
    case sim::TimedActionKind::Inputs: a.value = word(2, "VALUE", 0, 0xFFFFFFFFu); break;
    case sim::TimedActionKind::Set:
    case sim::TimedActionKind::Clear:
    case sim::TimedActionKind::Toggle:
        // The lines are gathered into one mask: "set 0 1 4" gives 0x12. A line named twice changes
        // nothing, and the limit of 31 keeps the shift defined.
        for (size_t i = 2; i < words.size(); ++i) a.value |= 1u << word(i, "LINE", 0, kLines - 1);
        break;
    case sim::TimedActionKind::Short: a.value = word(2, "MASK", 0, 0xFFFFFFFFu); break;
    case sim::TimedActionKind::Supply: a.value = word(2, "MILLIVOLTS", 0, kMaxSupplyMillivolts); break;
    case sim::TimedActionKind::Pulses:
        a.counter = static_cast<int>(word(2, "COUNTER", 0, 3));
        a.value = word(3, "N", 0, 0xFFFFFFFFu);
        break;
    case sim::TimedActionKind::Signal: {
        a.counter = static_cast<int>(word(2, "COUNTER", 0, 3));
        const std::string& text = words[3];
        // Text with a hex prefix goes to ParseNumber, so "0x3E8" means 1000 Hz; both ways share
        // the limit kMaxSignalHertz.
        const bool hex = text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        a.hertz = hex ? static_cast<double>(ParseNumber(text, "HZ", 0, static_cast<uint64_t>(kMaxSignalHertz)))
                      : ParseDecimal(text, "HZ", 0, kMaxSignalHertz);
        break;
    }
    }
    return a;
}

}  // namespace zorvel48::tool
