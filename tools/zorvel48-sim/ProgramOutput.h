// A program's standard output read through a pipe: passed on to the tool's own standard output as
// the program writes it, and kept as lines for the scenario's checks. Every read is made under one
// lock, by the reader thread or by the run at a stop, so the bytes keep their order; at a stop (every
// process on the rig waits) a drain takes all the program has written up to that rig time.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zorvel48::tool {

class ProgramOutput {
public:
    ProgramOutput() = default;
    ~ProgramOutput();
    ProgramOutput(const ProgramOutput&) = delete;
    ProgramOutput& operator=(const ProgramOutput&) = delete;

    // The pipe; false with errno. WriteEnd() is what the program's standard output becomes.
    bool Open();
    int WriteEnd() const { return write_; }
    // Once the program has it: closes this process's write end and starts the reader.
    void Start();
    // Takes, now, everything the pipe holds.
    void Drain();
    // The program has ended: takes what is left and stops the reader (a process it left behind may
    // keep the pipe open; what it writes later is not the program's).
    void Finish();
    // The complete lines so far, and a last one without its end when the program ended.
    std::vector<std::string> Lines();
    // Every byte so far.
    std::string Bytes();

private:
    void Read();
    bool TakeLocked();   // false at the end of the pipe

    int read_ = -1, write_ = -1, wake_ = -1;
    std::mutex mutex_;
    std::string partial_, bytes_;
    std::vector<std::string> lines_;
    bool finished_ = false;
    std::thread reader_;
};

}  // namespace zorvel48::tool
