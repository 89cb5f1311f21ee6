// The scenario file's words: every line parsed, every malformed one reported with its number.
#include <algorithm>
#include <cstdio>
#include <regex>
#include <sstream>
#include <unordered_map>

#include "Arguments.h"
#include "EventText.h"
#include "Scenario.h"
#include "Text.h"
#include "TimeWords.h"

namespace zorvel48::tool {
namespace {

// Bounds BOARD at 0..31 even when the number of boards on the rig is not known.
constexpr uint32_t kMaxBoards = 32;
// Must agree with the source names in ScenarioChecks.cpp, where each bit that Mask lets through
// needs a name.
constexpr int kSources = 7;
constexpr uint32_t kLines = 32;
constexpr uint32_t kRegisterRange = 0x100;   // the board's first port range, where its registers are

using Kind = ScenarioLine::Kind;
using Subject = ScenarioLine::Subject;

std::string Escaped(const std::string& text) { return ControlBytesEscaped(text, false); }

// The carriage return counts as a blank, so a file with CRLF line ends parses like any other.
bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

struct Word {
    std::string text;   // a quoted text or an expression keeps its marks: "TEXT", /RE/
    // Half-open offsets into the raw line; ParseScenario uses them to cut out the line as written,
    // without its comment.
    size_t from = 0, to = 0;
};

// The line's words up to a comment, split on blanks. A word that begins with a double quote runs to
// the closing one and one that begins with a slash to the next slash (a backslash escapes either), so
// that a text or an expression may hold blanks and '#'.
std::vector<Word> Words(const std::string& line, std::string* unclosed)
{
    std::vector<Word> words;
    for (size_t at = 0; at < line.size();) {
        while (at < line.size() && Blank(line[at])) ++at;
        // A '#' starts a comment only where a word could begin, so `a#b` stays one word.
        if (at == line.size() || line[at] == '#') break;
        const size_t from = at;
        if (line[at] == '"' || line[at] == '/') {
            const char mark = line[at++];
            while (at < line.size() && line[at] != mark) at += line[at] == '\\' && at + 1 < line.size() ? 2 : 1;
            // Running off the end means that the closing mark never came. The words so far are
            // returned, but the caller refuses the line once `unclosed` is set.
            if (at >= line.size()) {
                *unclosed = std::string(mark == '"' ? "a text in quotes" : "an expression in slashes") + " is not closed";
                return words;
            }
            // Steps over the closing mark, which stays part of the word so that later code can
            // tell "TEXT" from a bare word.
            ++at;
        } else {
            while (at < line.size() && !Blank(line[at])) ++at;
        }
        words.push_back({line.substr(from, at - from), from, at});
    }
    return words;
}

// The inside of "TEXT" (\" and \\ stand for themselves) or of /RE/ (\/ stands for a slash).
std::string Inside(const std::string& word)
{
    std::string out;
    const char mark = word[0];
    // The loop leaves out the first and last characters, the marks, so the word must come from
    // Words with its closing mark in place.
    for (size_t i = 1; i + 1 < word.size(); ++i) {
        // Only the escapes that Words needs are undone, and the rest stay for the regular
        // expression: /a\/b\d/ gives a/b\d. A doubled backslash shrinks to one in a quoted text
        // but stays double in an expression.
        if (word[i] == '\\' && i + 2 < word.size() && (word[i + 1] == mark || (mark == '"' && word[i + 1] == '\\'))) {
            out += word[++i];
            continue;
        }
        out += word[i];
    }
    return out;
}

// Parses the words of one line. Parse picks a method by the first words, and that method fills
// line_ and returns it. Refusals leave through BadInput, which throws, so the code after a failed
// test can rely on the test having passed. One object serves one line, since line_ is never reset.
class LineParser {
public:
    LineParser(const std::vector<std::string>& w, int boards, const uint64_t* lastAt)
        : w_(w), boards_(boards), lastAt_(lastAt)
    {
    }

