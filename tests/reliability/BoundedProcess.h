// Runs a program with a chosen environment and a time bound: its standard output and error output
// captured, and killed when the bound passes, so that a program that hangs fails the test instead of
// hanging it.
#pragma once

#include <chrono>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace zorvel48::test {

inline constexpr int kHangBoundMs = 10000;

// The defaults describe a program that was never started: not hung, code -1, signal 0 and no
// output. RunBounded returns them when a pipe or the spawn fails.
struct BoundedResult {
    bool hung = false;   // killed at the bound
    int code = -1;       // exit status, -1 when it did not exit
    int signal = 0;      // the signal that ended it
    std::string out, err;
};

inline std::ostream& operator<<(std::ostream& os, const BoundedResult& r)
{
    return os << (r.hung ? "hung (killed at the bound)" : "exit " + std::to_string(r.code) + " signal " + std::to_string(r.signal))
              << ", stdout '" << r.out << "', stderr '" << r.err << "'";
}

// args[0] is the program's path. The test's environment without any ZORVEL48_ setting, then `set`.
inline BoundedResult RunBounded(const std::vector<std::string>& args, const std::map<std::string, std::string>& set,
                                int boundMs = kHangBoundMs)
{
    ChildSpec spec;
    spec.path = args.at(0);
    spec.argv = args;
    spec.environment = ChildEnvironment(
        set, [](const std::string& name) { return name.rfind("ZORVEL48_", 0) == 0 && name != "ZORVEL48_BIN_DIR"; });
    const ChildRun run = RunChild(spec, std::chrono::milliseconds(boundMs));
    BoundedResult result;
    result.hung = run.end.hung;
    result.code = run.end.exited ? run.end.code : -1;
    result.signal = run.end.signal;
    result.out = run.out;
    result.err = run.err;
    return result;
}

}  // namespace zorvel48::test
