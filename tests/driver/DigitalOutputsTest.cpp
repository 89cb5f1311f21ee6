#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "DriverFixture.h"
#include "PortAccesses.h"

namespace zorvel48::test {
namespace {

using Call = int16_t (*)(uint64_t);

class DigitalOutputs : public DriverTest {
protected:
    void SetUp() override { handle_ = Open(); }

    // Establishes output word and remembered word `word` with the memory in the given mode.
    void Prepare(bool memory, uint32_t word)
    {
        ASSERT_EQ(i_Zorvel48_SetAllDigitalOutputs(handle_, word), 0);
        ASSERT_EQ(i_Zorvel48_SetDigitalOutputMemoryOn(handle_), 0);
        if (!memory) {
            ASSERT_EQ(i_Zorvel48_SetDigitalOutputMemoryOff(handle_), 0);
        }
        ASSERT_EQ(rig_.Outputs(), word);
        ASSERT_EQ(BoardTable[0].dw_OutputShadow, word);
    }

    uint64_t handle_ = 0;
};

// One row of the two-mode table: the mode and word before, the call, and what it leaves.
struct ModeCase {
    const char* what;
    bool memory;
    uint32_t before;
    Call call;
    int16_t status;
    uint32_t outputs;
    uint32_t word;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.what; }

class OutputModes : public DigitalOutputs, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(OutputModes, CallDrivesTheOutputsAndKeepsTheWord)
{
    const ModeCase& c = GetParam();
    Prepare(c.memory, c.before);
    const uint64_t waits = LockWaits();

    EXPECT_EQ(c.call(handle_), c.status);

