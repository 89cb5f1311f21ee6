// `zorvel48-sim record FILE [-- PROGRAM ARGS]`: a run on a virtual rig whose time follows real time,
// with everything that enters the rig from outside its program (the tool's commands, the C and
// Python interfaces, the panel's keys, timed actions) kept with its rig time, written at the end as a
// scenario that replays it: a header naming the rig, the program and the version, an `at` line per
// action, and `expect` lines of the program's output and the events' digests, with the output and the
// events themselves as comments ("#> ", "#| ") so that a replay that parts from them names where.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Scenario.h"

namespace zorvel48::tool {

struct RecordOptions {
    std::string file;
    std::string rig;
    std::vector<std::string> program;
    uint64_t durationNs = 0;   // 0: until the program ends, or a signal
    bool removeRig = false;
    int processes = 1;
};

// The file's path of the rig's log while a recording runs.
std::string RecordingLogPath(const std::string& rig);
// A recording's text: its header (the rig's topology, the program, how many of its processes, a
// note), its lines, and the digests and transcript of what the run saw.
std::string RecordingText(const std::string& topology, const std::vector<std::string>& program, int processes,
                          const std::string& note, const std::vector<std::string>& lines, const ScenarioRun& run);
// Records on the attached rig (virtual clock); returns the text written to the file.
std::string Record(const RecordOptions& options);

}  // namespace zorvel48::tool
