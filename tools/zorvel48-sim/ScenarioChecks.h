// What a scenario's expectations say of a run: each check is a function of what the run saw (the
// boards' events on the run's own scale, the words at a stop, the program's output lines), so that
// a span is judged from the events in it, never by looking again and again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Scenario.h"

namespace zorvel48::tool {

// The events of a run, their times counted from the run's start, in the order the rig merges them.
struct RunEvents {
    std::vector<sim::Event> events;
    uint64_t missed[sim::kMaxEventBoards] = {};
};

std::string Hex(uint32_t value);
// "event logic (0x1), timer 0 (0x4)"
std::string SourceNames(uint32_t mask);

// Every source of the line's mask raised between the two counts (interrupt, wait until interrupt);
// never: none of them. The span is [from, to].
Outcome CheckRaised(const ScenarioLine& line, const std::vector<sim::SourceCounts>& before,
                    const std::vector<sim::SourceCounts>& after, uint64_t from, uint64_t to, bool never);
// The word of an inputs or outputs line: `seen` at its time.
Outcome CheckWord(const ScenarioLine& line, uint32_t seen);
// ... and unchanged by every event of the span after it (expect TIME ... for T).
Outcome CheckHeld(const ScenarioLine& line, const RunEvents& run);
// No event of the kind on the board in [from, to].
Outcome CheckNeverEvent(const ScenarioLine& line, const RunEvents& run, uint64_t to);
// The line's edges in [from, to] come every period within the tolerance; with `until`, also up to it.
Outcome CheckPeriodic(const ScenarioLine& line, const RunEvents& run, uint64_t to);
// The word of an inputs or outputs wait: `atStart` is the word just before the span's start.
Outcome CheckWordReached(const ScenarioLine& line, uint32_t atStart, const RunEvents& run, uint32_t seenAtEnd);
// A counter's, timer's or the watchdog's register as peeked at the line's time.
Outcome CheckUnit(const ScenarioLine& line, uint32_t seen);
// The register offset a unit line reads.
uint32_t UnitRegister(const ScenarioLine& line);
// A line of the program's output that is the text or matches the expression.
bool OutputMatches(const ScenarioLine& line, const std::vector<std::string>& lines);
Outcome CheckOutput(const ScenarioLine& line, const std::vector<std::string>& lines, bool program);

// An event as a recording keeps it: "0.012000000 board 0 input rising 4 inputs 0x00000010".
std::string EventLine(const sim::Event& e);
// A line of the program's output as a recording's comment keeps it: control bytes as \xNN.
std::string TranscriptLine(const std::string& line);
// The text a digest is taken of: the lines, each ended by a newline.
std::string Joined(const std::vector<std::string>& lines);
// The digest of `text` is the line's; else the first line where `seen` and what the recording saw part.
Outcome CheckDigest(const ScenarioLine& line, const std::string& text, const std::vector<std::string>& seen,
                    const std::vector<std::string>& recorded);

}  // namespace zorvel48::tool
