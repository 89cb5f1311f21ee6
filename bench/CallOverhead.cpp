// What a driver call costs beyond the port access it makes: the input read against a bare port read
// of DI_VALUE, and the output switch against a bare lock, port write and unlock on the board's own
// digital output lock. The output switch also with a routine installed on its board (every write
// then reaches the board's dispatcher), with threads switching the outputs of the other boards
// meanwhile, and as throughput of 1 and 8 threads each on a board of its own. Runs on a private rig
// of its own (eight boards), removed at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Registers.h"
#include <zorvel48/RtApi.h>
#include "Version.h"
#include <zorvel48/Zorvel48.h>
#include <zorvel48/Zorvel48Sim.h>

namespace {

using namespace zorvel48;

constexpr int kBoards = 8;
uint64_t handles[kBoards] = {};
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

void QuietRoutine(uint64_t, uint8_t, uint32_t, uint32_t, uint32_t*, uint32_t) {}

// As above, with a routine installed on board 0 for the whole measurement.
void Set32DigitalOutputsOnWithRoutine(benchmark::State& state)
{
    if (i_Zorvel48_SetBoardIntRoutine(handle, QuietRoutine) != 0) {
        state.SkipWithError("SetBoardIntRoutine failed");
        return;
    }
    uint32_t pattern = 0;
    for (auto _ : state) {
        if (i_Zorvel48_Set32DigitalOutputsOn(handle, ++pattern) != 0) state.SkipWithError("Set32DigitalOutputsOn failed");
    }
    i_Zorvel48_ResetBoardIntRoutine(handle);
}
BENCHMARK(Set32DigitalOutputsOnWithRoutine);

// Board 0 while state.range(0) other threads switch the outputs of boards 1.. as fast as they can.
void Set32DigitalOutputsOnOthersBusy(benchmark::State& state)
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> others;
    for (int b = 1; b <= state.range(0) && b < kBoards; ++b) {
        others.emplace_back([&stop, b] {
            uint32_t pattern = 0;
            while (!stop.load(std::memory_order_relaxed)) i_Zorvel48_Set32DigitalOutputsOn(handles[b], ++pattern);
        });
    }
    uint32_t pattern = 0;
    for (auto _ : state) {
        if (i_Zorvel48_Set32DigitalOutputsOn(handle, ++pattern) != 0) state.SkipWithError("Set32DigitalOutputsOn failed");
    }
    stop.store(true);
    for (std::thread& t : others) t.join();
}
BENCHMARK(Set32DigitalOutputsOnOthersBusy)->Arg(1)->Arg(7)->UseRealTime();

// Port-access throughput: each thread on a board of its own.
void Set32DigitalOutputsOnOwnBoard(benchmark::State& state)
{
    const uint64_t own = handles[state.thread_index() % kBoards];
    uint32_t pattern = 0;
    for (auto _ : state) {
        if (i_Zorvel48_Set32DigitalOutputsOn(own, ++pattern) != 0) state.SkipWithError("Set32DigitalOutputsOn failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Set32DigitalOutputsOnOwnBoard)->Threads(1)->Threads(8)->UseRealTime();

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
    if (!sim::CreateRig(rig, "8*bridge", sim::ClockKind::Virtual, &error) || !sim::UseRig(rig, &error)) {
        std::fprintf(stderr, "zorvel48-bench-calls: %s\n", error.c_str());
        sim::RemoveRig(rig, &error);
        return 1;
    }
    int status = 1;
    int16_t opened = 0;
    int openCount = 0;
    for (; openCount < kBoards && opened == 0; ++openCount) {
        opened = i_Zorvel48_OpenBoardViaIndex(static_cast<uint8_t>(openCount), &handles[openCount]);
        if (opened != 0) break;
    }
    handle = handles[0];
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
    } else {
        std::fprintf(stderr, "zorvel48-bench-calls: opening the boards failed (%d)\n", opened);
    }
    for (int b = 0; b < openCount; ++b) i_Zorvel48_CloseBoard(handles[b]);
    benchmark::Shutdown();
    sim::RemoveRig(rig, &error);
    return status;
}
