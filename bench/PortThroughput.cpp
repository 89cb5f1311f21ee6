// Port accesses of several threads at once, one thread per board of a private eight-board rig: a raw
// port read of DI_VALUE, a raw port write of DO_VALUE (a new word each time, so every write drives the
// outputs and makes events) and the driver's output switch (its family lock, a port write, its record).
// Threads on different boards share nothing on hardware; here they show what the rig's locks cost.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "Registers.h"
#include <zorvel48/RtApi.h>
#include <zorvel48/Zorvel48.h>
#include <zorvel48/Zorvel48Sim.h>

namespace {

using namespace zorvel48;

constexpr int kBoards = 8;
uint64_t handles[kBoards] = {};
uint64_t inputPorts[kBoards] = {};
uint64_t outputPorts[kBoards] = {};

void RawPortRead(benchmark::State& state)
{
    const uint64_t port = inputPorts[state.thread_index()];
    for (auto _ : state) benchmark::DoNotOptimize(RtReadPortUlong(port));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(RawPortRead)->ThreadRange(1, kBoards)->UseRealTime();

void RawPortWrite(benchmark::State& state)
{
    const uint64_t port = outputPorts[state.thread_index()];
    uint32_t word = 0;
    for (auto _ : state) RtWritePortUlong(port, ++word);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(RawPortWrite)->ThreadRange(1, kBoards)->UseRealTime();

void Set32DigitalOutputsOn(benchmark::State& state)
{
    const uint64_t handle = handles[state.thread_index()];
    uint32_t pattern = 0;
    for (auto _ : state) {
        if (i_Zorvel48_Set32DigitalOutputsOn(handle, ++pattern) != 0) state.SkipWithError("Set32DigitalOutputsOn failed");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(Set32DigitalOutputsOn)->ThreadRange(1, kBoards)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    const std::string rig = "z48bench-ports-" + std::to_string(getpid());
    std::string error;
    if (!sim::CreateRig(rig, "8*bridge", sim::ClockKind::Virtual, &error) || !sim::UseRig(rig, &error)) {
        std::fprintf(stderr, "zorvel48-bench-ports: %s\n", error.c_str());
        sim::RemoveRig(rig, &error);
        return 1;
    }
    int status = 0;
    int opened = 0;
    for (; opened < kBoards; ++opened) {
        const int16_t result = i_Zorvel48_OpenBoardViaIndex(static_cast<uint8_t>(opened), &handles[opened]);
        if (result != 0) {
            std::fprintf(stderr, "zorvel48-bench-ports: opening board %d failed (%d)\n", opened, result);
            status = 1;
            break;
        }
        const uint64_t ports = sim::Position(opened).bar[3] & BOARD_BAR_MASK;
        inputPorts[opened] = ports + DI_BLOCK + DI_VALUE;
        outputPorts[opened] = ports + DO_BLOCK + DO_VALUE;
    }
    if (status == 0) benchmark::RunSpecifiedBenchmarks();
    for (int b = 0; b < opened; ++b) i_Zorvel48_CloseBoard(handles[b]);
    benchmark::Shutdown();
    sim::RemoveRig(rig, &error);
    return status;
}