    ScenarioLine Parse()
    {
        static const std::vector<std::string> kKeywords = {"at", "expect", "wait", "end"};
        // The caller skips lines without words, so there is always a first one.
        const std::string& keyword = w_[0];
        if (keyword == "at") return At();
        if (keyword == "end") {
            if (w_.size() != 2 && !(w_.size() == 3 && w_[2] == "stop")) BadInput("end takes one TIME (end TIME [stop])");
            line_.kind = Kind::End;
            line_.atNs = ParseDuration(w_[1], "TIME");
            // An end line has no unit, so its status flag carries the `stop` word until
            // ParseScenario copies it to endStops.
            line_.status = w_.size() == 3;
            return line_;
        }
        if (keyword == "wait") return Wait();
        if (keyword != "expect") {
            const std::string near = Nearest(keyword, kKeywords);
            BadInput("unknown keyword '" + keyword + "'" + (near.empty() ? "" : ", did you mean '" + near + "'?") +
                     " (at, expect, wait, end)");
        }
        // These forms have a word where the others have a TIME, so they must be tried before
        // AtTime, which would read that word as a duration.
        if (w_.size() >= 2) {
            if (w_[1] == "interrupt") return Interrupt();
            if (w_[1] == "never") return Never();
            if (w_[1] == "pulse" || w_[1] == "toggle") return Periodic();
            // Tested before plain output, because Output would refuse `sha256` as neither a quoted
            // text nor `matching`.
            if ((w_[1] == "output" || w_[1] == "events") && w_.size() >= 3 && w_[2] == "sha256") return Digest();
            if (w_[1] == "output") return Output(2, Kind::ExpectOutput, "expect output \"TEXT\" | matching /RE/");
        }
        return AtTime();
    }

private:
    ScenarioLine At()
    {
        // Also guards the begin() + 2 below, which needs at least two words; with exactly two,
        // ParseAction gets an empty list.
        if (w_.size() < 2) BadInput("at: missing TIME (at TIME ACTION ARGS...)");
        line_.kind = Kind::At;
        line_.atNs = ParseDuration(w_[1], "TIME");
        line_.action = ParseAction(std::vector<std::string>(w_.begin() + 2, w_.end()), boards_);
        line_.board = line_.action.board;
        return line_;
    }

    int Board(const std::string& text) const
    {
        const int b = static_cast<int>(ParseNumber(text, "BOARD", 0, kMaxBoards - 1));
        // A negative boards_ means that the rig is not known, and then only the fixed limit
        // applies. On a rig with 2 boards, BOARD 2 is refused with "boards 0..1".
        if (boards_ >= 0 && b >= boards_) {
            BadInput("BOARD '" + text + "' is not on the rig (" +
                     (boards_ == 0 ? std::string("it has no boards") : "boards 0.." + std::to_string(boards_ - 1)) + ")");
        }
        return b;
    }
    uint32_t Word32(const std::string& text, const char* what) const
    {
        return static_cast<uint32_t>(ParseNumber(text, what, 0, 0xFFFFFFFFu));
    }
    uint32_t Mask(const std::string& text) const
    {
        // The mask runs from 1 to 0x7F. Zero is refused because an expectation on no source would
        // hold whatever happened.
        return static_cast<uint32_t>(ParseNumber(text, "MASK", 1, (1u << kSources) - 1));
    }
    // Spans begin at the `at` line before, or at the run's start.
    uint64_t From() const { return lastAt_ != nullptr ? *lastAt_ : 0; }
    // "until T" at w[i], i+1; the span from From() to T, or to the run's end without it.
    void Until(size_t i, const std::string& usage)
    {
        // The span starts at the last accepted `at` line above this one in the file, which need
        // not be the latest in time.
        line_.atNs = From();
        // The callers have already checked for at least i words, so equality means that nothing
        // follows. withinNs then stays 0, and spanToEnd tells this apart from an `until` at the
        // start itself.
        if (w_.size() == i) {
            line_.spanToEnd = true;
            return;
        }
        if (w_.size() != i + 2 || w_[i] != "until") BadInput(usage);
        const uint64_t until = ParseDuration(w_[i + 1], "TIME");
        // Refused before the subtraction, which would wrap. With an `at` of 10 ms, `until 25ms`
        // gives a length of 15 ms and `until 10ms` a length of 0.
        if (until < line_.atNs)
            BadInput("until " + DurationText(until) + " is before the span's start at " + DurationText(line_.atNs) +
                     " (the 'at' line before it)");
        line_.withinNs = until - line_.atNs;
    }

    ScenarioLine Interrupt()
    {
        if (w_.size() != 7 || w_[3] != "source" || w_[5] != "within") BadInput("expect interrupt BOARD source MASK within DURATION");
        // Unlike never, pulse, toggle and wait, this form does not fall back to the run's start.
        if (lastAt_ == nullptr) BadInput("expect interrupt counts from an 'at' line, and none comes before it");
        line_.kind = Kind::ExpectInterrupt;
        line_.subject = Subject::Interrupt;
        line_.board = Board(w_[2]);
        line_.value = Mask(w_[4]);
        line_.withinNs = ParseDuration(w_[6], "DURATION");
        line_.atNs = *lastAt_;
        return line_;
    }

