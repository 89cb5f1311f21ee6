// Random calls of the exported functions, each checked against a small model of what the driver
// checks: the handle, the parameter ranges in their order, the output memory, the installed routine
// and the open count. A call is made from bytes, so the same calls come from a libFuzzer input or
// from a seeded generator.
#pragma once

#include <cstdint>
#include <string>

#include "ByteSource.h"

namespace zorvel48::fuzz {

inline constexpr int kModelBoards = 2;   // the rig the oracle runs on: "2*bridge"

// What the model keeps of one board between calls.
struct ModelBoard {
    int openCount = 0;
    bool installed = false;
    bool outputMemory = false;
    std::string recordedName;   // empty: nothing recorded since the open
    int16_t recordedStatus = 0;
};

class CallOracle {
public:
    // Starts from no board open and no routine installed, whatever an earlier run left.
    void Reset();
    // Makes one call from the bytes and checks it. Empty when the driver did what the model says,
    // else the call and both outcomes on one line.
    std::string CallOnce(ByteSource& bytes);
    uint64_t Calls() const { return calls_; }
    // Of the calls: those that succeeded, those refused for their handle, those refused otherwise.
    uint64_t Succeeded() const { return succeeded_; }
    uint64_t InvalidHandles() const { return invalidHandles_; }
    uint64_t Refused() const { return calls_ - succeeded_ - invalidHandles_; }
    uint64_t FinalCloses() const { return finalCloses_; }

private:
    ModelBoard boards_[kModelBoards];
    uint64_t calls_ = 0;
    uint64_t succeeded_ = 0;
    uint64_t invalidHandles_ = 0;
    uint64_t finalCloses_ = 0;
};

}  // namespace zorvel48::fuzz
