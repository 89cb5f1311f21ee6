/*
 * Writes a timed action or an input toggle as a line of text or as a JSON object, from the
 * argument alone and with no state kept. ActionWords supplies the kind, board and arguments, and
 * ActionLine and ActionJson both carry its result, so the two forms agree on the wording. Times go
 * through ActionTimeText in both as well, while the JSON adds the raw nanoseconds.
 */
#include "Actions.h"

#include "Numbers.h"
#include "Text.h"
#include "TimeWords.h"

namespace zorvel48::tool {

namespace {

const char* KindName(sim::TimedActionKind kind)
{
    switch (kind) {
    case sim::TimedActionKind::Inputs: return "inputs";
    case sim::TimedActionKind::Set: return "set";
    case sim::TimedActionKind::Clear: return "clear";
    case sim::TimedActionKind::Toggle: return "toggle";
    case sim::TimedActionKind::Short: return "short";
    case sim::TimedActionKind::Supply: return "supply";
    case sim::TimedActionKind::Pulses: return "pulses";
    case sim::TimedActionKind::Signal: return "signal";
    }
    // The switch has no default label, so a compiler can warn about a kind it lacks; a value
    // outside the listed kinds ends here.
    return "?";
}

// True for the kinds whose value is a mask of lines. It must name the same kinds as the
// bit-listing cases of ActionWords, or the JSON's "lines" and "words" would disagree.
bool TakesLines(sim::TimedActionKind kind)
{
    return kind == sim::TimedActionKind::Set || kind == sim::TimedActionKind::Clear || kind == sim::TimedActionKind::Toggle;
}

}  // namespace

std::string ActionWords(const sim::TimedAction& a)
{
    std::string text = std::string(KindName(a.kind)) + " " + std::to_string(a.board);
    switch (a.kind) {
    case sim::TimedActionKind::Set:
    case sim::TimedActionKind::Clear:
    case sim::TimedActionKind::Toggle:
        // Bit n stands for line n, lowest first: a Set on board 0 with value 0x24 has bits 2 and
        // 5, giving "set 0 2 5".
        for (int line = 0; line < 32; ++line)
            if (((a.value >> line) & 1u) != 0) text += " " + std::to_string(line);
        break;
    case sim::TimedActionKind::Inputs:
    case sim::TimedActionKind::Short: text += " " + Hex32(a.value); break;
    case sim::TimedActionKind::Supply: text += " " + std::to_string(a.value); break;
    case sim::TimedActionKind::Pulses: text += " " + std::to_string(a.counter) + " " + std::to_string(a.value); break;
    // std::to_string would pad 1000 to "1000.000000"; ExactDecimal drops the trailing zeros.
    case sim::TimedActionKind::Signal: text += " " + std::to_string(a.counter) + " " + cli::ExactDecimal(a.hertz); break;
    }
    return text;
}

std::string ActionTimeText(uint64_t atNs) { return DurationText(atNs); }

std::string ActionLine(const sim::TimedAction& a)
{
    return "id " + std::to_string(a.id) + "  at " + ActionTimeText(a.atNs) + "  " + ActionWords(a);
}

nlohmann::ordered_json ActionJson(const sim::TimedAction& a)
{
    // ordered_json keeps insertion order, so the order of these assignments is the order of the
    // keys in the output.
    nlohmann::ordered_json j;
    j["id"] = a.id;
    j["at_ns"] = a.atNs;
    j["at"] = ActionTimeText(a.atNs);
    j["action"] = KindName(a.kind);
    j["board"] = a.board;
    if (TakesLines(a.kind)) {
        // Made an array before the loop, so that a mask of zero still yields an empty list instead
        // of no key.
        j["lines"] = nlohmann::ordered_json::array();
        for (int line = 0; line < 32; ++line)
            if (((a.value >> line) & 1u) != 0) j["lines"].push_back(line);
    } else if (a.kind == sim::TimedActionKind::Signal) {
        j["counter"] = a.counter;
        j["hertz"] = a.hertz;
    } else {
        // The value goes out as a plain number, also for inputs and short, whose words show it in
        // hex.
        if (a.kind == sim::TimedActionKind::Pulses) j["counter"] = a.counter;
        j["value"] = a.value;
    }
    j["words"] = ActionWords(a);
    return j;
}

std::string TogglerLine(const InputToggle& t)
{
    return "board " + std::to_string(t.board) + "  mask " + Hex32(t.mask) + "  every " + DurationText(t.periodNs);
}

nlohmann::ordered_json TogglerJson(const InputToggle& t)
{
    nlohmann::ordered_json j;
    j["board"] = t.board;
    j["mask"] = t.mask;
    j["period_ns"] = t.periodNs;
    return j;
}

}  // namespace zorvel48::tool
