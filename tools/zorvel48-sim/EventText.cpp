/*
 * Turns events into the monitor's text lines and JSON objects and decides which events it shows.
 * An event goes through EventFilter::Passes first, which also hands out the mask of lines to show;
 * that mask is then given to FormatEvent or EventJson together with the event. FormatEvent walks a
 * format with %-placeholders and leaves %d to Details, which words the event by its kind. The
 * fields unit, value and lines of an event change meaning with its kind, so each switch on the
 * kind reads them in its own way. CheckEventFormat is the place where a bad format is reported,
 * since FormatEvent copies what it does not know.
 */
#include "EventText.h"

#include <cstdio>

namespace zorvel48::tool {
namespace {

using sim::Event;
using sim::EventKind;

constexpr uint32_t kKindCount = ZORVEL48_RIG_EVENT_KIND_LIMIT - 1;   // numbered from 1 without gaps

// Indexed by the unit of a Collect event, 0 to 3; callers check the range first.
const char* const kSourceNames[] = {"event-logic", "output-fault", "timer", "counter"};
// Indexed by bit number in a fault mask: bit 0 is short-circuit, bit 1 low-supply.
const char* const kFaultNames[] = {"short-circuit", "low-supply"};

// The digits are a minimum width, padded with zeros: Hex(0x2a, 4) gives 0x002a. A value that needs
// more digits is printed in full, at most eight for 32 bits, which the buffer holds with the
// prefix.
std::string Hex(uint32_t value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*x", digits, value);
    return text;
}

std::string Edge(const Event& e)
{
    return e.edge == sim::kEdgeRising ? "rising" : e.edge == sim::kEdgeFalling ? "falling" : "-";
}

// Bits above the two named faults are passed over: 3 gives "short-circuit,low-supply", 4 gives
// "none".
std::string Faults(uint32_t bits)
{
    std::string text;
    for (uint32_t b = 0; b < 2; ++b)
        if ((bits & (1u << b)) != 0) text += (text.empty() ? "" : ",") + std::string(kFaultNames[b]);
    return text.empty() ? "none" : text;
}

// Pending sources of the interrupt condition, one bit each.
std::string Sources(uint32_t bits)
{
    // The order is the bit order of the condition, so 0x05 reads "event-logic,timer0". The loop
    // below runs over exactly these seven names; a new name needs its bound raised too.
    static const char* const kNames[] = {"event-logic", "output-fault", "timer0", "timer1", "counter0", "counter1", "counter2"};
    std::string text;
    for (uint32_t b = 0; b < 7; ++b)
        if ((bits & (1u << b)) != 0) text += (text.empty() ? "" : ",") + std::string(kNames[b]);
    return text.empty() ? "none" : text;
}

// For the sources timer and counter the event's value is the number of the timer or counter, so
// unit 2 with value 1 reads "timer 1". A unit without a name becomes "source" and its number, such
// as "source5".
std::string Source(const Event& e)
{
    const std::string name = e.unit < 4 ? kSourceNames[e.unit] : "source" + std::to_string(e.unit);
    return e.unit >= 2 && e.unit < 4 ? name + " " + std::to_string(e.value) : name;
}

std::string Details(const Event& e, uint32_t shown)
{
    const std::string unit = std::to_string(e.unit);
    switch (e.kind) {
    case EventKind::Input:
        return Edge(e) + " " + LineList(shown) + " inputs " + Hex(e.value, 8);
    case EventKind::Output:
        return Edge(e) + " " + LineList(shown) + " outputs " + Hex(e.value, 8);
    case EventKind::Line:
        return std::string(e.edge == sim::kEdgeRising ? "asserted" : "released") + " line " + unit + " sources " + Sources(e.lines);
    case EventKind::Message: return "sent line " + unit + " sources " + Sources(e.lines);
    case EventKind::Collect:
        // The value is printed as inputs for unit 0 alone; for timers and counters Source has
        // already used it as their number.
        return Source(e) + " bits " + Hex(e.lines, 8) + (e.unit == 0 ? " inputs " + Hex(e.value, 8) : "");
    case EventKind::TimerExpiry: return "timer " + unit + " expired x" + std::to_string(e.count);
    case EventKind::TimerRun:
        // A value of 1 marks the timer as running as the watchdog, and its number is then left
        // out.
        return (e.value == 1 ? "watchdog" : "timer " + unit) + (e.edge == sim::kEdgeRising ? " started" : " stopped");
    case EventKind::CounterEnd:
        return "counter " + unit + " end x" + std::to_string(e.count) + " value " + std::to_string(e.value);
    case EventKind::CounterRun: return "counter " + unit + (e.edge == sim::kEdgeRising ? " started" : " stopped");
    case EventKind::WatchdogRunDown: return "ran down, outputs off";
    case EventKind::FaultCondition: return Faults(e.lines) + (e.edge == sim::kEdgeRising ? " present" : " gone");
    case EventKind::FaultLatch: return Faults(e.lines) + (e.edge == sim::kEdgeRising ? " latched" : " acknowledged");
    case EventKind::FaultRearm:
        return Faults(e.lines) + (e.edge == sim::kEdgeRising ? " interrupt enabled" : " interrupt disabled");
    case EventKind::PortAccess:
        return std::string(e.write != 0 ? "write " : "read ") + Hex(e.port, 4) + " (offset " + Hex(e.unit, 2) + ") " +
               (e.write != 0 ? "= " : "-> ") + Hex(e.value, 8) + " pid " + std::to_string(e.pid);
    }
    // Reached by a kind number that has no case above, for which EventKindName still gives a name
    // such as "kind40".
    return "";
}

// For these two kinds the event's lines field is a mask of input or output lines. Other kinds keep
// sources, fault bits or collected bits there, so a filter on line numbers must not be applied to
// them.
bool LineKind(EventKind kind) { return kind == EventKind::Input || kind == EventKind::Output; }

std::vector<uint32_t> LineNumbers(uint32_t lines)
{
    std::vector<uint32_t> numbers;
    for (uint32_t l = 0; l < 32; ++l)
        if ((lines & (1u << l)) != 0) numbers.push_back(l);
    return numbers;
}

}  // namespace

const char* const kDefaultEventFormat = "%S #%q board %b %k %d";

const std::vector<std::string>& EventKindNames()
{
// Each entry of the kind list expands to its text and a comma, so a name's index is its kind
// number less one. The two functions below rely on that offset.
#define ZORVEL48_EVENT_KIND_TEXT(suffix, name, number, text) text,
    static const std::vector<std::string> names = {ZORVEL48_RIG_EVENT_KINDS(ZORVEL48_EVENT_KIND_TEXT)};
#undef ZORVEL48_EVENT_KIND_TEXT
    return names;
}

// A number outside the list is still given a text, so an unknown kind can be printed and never
// indexes past the names.
std::string EventKindName(EventKind kind)
{
    const auto n = static_cast<uint32_t>(kind);
    return n >= 1 && n <= kKindCount ? EventKindNames()[n - 1] : "kind" + std::to_string(n);
}

// The match is exact, case included. A made-up name such as "kind40" is not taken back and gives
// no value.
std::optional<EventKind> EventKindNamed(const std::string& name)
{
    for (uint32_t n = 0; n < kKindCount; ++n)
        if (EventKindNames()[n] == name) return static_cast<EventKind>(n + 1);
    return std::nullopt;
}

// Writes the shown mask even when the event is refused, so it means something to the caller on
// true alone. For kinds other than input and output it is the event's lines unfiltered.
bool EventFilter::Passes(const Event& e, uint32_t* shown) const
{
    *shown = e.lines;
    // The range is tested before the shift, because shifting a 64-bit value by a negative count or
    // by 64 and more is undefined. The kind number below is guarded against 32 for the same
    // reason.
    if (e.board < 0 || e.board >= 64 || (boards & (uint64_t{1} << e.board)) == 0) return false;
    const auto n = static_cast<uint32_t>(e.kind);
    if (n >= 32 || (kinds & (1u << n)) == 0) return false;
    // The edge numbers 1 and 2 are also the filter's bits, so they can be masked directly: with
    // edges at 1, a falling edge gives 1 & 2 = 0 and is dropped.
    if ((e.edge == 1 || e.edge == 2) && (edges & e.edge) == 0) return false;
    if (!LineKind(e.kind)) return true;
    *shown = e.lines & lines;
    return *shown != 0;
}

const char* EventFormatHelp()
{
    // The text has bare percent signs, so it must be printed as data and not as a printf format. A
    // placeholder added here also belongs in CheckEventFormat and FormatEvent.
    return "  %S  rig time, seconds with 9 decimals    %s  whole seconds   %n  nanoseconds (9 digits)\n"
           "  %q  sequence number                      %b  board           %k  kind\n"
           "  %e  edge: 1 rising, 2 falling, 0 none     %E  rising, falling or -\n"
           "  %o  lines (input and output; 0,3,5)      %m  lines as a mask (0x...)\n"
           "  %u  unit (timer, counter, interrupt line, source; port offset)\n"
           "  %v  value (inputs or outputs after, count value, port value; 0x...)\n"
           "  %c  count (expiries, ends)               %p  pid of the process that caused it\n"
           "  %a  port (port accesses)                 %w  w or r (port accesses)\n"
           "  %d  the details as the default line shows them    %%  a %\n";
}

// The answer is a phrase without a subject, for the caller to put after the name of what it
// checked.
std::string CheckEventFormat(const std::string& format)
{
    // These letters have to match the cases in FormatEvent: one missing here is refused although
    // it would work, one missing there is accepted and then printed unchanged.
    static const std::string kLetters = "SsnqbkeEomuvcpawd%";
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        if (i + 1 == format.size()) return "ends in a lone %";
        if (kLetters.find(format[i + 1]) == std::string::npos)
            return std::string("has an unknown placeholder %") + format[i + 1];
        // Steps over the letter, so the second sign of "%%" does not open a placeholder: "%%d" is
        // a percent sign and then a plain d.
        ++i;
    }
    return "";
}

