// Every program without arguments on the default rig: one board behind a bridge.
#include "ProgramRun.h"

namespace zorvel48::test {
namespace {

// The separate fixture keeps these plain runs under their own suite name, so a test filter can
// select them without the runs that change boards or inject faults.
class DefaultRuns : public TranscriptTest {};

TEST_P(DefaultRuns, PrintsItsTranscript) { ExpectTranscript(GetParam()); }

// The two values are positional, name first and program second. Both are strings, so swapping them
// would still compile. Names use underscores where programs have hyphens, because GoogleTest
// accepts only letters, digits and underscores in a parameter name, and each must be unique within
// the instantiation. The remaining fields keep their defaults, which is what makes these the runs
// without arguments or faults. A new program is covered here only once it has its own row.
INSTANTIATE_TEST_SUITE_P(AllPrograms, DefaultRuns,
                         ::testing::Values(ProgramCase{"Morvain", "Morvain"},
                                           ProgramCase{"demo_timer", "demo-timer"},
                                           ProgramCase{"demo_counter_opts", "demo-counter-opts"},
                                           ProgramCase{"demo_counter", "demo-counter"},
                                           ProgramCase{"demo_do32_opts", "demo-do32-opts"},
                                           ProgramCase{"demo_do_all", "demo-do-all"},
                                           ProgramCase{"demo_do1", "demo-do1"},
                                           ProgramCase{"demo_do32", "demo-do32"},
                                           ProgramCase{"demo_di32_opts", "demo-di32-opts"},
                                           ProgramCase{"demo_di1", "demo-di1"},
                                           ProgramCase{"demo_di32", "demo-di32"},
                                           ProgramCase{"demo_eventlogic_opts", "demo-eventlogic-opts"},
                                           ProgramCase{"demo_eventlogic", "demo-eventlogic"},
                                           ProgramCase{"demo_outint_opts", "demo-outint-opts"},
                                           ProgramCase{"demo_outint", "demo-outint"},
                                           ProgramCase{"demo_watchdog", "demo-watchdog"},
                                           ProgramCase{"demo_boardinfo", "demo-boardinfo"}),
                         CaseName);

}  // namespace
}  // namespace zorvel48::test
