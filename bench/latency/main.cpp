// zorvel48-latency: how soon the installed interrupt routine runs after the board raises its
// interrupt, beside what the machine itself can do in the same run. Four arms, measured in
// alternating blocks:
//   timer-ref   a thread's absolute clock_nanosleep wake, late by (wake - target)
//   timer       timer 0 of board 0 expiring, late by (routine entry - the rig's assert stamp)
//   input-ref   a futex wake of a waiting thread by another, (wake - time before the wake call)
//   input       an input change from another thread through the event logic, (entry - assert stamp)
// The board sits on a private rig of the tool's own (monotonic clock), removed at the end.
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Zorvel48.h"
#include "Zorvel48Sim.h"

namespace {

using namespace zorvel48;

constexpr int kArms = 4;
enum Arm { kTimerRef = 0, kTimer = 1, kInputRef = 2, kInput = 3 };
const char* const kArmNames[kArms] = {"timer-ref", "timer", "input-ref", "input"};

struct Options {
    uint32_t loops = 20000;          // samples per arm
    uint32_t block = 200;            // samples per block before the next arm takes over
    uint32_t intervalUs = 500;       // between two events of one arm
    int cpu = -1;                    // waiting side (references, dispatcher) pinned here
    int wakerCpu = -1;               // the thread that changes the inputs and wakes the futex
    int priority = 0;                // SCHED_FIFO for the tool's own threads (0: normal)
    bool dmaLatency = false;
    uint32_t histogramMaxUs = 1000;
    std::string histogram;
};

uint64_t NowNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

timespec AsTimespec(uint64_t ns)
{
    return timespec{static_cast<time_t>(ns / 1000000000ull), static_cast<long>(ns % 1000000000ull)};
}

void SleepUntil(uint64_t ns)
{
    const timespec ts = AsTimespec(ns);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

long Futex(std::atomic<uint32_t>& word, int op, uint32_t value)
{
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), op, value, nullptr, nullptr, 0);
}

void Pin(int cpu)
{
    if (cpu < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) != 0) std::fprintf(stderr, "warning: cannot pin to CPU %d\n", cpu);
}

void Realtime(int priority)
{
    if (priority <= 0) return;
    sched_param param{};
    param.sched_priority = priority;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0)
        std::fprintf(stderr, "warning: SCHED_FIFO %d not allowed, normal scheduling\n", priority);
}

// ---- Samples: preallocated, written by one thread at a time ----
struct Samples {
    std::vector<uint64_t> ns[kArms];
};
Samples g_samples;

// ---- The routine ----
std::atomic<uint32_t> g_wanted{0};       // interrupts of the running block still to record
std::atomic<uint32_t> g_done{0};         // futex word: moves when a block is complete
std::atomic<int> g_recording{-1};        // the arm the routine records for, -1: none
std::atomic<uint64_t> g_foreign{0};      // events of a source the running arm did not ask for

