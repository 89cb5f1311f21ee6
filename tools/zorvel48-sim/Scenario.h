// Scenario files: timed actions and expectations on a rig with a virtual clock, one per line, run on
// the rig's shared time, optionally beside the user's program, with a report line per expectation.
//
//   # a comment; blank lines are ignored. TIME counts from the start of the run.
//   at TIME ACTION ARGS...                    inputs, set, clear, toggle, short, supply, pulses, signal
//   expect TIME outputs BOARD VALUE           what the board drives at TIME
//   expect TIME inputs BOARD VALUE
//   expect interrupt BOARD source MASK within DURATION
//                                             every source of MASK raised after the previous `at`
//                                             line's time, by DURATION later
//   end TIME                                  the run ends at TIME (a program still running is ended)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <zorvel48/Zorvel48Sim.h>

namespace zorvel48::tool {

struct ScenarioLine {
    enum class Kind { At, ExpectOutputs, ExpectInputs, ExpectInterrupt, End };
    Kind kind = Kind::At;
    int number = 0;           // line number in the file, from 1
    std::string text;         // the line as written, without surrounding blanks
    uint64_t atNs = 0;        // from the start: the action's or check's time; the window's start
    uint64_t withinNs = 0;    // interrupt: the window's length
    int board = 0;
    uint32_t value = 0;       // outputs, inputs: the word; interrupt: the source mask
    sim::TimedAction action;  // at
};

struct Scenario {
    std::vector<ScenarioLine> lines;
    bool hasEnd = false;
    uint64_t endNs = 0;
};

// Parses the text; a malformed line is a BadInput "NAME:LINE: what is wrong". Boards are checked
// against `boards` when it is not negative.
Scenario ParseScenario(const std::string& text, const std::string& name, int boards);

struct ScenarioRun {
    std::string report;
    bool allHold = false;
};
struct RunOptions {
    uint64_t timeoutNs = 300ull * 1000000000ull;   // real time; past it the run ends, naming who held time
    bool removeRig = false;                         // the rig was made for the run: removed however it ends
};
// Real time a run may take by default.
inline constexpr uint64_t kDefaultRunTimeoutNs = 300ull * 1000000000ull;

// Runs the scenario on the attached rig (virtual clock), with `program` (argv; empty: none) started
// on the same rig, until the program has ended and every line is done. The report has a line per
// expectation, then the program's end, then a summary. SIGINT, SIGTERM, SIGHUP and the real-time
// bound end the program and everything it started, remove a rig made for the run and end the tool.
ScenarioRun RunScenario(const Scenario& scenario, const std::string& rig, const std::vector<std::string>& program,
                        const RunOptions& options);

}  // namespace zorvel48::tool
