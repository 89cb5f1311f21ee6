// Scenario files: timed actions and expectations on a rig with a virtual clock, one per line, run on
// the rig's shared time, optionally beside the user's program, with a report line per expectation.
//
//   # a comment; blank lines are ignored. TIME counts from the start of the run. A span ("from")
//   # begins at the time of the `at` line before it (the run's start when there is none).
//   at TIME ACTION ARGS...                    inputs, set, clear, toggle, short, supply, pulses, signal
//   expect TIME outputs|inputs BOARD VALUE [for T]
//                                             the word at TIME (and unchanged until TIME + T)
//   expect TIME counter|timer|watchdog BOARD N value|status VALUE
//   expect interrupt BOARD source MASK within DURATION
//                                             every source of MASK raised in the span, by DURATION later
//   expect never KIND BOARD [until T]         no event of the monitor's KIND from the span's start
//   expect never interrupt BOARD source MASK [until T]    to T (or the run's end)
//   expect pulse|toggle outputs|inputs BOARD LINE every T tolerance T [until T]
//                                             rising edges (pulse) or every edge (toggle) of the line
//                                             come every T, within the tolerance
//   wait until CONDITION timeout T            CONDITION comes true in the span, by T later: inputs|
//                                             outputs BOARD VALUE, register BOARD OFFSET VALUE,
//                                             interrupt BOARD source MASK, output "TEXT"|matching /RE/
//   expect output "TEXT"                      a line of the program's standard output is TEXT
//   expect output matching /RE/               a line of it matches RE (ECMAScript)
//   expect output|events sha256 HEX           the digest of the program's output, or of the run's events
//                                             one a line; a recording's lines "#> " and "#| " (comments)
//                                             hold what it saw, to name the first divergence
//   end TIME [stop]                           the run ends at TIME (a program still running is ended;
//                                             with stop, as a recording ended it, without failing)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <zorvel48/Zorvel48Sim.h>

#include "Snapshot.h"

namespace zorvel48::tool {

struct ScenarioLine {
    enum class Kind {
        At,
        ExpectOutputs,
        ExpectInputs,
        ExpectInterrupt,
        End,
        ExpectNever,      // subject: Event (eventKind) or Interrupt
        WaitUntil,        // subject: Inputs, Outputs, Register, Interrupt, Output
        ExpectPeriodic,   // subject: Inputs or Outputs; rising: pulse, else toggle
        ExpectUnit,       // subject: Counter, Timer or Watchdog
        ExpectOutput,     // subject: Output
        ExpectDigest,     // subject: Output or Event; pattern: the digest
    };
    enum class Subject { None, Inputs, Outputs, Interrupt, Register, Event, Output, Counter, Timer, Watchdog };
    Kind kind = Kind::At;
    Subject subject = Subject::None;
    int number = 0;           // line number in the file, from 1
    std::string text;         // the line as written, without surrounding blanks
    uint64_t atNs = 0;        // from the start: the action's or check's time; the span's start
    uint64_t withinNs = 0;    // the span's length (interrupt, never with until, for, wait, periodic)
    bool spanToEnd = false;   // never and periodic without until: the span lasts until the run's end
    int board = 0;
    uint32_t value = 0;       // outputs, inputs, register, unit: the word; interrupt: the source mask
    uint32_t unit = 0;        // counter, timer, watchdog: its number; register: its offset; periodic: the line
    bool status = false;      // unit: status rather than value
    sim::EventKind eventKind = sim::EventKind::Input;   // never KIND
    uint64_t periodNs = 0, toleranceNs = 0;             // periodic
    bool rising = false;                                // periodic: pulse (rising edges only)
    std::string pattern;      // output: the text, or the regular expression
    bool regex = false;
    sim::TimedAction action;  // at
};

struct Scenario {
    std::vector<ScenarioLine> lines;
    bool hasEnd = false;
    uint64_t endNs = 0;
    bool endStops = false;   // end TIME stop: a program still running then is ended, and that is no failure
    // What a recording saw: its program's output lines ("#> ") and its events ("#| ").
    std::vector<std::string> recordedOutput, recordedEvents;
};

// Parses the text; every malformed line is reported, each as "NAME:LINE: what is wrong", one a line,
// in one BadInput. Boards are checked against `boards` when it is not negative.
Scenario ParseScenario(const std::string& text, const std::string& name, int boards);

// What became of one expectation.
struct Outcome {
    bool done = false;
    bool holds = false;
    std::string why;          // what the report says of a failure
    std::string seen;         // what was seen, for the machine-readable reports
    uint64_t failedAtNs = 0;  // from the start: when it was seen to fail
};

struct ScenarioRun {
    std::string report;
    bool allHold = false;
    std::vector<Outcome> outcomes;   // one per line of the scenario
    std::string programEnd;          // "program: exited with status 0"; empty without a program
    bool programOk = false;
    uint64_t startNs = 0;            // rig time at the run's start
    uint64_t endNs = 0;              // rig time at its end
    std::string output;                    // the program's standard output, as written
    std::vector<sim::Event> events;        // the boards' events, times from the run's start
    bool interrupted = false;              // a paced run ended by SIGINT, SIGTERM or SIGHUP
    std::vector<BoardView> boardsAtStart;  // as the run began, for a trace of it
};
struct RunOptions {
    uint64_t timeoutNs = 300ull * 1000000000ull;   // real time; past it the run ends, naming who held time
    bool removeRig = false;                         // the rig was made for the run: removed however it ends
    // Paced (a recording): rig time follows real time until the program ends, `paceLimitNs` (0: none)
    // or a signal, which ends the program then and ends the run as it would have ended by itself.
    bool pace = false;
    uint64_t paceLimitNs = 0;
    int processes = 1;   // of the program on the rig before time moves (--processes)
};
// Real time a run may take by default.
inline constexpr uint64_t kDefaultRunTimeoutNs = 300ull * 1000000000ull;

// Runs the scenario on the attached rig (virtual clock), with `program` (argv; empty: none) started
// on the same rig, until the program has ended and every line is done. The program's standard output
// passes through as it writes it. The report has a line per expectation, then the program's end, then
// a summary. SIGINT, SIGTERM, SIGHUP and the real-time bound end the program and everything it
// started, remove a rig made for the run and end the tool.
ScenarioRun RunScenario(const Scenario& scenario, const std::string& rig, const std::vector<std::string>& program,
                        const RunOptions& options);

}  // namespace zorvel48::tool