std::string FormatEvent(const std::string& format, const Event& e, uint32_t shown)
{
    std::string out;
    char number[32];
    for (size_t i = 0; i < format.size(); ++i) {
        // A lone % at the end has no letter to read after it and is copied like plain text.
        if (format[i] != '%' || i + 1 == format.size()) {
            out += format[i];
            continue;
        }
        switch (format[++i]) {
        case 'S':
            // The fraction is padded to nine digits so that it reads as a decimal: 1000000005 ns
            // gives 1.000000005, not 1.5.
            std::snprintf(number, sizeof number, "%llu.%09llu", static_cast<unsigned long long>(e.timeNs / 1000000000),
                          static_cast<unsigned long long>(e.timeNs % 1000000000));
            out += number;
            break;
        case 's': out += std::to_string(e.timeNs / 1000000000); break;
        case 'n':
            std::snprintf(number, sizeof number, "%09llu", static_cast<unsigned long long>(e.timeNs % 1000000000));
            out += number;
            break;
        case 'q': out += std::to_string(e.sequence); break;
        case 'b': out += std::to_string(e.board); break;
        case 'k': out += EventKindName(e.kind); break;
        case 'e': out += std::to_string(e.edge); break;
        case 'E': out += Edge(e); break;
        case 'o': out += LineKind(e.kind) ? LineList(shown) : "-"; break;
        // Not limited to input and output events as %o is: for other kinds this prints their lines
        // field, such as the mask of interrupt sources.
        case 'm': out += Hex(shown, 8); break;
        case 'u': out += std::to_string(e.unit); break;
        case 'v': out += Hex(e.value, 8); break;
        case 'c': out += std::to_string(e.count); break;
        case 'p': out += std::to_string(e.pid); break;
        case 'a': out += e.kind == EventKind::PortAccess ? Hex(e.port, 4) : "-"; break;
        case 'w': out += e.kind == EventKind::PortAccess ? (e.write != 0 ? "w" : "r") : "-"; break;
        case 'd': out += Details(e, shown); break;
        case '%': out += '%'; break;
        default: out += '%', out += format[i]; break;
        }
    }
    return out;
}

