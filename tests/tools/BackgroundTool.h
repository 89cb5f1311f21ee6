// The rig tool running beside the test, as a user leaves gpiomon running in another terminal: its
// standard output and error collected as they come, waited on with bounds, stopped by a signal.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "ToolProcess.h"

namespace zorvel48::test {

class BackgroundTool : public ChildProcess {
public:
    BackgroundTool(const std::vector<std::string>& args, const std::map<std::string, std::string>& env)
        : ChildProcess(ToolSpec(args, env))
    {
    }

    // The tool's peak resident size, once Finish has reaped it.
    long MaxResidentKb() const { return end_.maxResidentKb; }

    bool WaitForLines(size_t lines, std::chrono::milliseconds bound)
    {
        return ReadUntil([&] { return Lines(Out()) >= lines; }, bound);
    }
    bool WaitForErr(const std::string& text, std::chrono::milliseconds bound)
    {
        return ReadUntil([&] { return Err().find(text) != std::string::npos; }, bound);
    }
    // Sends the signal (0: none) and reads to the end; the exit status (128 + a signal that ended
    // it), or -1 past the bound.
    int Finish(int signal, std::chrono::milliseconds bound)
    {
        end_ = ChildProcess::Finish(signal, bound);
        return end_.Status();
    }

private:
    ChildEnd end_;
};

}  // namespace zorvel48::test
