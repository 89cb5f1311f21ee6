// The input and output programs on boards that are not in their power-on state: inputs set from
// outside, outputs left on by a program that ran before on the same rig.
#include "ProgramRun.h"

namespace zorvel48::test {
namespace {

class InputsAndOutputs : public TranscriptTest {};

TEST_P(InputsAndOutputs, PrintsItsTranscript) { ExpectTranscript(GetParam()); }

// The boards keep their outputs after a program ends: demo-do-all leaves all 32 on.
void AllOutputsLeftOn(PrivateRig& rig)
{
    const ProgramResult before = RunProgram("demo-do-all", {}, rig.Name(), "");
    ASSERT_EQ(before.exitStatus, 0);
    ASSERT_EQ(rig.Outputs(), 0xFFFFFFFFu);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, InputsAndOutputs,
    // The 32-input programs print the input word as a signed number.
    ::testing::Values(ProgramCase{.name = "demo_di32_AllInputsOn",
                                  .program = "demo-di32",
                                  .setup = [](PrivateRig& rig) { rig.SetInputs(0xFFFFFFFF); }},
                      ProgramCase{.name = "demo_di32_opts_Input31On",
                                  .program = "demo-di32-opts",
                                  .args = {"/Sequences=2"},
                                  .setup = [](PrivateRig& rig) { rig.SetInputs(0x80000000); }},
                      ProgramCase{.name = "demo_di1_Input6On",
                                  .program = "demo-di1",
                                  .setup = [](PrivateRig& rig) { rig.SetInputs(0x40); }},
                      ProgramCase{.name = "demo_di1_AllButInput6On",
                                  .program = "demo-di1",
                                  .setup = [](PrivateRig& rig) { rig.SetInputs(0xFFFFFFBF); },
                                  .transcript = "demo_di1"}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(
    OutputsLeftOn, InputsAndOutputs,
    ::testing::Values(ProgramCase{.name = "demo_do32_AfterAllOn", .program = "demo-do32", .setup = AllOutputsLeftOn},
                      ProgramCase{.name = "demo_do32_opts_AfterAllOn",
                                  .program = "demo-do32-opts",
                                  .setup = AllOutputsLeftOn},
                      // No switch-off call is made: both tables show every output still on.
                      ProgramCase{.name = "demo_do32_opts_NoMemoryAfterAllOn",
                                  .program = "demo-do32-opts",
                                  .args = {"/OutputMemory=0", "/NewState=0"},
                                  .setup = AllOutputsLeftOn},
                      // "0xFF" is read as 0: nothing is switched off.
                      ProgramCase{.name = "demo_do32_opts_HexMaskAfterAllOn",
                                  .program = "demo-do32-opts",
                                  .args = {"/OutputMask=0xFF"},
                                  .setup = AllOutputsLeftOn},
                      ProgramCase{.name = "demo_do32_opts_LowHalfOffAfterAllOn",
                                  .program = "demo-do32-opts",
                                  .args = {"/OutputMask=65535"},
                                  .setup = AllOutputsLeftOn}),
    CaseName);

}  // namespace
}  // namespace zorvel48::test