void Routine(uint64_t, uint8_t, uint32_t source, uint32_t, uint32_t*, uint32_t)
{
    const uint64_t entry = NowNs();
    const int arm = g_recording.load(std::memory_order_acquire);
    if (arm < 0) return;
    const uint32_t expected = arm == kTimer ? INT_SRC_TIMER : INT_SRC_EVENT_LOGIC;
    if ((source & expected) == 0) {
        g_foreign.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const uint64_t asserted = sim::LastAssertNs(0);
    const uint32_t left = g_wanted.load(std::memory_order_relaxed);
    if (left == 0) return;
    g_samples.ns[arm].push_back(entry > asserted ? entry - asserted : 0);
    g_wanted.store(left - 1, std::memory_order_relaxed);
    if (left == 1) {
        g_recording.store(-1, std::memory_order_release);
        g_done.fetch_add(1, std::memory_order_release);
        Futex(g_done, FUTEX_WAKE_PRIVATE, INT_MAX);
    }
}

void WaitBlock(uint32_t doneBefore)
{
    while (g_done.load(std::memory_order_acquire) == doneBefore) Futex(g_done, FUTEX_WAIT_PRIVATE, doneBefore);
}

// ---- The futex reference: a waiter and a waker thread ----
struct FutexPair {
    std::atomic<uint32_t> word{0};
    std::atomic<uint64_t> wokeAt{0};    // set by the waker just before its wake call
    uint32_t count = 0;
};

void* FutexWaiter(void* arg)
{
    auto& pair = *static_cast<FutexPair*>(arg);
    for (uint32_t i = 0; i < pair.count; ++i) {
        uint32_t word;
        while ((word = pair.word.load(std::memory_order_acquire)) == i) Futex(pair.word, FUTEX_WAIT_PRIVATE, word);
        const uint64_t woke = NowNs();
        const uint64_t at = pair.wokeAt.load(std::memory_order_acquire);
        g_samples.ns[kInputRef].push_back(woke > at ? woke - at : 0);
    }
    return nullptr;
}

struct ThreadSetup {
    int cpu;
    int priority;
};

template <class Body>
struct ThreadCall {
    ThreadSetup setup;
    Body body;
    pthread_t thread{};
    static void* Run(void* arg)
    {
        auto* self = static_cast<ThreadCall*>(arg);
        Pin(self->setup.cpu);
        Realtime(self->setup.priority);
        self->body();
        return nullptr;
    }
    void Start()
    {
        if (pthread_create(&thread, nullptr, Run, this) != 0) {
            std::fprintf(stderr, "zorvel48-latency: cannot start a thread\n");
            std::exit(1);
        }
    }
    void Join() { pthread_join(thread, nullptr); }
};

template <class Body>
void RunInThread(ThreadSetup setup, Body body)
{
    ThreadCall<Body> call{setup, body};
    call.Start();
    call.Join();
}

// ---- One block of each arm ----
void TimerReferenceBlock(const Options& o, uint32_t count)
{
    RunInThread({o.cpu, o.priority}, [&] {
        uint64_t target = NowNs() + o.intervalUs * 1000ull;
        for (uint32_t i = 0; i < count; ++i) {
            SleepUntil(target);
            const uint64_t woke = NowNs();
            g_samples.ns[kTimerRef].push_back(woke - target);
            target += o.intervalUs * 1000ull;
        }
    });
}

bool TimerBlock(const Options& o, uint64_t handle, uint32_t count)
{
    const uint32_t before = g_done.load();
    g_wanted.store(count);
    g_recording.store(kTimer, std::memory_order_release);
    if (i_Zorvel48_InitAndStartTimer(handle, 0, 0, static_cast<uint16_t>(o.intervalUs), 1) != 0) return false;
    WaitBlock(before);
    return i_Zorvel48_StopAndReleaseTimer(handle, 0) == 0;
}

void InputReferenceBlock(const Options& o, uint32_t count)
{
    FutexPair pair;
    pair.count = count;
    // The waiter stands where the dispatcher stands: same processor, same priority.
    auto wait = [&] { FutexWaiter(&pair); };
    ThreadCall<decltype(wait)> waiter{{o.cpu, o.priority}, wait};
    waiter.Start();
    RunInThread({o.wakerCpu, o.priority}, [&] {
        uint64_t target = NowNs() + o.intervalUs * 1000ull;
        for (uint32_t i = 0; i < count; ++i) {
            SleepUntil(target);
            pair.wokeAt.store(NowNs(), std::memory_order_release);
            pair.word.fetch_add(1, std::memory_order_release);
            Futex(pair.word, FUTEX_WAKE_PRIVATE, 1);
            target += o.intervalUs * 1000ull;
        }
    });
    waiter.Join();
}

void InputBlock(const Options& o, uint32_t count, uint32_t& inputs)
{
    const uint32_t before = g_done.load();
    g_wanted.store(count);
    g_recording.store(kInput, std::memory_order_release);
    RunInThread({o.wakerCpu, o.priority}, [&] {
        uint64_t target = NowNs() + o.intervalUs * 1000ull;
        while (g_done.load(std::memory_order_acquire) == before) {
            SleepUntil(target);
            inputs ^= 1u;
            sim::SetInputs(0, inputs);
            target += o.intervalUs * 1000ull;
        }
    });
}

// ---- Figures ----
struct Summary {
    uint64_t min, p50, p99, p999, max;
    double mean;
};

Summary Summarise(std::vector<uint64_t> v)
{
    Summary s{};
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))]; };
    s.min = v.front();
    s.p50 = at(0.5);
    s.p99 = at(0.99);
    s.p999 = at(0.999);
    s.max = v.back();
    double sum = 0;
    for (uint64_t x : v) sum += static_cast<double>(x);
    s.mean = sum / static_cast<double>(v.size());
    return s;
}

