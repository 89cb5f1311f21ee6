// A private rig for the rig tool's tests: the test process is attached to it, the tool runs against it
// as a separate process (ZORVEL48_RIG). The board is looked at through the driver, as a program would.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "JsonReader.h"
#include "PrivateRig.h"
#include "ToolProcess.h"
#include <zorvel48/Zorvel48.h>

namespace zorvel48::test {

class ToolRig {
public:
    explicit ToolRig(const std::string& topology = "bridge", sim::ClockKind clock = sim::ClockKind::Virtual)
        : rig_(topology, clock)
    {
    }
    ToolRig(const ToolRig&) = delete;
    ToolRig& operator=(const ToolRig&) = delete;

    bool Ok() const { return rig_.Ok(); }
    const std::string& Name() const { return rig_.Name(); }
    PrivateRig& Rig() { return rig_; }
    std::map<std::string, std::string> Environment() const
    {
        return {{"ZORVEL48_RIG", rig_.Name()}};
    }
    ToolResult Run(const std::vector<std::string>& args) const { return RunTool(args, Environment()); }
    // `show --json`, parsed; fails the test when the tool fails or the text is not JSON.
    Json Show(const std::vector<std::string>& extra = {}) const
    {
        std::vector<std::string> args = {"show", "--json"};
        args.insert(args.end(), extra.begin(), extra.end());
        const ToolResult r = Run(args);
        EXPECT_TRUE(r.exited && r.code == 0) << r;
        Json json;
        std::string error;
        EXPECT_TRUE(JsonReader::Parse(r.out, &json, &error)) << error << "\n" << r.out;
        return json;
    }

private:
    PrivateRig rig_;
};

// Test names of a table: each case has a `name`.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

// A board opened through the driver in the test process.
class DriverBoard {
public:
    explicit DriverBoard(uint8_t index = 0) { status_ = i_Zorvel48_OpenBoardViaIndex(index, &handle_); }
    ~DriverBoard()
    {
        if (status_ == ZORVEL48_OK) i_Zorvel48_CloseBoard(handle_);
    }
    DriverBoard(const DriverBoard&) = delete;
    DriverBoard& operator=(const DriverBoard&) = delete;

    bool Ok() const { return status_ == ZORVEL48_OK; }
    uint64_t Handle() const { return handle_; }
    uint32_t Inputs() const
    {
        uint32_t value = 0xDEADBEEF;
        EXPECT_EQ(i_Zorvel48_Read32DigitalInputs(handle_, &value), ZORVEL48_OK);
        return value;
    }
    uint32_t CounterValue(uint8_t counter) const
    {
        uint8_t bit1 = 0, bit3 = 0;
        uint32_t value = 0xDEADBEEF;
        EXPECT_EQ(i_Zorvel48_ReadCounterStatusAndValue(handle_, counter, &bit1, &bit3, &value), ZORVEL48_OK);
        return value;
    }

private:
    uint64_t handle_ = 0;
    int16_t status_ = -1;
};

}  // namespace zorvel48::test