    ScenarioLine Never()
    {
        static const char* const kUsage = "expect never KIND BOARD [until TIME] | expect never interrupt BOARD source MASK [until TIME]";
        line_.kind = Kind::ExpectNever;
        if (w_.size() < 4) BadInput(kUsage);
        if (w_[2] == "interrupt") {
            if (w_.size() < 6 || w_[4] != "source") BadInput(kUsage);
            line_.subject = Subject::Interrupt;
            line_.board = Board(w_[3]);
            line_.value = Mask(w_[5]);
            Until(6, kUsage);
            return line_;
        }
        // An event kind has no mask, so its optional `until` comes at word 4, against word 6 in
        // the interrupt form.
        const std::optional<sim::EventKind> kind = EventKindNamed(w_[2]);
        if (!kind) {
            std::string names;
            for (const std::string& n : EventKindNames()) names += (names.empty() ? "" : ", ") + n;
            const std::string near = Nearest(w_[2], EventKindNames());
            BadInput("unknown event kind '" + w_[2] + "'" + (near.empty() ? "" : ", did you mean '" + near + "'?") +
                     " (interrupt, " + names + ")");
        }
        line_.subject = Subject::Event;
        line_.eventKind = *kind;
        line_.board = Board(w_[3]);
        Until(4, kUsage);
        return line_;
    }

    ScenarioLine Periodic()
    {
        const std::string usage = "expect " + w_[1] + " outputs|inputs BOARD LINE every PERIOD tolerance DURATION [until TIME]";
        if (w_.size() < 9 || (w_[2] != "outputs" && w_[2] != "inputs") || w_[5] != "every" || w_[7] != "tolerance")
            BadInput(usage);
        line_.kind = Kind::ExpectPeriodic;
        line_.subject = w_[2] == "outputs" ? Subject::Outputs : Subject::Inputs;
        line_.rising = w_[1] == "pulse";
        line_.board = Board(w_[3]);
        // LINE stays within 0..31 because CheckPeriodic shifts a 32-bit one by it.
        line_.unit = static_cast<uint32_t>(ParseNumber(w_[4], "LINE", 0, kLines - 1));
        line_.periodNs = ParseDuration(w_[6], "PERIOD");
        // A tolerance of 0 is allowed and asks for exact gaps, but a period of 0 would describe no
        // rhythm at all.
        if (line_.periodNs == 0) BadInput("PERIOD '" + w_[6] + "' is no time (a duration above 0)");
        line_.toleranceNs = ParseDuration(w_[8], "DURATION");
        Until(9, usage);
        return line_;
    }

    // output "TEXT" | output matching /RE/ from w[i]; the line's kind is `kind`.
    ScenarioLine Output(size_t i, Kind kind, const std::string& usage)
    {
        line_.kind = kind;
        line_.subject = Subject::Output;
        // `next` is the index after the condition: i + 1 for a text, i + 2 for `matching` and its
        // expression.
        size_t next = i + 1;
        if (w_.size() > i && w_[i] == "matching") {
            if (w_.size() <= i + 1 || w_[i + 1].size() < 2 || w_[i + 1][0] != '/') BadInput(usage);
            line_.regex = true;
            line_.pattern = Inside(w_[i + 1]);
            try {
                // Compiled here only to test it, so that a bad expression is reported with its
                // line number before the run and not when OutputMatches builds it again.
                std::regex check(line_.pattern, std::regex::ECMAScript);
            } catch (const std::regex_error& e) {
                BadInput("/" + line_.pattern + "/ is not a regular expression (ECMAScript): " + e.what());
            }
            next = i + 2;
        } else {
            if (w_.size() <= i || w_[i].size() < 2 || w_[i][0] != '"') BadInput(usage);
            line_.pattern = Inside(w_[i]);
        }
        // An expect line must end here. A wait line still has its timeout to come, so Wait
        // compares next_ with that position itself.
        if (kind == Kind::ExpectOutput && w_.size() != next) BadInput(usage);
        next_ = next;
        return line_;
    }

    ScenarioLine Digest()
    {
        const std::string usage = "expect " + w_[1] + " sha256 HEX (64 hex digits)";
        // Capital hex digits are refused, since CheckDigest compares the pattern with the computed
        // digest as plain strings.
        if (w_.size() != 4 || w_[3].size() != 64 || w_[3].find_first_not_of("0123456789abcdef") != std::string::npos)
            BadInput(usage);
        line_.kind = Kind::ExpectDigest;
        line_.subject = w_[1] == "output" ? Subject::Output : Subject::Event;
        // No time is set, so atNs stays 0 and the check against the end line lets a digest line
        // stand anywhere.
        line_.pattern = w_[3];
        return line_;
    }