// The common keys come first and pid last, with the keys of the kind between them. A reader should
// look at "kind" before it expects any of those.
nlohmann::ordered_json EventJson(const Event& e, uint32_t shown)
{
    nlohmann::ordered_json j;
    j["seq"] = e.sequence;
    j["time_ns"] = e.timeNs;
    j["board"] = e.board;
    j["kind"] = EventKindName(e.kind);
    // An event without an edge has no "edge" key at all, rather than a null or "-".
    if (e.edge != 0) j["edge"] = Edge(e);
    switch (e.kind) {
    case EventKind::Input:
    case EventKind::Output:
        j["lines"] = LineNumbers(shown);
        j["value"] = e.value;
        break;
    case EventKind::Line:
    case EventKind::Message:
        j["line"] = e.unit;
        j["sources"] = e.lines;
        break;
    case EventKind::Collect:
        j["source"] = e.unit < 4 ? kSourceNames[e.unit] : std::to_string(e.unit);
        // Key names follow the meaning of the value: a "unit" for timers and counters, "inputs"
        // for the event logic. Source 1, output-fault, gets neither.
        if (e.unit >= 2) j["unit"] = e.value;
        j["bits"] = e.lines;
        if (e.unit == 0) j["inputs"] = e.value;
        break;
    case EventKind::TimerExpiry:
        j["timer"] = e.unit;
        j["count"] = e.count;
        break;
    case EventKind::TimerRun:
        j["timer"] = e.unit;
        j["watchdog"] = e.value == 1;
        break;
    case EventKind::CounterEnd:
        j["counter"] = e.unit;
        j["count"] = e.count;
        j["value"] = e.value;
        break;
    case EventKind::CounterRun: j["counter"] = e.unit; break;
    case EventKind::WatchdogRunDown: break;
    case EventKind::FaultCondition:
    case EventKind::FaultLatch:
    case EventKind::FaultRearm: {
        // Made as an array from the start: a default JSON value would be written as null when no
        // fault bit is set, where this gives [].
        nlohmann::ordered_json faults = nlohmann::ordered_json::array();
        for (uint32_t b = 0; b < 2; ++b)
            if ((e.lines & (1u << b)) != 0) faults.push_back(kFaultNames[b]);
        j["faults"] = faults;
        break;
    }
    case EventKind::PortAccess:
        j["port"] = e.port;
        j["offset"] = e.unit;
        j["value"] = e.value;
        j["write"] = e.write != 0;
        break;
    }
    j["pid"] = e.pid;
    return j;
}

std::string MissedText(int board, uint64_t missed)
{
    return "missed " + std::to_string(missed) + " events of board " + std::to_string(board);
}

// Stands in the same stream as the events and is told apart by its kind. It has no sequence
// number, time or pid.
nlohmann::ordered_json MissedJson(int board, uint64_t missed)
{
    nlohmann::ordered_json j;
    j["kind"] = "missed";
    j["board"] = board;
    j["count"] = missed;
    return j;
}

// An empty mask gives "-", so a field in the monitor's line is never blank.
std::string LineList(uint32_t lines)
{
    std::string text;
    for (uint32_t l : LineNumbers(lines)) text += (text.empty() ? "" : ",") + std::to_string(l);
    return text.empty() ? "-" : text;
}

}  // namespace zorvel48::tool
