// Failing platform operations under running programs: the error report with the right handle, the
// close step that closes only what was opened, and the end with status 0.
#include "ProgramRun.h"

namespace zorvel48::test {
namespace {

class Failures : public TranscriptTest {};

TEST_P(Failures, PrintsItsTranscript) { ExpectTranscript(GetParam()); }

// An open records no last error: the report names the open and gives its own status.
INSTANTIATE_TEST_SUITE_P(
    OpenFails, Failures,
    ::testing::Values(ProgramCase{.name = "demo_di1_OpenFails", .program = "demo-di1", .faults = "RtMapMemory@1"},
                      ProgramCase{.name = "Morvain_OpenFails", .program = "Morvain", .faults = "RtMapMemory@1"},
                      // Card 0 is set up; the report uses its handle and only card 0 is closed.
                      ProgramCase{.name = "Morvain_SecondCardOpenFails",
                                  .program = "Morvain",
                                  .topology = "2*bridge",
                                  .faults = "RtMapMemory@3"},
                      ProgramCase{.name = "demo_di32_opts_SecondCardOpenFails",
                                  .program = "demo-di32-opts",
                                  .args = {"/Sequences=2"},
                                  .topology = "2*bridge",
                                  .faults = "RtEnablePortIo@4"},
                      ProgramCase{.name = "demo_do1_LockCreationFails", .program = "demo-do1", .faults = "RtCreateMutexW@1"},
                      ProgramCase{.name = "Morvain_SecondCardMemoryWindowFails",
                                  .program = "Morvain",
                                  .topology = "2*bridge",
                                  .faults = "RtMapMemory@4"}),
    CaseName);

// The body stops at the failing call and goes straight to the close step.
INSTANTIATE_TEST_SUITE_P(
    CallFailsMidway, Failures,
    ::testing::Values(ProgramCase{.name = "demo_timer_LockTimeOutInSecondRead",
                                  .program = "demo-timer",
                                  .faults = "RtWaitForSingleObject@3"},
                      ProgramCase{.name = "demo_do32_LockTimeOutInSecondTable",
                                  .program = "demo-do32",
                                  .faults = "RtWaitForSingleObject@4"},
                      ProgramCase{.name = "demo_counter_opts_LockTimeOutOnSecondCard",
                                  .program = "demo-counter-opts",
                                  .args = {"/Sequences=2"},
                                  .topology = "2*bridge",
                                  .faults = "RtWaitForSingleObject@5"},
                      ProgramCase{.name = "demo_watchdog_AttachFails",
                                  .program = "demo-watchdog",
                                  .faults = "RtAttachInterrupt@1"},
                      ProgramCase{.name = "demo_eventlogic_ReleaseOfInterruptFails",
                                  .program = "demo-eventlogic",
                                  .faults = "RtReleaseInterrupt@1"}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(
    CloseFails, Failures,
    ::testing::Values(ProgramCase{.name = "demo_do32_UnmapFails", .program = "demo-do32", .faults = "RtUnmapMemory@1"},
                      ProgramCase{.name = "demo_do1_PortDisableFails",
                                  .program = "demo-do1",
                                  .faults = "RtDisablePortIo@1"},
                      // A failed close does not stop the loop: card 1 is still closed.
                      ProgramCase{.name = "demo_di32_opts_FirstOfTwoClosesFail",
                                  .program = "demo-di32-opts",
                                  .args = {"/Sequences=1"},
                                  .topology = "2*bridge",
                                  .faults = "RtUnmapMemory@1"}),
    CaseName);

// Without a version the first line is the program banner's asterisk line.
INSTANTIATE_TEST_SUITE_P(
    NoVersion, Failures,
    ::testing::Values(ProgramCase{.name = "demo_di32_opts_NoVersionUsage",
                                  .program = "demo-di32-opts",
                                  .args = {"/?"},
                                  .faults = "RtGetRuntimeVersionEx@1"},
                      ProgramCase{.name = "demo_boardinfo_NoVersion",
                                  .program = "demo-boardinfo",
                                  .faults = "RtGetRuntimeVersionEx@1"}),
    CaseName);

}  // namespace
}  // namespace zorvel48::test
