/*
 * Turns a finished scenario run into plain lines, JSON or JUnit XML. Each format walks the
 * scenario's lines in order, skips those that are not expectations, and pairs line i with outcome
 * i of the run. An expectation counts as holding when its outcome is both done and holding;
 * otherwise Why gives the message. Holding does the counting for the three formats, so their
 * expectation counts agree. Nothing is kept between calls; the caller gets a string.
 */
#include "ScenarioReport.h"

#include <cstdio>

#include "Json.h"
#include "TimeWords.h"

namespace zorvel48::tool {
namespace {

using Kind = ScenarioLine::Kind;

// A line kind added later counts as an expectation in every report unless it is excluded here.
bool IsExpectation(const ScenarioLine& l) { return l.kind != Kind::At && l.kind != Kind::End; }

// The outcome's own reason is used only when it is done; one never decided is explained by the
// scenario's end time instead.
std::string Why(const Scenario& s, const Outcome& o)
{
    if (!o.done) return "after the end at " + DurationText(s.endNs);
    return o.why;
}

std::string Xml(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        // Plain char may be signed, and then a UTF-8 byte such as 0xC3 would be negative and pass
        // the test for control bytes below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default:
            // XML 1.0 has no place for control bytes other than tab and newline.
            if (byte < 0x20 && c != '\t' && c != '\n') {
                // Byte 0x1B becomes the four visible characters \x1B, which fit the buffer with
                // their terminating null.
                char code[8];
                std::snprintf(code, sizeof code, "\\x%02X", byte);
                out += code;
            } else {
                out += c;
            }
        }
    }
    return out;
}

int Holding(const Scenario& s, const ScenarioRun& run, int* expectations)
{
    int holding = 0;
    *expectations = 0;
    for (size_t i = 0; i < s.lines.size(); ++i) {
        if (!IsExpectation(s.lines[i])) continue;
        ++*expectations;
        // Outcomes are indexed by line, At and End lines included, so i must not be replaced by a
        // count of expectations.
        if (run.outcomes[i].done && run.outcomes[i].holds) ++holding;
    }
    return holding;
}

}  // namespace

std::string ReportText(const Scenario& s, const ScenarioRun& run)
{
    std::string report;
    for (size_t i = 0; i < s.lines.size(); ++i) {
        const ScenarioLine& l = s.lines[i];
        if (!IsExpectation(l)) continue;
        const Outcome& o = run.outcomes[i];
        const std::string where = "line " + std::to_string(l.number) + ": " + l.text;
        if (o.done && o.holds) report += "ok     " + where + "\n";
        else report += "FAILED " + where + ": " + Why(s, o) + "\n";
    }
    // The program's end gets a line here but is not in the totals below, unlike in ReportJunit.
    if (!run.programEnd.empty()) report += run.programEnd + "\n";
    int expectations = 0;
    const int holding = Holding(s, run, &expectations);
    report += "scenario: " + std::to_string(holding) + " of " + std::to_string(expectations) + " expectations hold\n";
    return report;
}

std::string ReportJson(const Scenario& s, const ScenarioRun& run, const std::string& name)
{
    nlohmann::ordered_json j;
    j["scenario"] = name;
    j["start_ns"] = run.startNs;
    j["end_ns"] = run.endNs;
    j["expectations"] = nlohmann::ordered_json::array();
    for (size_t i = 0; i < s.lines.size(); ++i) {
        const ScenarioLine& l = s.lines[i];
        if (!IsExpectation(l)) continue;
        const Outcome& o = run.outcomes[i];
        nlohmann::ordered_json e;
        e["line"] = l.number;
        e["text"] = l.text;
        e["holds"] = o.done && o.holds;
        // Only an expectation that does not hold carries message, time_ns and seen, so a reader
        // must check holds first.
        if (!(o.done && o.holds)) {
            e["message"] = Why(s, o);
            e["time_ns"] = o.done ? o.failedAtNs : s.endNs;
            e["seen"] = o.seen;
        }
        j["expectations"].push_back(e);
    }
    if (!run.programEnd.empty()) {
        j["program"]["end"] = run.programEnd;
        j["program"]["ok"] = run.programOk;
    }
    int expectations = 0;
    j["holding"] = Holding(s, run, &expectations);
    j["total"] = expectations;
    // Taken from the run, not worked out from holding and total.
    j["ok"] = run.allHold;
    return JsonLine(j);
}

std::string ReportJunit(const Scenario& s, const ScenarioRun& run, const std::string& name)
{
    int expectations = 0;
    const int holding = Holding(s, run, &expectations);
    const bool program = !run.programEnd.empty();
    const int tests = expectations + (program ? 1 : 0);
    // With 5 expectations of which 3 hold and a program that did not end ok, tests is 6 and
    // failures is 2 + 1 = 3.
    const int failures = expectations - holding + (program && !run.programOk ? 1 : 0);
    std::string cases;
    for (size_t i = 0; i < s.lines.size(); ++i) {
        const ScenarioLine& l = s.lines[i];
        if (!IsExpectation(l)) continue;
        const Outcome& o = run.outcomes[i];
        cases += "    <testcase classname=\"" + Xml(name) + "\" name=\"line " + std::to_string(l.number) + ": " +
                 Xml(l.text) + "\" time=\"0\"";
        if (o.done && o.holds) {
            cases += "/>\n";
            continue;
        }
        const uint64_t at = o.done ? o.failedAtNs : s.endNs;
        cases += ">\n      <failure message=\"" + Xml(Why(s, o)) + "\" type=\"expectation\">rig time " +
                 DurationText(at) + " from the run's start; seen: " + Xml(o.seen) + "</failure>\n    </testcase>\n";
    }
    if (program) {
        cases += "    <testcase classname=\"" + Xml(name) + "\" name=\"program\" time=\"0\"";
        cases += run.programOk ? "/>\n"
                               : ">\n      <failure message=\"" + Xml(run.programEnd) + "\" type=\"program\">" +
                                     Xml(run.programEnd) + "</failure>\n    </testcase>\n";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites tests=\"" + std::to_string(tests) +
           "\" failures=\"" + std::to_string(failures) + "\" errors=\"0\">\n  <testsuite name=\"" + Xml(name) +
           "\" tests=\"" + std::to_string(tests) + "\" failures=\"" + std::to_string(failures) +
           "\" errors=\"0\" skipped=\"0\" time=\"0\">\n" + cases + "  </testsuite>\n</testsuites>\n";
}

}  // namespace zorvel48::tool
