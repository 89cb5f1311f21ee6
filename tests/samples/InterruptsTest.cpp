// Interrupts where the rig makes them happen: counters fed with a signal, outputs shorted or
// supplied too low, inputs that change while the event logic runs. The rig is prepared before the
// program starts; its clock is virtual, so every interrupt comes at a repeatable point of the run.
#include "ProgramRun.h"

namespace zorvel48::test {
namespace {

class Interrupts : public TranscriptTest {};

TEST_P(Interrupts, PrintsItsTranscript) { ExpectTranscript(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Counters, Interrupts,
    ::testing::Values(
        // 20 falling edges a second with reload 10: an interrupt every half second.
        ProgramCase{.name = "demo_counter_Signal20Hz",
                    .program = "demo-counter",
                    .setup = [](PrivateRig&) { sim::FeedCounterSignal(0, 0, 20.0); }},
        ProgramCase{.name = "demo_counter_opts_SignalsOnAllThree",
                    .program = "demo-counter-opts",
                    .args = {"/ReloadValue=5"},
                    .setup =
                        [](PrivateRig&) {
                            sim::FeedCounterSignal(0, 0, 10.0);
                            sim::FeedCounterSignal(0, 1, 25.0);
                            sim::FeedCounterSignal(0, 2, 50.0);
                        }},
        // Only card 1 has a signal: its interrupts carry handle 1.
        ProgramCase{.name = "demo_counter_opts_SignalOnSecondBoard",
                    .program = "demo-counter-opts",
                    .args = {"/CounterNumber=0", "/Sequences=10"},
                    .topology = "2*bridge",
                    .setup = [](PrivateRig&) { sim::FeedCounterSignal(1, 0, 40.0); }}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(
    OutputFaults, Interrupts,
    ::testing::Values(
        // A low supply latches once, when the interrupts are enabled, and is never muted.
        ProgramCase{.name = "demo_outint_LowSupply",
                    .program = "demo-outint",
                    .setup = [](PrivateRig& rig) { rig.SetSupplyMillivolts(2000); }},
        // A lasting short latches again each time the driver re-arms the muted fault, 10 ms after
        // the interrupt.
        ProgramCase{.name = "demo_outint_ShortedOutput",
                    .program = "demo-outint",
                    .setup = [](PrivateRig& rig) { rig.ShortOutputs(0x1); }},
        ProgramCase{.name = "demo_outint_opts_LowSupplyOnCard1",
                    .program = "demo-outint-opts",
                    .topology = "2*bridge",
                    .setup = [](PrivateRig& rig) { rig.SetSupplyMillivolts(2500, 1); }}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(
    EventLogic, Interrupts,
    ::testing::Values(
        // Input 4 toggles every 1.2 s of rig time: each toggle is an edge the program's logic selects.
        ProgramCase{.name = "demo_eventlogic_InputToggling",
                    .program = "demo-eventlogic",
                    .setup = [](PrivateRig&) { sim::ToggleInputsEvery(0, 0x10, 1200000000ull); }},
        // Inputs 16 and 20 toggle on card 1: 16 is selected (mask and captured value), 20 is neither.
        ProgramCase{.name = "demo_eventlogic_opts_InputTogglingOnCard1",
                    .program = "demo-eventlogic-opts",
                    .args = {"/Sequences=4"},
                    .topology = "2*bridge",
                    .setup = [](PrivateRig&) { sim::ToggleInputsEvery(1, 0x110000, 700000000ull); }}),
    CaseName);

}  // namespace
}  // namespace zorvel48::test