// cyclictest's histogram text: one row per microsecond, one column per arm, then the summary lines.
bool WriteHistogram(const Options& o, const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return false;
    const uint32_t buckets = o.histogramMaxUs;
    std::vector<std::vector<uint64_t>> hist(kArms, std::vector<uint64_t>(buckets, 0));
    uint64_t overflows[kArms] = {};
    std::fprintf(f, "# zorvel48-latency, columns:");
    for (int a = 0; a < kArms; ++a) std::fprintf(f, " %s", kArmNames[a]);
    std::fprintf(f, "\n# Histogram\n");
    for (int a = 0; a < kArms; ++a) {
        for (uint64_t ns : g_samples.ns[a]) {
            const uint64_t us = ns / 1000;
            if (us < buckets) ++hist[a][us];
            else ++overflows[a];
        }
    }
    for (uint32_t i = 0; i < buckets; ++i) {
        std::fprintf(f, "%06u ", i);
        for (int a = 0; a < kArms; ++a) std::fprintf(f, "%06llu%s", static_cast<unsigned long long>(hist[a][i]), a + 1 < kArms ? "\t" : "\n");
    }
    Summary s[kArms];
    for (int a = 0; a < kArms; ++a) s[a] = Summarise(g_samples.ns[a]);
    std::fprintf(f, "# Total:");
    for (int a = 0; a < kArms; ++a) std::fprintf(f, " %09zu", g_samples.ns[a].size());
    std::fprintf(f, "\n# Min Latencies:");
    for (int a = 0; a < kArms; ++a) std::fprintf(f, " %05llu", static_cast<unsigned long long>(s[a].min / 1000));
    std::fprintf(f, "\n# Avg Latencies:");
    for (int a = 0; a < kArms; ++a) std::fprintf(f, " %05llu", static_cast<unsigned long long>(s[a].mean / 1000));
    std::fprintf(f, "\n# Max Latencies:");
    for (int a = 0; a < kArms; ++a) std::fprintf(f, " %05llu", static_cast<unsigned long long>(s[a].max / 1000));
    std::fprintf(f, "\n# Histogram Overflows:");
    for (int a = 0; a < kArms; ++a) std::fprintf(f, " %05llu", static_cast<unsigned long long>(overflows[a]));
    std::fprintf(f, "\n# Histogram Overflow at cycle number:\n");
    for (int a = 0; a < kArms; ++a) std::fprintf(f, "# Thread %d:\n", a);
    return std::fclose(f) == 0;
}

void Usage()
{
    std::fprintf(stderr,
                 "usage: zorvel48-latency [-l LOOPS] [-b BLOCK] [-i INTERVAL_US] [-a CPU] [-w WAKER_CPU]\n"
                 "                        [-p PRIORITY] [--dma-latency] [--histogram FILE] [--histogram-max US]\n"
                 "  -l  samples per arm (default 20000)    -b  samples per block (default 200)\n"
                 "  -i  microseconds between events, 1..4095 (default 500)\n"
                 "  -a  CPU of the waiting side: the reference waiters and the board's dispatcher\n"
                 "  -w  CPU of the waking side: the input changes and the futex waker\n"
                 "  -p  SCHED_FIFO priority of the tool's own threads (the platform's are real-time where allowed)\n"
                 "  --dma-latency  hold /dev/cpu_dma_latency at 0 for the whole run\n");
}

bool ParseNumber(const char* text, long low, long high, long* out)
{
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high) return false;
    *out = v;
    return true;
}

