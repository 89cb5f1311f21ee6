#include "Measurement.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>

#include "Zorvel48.h"
#include "Zorvel48Sim.h"

namespace zorvel48::latency {

const char* const kArmNames[kArms] = {"timer-ref", "timer", "input-ref", "input"};

namespace {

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

void Realtime(int priority)
{
    if (priority <= 0) return;
    sched_param param{};
    param.sched_priority = priority;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0)
        std::fprintf(stderr, "zorvel48-latency: warning: SCHED_FIFO %d not allowed, normal scheduling\n", priority);
}

// ---- Samples: preallocated, written by one thread at a time ----
Samples g_samples;

// ---- The routine ----
std::atomic<uint32_t> g_wanted{0};       // interrupts of the running block still to record
std::atomic<uint32_t> g_done{0};         // futex word: moves when a block is complete (or a stop is asked)
std::atomic<int> g_recording{-1};        // the arm the routine records for, -1: none
std::atomic<uint64_t> g_foreign{0};      // events of a source the running arm did not ask for
std::atomic<bool> g_stop{false};
static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the stop request is made from a signal handler");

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
    while (g_done.load(std::memory_order_acquire) == doneBefore && !StopRequested()) {
        Futex(g_done, FUTEX_WAIT_PRIVATE, doneBefore);
    }
    g_recording.store(-1, std::memory_order_release);
}

// ---- The futex reference: a waiter and a waker thread ----
struct FutexPair {
    std::atomic<uint32_t> word{0};
    std::atomic<uint64_t> wokeAt{0};    // set by the waker just before its wake call
    uint32_t count = 0;
};

void FutexWaiter(FutexPair& pair)
{
    for (uint32_t i = 0; i < pair.count; ++i) {
        uint32_t word;
        while ((word = pair.word.load(std::memory_order_acquire)) == i) Futex(pair.word, FUTEX_WAIT_PRIVATE, word);
        if (word == UINT32_MAX) return;   // the waker stopped early
        const uint64_t woke = NowNs();
        const uint64_t at = pair.wokeAt.load(std::memory_order_acquire);
        g_samples.ns[kInputRef].push_back(woke > at ? woke - at : 0);
    }
}

// The stop signals go to the main thread only: every thread started while this is held (the tool's
// own, the platform's dispatcher, interrupt thread and timer service) inherits them blocked, so none
// of their sleeps is cut short by a signal meant for the run.
class StopSignalsHeld {
public:
    StopSignalsHeld()
    {
        sigset_t stops;
        sigemptyset(&stops);
        for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, s);
        pthread_sigmask(SIG_BLOCK, &stops, &previous_);
    }
    ~StopSignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

private:
    sigset_t previous_{};
};

struct ThreadSetup {
    int cpu;
    int priority;
};

template <class Body>
struct ThreadCall {
    ThreadSetup setup;
    Body body;
    pthread_t thread{};
    bool started = false;
    static void* Run(void* arg)
    {
        auto* self = static_cast<ThreadCall*>(arg);
        Pin(self->setup.cpu);
        Realtime(self->setup.priority);
        self->body();
        return nullptr;
    }
    bool Start()
    {
        {
            StopSignalsHeld held;
            started = pthread_create(&thread, nullptr, Run, this) == 0;
        }
        if (!started) {
            std::fprintf(stderr, "zorvel48-latency: cannot start a thread\n");
            RequestStop();
        }
        return started;
    }
    void Join()
    {
        if (started) pthread_join(thread, nullptr);
    }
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
        for (uint32_t i = 0; i < count && !StopRequested(); ++i) {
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
    auto wait = [&] { FutexWaiter(pair); };
    ThreadCall<decltype(wait)> waiter{{o.cpu, o.priority}, wait};
    if (!waiter.Start()) return;
    RunInThread({o.wakerCpu, o.priority}, [&] {
        uint64_t target = NowNs() + o.intervalUs * 1000ull;
        for (uint32_t i = 0; i < count; ++i) {
            SleepUntil(target);
            if (StopRequested()) {
                pair.word.store(UINT32_MAX, std::memory_order_release);
                Futex(pair.word, FUTEX_WAKE_PRIVATE, 1);
                break;
            }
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
        while (g_done.load(std::memory_order_acquire) == before && !StopRequested()) {
            SleepUntil(target);
            inputs ^= 1u;
            sim::SetInputs(0, inputs);
            target += o.intervalUs * 1000ull;
        }
    });
    g_recording.store(-1, std::memory_order_release);
}

}  // namespace

void RequestStop()
{
    g_stop.store(true);
    g_done.fetch_add(1, std::memory_order_release);
    Futex(g_done, FUTEX_WAKE_PRIVATE, INT_MAX);
}

bool StopRequested() { return g_stop.load(std::memory_order_relaxed); }

void Pin(int cpu)
{
    if (cpu < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) != 0)
        std::fprintf(stderr, "zorvel48-latency: warning: cannot pin to CPU %d\n", cpu);
}

Bench::Bench(const Options& options) : o_(options)
{
    StopSignalsHeld held;   // opening and installing start the platform's threads
    for (auto& v : g_samples.ns) v.reserve(o_.loops);
    // The dispatcher is pinned to the processor that installs the routine.
    Pin(o_.cpu);
    if (i_Zorvel48_OpenBoardViaIndex(0, &handle_) != 0) {
        error_ = std::string("board 0: ") + pc_Zorvel48_GetLastError(handle_);
        return;
    }
    open_ = true;
    if (i_Zorvel48_SetBoardIntRoutine(handle_, Routine) != 0 ||
        i_Zorvel48_InitDigitalInputEventLogic(handle_, 0, 0x1, 0x1) != 0 ||
        i_Zorvel48_StartDigitalInputEventLogic(handle_) != 0) {
        error_ = std::string("board 0: ") + pc_Zorvel48_GetLastError(handle_);
    }
}

Bench::~Bench()
{
    if (!open_) return;
    i_Zorvel48_StopDigitalInputEventLogic(handle_);
    i_Zorvel48_ReleaseDigitalInputEventLogic(handle_);
    i_Zorvel48_ResetBoardIntRoutine(handle_);
    i_Zorvel48_CloseBoard(handle_);
}

bool Bench::RunBlocks(uint32_t count)
{
    TimerReferenceBlock(o_, count);
    if (!TimerBlock(o_, handle_, count)) {
        error_ = pc_Zorvel48_GetLastError(handle_);
        return false;
    }
    InputReferenceBlock(o_, count);
    InputBlock(o_, count, inputs_);
    return true;
}

void Bench::DropSamples()
{
    for (auto& v : g_samples.ns) v.clear();
}

const Samples& Bench::Taken() const { return g_samples; }

uint64_t Bench::ForeignEvents() const { return g_foreign.load(); }

}  // namespace zorvel48::latency
