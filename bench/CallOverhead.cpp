// What a driver call costs beyond the port access it makes: the input read against a bare port read
// of DI_VALUE, and the output switch against a bare lock, port write and unlock on the board's own
// digital output lock. Runs on a private rig of its own, removed at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Registers.h"
#include "RtApi.h"
#include "Version.h"
#include "Zorvel48.h"
#include "Zorvel48Sim.h"

namespace {

using namespace zorvel48;

uint64_t handle = 0;
uint64_t inputPort = 0;
uint64_t outputPort = 0;
HANDLE outputLock = nullptr;

void Read32DigitalInputs(benchmark::State& state)
{
    uint32_t value = 0;
    for (auto _ : state) {
        if (i_Zorvel48_Read32DigitalInputs(handle, &value) != 0) state.SkipWithError("Read32DigitalInputs failed");
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(Read32DigitalInputs);

void BarePortRead(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(RtReadPortUlong(inputPort));
}
BENCHMARK(BarePortRead);

void Set32DigitalOutputsOn(benchmark::State& state)
{
    uint32_t pattern = 0;
    for (auto _ : state) {
        if (i_Zorvel48_Set32DigitalOutputsOn(handle, ++pattern) != 0) state.SkipWithError("Set32DigitalOutputsOn failed");
    }
}
BENCHMARK(Set32DigitalOutputsOn);

void BareLockedPortWrite(benchmark::State& state)
{
    uint32_t pattern = 0;
    for (auto _ : state) {
        if (RtWaitForSingleObject(outputLock, 1000) != WAIT_OBJECT_0) state.SkipWithError("lock not obtained");
        RtWritePortUlong(outputPort, ++pattern);
        RtReleaseMutex(outputLock);
    }
}
BENCHMARK(BareLockedPortWrite);

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fputs(zorvel48::cli::VersionLine("zorvel48-bench-calls").c_str(), stdout);
            return 0;
        }
    }
    benchmark::Initialize(&argc, argv);   // --help is Google Benchmark's
    if (argc > 1) {
        std::fprintf(stderr, "zorvel48-bench-calls: unknown argument '%s' (--help lists the options)\n", argv[1]);
        return 2;
    }

    const std::string rig = "z48bench-" + std::to_string(getpid());
    std::string error;
    if (!sim::CreateRig(rig, "bridge", sim::ClockKind::Virtual, &error) || !sim::UseRig(rig, &error)) {
        std::fprintf(stderr, "zorvel48-bench-calls: %s\n", error.c_str());
        sim::RemoveRig(rig, &error);
        return 1;
    }
    int status = 1;
    const int16_t opened = i_Zorvel48_OpenBoardViaIndex(0, &handle);
    if (opened == 0) {
        const uint64_t range = sim::Position(0).bar[3] & BOARD_BAR_MASK;
        inputPort = range + DI_BLOCK + DI_VALUE;
        outputPort = range + DO_BLOCK + DO_VALUE;
        // The same name, so the same lock the driver takes for the outputs of board 0.
        outputLock = RtCreateMutexW(nullptr, FALSE, L"Zorvel48 API DRIVER DigitalOutput MUTEX0");
        if (outputLock != nullptr) {
            benchmark::RunSpecifiedBenchmarks();
            RtCloseHandle(outputLock);
            status = 0;
        } else {
            std::fprintf(stderr, "zorvel48-bench-calls: the output lock could not be created\n");
        }
        i_Zorvel48_CloseBoard(handle);
    } else {
        std::fprintf(stderr, "zorvel48-bench-calls: opening board 0 failed (%d)\n", opened);
    }
    benchmark::Shutdown();
    sim::RemoveRig(rig, &error);
    return status;
}
