// A rig of the test's own: created with a topology and a clock, attached to this process, removed at
// the end. Helpers act on its boards from outside, the way the rig tool does.
#pragma once

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>

#include <zorvel48/Zorvel48Sim.h>

namespace zorvel48::test {

class PrivateRig {
public:
    explicit PrivateRig(const std::string& topology = "bridge",
                        sim::ClockKind clock = sim::ClockKind::Virtual)
    {
        static std::atomic<int> counter{0};
        // The time of day as well: a rig left behind by a killed process may carry a pid reused now.
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        name_ = "z48test-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" +
                std::to_string(now.tv_sec) + std::to_string(now.tv_nsec);
        std::string error;
        ok_ = sim::CreateRig(name_, topology, clock, &error) && sim::UseRig(name_, &error);
        EXPECT_TRUE(ok_) << error;
    }
    ~PrivateRig()
    {
        std::string error;
        sim::ClearFaults();
        sim::RemoveRig(name_, &error);
    }
    PrivateRig(const PrivateRig&) = delete;
    PrivateRig& operator=(const PrivateRig&) = delete;

    bool Ok() const { return ok_; }
    const std::string& Name() const { return name_; }

    void SetInputs(uint32_t value, int board = 0) { sim::SetInputs(board, value); }
    uint32_t Outputs(int board = 0) { return sim::Outputs(board); }
    void ShortOutputs(uint32_t mask, int board = 0) { sim::ShortOutputs(board, mask); }
    void SetSupplyMillivolts(uint32_t mv, int board = 0) { sim::SetSupplyMillivolts(board, mv); }
    uint32_t Peek(uint32_t rangeOffset, int board = 0) { return sim::PeekRegister(board, rangeOffset); }
    void StepNs(uint64_t ns) { sim::Step(ns); }
    void StepMs(uint64_t ms) { sim::Step(ms * 1000000ull); }

private:
    std::string name_;
    bool ok_ = false;
};

}  // namespace zorvel48::test