    ScenarioLine Wait()
    {
        static const char* const kUsage =
            "wait until CONDITION timeout DURATION (inputs|outputs BOARD VALUE, register BOARD OFFSET VALUE, "
            "interrupt BOARD source MASK, output \"TEXT\", output matching /RE/)";
        // The condition varies in length, so `timeout` is looked for from the back of the line.
        if (w_.size() < 5 || w_[1] != "until" || w_[w_.size() - 2] != "timeout") BadInput(kUsage);
        // Comparing `end` with a fixed index checks the number of words: `inputs BOARD VALUE`
        // fills words 2 to 4, which puts `timeout` at 5.
        const size_t end = w_.size() - 2;   // where "timeout" is
        line_.kind = Kind::WaitUntil;
        const std::string& what = w_[2];
        if ((what == "inputs" || what == "outputs") && end == 5) {
            line_.subject = what == "inputs" ? Subject::Inputs : Subject::Outputs;
            line_.board = Board(w_[3]);
            line_.value = Word32(w_[4], "VALUE");
        } else if (what == "register" && end == 6) {
            line_.subject = Subject::Register;
            line_.board = Board(w_[3]);
            // The highest offset is 0xFC, the last multiple of 4 in the range, so a 32-bit
            // register fits entirely.
            line_.unit = static_cast<uint32_t>(ParseNumber(w_[4], "OFFSET", 0, kRegisterRange - 4));
            if (line_.unit % 4 != 0) BadInput("OFFSET '" + w_[4] + "' is not a register's (a multiple of 4)");
            line_.value = Word32(w_[5], "VALUE");
        } else if (what == "interrupt" && end == 6 && w_[4] == "source") {
            line_.subject = Subject::Interrupt;
            line_.board = Board(w_[3]);
            line_.value = Mask(w_[5]);
        } else if (what == "output") {
            // The returned copy is dropped because Output has already filled line_; the subject,
            // the pattern and next_ are read from the members.
            Output(3, Kind::WaitUntil, kUsage);
            if (next_ != end) BadInput(kUsage);
        } else {
            BadInput(kUsage);
        }
        line_.atNs = From();
        line_.withinNs = ParseDuration(w_.back(), "DURATION");
        return line_;
    }

    ScenarioLine AtTime()
    {
        if (w_.size() < 3) BadInput("expect: missing what to expect (expect TIME outputs|inputs BOARD VALUE)");
        line_.atNs = ParseDuration(w_[1], "TIME");
        const std::string& what = w_[2];
        if (what == "counter" || what == "timer" || what == "watchdog") {
            const std::string usage = "expect TIME " + what + " BOARD N value|status VALUE";
            if (w_.size() != 7 || (w_[5] != "value" && w_[5] != "status")) BadInput(usage);
            line_.kind = Kind::ExpectUnit;
            line_.subject = what == "counter" ? Subject::Counter : what == "timer" ? Subject::Timer : Subject::Watchdog;
            line_.board = Board(w_[3]);
            // The highest N by unit: counters go from 0 to 3 and timers from 0 to 1. The watchdog
            // takes just 0, so that all three forms have the same seven words.
            const uint64_t highest = what == "counter" ? 3 : what == "timer" ? 1 : 0;
            line_.unit = static_cast<uint32_t>(ParseNumber(w_[4], "N", 0, highest));
            line_.status = w_[5] == "status";
            line_.value = Word32(w_[6], "VALUE");
            return line_;
        }
        if (what != "outputs" && what != "inputs") {
            const std::string near = Nearest(what, {"outputs", "inputs", "interrupt", "counter", "timer", "watchdog"});
            BadInput("cannot expect '" + what + "'" + (near.empty() ? "" : ", did you mean '" + near + "'?") +
                     " (outputs, inputs, counter, timer, watchdog; or expect interrupt|never|pulse|toggle|output ...)");
        }
        // Five words check the word at one moment; seven add `for T`, whose length goes into
        // withinNs.
        if (w_.size() != 5 && !(w_.size() == 7 && w_[5] == "for")) BadInput("expect TIME " + what + " BOARD VALUE");
        line_.kind = what == "outputs" ? Kind::ExpectOutputs : Kind::ExpectInputs;
        line_.subject = what == "outputs" ? Subject::Outputs : Subject::Inputs;
        line_.board = Board(w_[3]);
        line_.value = Word32(w_[4], "VALUE");
        if (w_.size() == 7) {
            line_.withinNs = ParseDuration(w_[6], "DURATION");
            // withinNs is 0 when `for` is absent, so a written length of 0 could not be told apart
            // from it.
            if (line_.withinNs == 0) BadInput("for '" + w_[6] + "' is no time (a duration above 0)");
        }
        return line_;
    }

