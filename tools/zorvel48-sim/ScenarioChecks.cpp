/*
 * Judges scenario expectations from data the run has already gathered and words each failure for
 * the report. Each check takes a parsed line with what was seen and gives back a finished Outcome
 * through Held or Broken, changing no shared state. The checks that walk a span of events ask
 * Missed first, because a lost event could hide a change, and then filter the list by board, kind
 * and time. EventLine, TranscriptLine and Joined fix the text that recordings are compared by, so
 * changing their format makes existing recordings diverge.
 */
#include "ScenarioChecks.h"

#include <algorithm>
#include <cstdio>
#include <regex>

#include "EventText.h"
#include "Sha256.h"
#include "Text.h"
#include "TimeWords.h"
#include "Registers.h"

namespace zorvel48::tool {
namespace {

// Bit s of a source mask, kSourceNames[s] and entry s of the SourceCounts vectors all mean the
// same source, so the order here must follow the mask's bits. The parser bounds MASK by a constant
// of its own with the same value.
constexpr int kSources = 7;
const char* const kSourceNames[kSources] = {"event logic", "output fault", "timer 0", "timer 1",
                                            "counter 0",   "counter 1",    "counter 2"};

using Subject = ScenarioLine::Subject;

Outcome Held()
{
    Outcome o;
    o.done = true;
    o.holds = true;
    return o;
}

// `at` is the time from the run's start that the failure is filed under; checks with no time of
// their own, such as those on the program's output, pass 0.
Outcome Broken(const std::string& why, const std::string& seen, uint64_t at)
{
    Outcome o;
    o.done = true;
    o.why = why;
    o.seen = seen;
    o.failedAtNs = at;
    return o;
}

// Any subject other than Outputs counts as inputs, so call this and WordName only for lines about
// one of the two words.
sim::EventKind WordKind(const ScenarioLine& line)
{
    return line.subject == Subject::Outputs ? sim::EventKind::Output : sim::EventKind::Input;
}
const char* WordName(const ScenarioLine& line) { return line.subject == Subject::Outputs ? "outputs" : "inputs"; }

bool Of(const sim::Event& e, const ScenarioLine& line, sim::EventKind kind)
{
    return e.kind == kind && e.board == line.board;
}

// A span judged from events the rig could not keep for the run is not judged.
bool Missed(const ScenarioLine& line, const RunEvents& run, uint64_t to, Outcome* o)
{
    // The count covers the board's whole run and not just the span, so a loss at any time refuses
    // the check. The board indexes a fixed array and must be below sim::kMaxEventBoards.
    const uint64_t missed = run.missed[line.board];
    if (missed == 0) return false;
    *o = Broken("the run missed " + std::to_string(missed) + " events of board " + std::to_string(line.board) +
                    " (more than the rig keeps between two of the run's stops)",
                "missed " + std::to_string(missed), to);
    return true;
}

}  // namespace

std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

std::string SourceNames(uint32_t mask)
{
    std::string text;
    for (int s = 0; s < kSources; ++s) {
        if ((mask & (1u << s)) == 0) continue;
        char bit[16];
        std::snprintf(bit, sizeof bit, " (0x%x)", 1u << s);
        text += std::string(text.empty() ? "" : ", ") + kSourceNames[s] + bit;
    }
    return text;
}

// A source counts as raised when its count grew between the two snapshots. With mask 0x5 and only
// timer 0 (0x4) raised, the plain form fails and names event logic (0x1), while the never form
// fails and names timer 0.
Outcome CheckRaised(const ScenarioLine& line, const std::vector<sim::SourceCounts>& before,
                    const std::vector<sim::SourceCounts>& after, uint64_t from, uint64_t to, bool never)
{
    uint32_t raised = 0;
    for (int s = 0; s < kSources; ++s) {
        const auto n = static_cast<size_t>(s);
        // A vector too short to hold a source reads as a count of 0, so an empty `before` means
        // that nothing was raised yet.
        const uint64_t b = n < before.size() ? before[n].raised : 0;
        const uint64_t a = n < after.size() ? after[n].raised : 0;
        if (a > b) raised |= 1u << s;
    }
    const std::string span = DurationText(from) + " and " + DurationText(to);
    if (never) {
        const uint32_t bad = raised & line.value;
        if (bad == 0) return Held();
        return Broken("raised between " + span + ": " + SourceNames(bad), SourceNames(bad), to);
    }
    const uint32_t missing = line.value & ~raised;
    if (missing == 0) return Held();
    return Broken("not raised between " + span + ": " + SourceNames(missing),
                  raised == 0 ? "none raised" : "raised " + SourceNames(raised), to);
}

Outcome CheckWord(const ScenarioLine& line, uint32_t seen)
{
    if (seen == line.value) return Held();
    return Broken(std::string(WordName(line)) + " are " + Hex(seen) + ", expected " + Hex(line.value), Hex(seen),
                  line.atNs);
}

// Looks only at changes after the line's time; the word at that time is for CheckWord to judge.
// With a time of 10 ms and a span of 5 ms, an event at 10 ms is skipped and one at 15 ms still
// counts.
Outcome CheckHeld(const ScenarioLine& line, const RunEvents& run)
{
    const uint64_t to = line.atNs + line.withinNs;
    Outcome o;
    if (Missed(line, run, to, &o)) return o;
    for (const sim::Event& e : run.events) {
        if (!Of(e, line, WordKind(line)) || e.timeNs <= line.atNs || e.timeNs > to) continue;
        // An event that leaves the whole word at the expected value does not break the span.
        if (e.value == line.value) continue;
        return Broken(std::string(WordName(line)) + " are " + Hex(e.value) + " at " + DurationText(e.timeNs) +
                          ", expected " + Hex(line.value) + " from " + DurationText(line.atNs) + " to " +
                          DurationText(to),
                      Hex(e.value), e.timeNs);
    }
    return Held();
}

Outcome CheckNeverEvent(const ScenarioLine& line, const RunEvents& run, uint64_t to)
{
    Outcome o;
    if (Missed(line, run, to, &o)) return o;
    for (const sim::Event& e : run.events) {
        // Both ends belong to the span here, so an event at the very start breaks the expectation,
        // unlike in CheckHeld.
        if (!Of(e, line, line.eventKind) || e.timeNs < line.atNs || e.timeNs > to) continue;
        const std::string seen = FormatEvent("board %b %k: %d", e, e.lines);
        return Broken("at " + DurationText(e.timeNs) + ", between " + DurationText(line.atNs) + " and " +
                          DurationText(to) + ": " + seen,
                      seen, e.timeNs);
    }
    return Held();
}

// Collects the times of the line's edges in the span and judges the gaps between neighbours. The
// first edge may come at any point, since no gap leads up to it.
Outcome CheckPeriodic(const ScenarioLine& line, const RunEvents& run, uint64_t to)
{
    Outcome o;
    if (Missed(line, run, to, &o)) return o;
    const std::string what = std::string(line.rising ? "rising edges" : "edges") + " of " +
                             (line.subject == Subject::Outputs ? "output " : "input ") + std::to_string(line.unit);
    const std::string every = "every " + DurationText(line.periodNs) + " ± " + DurationText(line.toleranceNs);
    std::vector<uint64_t> edges;
    for (const sim::Event& e : run.events) {
        if (!Of(e, line, WordKind(line)) || e.timeNs < line.atNs || e.timeNs > to) continue;
        // One event can carry edges of several lines, so the line is tested as a bit of e.lines.
        // The shift needs a unit below 32, which the parser ensures.
        if ((e.lines & (1u << line.unit)) == 0) continue;
        if (line.rising && e.edge != sim::kEdgeRising) continue;
        edges.push_back(e.timeNs);
    }
    const std::string span = "between " + DurationText(line.atNs) + " and " + DurationText(to);
    // One edge alone gives no gap to measure, so it fails just as silence does.
    if (edges.size() < 2)
        return Broken(std::to_string(edges.size()) + " " + what + " " + span + ", expected " + every,
                      std::to_string(edges.size()) + " edges", to);
    // A tolerance as large as the period would wrap the unsigned subtraction, so the lower bound
    // stops at 0. A period of 10 ms with a tolerance of 1 ms allows gaps from 9 to 11 ms.
    const uint64_t lowest = line.periodNs > line.toleranceNs ? line.periodNs - line.toleranceNs : 0;
    const uint64_t highest = line.periodNs + line.toleranceNs;
    for (size_t i = 1; i < edges.size(); ++i) {
        const uint64_t gap = edges[i] - edges[i - 1];
        if (gap >= lowest && gap <= highest) continue;
        return Broken(what + ": the one at " + DurationText(edges[i]) + " came " + DurationText(gap) +
                          " after the one at " + DurationText(edges[i - 1]) + ", expected " + every,
                      DurationText(gap), edges[i]);
    }
    // With `until`, edges that stop early fail too: a last edge at 20 ms and an end at 35 ms leave
    // 15 ms, above the 11 ms allowed. Without it the run may end at any moment, so the tail is not
    // judged.
    if (!line.spanToEnd && to - edges.back() > highest)
        return Broken(what + ": none after " + DurationText(edges.back()) + " up to " + DurationText(to) +
                          ", expected " + every,
                      "no edge for " + DurationText(to - edges.back()), to);
    return Held();
}

// Holds if the word has the value at the span's start or takes it at any event up to the end, even
// if it changes again afterwards. `seenAtEnd` serves only the failure text.
Outcome CheckWordReached(const ScenarioLine& line, uint32_t atStart, const RunEvents& run, uint32_t seenAtEnd)
{
    const uint64_t to = line.atNs + line.withinNs;
    Outcome o;
    if (Missed(line, run, to, &o)) return o;
    uint32_t word = atStart;
    for (const sim::Event& e : run.events) {
        if (!Of(e, line, WordKind(line)) || e.timeNs > to) continue;
        // Events up to the start bring the word forward from `atStart`; the last one wins, which
        // relies on the events being in time order.
        if (e.timeNs <= line.atNs) {
            word = e.value;
            continue;
        }
        if (e.value == line.value) return Held();
    }
    // `word` is not updated inside the span, so this asks whether the value was already there at
    // the start.
    if (word == line.value) return Held();
    return Broken("not met between " + DurationText(line.atNs) + " and " + DurationText(to) + ": " + WordName(line) +
                      " are " + Hex(seenAtEnd) + " at " + DurationText(to),
                  Hex(seenAtEnd), to);
}

// CheckUnit must be given the word read at this offset for the same line, since both choose by the
// line's subject and status.
uint32_t UnitRegister(const ScenarioLine& line)
{
    if (line.subject == Subject::Counter) return CounterBlock(line.unit) + (line.status ? CNT_CTRL : CNT_VALUE);
    return TimerBlock(line.unit) + (line.status ? TIM_STATUS : TIM_VALUE);
}

Outcome CheckUnit(const ScenarioLine& line, uint32_t seen)
{
    // A counter has no status register: its status is what its control register reads back of it.
    if (line.subject == Subject::Counter && line.status) seen &= CNT_CTRL_RUN | CNT_CTRL_END_REACHED;
    // Only `seen` was masked, so a counter status expected with any other bit set cannot match.
    if (seen == line.value) return Held();
    const std::string unit = line.subject == Subject::Counter ? "counter " + std::to_string(line.unit)
                             : line.subject == Subject::Timer ? "timer " + std::to_string(line.unit)
                                                              : std::string("watchdog");
    return Broken(unit + (line.status ? " status is " : " value is ") + Hex(seen) + ", expected " + Hex(line.value),
                  Hex(seen), line.atNs);
}

// A text must equal a whole line, while an expression may match anywhere in one: "ok" does not
// match the line "ok 1", but /ok/ does and /^ok$/ does not.
bool OutputMatches(const ScenarioLine& line, const std::vector<std::string>& lines)
{
    if (!line.regex) {
        for (const std::string& l : lines)
            if (l == line.pattern) return true;
        return false;
    }
    const std::regex re(line.pattern, std::regex::ECMAScript);
    for (const std::string& l : lines)
        if (std::regex_search(l, re)) return true;
    return false;
}

Outcome CheckOutput(const ScenarioLine& line, const std::vector<std::string>& lines, bool program)
{
    if (!program) return Broken("no program runs beside the scenario", "no program", 0);
    if (OutputMatches(line, lines)) return Held();
    const std::string what = line.regex ? "matches /" + line.pattern + "/" : "is \"" + line.pattern + "\"";
    return Broken("no line of the program's output " + what + " (" + std::to_string(lines.size()) + " lines)",
                  std::to_string(lines.size()) + " lines", 0);
}

// CheckDigest takes the time and the board back out of this layout, so the leading seconds with
// nine decimals and the " board " after them must stay.
std::string EventLine(const sim::Event& e) { return FormatEvent("%S board %b %k %d", e, e.lines); }

std::string TranscriptLine(const std::string& line) { return ControlBytesEscaped(line, true); }

// The last line gets its newline too, and no lines give an empty text: "a" and "b" become
// "a\nb\n".
std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

// The digest alone decides; `seen` and `recorded` serve only to name the place where the two runs
// part.
Outcome CheckDigest(const ScenarioLine& line, const std::string& text, const std::vector<std::string>& seen,
                    const std::vector<std::string>& recorded)
{
    const std::string digest = Sha256Hex(text);
    if (digest == line.pattern) return Held();
    const bool events = line.subject == Subject::Event;
    std::vector<std::string> shown;
    // The recording holds program output with its control bytes escaped, so the seen lines are
    // escaped the same way before they are compared.
    for (const std::string& l : seen) shown.push_back(events ? l : TranscriptLine(l));
    size_t i = 0;
    while (i < shown.size() && i < recorded.size() && shown[i] == recorded[i]) ++i;
    const std::string none = events ? "no event" : "no line";
    const std::string expected = i < recorded.size() ? "'" + recorded[i] + "'" : none;
    const std::string got = i < shown.size() ? "'" + shown[i] + "'" : none;
    // Without a transcript, or when both lists agree to their ends although the digests differ,
    // there is no line to point at and only the digests are reported. Past this point at least one
    // list has an entry i.
    if (recorded.empty() || (i == shown.size() && i == recorded.size()))
        return Broken("sha256 is " + digest + ", expected " + line.pattern, digest, 0);
    Outcome o;
    if (events) {
        // The line begins with its rig time in seconds and its board; the earlier of the two parts first.
        const auto timeOf = [](const std::string& l) -> uint64_t {
            // Reads "0.012000000 ..." as 0 s plus 12000000 ns. A line without digits, a dot and
            // nine decimals gives UINT64_MAX, which sorts after any real time.
            const size_t dot = l.find('.');
            if (dot == 0 || dot == std::string::npos || dot + 10 > l.size() ||
                l.find_first_not_of("0123456789") < dot || l.substr(dot + 1, 9).find_first_not_of("0123456789") != std::string::npos)
                return UINT64_MAX;
            return std::stoull(l.substr(0, dot)) * 1000000000ull + std::stoull(l.substr(dot + 1, 9));
        };
        const uint64_t seenAt = i < shown.size() ? timeOf(shown[i]) : UINT64_MAX;
        const uint64_t expectedAt = i < recorded.size() ? timeOf(recorded[i]) : UINT64_MAX;
        // The earlier event is where the runs part: if 0.012 s was recorded and 0.020 s seen, the
        // report names the recorded event's board and 12 ms. A tie goes to the recording, and a
        // list that has ended leaves the choice to the other.
        const std::string& first = seenAt < expectedAt ? shown[i] : i < recorded.size() ? recorded[i] : shown[i];
        const uint64_t at = std::min(seenAt, expectedAt) == UINT64_MAX ? 0 : std::min(seenAt, expectedAt);
        const size_t board = first.find(" board ");
        const std::string boardText =
            board == std::string::npos ? "" : ", board " + first.substr(board + 7, first.find(' ', board + 7) - board - 7);
        return Broken("first divergence at event " + std::to_string(i + 1) + " (rig time " + DurationText(at) +
                          boardText + "): expected " + expected + ", seen " + got,
                      got, at);
    }
    return Broken("first divergence at output line " + std::to_string(i + 1) + ": expected " + expected + ", seen " +
                      got,
                  got, 0);
}

}  // namespace zorvel48::tool