    EXPECT_EQ(rig_.Outputs(), c.outputs);
    EXPECT_EQ(BoardTable[0].dw_OutputShadow, c.word);
    EXPECT_EQ(BoardTable[0].dw_OutputMemory, c.memory ? 1u : 0u);
    EXPECT_EQ(LockWaits(), waits + 1) << "one holding of the digital output lock";
}

INSTANTIATE_TEST_SUITE_P(
    TwoModes, OutputModes,
    ::testing::Values(
        ModeCase{"off: Set1On 5 drives only output 5", false, 0xFFFF0000,
                 [](uint64_t h) { return i_Zorvel48_Set1DigitalOutputOn(h, 5); }, 0, 0x20, 0x20},
        ModeCase{"off: Set4On port 7 mask 0xF", false, 0xF0,
                 [](uint64_t h) { return i_Zorvel48_Set4DigitalOutputsOn(h, 7, 0xF); }, 0, 0xF0000000, 0xF0000000},
        ModeCase{"off: Set8On port 2 mask 0x81", false, 0xF0,
                 [](uint64_t h) { return i_Zorvel48_Set8DigitalOutputsOn(h, 2, 0x81); }, 0, 0x00810000, 0x00810000},
        ModeCase{"off: Set16On port 1 0xFFFF switches 0..15 off", false, 0x1,
                 [](uint64_t h) { return i_Zorvel48_Set16DigitalOutputsOn(h, 1, 0xFFFF); }, 0, 0xFFFF0000, 0xFFFF0000},
        ModeCase{"off: Set32On 0x1234", false, 0xF0,
                 [](uint64_t h) { return i_Zorvel48_Set32DigitalOutputsOn(h, 0x1234); }, 0, 0x1234, 0x1234},
        ModeCase{"off: Set1Off refused", false, 0xF0,
                 [](uint64_t h) { return i_Zorvel48_Set1DigitalOutputOff(h, 4); }, -3, 0xF0, 0xF0},
        ModeCase{"off: Set4Off refused", false, 0xF0,
                 [](uint64_t h) { return i_Zorvel48_Set4DigitalOutputsOff(h, 1, 0xF); }, -4, 0xF0, 0xF0},
        ModeCase{"off: Set8Off refused", false, 0xF0,
                 [](uint64_t h) { return i_Zorvel48_Set8DigitalOutputsOff(h, 0, 0xFF); }, -3, 0xF0, 0xF0},
        ModeCase{"off: Set16Off refused", false, 0xF0,
                 [](uint64_t h) { return i_Zorvel48_Set16DigitalOutputsOff(h, 0, 0xFFFF); }, -3, 0xF0, 0xF0},
        ModeCase{"off: Set32Off refused", false, 0xF0,
                 [](uint64_t h) { return i_Zorvel48_Set32DigitalOutputsOff(h, 0xFFFFFFFF); }, -2, 0xF0, 0xF0},
        ModeCase{"off: SetAll leaves the word", false, 0xF0,
                 [](uint64_t h) { return i_Zorvel48_SetAllDigitalOutputs(h, 0xABCD); }, 0, 0xABCD, 0xF0},
        ModeCase{"on: Set4On port 7 keeps the others", true, 0x0F000001,
                 [](uint64_t h) { return i_Zorvel48_Set4DigitalOutputsOn(h, 7, 0xF); }, 0, 0xFF000001, 0xFF000001},
        ModeCase{"on: Set8On port 1 mask 0x0F on 0x20", true, 0x20,
                 [](uint64_t h) { return i_Zorvel48_Set8DigitalOutputsOn(h, 1, 0x0F); }, 0, 0xF20, 0xF20},
        ModeCase{"on: Set4Off port 2 mask 0x3 on 0xF20", true, 0xF20,
                 [](uint64_t h) { return i_Zorvel48_Set4DigitalOutputsOff(h, 2, 0x3); }, 0, 0xC20, 0xC20},
        ModeCase{"on: Set1On 31", true, 0x1,
                 [](uint64_t h) { return i_Zorvel48_Set1DigitalOutputOn(h, 31); }, 0, 0x80000001, 0x80000001},
        ModeCase{"on: Set1Off 0", true, 0xFF,
                 [](uint64_t h) { return i_Zorvel48_Set1DigitalOutputOff(h, 0); }, 0, 0xFE, 0xFE},
        ModeCase{"on: Set8Off port 3", true, 0xFF0000FF,
                 [](uint64_t h) { return i_Zorvel48_Set8DigitalOutputsOff(h, 3, 0xFF); }, 0, 0xFF, 0xFF},
        ModeCase{"on: Set16Off port 0 mask 0xFF", true, 0xFFFFFFFF,
                 [](uint64_t h) { return i_Zorvel48_Set16DigitalOutputsOff(h, 0, 0xFF); }, 0, 0xFFFFFF00, 0xFFFFFF00},
        ModeCase{"on: Set16On port 1", true, 0x1,
                 [](uint64_t h) { return i_Zorvel48_Set16DigitalOutputsOn(h, 1, 0x8001); }, 0, 0x80010001, 0x80010001},
        ModeCase{"on: Set32On", true, 0x0F,
                 [](uint64_t h) { return i_Zorvel48_Set32DigitalOutputsOn(h, 0xF00); }, 0, 0xF0F, 0xF0F},
        ModeCase{"on: Set32Off", true, 0xF0F0,
                 [](uint64_t h) { return i_Zorvel48_Set32DigitalOutputsOff(h, 0xFF00); }, 0, 0xF0, 0xF0},
        ModeCase{"on: SetAll leaves the word", true, 0x1,
                 [](uint64_t h) { return i_Zorvel48_SetAllDigitalOutputs(h, 0xF0); }, 0, 0xF0, 0x1}));

// A sequence of calls from a fresh open, each with the outputs it leaves.
struct Step {
    const char* what;
    Call call;
    uint32_t outputs;
};

void RunSteps(uint64_t handle, PrivateRig& rig, const std::vector<Step>& steps)
{
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(step.call(handle), 0);
        EXPECT_EQ(rig.Outputs(), step.outputs);
    }
}

TEST_F(DigitalOutputs, WorkedExample)
{
    RunSteps(handle_, rig_,
             {{"Set1On 5, memory off", [](uint64_t h) { return i_Zorvel48_Set1DigitalOutputOn(h, 5); }, 0x20},
              {"memory on", [](uint64_t h) { return i_Zorvel48_SetDigitalOutputMemoryOn(h); }, 0x20},
              {"Set8On port 1 mask 0x0F", [](uint64_t h) { return i_Zorvel48_Set8DigitalOutputsOn(h, 1, 0x0F); }, 0xF20},
              {"Set4Off port 2 mask 0x3", [](uint64_t h) { return i_Zorvel48_Set4DigitalOutputsOff(h, 2, 0x3); }, 0xC20}});
}

// A SetAll that updated the remembered word would give 0xF2 here.
TEST_F(DigitalOutputs, WordDoesNotFollowSetAll)
{
    RunSteps(handle_, rig_,
             {{"memory on", [](uint64_t h) { return i_Zorvel48_SetDigitalOutputMemoryOn(h); }, 0x0},
              {"Set32On 0x1", [](uint64_t h) { return i_Zorvel48_Set32DigitalOutputsOn(h, 0x1); }, 0x1},
              {"SetAll 0xF0", [](uint64_t h) { return i_Zorvel48_SetAllDigitalOutputs(h, 0xF0); }, 0xF0},
              {"Set1On 1", [](uint64_t h) { return i_Zorvel48_Set1DigitalOutputOn(h, 1); }, 0x3}});
}

TEST_F(DigitalOutputs, MemoryOnAgainReloadsTheWordFromTheOutputs)
{
    RunSteps(handle_, rig_,
             {{"memory on", [](uint64_t h) { return i_Zorvel48_SetDigitalOutputMemoryOn(h); }, 0x0},
              {"Set32On 0x1", [](uint64_t h) { return i_Zorvel48_Set32DigitalOutputsOn(h, 0x1); }, 0x1},
              {"memory off", [](uint64_t h) { return i_Zorvel48_SetDigitalOutputMemoryOff(h); }, 0x1},
              {"SetAll 0xF00", [](uint64_t h) { return i_Zorvel48_SetAllDigitalOutputs(h, 0xF00); }, 0xF00},
              {"memory on", [](uint64_t h) { return i_Zorvel48_SetDigitalOutputMemoryOn(h); }, 0xF00},
              {"Set1On 0", [](uint64_t h) { return i_Zorvel48_Set1DigitalOutputOn(h, 0); }, 0xF01},
              {"memory on, already on", [](uint64_t h) { return i_Zorvel48_SetDigitalOutputMemoryOn(h); }, 0xF01},
              {"Set4Off port 2", [](uint64_t h) { return i_Zorvel48_Set4DigitalOutputsOff(h, 2, 0xF); }, 0x001}});
}

struct Refusal {
    Call call;
    int16_t status;
    const char* text;
};

// Right after the open the memory is off: every switch-off is refused under its own code and wording,
// without a register access.
TEST_F(DigitalOutputs, SwitchOffWhileMemoryOffIsRefused)
{
    const Refusal cases[] = {
        {[](uint64_t h) { return i_Zorvel48_Set1DigitalOutputOff(h, 1); }, -3,
         "i_Zorvel48_Set1DigitalOutputOff: Can't set off a digital output while the output memory is off (-3)"},
        {[](uint64_t h) { return i_Zorvel48_Set4DigitalOutputsOff(h, 1, 1); }, -4,
         "i_Zorvel48_Set4DigitalOutputsOff: Can't set off digital outputs while the output memory is off (-4)"},
        {[](uint64_t h) { return i_Zorvel48_Set8DigitalOutputsOff(h, 1, 1); }, -3,
         "i_Zorvel48_Set8DigitalOutputsOff: Can't set off digital outputs while the output memory is off (-3)"},
        {[](uint64_t h) { return i_Zorvel48_Set16DigitalOutputsOff(h, 1, 1); }, -3,
         "i_Zorvel48_Set16DigitalOutputsOff: Can't set off digital outputs while the output memory is off (-3)"},
        {[](uint64_t h) { return i_Zorvel48_Set32DigitalOutputsOff(h, 1); }, -2,
         "i_Zorvel48_Set32DigitalOutputsOff: Can't set off digital outputs while the output memory is off (-2)"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.text);
        int16_t status = -99;
        const auto accesses = Recorded([&] { status = c.call(handle_); });
        EXPECT_EQ(status, c.status);
        EXPECT_TRUE(accesses.empty());
        EXPECT_EQ(BoardTable[0].dw_OutputShadow, 0u);
        EXPECT_STREQ(pc_Zorvel48_GetLastError(handle_), c.text);
    }
}

TEST_F(DigitalOutputs, ReadBackOfOneAndAllOutputs)
{
    ASSERT_EQ(i_Zorvel48_Set32DigitalOutputsOn(handle_, 0x80000010), 0);
    uint32_t all = 0;
    uint8_t top = 0, four = 0, five = 0xEE;
    EXPECT_EQ(i_Zorvel48_Get32DigitalOutputsStatus(handle_, &all), 0);
    EXPECT_EQ(i_Zorvel48_Get1DigitalOutputStatus(handle_, 31, &top), 0);
    EXPECT_EQ(i_Zorvel48_Get1DigitalOutputStatus(handle_, 4, &four), 0);
    EXPECT_EQ(i_Zorvel48_Get1DigitalOutputStatus(handle_, 5, &five), 0);
    EXPECT_EQ(all, 0x80000010u);
    EXPECT_EQ(top, 1);
    EXPECT_EQ(four, 1);
    EXPECT_EQ(five, 0);

    uint8_t untouched = 0xEE;
    const auto accesses = Recorded([&] { EXPECT_EQ(i_Zorvel48_Get1DigitalOutputStatus(handle_, 32, &untouched), -2); });
    EXPECT_EQ(untouched, 0xEE);
    EXPECT_TRUE(accesses.empty());
    EXPECT_STREQ(pc_Zorvel48_GetLastError(handle_),
                 "i_Zorvel48_Get1DigitalOutputStatus: The b_Channel parameter is wrong (value should be between 0 "
                 "and 31) (-2)");
}

TEST_F(DigitalOutputs, RegisterAccessesOfOneCall)
{
    ASSERT_EQ(i_Zorvel48_SetAllDigitalOutputs(handle_, 0x30), 0);
    const uint32_t value = DO_BLOCK + DO_VALUE;
    EXPECT_EQ(Recorded([&] { i_Zorvel48_SetDigitalOutputMemoryOn(handle_); }),
              (std::vector<sim::PortAccess>{Read(value, 0x30)}));
    EXPECT_EQ(Recorded([&] { i_Zorvel48_Set1DigitalOutputOn(handle_, 0); }),
              (std::vector<sim::PortAccess>{Write(value, 0x31)}));
    EXPECT_EQ(Recorded([&] { i_Zorvel48_SetDigitalOutputMemoryOff(handle_); }), std::vector<sim::PortAccess>{});
    EXPECT_EQ(Recorded([&] { i_Zorvel48_SetAllDigitalOutputs(handle_, 0x7); }),
              (std::vector<sim::PortAccess>{Write(value, 0x7)}));
    uint32_t all = 0;
    EXPECT_EQ(Recorded([&] { i_Zorvel48_Get32DigitalOutputsStatus(handle_, &all); }),
              (std::vector<sim::PortAccess>{Read(value, 0x7)}));
}

// The status and text of each refusal are in the failure sweep's tables; what the outputs keep: a
// refused parameter or a lock not obtained in time changes neither the mode, nor the remembered word,
// nor the outputs, in either mode.
TEST_F(DigitalOutputs, RefusalsKeepTheModeTheWordAndTheOutputs)
{
    const Call refusedParameters[] = {
        [](uint64_t h) { return i_Zorvel48_Set1DigitalOutputOn(h, 32); },
        [](uint64_t h) { return i_Zorvel48_Set1DigitalOutputOff(h, 32); },
        [](uint64_t h) { return i_Zorvel48_Set4DigitalOutputsOn(h, 0, 16); },
        [](uint64_t h) { return i_Zorvel48_Set4DigitalOutputsOff(h, 8, 16); },
        [](uint64_t h) { return i_Zorvel48_Set8DigitalOutputsOn(h, 4, 1); },
        [](uint64_t h) { return i_Zorvel48_Set8DigitalOutputsOff(h, 4, 1); },
        [](uint64_t h) { return i_Zorvel48_Set16DigitalOutputsOn(h, 2, 1); },
        [](uint64_t h) { return i_Zorvel48_Set16DigitalOutputsOff(h, 2, 1); },
    };
    const Call timedOut[] = {
        [](uint64_t h) { return i_Zorvel48_SetDigitalOutputMemoryOn(h); },
        [](uint64_t h) { return i_Zorvel48_SetDigitalOutputMemoryOff(h); },
        [](uint64_t h) { return i_Zorvel48_Set1DigitalOutputOn(h, 1); },
        [](uint64_t h) { return i_Zorvel48_Set1DigitalOutputOff(h, 1); },
        [](uint64_t h) { return i_Zorvel48_Set4DigitalOutputsOn(h, 1, 1); },
        [](uint64_t h) { return i_Zorvel48_Set4DigitalOutputsOff(h, 1, 1); },
        [](uint64_t h) { return i_Zorvel48_Set8DigitalOutputsOn(h, 1, 1); },
        [](uint64_t h) { return i_Zorvel48_Set8DigitalOutputsOff(h, 1, 1); },
        [](uint64_t h) { return i_Zorvel48_Set16DigitalOutputsOn(h, 1, 1); },
        [](uint64_t h) { return i_Zorvel48_Set16DigitalOutputsOff(h, 1, 1); },
        [](uint64_t h) { return i_Zorvel48_Set32DigitalOutputsOn(h, 1); },
        [](uint64_t h) { return i_Zorvel48_Set32DigitalOutputsOff(h, 1); },
        [](uint64_t h) { return i_Zorvel48_SetAllDigitalOutputs(h, 1); },
        // The read-backs leave their out-parameters alone: a written one turns the status into 0.
        [](uint64_t h) {
            uint32_t all = 0xDEAD;
            const int16_t status = i_Zorvel48_Get32DigitalOutputsStatus(h, &all);
            return all == 0xDEAD ? status : int16_t{0};
        },
        [](uint64_t h) {
            uint8_t one = 0xEE;
            const int16_t status = i_Zorvel48_Get1DigitalOutputStatus(h, 1, &one);
            return one == 0xEE ? status : int16_t{0};
        },
    };
    for (const bool memory : {false, true}) {
        SCOPED_TRACE(memory ? "memory on" : "memory off");
        Prepare(memory, 0xF0);
        for (const Call call : refusedParameters) EXPECT_LE(call(handle_), -2);
        for (const Call call : timedOut) ExpectLockTimeOutTouchesNoRegister([&] { return call(handle_); });
        EXPECT_EQ(BoardTable[0].dw_OutputMemory, memory ? 1u : 0u);
        EXPECT_EQ(BoardTable[0].dw_OutputShadow, 0xF0u);
        EXPECT_EQ(rig_.Outputs(), 0xF0u);
    }
}

}  // namespace
}  // namespace zorvel48::test