    const std::vector<std::string>& w_;
    const int boards_;
    // Null until an `at` line has been accepted; that keeps an `at` at time 0 distinct from none
    // at all.
    const uint64_t* lastAt_;
    ScenarioLine line_;
    size_t next_ = 0;
};

}  // namespace

// Goes through the whole text and collects the refusals, so one pass reports them all; a Scenario
// is returned only when there are none. A refused line is left out of `lines`, which means that
// each line gives at most one error.
Scenario ParseScenario(const std::string& text, const std::string& name, int boards)
{
    Scenario scenario;
    std::istringstream in(text);
    std::string raw;
    int number = 0;
    bool seenAt = false;
    uint64_t lastAt = 0;
    // Counted by exact time over the whole file, because actions for one moment need not stand
    // next to each other.
    std::unordered_map<uint64_t, int> actionsAt;
    std::vector<std::pair<int, std::string>> errors;
    // The name and the reason can quote bytes from outside, so both have their control bytes
    // escaped before they reach the message.
    const auto refuse = [&](int line, const std::string& why) {
        errors.emplace_back(line, Escaped(name) + ":" + std::to_string(line) + ": " + Escaped(why));
    };
    while (std::getline(in, raw)) {
        ++number;
        // A recording's transcript: comments to everything else.
        if (raw.rfind("#> ", 0) == 0 || raw == "#>") scenario.recordedOutput.push_back(raw.size() > 3 ? raw.substr(3) : "");
        // Transcript lines begin with '#', so Words finds nothing in them and they add no scenario
        // line. They are kept in file order, which is the order CheckDigest compares them in.
        if (raw.rfind("#| ", 0) == 0) scenario.recordedEvents.push_back(raw.substr(3));
        std::string unclosed;
        const std::vector<Word> words = Words(raw, &unclosed);
        if (!unclosed.empty()) {
            refuse(number, unclosed);
            continue;
        }
        if (words.empty()) continue;
        std::vector<std::string> w;
        for (const Word& word : words) w.push_back(word.text);
        try {
            ScenarioLine line = LineParser(w, boards, seenAt ? &lastAt : nullptr).Parse();
            if (line.kind == ScenarioLine::Kind::End) {
                // Thrown before anything is stored, so the first end line stays in force for the
                // check after the loop.
                if (scenario.hasEnd) BadInput("a second end line");
                scenario.hasEnd = true;
                scenario.endNs = line.atNs;
                scenario.endStops = line.status;
            }
            if (line.kind == ScenarioLine::Kind::At) {
                if (++actionsAt[line.atNs] > sim::kMaxTimedActions)
                    BadInput("more than " + std::to_string(sim::kMaxTimedActions) + " actions at one time");
            }
            line.number = number;
            // Runs from the first word to the last, so blanks at both ends and a trailing comment
            // drop out while the spacing between words stays.
            line.text = raw.substr(words.front().from, words.back().to - words.front().from);
            // Moves the span start only after the line has passed its tests, so a refused `at`
            // does not shift the spans below it.
            if (line.kind == ScenarioLine::Kind::At) {
                seenAt = true;
                lastAt = line.atNs;
            }
            scenario.lines.push_back(std::move(line));
        } catch (const Failure& f) {
            refuse(number, f.what());
        }
    }
    // Waits until the whole file is read, since the end line may stand anywhere. A line at 10 ms
    // with a span of 5 ms passes with an end at 15 ms and is refused with one at 14 ms. Spans that
    // last to the run's end have length 0 here, so only their start is tested.
    if (scenario.hasEnd) {
        for (const ScenarioLine& l : scenario.lines) {
            const uint64_t last = l.atNs + l.withinNs;
            if (l.kind != ScenarioLine::Kind::End && last > scenario.endNs)
                refuse(l.number, DurationText(last) + " is after the end at " + DurationText(scenario.endNs));
        }
    }
    if (!errors.empty()) {
        // The refusals from the end check were appended after those from parsing, so sorting
        // brings the report back into file order.
        std::stable_sort(errors.begin(), errors.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        // One reason a line, each after the tool's own "zorvel48-sim: ".
        std::string message;
        // The first reason goes without the prefix, because the tool puts its own in front of the
        // whole message.
        for (const auto& e : errors) message += (message.empty() ? "" : "\nzorvel48-sim: ") + e.second;
        BadInput(message);
    }
    return scenario;
}

}  // namespace zorvel48::tool
