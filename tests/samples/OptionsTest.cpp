// Command lines of the option-form programs: usage texts, wrong values that end the program,
// values that are ignored, the argument that stops the parsing, and the options that change a run.
#include "ProgramRun.h"

namespace zorvel48::test {
namespace {

// Adds nothing to TranscriptTest; the separate type gives these cases a suite name of their own,
// so the instantiations below pair only with the TEST_P that follows and not with those of the
// other transcript suites. It holds no state: ExpectTranscript builds a new PrivateRig for each
// case, so one command line cannot inherit outputs or inputs from the case before it.
class Options : public TranscriptTest {};

// Even the usage and wrong-value cases go through the same check: the program must exit with
// status 0 and leave stderr empty, so whatever it says about a bad option has to appear on stdout,
// where it is compared with the transcript. The fatal assertions in ExpectTranscript return only
// from that helper; a statement added after the call would still run when the rig or the
// transcript file is unavailable.
TEST_P(Options, PrintsItsTranscript) { ExpectTranscript(GetParam()); }

// Each .name becomes both the test name, through CaseName, and the transcript file name, so it
// must be unique within its instantiation and made of letters, digits and underscores. A case with
// .transcript is compared with another case's file instead: "/?x" reads Morvain_Usage.txt and so
// has to print exactly what "/?" prints. When transcripts are saved, the output still goes to a
// file called after .name. The designated initializers must keep the field order of ProgramCase,
// with .args before .topology and .transcript last.
INSTANTIATE_TEST_SUITE_P(
    UsageTexts, Options,
    ::testing::Values(ProgramCase{.name = "Morvain_Usage", .program = "Morvain", .args = {"/?"}},
                      // Only the character after "/" is compared.
                      ProgramCase{.name = "Morvain_UsageAnyTextAfterQuestionMark",
                                  .program = "Morvain",
                                  .args = {"/?x"},
                                  .transcript = "Morvain_Usage"},
                      ProgramCase{.name = "Morvain_UsageAfterValidOptions",
                                  .program = "Morvain",
                                  .args = {"/TimerNumber=1", "/?"},
                                  .transcript = "Morvain_Usage"},
                      ProgramCase{.name = "demo_counter_opts_Usage", .program = "demo-counter-opts", .args = {"/?"}},
                      ProgramCase{.name = "demo_do32_opts_Usage", .program = "demo-do32-opts", .args = {"/?"}},
                      ProgramCase{.name = "demo_di32_opts_Usage", .program = "demo-di32-opts", .args = {"/?"}},
                      ProgramCase{.name = "demo_eventlogic_opts_Usage", .program = "demo-eventlogic-opts", .args = {"/?"}},
                      ProgramCase{.name = "demo_outint_opts_Usage", .program = "demo-outint-opts", .args = {"/?"}}),
    CaseName);

// Each ends the program right after the parsing, before any board is counted.
INSTANTIATE_TEST_SUITE_P(
    WrongValues, Options,
    ::testing::Values(ProgramCase{.name = "Morvain_Card8", .program = "Morvain", .args = {"/Card=8"}},
                      ProgramCase{.name = "Morvain_CardMinus1", .program = "Morvain", .args = {"/Card=-1"}},
                      ProgramCase{.name = "Morvain_TimerBase3", .program = "Morvain", .args = {"/TimerBase=3"}},
                      ProgramCase{.name = "Morvain_ReloadValue0", .program = "Morvain", .args = {"/ReloadValue=0"}},
                      ProgramCase{.name = "Morvain_ReloadValue2049", .program = "Morvain", .args = {"/ReloadValue=2049"}},
                      // The first wrong value ends the parsing; the later /? is never seen.
                      ProgramCase{.name = "Morvain_WrongValueBeforeUsage",
                                  .program = "Morvain",
                                  .args = {"/TimerNumber=2", "/?"}},
                      ProgramCase{.name = "demo_counter_opts_CounterNumber3",
                                  .program = "demo-counter-opts",
                                  .args = {"/CounterNumber=3"}},
                      ProgramCase{.name = "demo_do32_opts_OutputMemory2",
                                  .program = "demo-do32-opts",
                                  .args = {"/OutputMemory=2"}},
                      ProgramCase{.name = "demo_do32_opts_OutputMaskMinus1",
                                  .program = "demo-do32-opts",
                                  .args = {"/OutputMask=-1"}},
                      ProgramCase{.name = "demo_di32_opts_Sequences0", .program = "demo-di32-opts", .args = {"/Sequences=0"}}),
    CaseName);

// Values without digits, overflowing numbers and unknown names leave the defaults: the run is the
// one without arguments.
INSTANTIATE_TEST_SUITE_P(
    IgnoredValues, Options,
    ::testing::Values(ProgramCase{.name = "Morvain_CardWithoutDigitsAndLowerCaseName",
                                  .program = "Morvain",
                                  .args = {"/Card=", "/Card=x", "/card=2"},
                                  .transcript = "Morvain"},
                      ProgramCase{.name = "Morvain_ReloadValueBeyond32Bits",
                                  .program = "Morvain",
                                  .args = {"/ReloadValue=4294967296", "/TimerBase=99999999999999999999"},
                                  .transcript = "Morvain"},
                      ProgramCase{.name = "demo_counter_opts_ReloadValue4294967295",
                                  .program = "demo-counter-opts",
                                  .args = {"/ReloadValue=4294967295"},
                                  .transcript = "demo_counter_opts"},
                      ProgramCase{.name = "demo_do32_opts_OutputMask4294967295",
                                  .program = "demo-do32-opts",
                                  .args = {"/OutputMask=4294967295"},
                                  .transcript = "demo_do32_opts"}),
    CaseName);

// The first case owns Morvain_TimerNumber1.txt and the other three borrow it, so each must behave
// exactly like a plain "/TimerNumber=1". In the second, reading past "plain" would meet "/?" and
// then a 0 that replaces the 1. The arguments go to posix_spawn as an array with no shell between,
// so the space in "/TimerNumber= +1" reaches the program inside a single argument and needs no
// quoting.
INSTANTIATE_TEST_SUITE_P(
    StopOfParsing, Options,
    ::testing::Values(ProgramCase{.name = "Morvain_TimerNumber1", .program = "Morvain", .args = {"/TimerNumber=1"}},
                      // Everything from the first argument without "/" on is ignored, /? included.
                      ProgramCase{.name = "Morvain_UsageAfterPlainArgumentIgnored",
                                  .program = "Morvain",
                                  .args = {"/TimerNumber=1", "plain", "/?", "/TimerNumber=0"},
                                  .transcript = "Morvain_TimerNumber1"},
                      ProgramCase{.name = "Morvain_LastValueCounts",
                                  .program = "Morvain",
                                  .args = {"/TimerNumber=0", "/TimerNumber=1"},
                                  .transcript = "Morvain_TimerNumber1"},
                      // Leading white space and a sign are part of a decimal number.
                      ProgramCase{.name = "Morvain_SpaceAndSignBeforeDigits",
                                  .program = "Morvain",
                                  .args = {"/TimerNumber= +1"},
                                  .transcript = "Morvain_TimerNumber1"}),
    CaseName);

// No case here borrows a transcript, so each needs a file of its own. Reload value 2048 is the
// largest accepted, next to the 2049 that WrongValues rejects. "/Card=2abc" is read as 2 because
// the digits come first, unlike "/Card=x", which is ignored; cards count from 0, so the topology
// must supply three boards for card 2 to exist. Mask 5 is binary 101 and selects outputs 0 and 2.
// Without a setup, the counter runs get no signal from the test, and the default port cost keeps
// their timing repeatable.
INSTANTIATE_TEST_SUITE_P(
    ValuesThatChangeTheRun, Options,
    ::testing::Values(ProgramCase{.name = "Morvain_ReloadValue300", .program = "Morvain", .args = {"/ReloadValue=300"}},
                      ProgramCase{.name = "Morvain_ReloadValue2048", .program = "Morvain", .args = {"/ReloadValue=2048"}},
                      ProgramCase{.name = "Morvain_Card2abcOnThreeBoards",
                                  .program = "Morvain",
                                  .args = {"/Card=2abc", "/TimerNumber=0"},
                                  .topology = "3*bridge"},
                      ProgramCase{.name = "demo_counter_opts_Sequences1",
                                  .program = "demo-counter-opts",
                                  .args = {"/Sequences=1"}},
                      ProgramCase{.name = "demo_counter_opts_Counter1Sequences3",
                                  .program = "demo-counter-opts",
                                  .args = {"/CounterNumber=1", "/Sequences=3"}},
                      ProgramCase{.name = "demo_do32_opts_NewState1Mask5",
                                  .program = "demo-do32-opts",
                                  .args = {"/NewState=1", "/OutputMask=5"}},
                      ProgramCase{.name = "demo_di32_opts_Sequences1", .program = "demo-di32-opts", .args = {"/Sequences=1"}},
                      ProgramCase{.name = "demo_eventlogic_opts_Sequences1",
                                  .program = "demo-eventlogic-opts",
                                  .args = {"/Sequences=1"}}),
    CaseName);

}  // namespace
}  // namespace zorvel48::test
