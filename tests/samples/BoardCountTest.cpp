// What the board count changes: all boards or one chosen card in the option form, board 0 alone in
// the fixed form, no board at all, more boards than the programs have handles for, and the board
// list of demo-boardinfo.
#include "ProgramRun.h"

namespace zorvel48::test {
namespace {

// Having a fixture of its own gives this file its own suite name, so the five instantiations below
// register as, for example, TwoBoards/BoardCount.PrintsItsTranscript. The prefixes must differ
// from each other within this suite.
class BoardCount : public TranscriptTest {};

// One body serves all the cases. What differs between them, such as arguments, topology, input
// setup and faults, is in the ProgramCase, so a new situation needs a new row and no new test.
TEST_P(BoardCount, PrintsItsTranscript) { ExpectTranscript(GetParam()); }

// The mask 2147483647 is 0x7FFFFFFF, every output bit except bit 31, so a lost or sign-extended
// top bit would change the value. The last case names its transcript because its own name differs:
// it expects demo_di32 although a second board is present. Its setup raises input bit 0 on board 1
// only, so reading the wrong board would not go unnoticed.
INSTANTIATE_TEST_SUITE_P(
    TwoBoards, BoardCount,
    ::testing::Values(ProgramCase{.name = "Morvain_TwoBoards", .program = "Morvain", .topology = "2*bridge"},
                      ProgramCase{.name = "demo_counter_opts_TwoBoards",
                                  .program = "demo-counter-opts",
                                  .topology = "2*bridge"},
                      ProgramCase{.name = "demo_do32_opts_TwoBoards",
                                  .program = "demo-do32-opts",
                                  .args = {"/NewState=1", "/OutputMask=2147483647"},
                                  .topology = "2*bridge"},
                      ProgramCase{.name = "demo_di32_opts_TwoBoards",
                                  .program = "demo-di32-opts",
                                  .args = {"/Sequences=3"},
                                  .topology = "2*bridge",
                                  .setup =
                                      [](PrivateRig& rig) {
                                          // The second argument is the board index. The two boards
                                          // get different patterns, all 32 inputs here and bit 31
                                          // alone on board 1, so that mixed-up handles show in the
                                          // output.
                                          rig.SetInputs(0xFFFFFFFF, 0);
                                          rig.SetInputs(0x80000000, 1);
                                      }},
                      ProgramCase{.name = "demo_eventlogic_opts_TwoBoards",
                                  .program = "demo-eventlogic-opts",
                                  .topology = "2*bridge"},
                      ProgramCase{.name = "demo_outint_opts_TwoBoards", .program = "demo-outint-opts", .topology = "2*bridge"},
                      // The fixed form works on board 0 whatever else is present.
                      ProgramCase{.name = "demo_di32_BoardZeroOfTwo",
                                  .program = "demo-di32",
                                  .topology = "2*bridge",
                                  .setup = [](PrivateRig& rig) { rig.SetInputs(0x1, 1); },
                                  .transcript = "demo_di32"}),
    CaseName);

// Card numbers start at 0, so with two boards /Card=1 is the last one present and /Card=3 lies
// beyond the end. The third case gives no topology and runs on the default rig of one board, where
// /Card=1 is the first number out of range.
INSTANTIATE_TEST_SUITE_P(
    ChosenCard, BoardCount,
    ::testing::Values(ProgramCase{.name = "demo_outint_opts_Card1OfTwo",
                                  .program = "demo-outint-opts",
                                  .args = {"/Card=1"},
                                  .topology = "2*bridge"},
                      ProgramCase{.name = "Morvain_Card3OfTwo", .program = "Morvain", .args = {"/Card=3"}, .topology = "2*bridge"},
                      ProgramCase{.name = "demo_di32_opts_Card1OfOne", .program = "demo-di32-opts", .args = {"/Card=1"}}),
    CaseName);

// The topology must say none: a case that leaves it out gets the default rig, which has one board.
INSTANTIATE_TEST_SUITE_P(
    NoBoard, BoardCount,
    ::testing::Values(ProgramCase{.name = "Morvain_NoBoard", .program = "Morvain", .topology = "none"},
                      ProgramCase{.name = "demo_do1_NoBoard", .program = "demo-do1", .topology = "none"},
                      ProgramCase{.name = "demo_boardinfo_NoBoard", .program = "demo-boardinfo", .topology = "none"}),
    CaseName);

// The programs hold eight handles; the driver counts up to sixteen boards.
INSTANTIATE_TEST_SUITE_P(
    MoreThanEightBoards, BoardCount,
    ::testing::Values(ProgramCase{.name = "demo_di32_opts_NineBoards",
                                  .program = "demo-di32-opts",
                                  .args = {"/Sequences=1"},
                                  .topology = "9*bridge"},
                      ProgramCase{.name = "demo_di32_opts_Card7OfNine",
                                  .program = "demo-di32-opts",
                                  .args = {"/Sequences=1", "/Card=7"},
                                  .topology = "9*bridge"}),
    CaseName);

// In a topology, commas separate unlike positions and 3*bridge repeats one. The number after @
// picks the call that fails: calls 1 and 2 map board 0, so call 3 is the first mapping of board 1.
// The third board lets the transcript cover what follows the failure.
INSTANTIATE_TEST_SUITE_P(
    BoardList, BoardCount,
    ::testing::Values(ProgramCase{.name = "demo_boardinfo_MixedBoards",
                                  .program = "demo-boardinfo",
                                  .topology = "bridge,direct,foreign:nomsi"},
                      // The second board's open inside its information call fails: its two window
                      // mappings come after the two of board 0.
                      ProgramCase{.name = "demo_boardinfo_SecondOfThreeNotDescribed",
                                  .program = "demo-boardinfo",
                                  .topology = "3*bridge",
                                  .faults = "RtMapMemory@3"}),
    CaseName);

}  // namespace
}  // namespace zorvel48::test
