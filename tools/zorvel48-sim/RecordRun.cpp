/*
 * Runs a program, or none, on a rig in pace with real time and writes what happened as a scenario
 * that can be replayed. Record creates a log for the rig's applied actions, calls RunScenario with
 * an empty scenario, then reads the log back through ReadLog and turns each action into an "at"
 * line. RecordingText adds the header, the expected hashes and a readable transcript, and the
 * result goes to the file through ReplaceFile.
 */
#include "RecordRun.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Actions.h"
#include "Arguments.h"
#include "ReplaceFile.h"
#include "Scenario.h"
#include "ScenarioChecks.h"
#include "Sha256.h"
#include "TimeWords.h"
#include "Version.h"

namespace zorvel48::tool {
namespace {

// One line of the log: the rig time of an action, and the order number that settles ties at the
// same time.
struct Applied {
    uint64_t atNs = 0, order = 0;
    sim::TimedAction action;
};

// The log's lines as the platform writes them: "NOW ORDER KIND BOARD UNIT VALUE HERTZ".
std::vector<Applied> ReadLog(const std::string& path)
{
    std::vector<Applied> applied;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        Applied a;
        uint32_t kind = 0, board = 0, unit = 0;
        // A line that lacks a field or has one that does not parse, such as a last line cut short,
        // is skipped and the rest still counts.
        if (!(words >> a.atNs >> a.order >> kind >> board >> unit >> a.action.value >> a.action.hertz)) continue;
        a.action.kind = static_cast<sim::TimedActionKind>(kind);
        a.action.board = static_cast<int>(board);
        a.action.counter = static_cast<int>(unit);
        applied.push_back(a);
    }
    // Applied in this order: by time, and at one time in the order they were scheduled.
    std::stable_sort(applied.begin(), applied.end(), [](const Applied& x, const Applied& y) {
        return x.atNs != y.atNs ? x.atNs < y.atNs : x.order < y.order;
    });
    return applied;
}

// A word of a command line as a shell takes it back.
std::string Quoted(const std::string& word)
{
    if (!word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-./=,:+@%") ==
                             std::string::npos)
        return word;
    std::string out = "'";
    // A quote cannot stand inside single quotes, so each one closes them, adds an escaped quote
    // and opens them again: it's becomes 'it'\''s'. An empty word comes out as '' and so is still
    // a word.
    for (const char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

std::string RecordingText(const std::string& topology, const std::vector<std::string>& programArgs, int processes,
                          const std::string& note, const std::vector<std::string>& lines, const ScenarioRun& run)
{
    std::string program;
    for (const std::string& w : programArgs) program += (program.empty() ? "" : " ") + Quoted(w);
    std::string text = "# zorvel48-sim recording, Zorvel48 " ZORVEL48_VERSION "\n";
    text += "# rig: topology " + topology + ", clock virtual, from rig time " + DurationText(run.startNs) + "\n";
    text += "# program: " + (program.empty() ? std::string("none") : program) + "\n";
    text += "# replay: zorvel48-sim run FILE --topology " + Quoted(topology) +
            (processes != 1 ? " --processes " + std::to_string(processes) : "") +
            (program.empty() ? "" : " -- " + program) + "\n";
    text += "# " + note + "\n";
    for (const std::string& l : lines) text += l + "\n";
    std::vector<std::string> output;
    std::string partial;
    for (const char c : run.output) {
        if (c != '\n') {
            partial += c;
            continue;
        }
        output.push_back(partial);
        partial.clear();
    }
    // Output that does not end in a newline still gets its last line in the transcript.
    if (!partial.empty()) output.push_back(partial);
    std::vector<std::string> events;
    for (const sim::Event& e : run.events) events.push_back(EventLine(e));
    // Hashes the exact bytes of the output, so a missing final newline changes the sum although
    // the transcript lines look the same. Without a program there is no output to expect and the
    // line is left out.
    if (!programArgs.empty()) text += "expect output sha256 " + Sha256Hex(run.output) + "\n";
    text += "expect events sha256 " + Sha256Hex(Joined(events)) + "\n";
    for (const std::string& l : output) text += "#> " + TranscriptLine(l) + "\n";
    for (const std::string& e : events) text += "#| " + e + "\n";
    return text;
}

std::string RecordingLogPath(const std::string& rig) { return "/dev/shm/" + rig + ".record"; }

std::string Record(const RecordOptions& o)
{
    const std::string log = RecordingLogPath(o.rig);
    // O_EXCL makes the log's existence the mark that this rig is being recorded: a second
    // recording fails with EEXIST instead of mixing its actions into the first. The descriptor is
    // closed at once because the log is later read by its path.
    const int fd = open(log.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (errno == EEXIST) Failed("rig '" + o.rig + "' is being recorded already (" + log + " exists)");
        Failed("cannot make the recording's log " + log + ": " + std::strerror(errno));
    }
    close(fd);
    const std::string topology = sim::Topology();
    ScenarioRun run;
    try {
        RunOptions options;
        options.pace = true;
        options.paceLimitNs = o.durationNs;
        options.removeRig = o.removeRig;
        options.processes = o.processes;
        options.timeoutNs = 1ull << 62;   // a recording lasts as long as its user wants
        run = RunScenario(Scenario{}, o.rig, o.program, options);
    } catch (...) {
        // A log left behind by a failed run would make the next recording of this rig stop at
        // EEXIST.
        unlink(log.c_str());
        throw;
    }
    const std::vector<Applied> applied = ReadLog(log);
    unlink(log.c_str());

    std::vector<std::string> lines;
    for (const Applied& a : applied) {
        // Scheduled but still to come when the recording ended: not part of it.
        if (a.atNs > run.endNs) continue;
        // Times in the file count from the start of the recording: an action at 7,500,000 ns in a
        // run that began at 5,000,000 ns is written as 2,500,000 ns. An earlier one becomes 0,
        // since the unsigned difference would wrap.
        const uint64_t at = a.atNs >= run.startNs ? a.atNs - run.startNs : 0;
        lines.push_back("at " + DurationText(at) + " " + ActionWords(a.action));
    }
    // Without a program, or with one the recording ended, the run lasts as the recording did.
    const bool stopped = !o.program.empty() && run.programEnd.find("still running") != std::string::npos;
    if (o.program.empty()) lines.push_back("end " + DurationText(run.endNs - run.startNs));
    if (stopped) lines.push_back("end " + DurationText(run.endNs - run.startNs) + " stop");
    // An interruption is named first, even when the program was also still running.
    const std::string ended = run.interrupted ? "by a signal" : o.program.empty() || stopped ? "at its limit" : "with the program";
    const std::string text = RecordingText(topology, o.program, o.processes,
                                           "ended " + ended + " after " + DurationText(run.endNs - run.startNs) + " of rig time",
                                           lines, run);
    ReplaceFile out;
    if (!out.Open(o.file) || !out.Put(text) || !out.Commit()) Failed("record: '" + o.file + "': " + out.Error());
    return text;
}

}  // namespace zorvel48::tool
