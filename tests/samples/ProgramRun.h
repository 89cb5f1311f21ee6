// Runs one demonstration program as its own process on a private rig and compares what it prints
// with an expected transcript, byte for byte.
//
// Every run gets ZORVEL48_RIG_PORT_COST_NS = 10 ms: on the virtual clock each port access then
// takes 10 ms of rig time, so a loop that never sleeps (the watchdog program's) still sees the
// time move and ends after a repeatable number of passes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "PrivateRig.h"

namespace zorvel48::test {

inline constexpr const char* kPortCostNs = "10000000";
// A program that has not ended by then is stuck; the suite runs in seconds.
inline constexpr int kRunBoundMs = 60000;

struct ProgramResult {
    std::string out;
    std::string err;
    int exitStatus = -1;   // -1: did not end normally
};

inline std::string BinDir()
{
    const char* dir = std::getenv("ZORVEL48_BIN_DIR");
    return dir != nullptr ? dir : "";
}

// argv[0] is the bare program name, as a user typing it would give it; the usage lines print it.
inline ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                                const std::string& rigName, const std::string& faults,
                                const char* portCostNs = kPortCostNs)
{
    ChildSpec spec;
    spec.path = BinDir() + "/" + program;
    spec.argv = {program};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    std::map<std::string, std::string> set = {{"ZORVEL48_RIG", rigName}, {"ZORVEL48_RIG_PORT_COST_NS", portCostNs}};
    if (!faults.empty()) set["ZORVEL48_FAULTS"] = faults;
    spec.environment = ChildEnvironment(
        set, [](const std::string& name) { return name.rfind("ZORVEL48_RIG", 0) == 0 || name == "ZORVEL48_FAULTS"; });
    spec.inheritInput = true;

    ProgramResult result;
    ChildProcess child(spec);
    if (!child.Started()) {
        ADD_FAILURE() << "cannot start " << spec.path;
        return result;
    }
    const ChildEnd end = child.Finish(0, std::chrono::milliseconds(kRunBoundMs));
    if (end.hung) ADD_FAILURE() << program << " did not end within " << kRunBoundMs << " ms";
    result.out = child.Out();
    result.err = child.Err();
    if (end.exited) result.exitStatus = end.code;
    return result;
}

inline std::string TranscriptPath(const std::string& name)
{
    const char* data = std::getenv("ZORVEL48_TEST_DATA");
    return std::string(data != nullptr ? data : ".") + "/samples/transcripts/" + name + ".txt";
}

inline bool ReadFile(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    return true;
}

// Line feeds end lines; a carriage return is shown as \r so that overwritten lines stay visible.
inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (c == '\r') {
            line += "\\r";
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line + "<no line feed>");
    return lines;
}

// The first difference, with its line number and a few lines before it.
inline std::string FirstDifference(const std::string& expected, const std::string& actual)
{
    const std::vector<std::string> want = Lines(expected), got = Lines(actual);
    size_t i = 0;
    while (i < want.size() && i < got.size() && want[i] == got[i]) ++i;
    std::ostringstream out;
    out << "first difference at line " << i + 1 << " (expected " << want.size() << " lines, got " << got.size()
        << ")\n";
    for (size_t k = i >= 3 ? i - 3 : 0; k < i; ++k) out << "    " << want[k] << "\n";
    out << "  expected: " << (i < want.size() ? "\"" + want[i] + "\"" : "<end>") << "\n";
    out << "  actual:   " << (i < got.size() ? "\"" + got[i] + "\"" : "<end>") << "\n";
    return out.str();
}

// One program run and what it must print.
struct ProgramCase {
    const char* name;         // test name; also the transcript file unless `transcript` names another
    const char* program;
    std::vector<std::string> args = {};
    const char* topology = "bridge";
    const char* faults = "";
    std::function<void(PrivateRig&)> setup = nullptr;   // acts on the rig before the program starts
    const char* transcript = nullptr;
};

inline void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

inline std::string CaseName(const ::testing::TestParamInfo<ProgramCase>& info) { return info.param.name; }

// Runs the case on a rig of its own and checks the exit status, the silence of stderr and the whole
// transcript. ZORVEL48_SAVE_TRANSCRIPTS=<dir> also writes what the program printed there.
inline void ExpectTranscript(const ProgramCase& c)
{
    PrivateRig rig(c.topology);
    ASSERT_TRUE(rig.Ok());
    if (c.setup) c.setup(rig);
    const ProgramResult result = RunProgram(c.program, c.args, rig.Name(), c.faults);

    const std::string transcriptName = c.transcript != nullptr ? c.transcript : c.name;
    if (const char* save = std::getenv("ZORVEL48_SAVE_TRANSCRIPTS")) {
        std::ofstream(std::string(save) + "/" + c.name + ".txt", std::ios::binary) << result.out;
    }
    EXPECT_EQ(result.exitStatus, 0) << c.program;
    EXPECT_EQ(result.err, "") << c.program;
    std::string expected;
    ASSERT_TRUE(ReadFile(TranscriptPath(transcriptName), expected)) << "no transcript " << TranscriptPath(transcriptName);
    EXPECT_TRUE(result.out == expected) << c.program << ": " << FirstDifference(expected, result.out);
}

class TranscriptTest : public ::testing::TestWithParam<ProgramCase> {};

}  // namespace zorvel48::test