bool Parse(int argc, char** argv, Options* o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](long low, long high, long* out) { return i + 1 < argc && ParseNumber(argv[++i], low, high, out); };
        long v = 0;
        if (arg == "-l" && value(1, 10000000, &v)) o->loops = static_cast<uint32_t>(v);
        else if (arg == "-b" && value(1, 1000000, &v)) o->block = static_cast<uint32_t>(v);
        else if (arg == "-i" && value(1, 4095, &v)) o->intervalUs = static_cast<uint32_t>(v);
        else if (arg == "-a" && value(0, CPU_SETSIZE - 1, &v)) o->cpu = static_cast<int>(v);
        else if (arg == "-w" && value(0, CPU_SETSIZE - 1, &v)) o->wakerCpu = static_cast<int>(v);
        else if (arg == "-p" && value(1, 99, &v)) o->priority = static_cast<int>(v);
        else if (arg == "--dma-latency") o->dmaLatency = true;
        else if (arg == "--histogram" && i + 1 < argc) o->histogram = argv[++i];
        else if (arg == "--histogram-max" && value(1, 1000000, &v)) o->histogramMaxUs = static_cast<uint32_t>(v);
        else return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!Parse(argc, argv, &o)) {
        Usage();
        return 2;
    }
    for (auto& v : g_samples.ns) v.reserve(o.loops);
    if (mlockall(MCL_CURRENT | MCL_FUTURE) != 0) std::fprintf(stderr, "warning: mlockall failed: %s\n", std::strerror(errno));

    int dma = -1;
    if (o.dmaLatency) {
        dma = open("/dev/cpu_dma_latency", O_WRONLY);
        const int32_t zero = 0;
        if (dma < 0 || write(dma, &zero, sizeof zero) != static_cast<ssize_t>(sizeof zero)) {
            std::fprintf(stderr, "zorvel48-latency: /dev/cpu_dma_latency: %s\n", std::strerror(errno));
            return 1;
        }
    }

    const std::string rig = "z48latency-" + std::to_string(getpid());
    std::string error;
    if (!sim::CreateRig(rig, "bridge", sim::ClockKind::Monotonic, &error) || !sim::UseRig(rig, &error)) {
        std::fprintf(stderr, "zorvel48-latency: %s\n", error.c_str());
        sim::RemoveRig(rig, &error);
        return 1;
    }

    int status = 1;
    uint64_t handle = 0;
    // The dispatcher is pinned to the processor that installs the routine.
    Pin(o.cpu);
    if (i_Zorvel48_OpenBoardViaIndex(0, &handle) != 0 || i_Zorvel48_SetBoardIntRoutine(handle, Routine) != 0) {
        std::fprintf(stderr, "zorvel48-latency: board 0: %s\n", pc_Zorvel48_GetLastError(handle));
    } else {
        uint32_t inputs = 0;
        bool ok = i_Zorvel48_InitDigitalInputEventLogic(handle, 0, 0x1, 0x1) == 0 &&
                  i_Zorvel48_StartDigitalInputEventLogic(handle) == 0;
        // Warm-up: one short block of every arm, not kept.
        const uint32_t warm = std::min<uint32_t>(o.block, 50);
        TimerReferenceBlock(o, warm);
        ok = ok && TimerBlock(o, handle, warm);
        InputReferenceBlock(o, warm);
        InputBlock(o, warm, inputs);
        for (auto& v : g_samples.ns) v.clear();

        for (uint32_t done = 0; ok && done < o.loops; done += o.block) {
            const uint32_t n = std::min(o.block, o.loops - done);
            TimerReferenceBlock(o, n);
            ok = TimerBlock(o, handle, n);
            InputReferenceBlock(o, n);
            InputBlock(o, n, inputs);
        }
        i_Zorvel48_StopDigitalInputEventLogic(handle);
        i_Zorvel48_ReleaseDigitalInputEventLogic(handle);
        i_Zorvel48_ResetBoardIntRoutine(handle);
        if (!ok) {
            std::fprintf(stderr, "zorvel48-latency: %s\n", pc_Zorvel48_GetLastError(handle));
        } else {
            Summary s[kArms];
            std::printf("%-10s %8s %8s %8s %8s %8s %8s   (ns)\n", "arm", "samples", "min", "p50", "p99", "p99.9", "max");
            for (int a = 0; a < kArms; ++a) {
                s[a] = Summarise(g_samples.ns[a]);
                std::printf("%-10s %8zu %8llu %8llu %8llu %8llu %8llu\n", kArmNames[a], g_samples.ns[a].size(),
                            static_cast<unsigned long long>(s[a].min), static_cast<unsigned long long>(s[a].p50),
                            static_cast<unsigned long long>(s[a].p99), static_cast<unsigned long long>(s[a].p999),
                            static_cast<unsigned long long>(s[a].max));
            }
            auto ratio = [](uint64_t a, uint64_t b) { return b == 0 ? 0.0 : static_cast<double>(a) / static_cast<double>(b); };
            std::printf("median ratio timer/timer-ref: %.2f\n", ratio(s[kTimer].p50, s[kTimerRef].p50));
            std::printf("median ratio input/input-ref: %.2f\n", ratio(s[kInput].p50, s[kInputRef].p50));
            std::printf("interval %u us, block %u, cpu %d, waker cpu %d, priority %d, dma latency %s, foreign events %llu\n",
                        o.intervalUs, o.block, o.cpu, o.wakerCpu, o.priority, o.dmaLatency ? "0" : "untouched",
                        static_cast<unsigned long long>(g_foreign.load()));
            status = 0;
            if (!o.histogram.empty() && !WriteHistogram(o, o.histogram)) {
                std::fprintf(stderr, "zorvel48-latency: cannot write %s\n", o.histogram.c_str());
                status = 1;
            }
        }
    }
    i_Zorvel48_CloseBoard(handle);
    sim::RemoveRig(rig, &error);
    if (dma >= 0) close(dma);
    return status;
}
