// Runs reliability_RigProcess on a rig: its standard output (and, when asked, its error output) in
// a pipe, read line by line with a generous bound, and the process ended or killed on request.
#pragma once

#include <chrono>
#include <string>

#include "ChildProcess.h"

namespace zorvel48::test {

inline constexpr std::chrono::milliseconds kProcessBound{30000};

inline std::string RigProcessPath() { return BinaryPath("reliability_RigProcess"); }

inline ChildSpec RigProcessSpec(const std::string& rigName, const std::string& command, bool errorsWithOutput)
{
    ChildSpec spec;
    spec.path = RigProcessPath();
    spec.argv = {spec.path, command};
    spec.environment = ChildEnvironment({{"ZORVEL48_RIG", rigName}},
                                        [](const std::string& name) { return name.rfind("ZORVEL48_", 0) == 0; });
    spec.inheritInput = true;
    spec.err = errorsWithOutput ? Stream::WithOutput : Stream::Inherited;
    return spec;
}

class RigProcess : public ChildProcess {
public:
    enum class Errors { Apart, WithOutput };

    RigProcess(const std::string& rigName, const std::string& command, Errors errors = Errors::Apart)
        : ChildProcess(RigProcessSpec(rigName, command, errors == Errors::WithOutput))
    {
    }

    // The next line it prints, or "" once it has closed its output or after the bound.
    std::string Line() { return ChildProcess::Line(kProcessBound); }

    // Everything up to the end of its output, then its exit status (-1: it did not end by itself) and
    // the signal that ended it.
    std::string Rest(int* exitStatus, int* endingSignal = nullptr)
    {
        std::string all;
        for (std::string line = Line(); !line.empty(); line = Line()) all += line + "\n";
        const ChildEnd end = Finish(0, kProcessBound);
        *exitStatus = end.exited ? end.code : -1;
        if (endingSignal != nullptr) *endingSignal = end.hung ? 0 : end.signal;
        return all;
    }
};

}  // namespace zorvel48::test
