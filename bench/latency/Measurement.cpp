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

#include <zorvel48/Zorvel48.h>
#include <zorvel48/Zorvel48Sim.h>

namespace zorvel48::latency {

const char* const kArmNames[kArms] = {"timer-ref", "timer", "input-ref", "input", "timer-2hop", "input-2hop"};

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

long Futex(std::atomic<uint32_t>& word, int op, uint32_t value, const timespec* timeout = nullptr)
{
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), op, value, timeout, nullptr, 0);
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

// How the platform placed the thread that runs the routine, seen from inside it once: the two-hop
// references give their second thread its priority (and the run reports its processors).
struct ThreadPlacement {
    cpu_set_t affinity;
    int policy = SCHED_OTHER;
    int priority = 0;
};
ThreadPlacement g_routineThread;
std::atomic<bool> g_routineThreadSeen{false};

void NoteRoutineThread()
{
    ThreadPlacement p;
    CPU_ZERO(&p.affinity);
    sched_param param{};
    if (pthread_getaffinity_np(pthread_self(), sizeof p.affinity, &p.affinity) != 0) return;
    if (pthread_getschedparam(pthread_self(), &p.policy, &param) != 0) return;
    p.priority = param.sched_priority;
    g_routineThread = p;
    g_routineThreadSeen.store(true, std::memory_order_release);
}

void Routine(uint64_t, uint8_t, uint32_t source, uint32_t, uint32_t*, uint32_t)
{
    const uint64_t entry = NowNs();
    // After the stamp: the first sample is a warm-up one and is dropped.
    if (!g_routineThreadSeen.load(std::memory_order_relaxed)) NoteRoutineThread();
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
// One sample per wake: a waiter that wakes late for two moves of the word takes one sample, as the
// routine is called once for two changes its dispatcher found together.
// A stamp per value of a word, so that a waiter late for one move never pairs its wake with the
// stamp of a later one.
constexpr uint32_t kStamps = 64;
struct Stamps {
    std::atomic<uint64_t> at[kStamps]{};
    void Put(uint32_t value, uint64_t ns) { at[value % kStamps].store(ns, std::memory_order_relaxed); }
    uint64_t Of(uint32_t value) const { return at[value % kStamps].load(std::memory_order_relaxed); }
};

struct FutexPair {
    std::atomic<uint32_t> word{0};
    Stamps wokeAt;                      // set by the waker just before its wake call
    std::atomic<uint32_t> recorded{0};  // samples taken; the waker goes on until there are `count`
    uint32_t count = 0;
};

constexpr uint32_t kStopWord = UINT32_MAX;

void FutexWaiter(FutexPair& pair)
{
    uint32_t seen = 0;
    while (pair.recorded.load(std::memory_order_relaxed) < pair.count) {
        uint32_t word;
        while ((word = pair.word.load(std::memory_order_acquire)) == seen) Futex(pair.word, FUTEX_WAIT_PRIVATE, word);
        if (word == kStopWord) return;   // the waker stopped early
        const uint64_t woke = NowNs();
        seen = word;
        const uint64_t at = pair.wokeAt.Of(word);
        g_samples.ns[kInputRef].push_back(woke > at ? woke - at : 0);
        pair.recorded.fetch_add(1, std::memory_order_release);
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
    int priority;                          // SCHED_FIFO when > 0
    const cpu_set_t* affinity = nullptr;   // instead of cpu
    bool quiet = false;                    // a refused priority is the platform's fate too: no warning
};

void Place(const ThreadSetup& setup)
{
    if (setup.affinity != nullptr) pthread_setaffinity_np(pthread_self(), sizeof *setup.affinity, setup.affinity);
    else Pin(setup.cpu);
}

void Apply(const ThreadSetup& setup)
{
    // A sanitizer's allocator waits for its lock with sched_yield: a real-time thread spinning
    // there would starve the holder sharing its processor, so a sanitized run stays in normal
    // scheduling.
    if (setup.priority <= 0 || kSanitized) {
        Place(setup);
        return;
    }
    // The priority first, then the processor: a normal thread moved onto a processor busy with
    // other processes' real-time threads would wait there for its turn to raise its priority.
    if (!setup.quiet) {
        Realtime(setup.priority);
    } else {
        sched_param param{};
        param.sched_priority = setup.priority;
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    }
    Place(setup);
}

template <class Body>
struct ThreadCall {
    ThreadSetup setup;
    Body body;
    pthread_t thread{};
    bool started = false;
    static void* Run(void* arg)
    {
        auto* self = static_cast<ThreadCall*>(arg);
        Apply(self->setup);
        self->body();
        // Its exit takes run-time locks (the sanitizers' spin locks among them) that a lower thread
        // on its processor may hold: spinning above that thread would never let it go.
        sched_param normal{};
        pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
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

// The waking side stands for the world outside the machine: unless -w places it, it runs anywhere
// but on the dispatcher's processor, for the subject and the references alike.
cpu_set_t g_wakerProcessors;

ThreadSetup WakerSetup(const Options& o)
{
    if (o.wakerCpu >= 0 || CPU_COUNT(&g_wakerProcessors) == 0) return {o.wakerCpu, o.priority};
    return {-1, o.priority, &g_wakerProcessors};
}

template <class Body>
void RunInThread(ThreadSetup setup, Body body)
{
    ThreadCall<Body> call{setup, body};
    call.Start();
    call.Join();
}

// ---- One block of each arm ----
ThreadSetup DispatcherSetup(int cpu);

// The one-wake references wait where the dispatcher waits: its processor, its priority.
void TimerReferenceBlock(const Options& o, int waitCpu, uint32_t count)
{
    RunInThread(DispatcherSetup(waitCpu), [&] {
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

void InputReferenceBlock(const Options& o, int waitCpu, uint32_t count)
{
    FutexPair pair;
    pair.count = count;
    // The waiter stands where the dispatcher stands: same processor, same priority.
    auto wait = [&] { FutexWaiter(pair); };
    ThreadCall<decltype(wait)> waiter{DispatcherSetup(waitCpu), wait};
    if (!waiter.Start()) return;
    RunInThread(WakerSetup(o), [&] {
        uint64_t target = NowNs() + o.intervalUs * 1000ull;
        for (uint32_t i = 1; pair.recorded.load(std::memory_order_acquire) < count; ++i) {
            SleepUntil(target);
            if (StopRequested()) {
                pair.word.store(kStopWord, std::memory_order_release);
                Futex(pair.word, FUTEX_WAKE_PRIVATE, 1);
                break;
            }
            pair.wokeAt.Put(i, NowNs());
            pair.word.store(i, std::memory_order_release);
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
    RunInThread(WakerSetup(o), [&] {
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

// ---- The two-hop references: the design's floor ----
// The first hop stands in for the dispatcher (its processor, its priority, its futex kind, its
// time-out), the second for the interrupt thread (its priority, on the dispatcher's processor). The
// first hop hands off by moving the second's word and waking it, as the service routine's request
// does, then goes back to its own wait. One sample per wake of the second hop; the first goes on
// until the second has its `count`.
struct TwoHop {
    std::atomic<uint32_t> first{0};     // the first hop's word (moved by the input waker)
    std::atomic<uint32_t> second{0};    // the hand-off
    std::atomic<uint32_t> back{0};      // handoffFirst: the second hop lets the first arm its time-out
    Stamps stamp;                       // what the second hop's sample counts from, per value
    std::atomic<uint32_t> recorded{0};
    uint32_t count = 0;
    int wait = FUTEX_WAIT;
    int wake = FUTEX_WAKE;
    bool Done() const { return recorded.load(std::memory_order_acquire) >= count; }
};

constexpr int kInstallAttempts = 20;
constexpr uint32_t kRigWorkSamples = 2001;

void Move(TwoHop& pair, std::atomic<uint32_t>& word, uint32_t value)
{
    word.store(value, std::memory_order_release);
    Futex(word, pair.wake, 1);
}

// The word's new value once it is no longer `seen`.
uint32_t AwaitChange(TwoHop& pair, std::atomic<uint32_t>& word, uint32_t seen)
{
    uint32_t now;
    while ((now = word.load(std::memory_order_acquire)) == seen) Futex(word, pair.wait, seen);
    return now;
}

ThreadSetup DispatcherSetup(int cpu) { return {cpu, sched_get_priority_max(SCHED_FIFO), nullptr, true}; }

// The second hop runs on the dispatcher's processor whatever the interrupt thread's placement: that
// is the design's floor, so a subject whose interrupt thread runs elsewhere shows what that costs.
ThreadSetup RoutineThreadSetup(int dispatcherCpu)
{
    if (!g_routineThreadSeen.load(std::memory_order_acquire)) return {dispatcherCpu, 0, nullptr, true};
    const ThreadPlacement& p = g_routineThread;
    return {dispatcherCpu, p.policy == SCHED_FIFO ? p.priority : 0, nullptr, true};
}

void SecondHop(TwoHop& pair, Arm arm, bool answer)
{
    uint32_t seen = 0;
    while (!pair.Done()) {
        const uint32_t now = AwaitChange(pair, pair.second, seen);
        const uint64_t woke = NowNs();
        if (now == kStopWord) return;
        seen = now;
        const uint64_t at = pair.stamp.Of(now);
        g_samples.ns[arm].push_back(woke > at ? woke - at : 0);
        pair.recorded.fetch_add(1, std::memory_order_release);
        if (answer) Move(pair, pair.back, seen);
    }
}

void TimerTwoHopBlock(const Options& o, int dispatcherCpu, uint32_t count)
{
    TwoHop pair;
    pair.count = count;
    if (o.privateReference) pair.wait = FUTEX_WAIT_PRIVATE, pair.wake = FUTEX_WAKE_PRIVATE;
    auto second = [&] { SecondHop(pair, kTimerTwoHop, o.handoffFirst); };
    ThreadCall<decltype(second)> secondHop{RoutineThreadSetup(dispatcherCpu), second};
    if (!secondHop.Start()) return;
    RunInThread(DispatcherSetup(dispatcherCpu), [&] {
        uint64_t target = NowNs() + o.intervalUs * 1000ull;
        for (uint32_t i = 1; !pair.Done() && !StopRequested(); ++i) {
            // A timed wait on a word nobody moves: the dispatcher's sleep until the board's deadline.
            for (uint64_t now = NowNs(); now < target && !StopRequested(); now = NowNs()) {
                const timespec left = AsTimespec(target - now);
                Futex(pair.first, pair.wait, 0, &left);
            }
            if (StopRequested()) break;
            pair.stamp.Put(i, target);
            Move(pair, pair.second, i);
            // The dispatcher arms its next time-out before the second thread can run; handoffFirst
            // waits for that thread first, which shows what the arming costs it.
            while (o.handoffFirst && pair.back.load(std::memory_order_acquire) == i - 1 && !pair.Done())
                Futex(pair.back, pair.wait, i - 1);
            target += o.intervalUs * 1000ull;
        }
        if (StopRequested()) Move(pair, pair.second, kStopWord);
    });
    secondHop.Join();
}

void InputTwoHopBlock(const Options& o, int dispatcherCpu, uint32_t count)
{
    TwoHop pair;
    pair.count = count;
    if (o.privateReference) pair.wait = FUTEX_WAIT_PRIVATE, pair.wake = FUTEX_WAKE_PRIVATE;
    auto second = [&] { SecondHop(pair, kInputTwoHop, false); };
    ThreadCall<decltype(second)> secondHop{RoutineThreadSetup(dispatcherCpu), second};
    if (!secondHop.Start()) return;
    auto first = [&] {
        uint32_t seen = 0;
        for (;;) {
            seen = AwaitChange(pair, pair.first, seen);
            if (seen == kStopWord) break;
            Move(pair, pair.second, seen);
        }
        if (!pair.Done()) Move(pair, pair.second, kStopWord);
    };
    ThreadCall<decltype(first)> firstHop{DispatcherSetup(dispatcherCpu), first};
    if (!firstHop.Start()) {
        Move(pair, pair.second, kStopWord);
        secondHop.Join();
        return;
    }
    RunInThread(WakerSetup(o), [&] {
        uint64_t target = NowNs() + o.intervalUs * 1000ull;
        for (uint32_t i = 1; !pair.Done() && !StopRequested(); ++i) {
            SleepUntil(target);
            if (StopRequested()) break;
            pair.stamp.Put(i, NowNs());
            Move(pair, pair.first, i);
            target += o.intervalUs * 1000ull;
        }
        Move(pair, pair.first, kStopWord);
    });
    firstHop.Join();
    secondHop.Join();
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
    // The dispatcher is pinned to the processor that installs the routine; without -a nothing is
    // pinned, as in a program that pins nothing.
    Pin(o_.cpu);
    if (i_Zorvel48_OpenBoardViaIndex(0, &handle_) != 0) {
        error_ = std::string("board 0: ") + pc_Zorvel48_GetLastError(handle_);
        return;
    }
    open_ = true;
    // Installed again until the processor is the same before and after: the platform pins the
    // dispatcher to the one the installing thread ran on, and the references stand there too.
    for (int attempt = 0; attempt < kInstallAttempts; ++attempt) {
        const int before = sched_getcpu();
        if (i_Zorvel48_SetBoardIntRoutine(handle_, Routine) != 0) {
            error_ = std::string("board 0: ") + pc_Zorvel48_GetLastError(handle_);
            return;
        }
        if (sched_getcpu() == before) {
            dispatcherCpu_ = before;
            break;
        }
        if (attempt + 1 < kInstallAttempts) i_Zorvel48_ResetBoardIntRoutine(handle_);
    }
    if (dispatcherCpu_ < 0) {
        dispatcherCpu_ = sched_getcpu();
        std::fprintf(stderr, "zorvel48-latency: warning: the dispatcher's processor is not certain (taken as %d)\n",
                     dispatcherCpu_);
    }
    CPU_ZERO(&g_wakerProcessors);
    if (o_.wakerCpu < 0 && sched_getaffinity(0, sizeof g_wakerProcessors, &g_wakerProcessors) == 0) {
        CPU_CLR(dispatcherCpu_, &g_wakerProcessors);
    }
    MeasureRigInputWork();
    if (i_Zorvel48_InitDigitalInputEventLogic(handle_, 0, 0x1, 0x1) != 0 ||
        i_Zorvel48_StartDigitalInputEventLogic(handle_) != 0) {
        error_ = std::string("board 0: ") + pc_Zorvel48_GetLastError(handle_);
    }
}

// The rig stamps an input change's assert when it takes its lock, before its own work on the change
// (bringing the board up to date, the change, the evaluation): that work is in the input arm. Timed
// here on board 1, which nobody waits for, so no wake is in it.
void Bench::MeasureRigInputWork()
{
    std::vector<uint64_t> took;
    took.reserve(kRigWorkSamples);
    for (uint32_t i = 0; i < kRigWorkSamples; ++i) {
        const uint64_t before = NowNs();
        sim::SetInputs(1, i & 1u);
        took.push_back(NowNs() - before);
    }
    std::nth_element(took.begin(), took.begin() + took.size() / 2, took.end());
    rigInputWorkNs_ = took[took.size() / 2];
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
    TimerReferenceBlock(o_, dispatcherCpu_, count);
    if (!TimerBlock(o_, handle_, count)) {
        error_ = pc_Zorvel48_GetLastError(handle_);
        return false;
    }
    TimerTwoHopBlock(o_, dispatcherCpu_, count);
    InputReferenceBlock(o_, dispatcherCpu_, count);
    InputBlock(o_, count, inputs_);
    InputTwoHopBlock(o_, dispatcherCpu_, count);
    return true;
}

void Bench::DropSamples()
{
    for (auto& v : g_samples.ns) v.clear();
}

const Samples& Bench::Taken() const { return g_samples; }

uint64_t Bench::ForeignEvents() const { return g_foreign.load(); }

std::string Bench::RoutineThreadCpus() const
{
    if (!g_routineThreadSeen.load(std::memory_order_acquire)) return "";
    std::string text;
    const cpu_set_t& set = g_routineThread.affinity;
    for (int cpu = 0, first = -1; cpu <= CPU_SETSIZE; ++cpu) {
        const bool in = cpu < CPU_SETSIZE && CPU_ISSET(cpu, &set);
        if (in && first < 0) first = cpu;
        if (in || first < 0) continue;
        if (!text.empty()) text += ',';
        text += std::to_string(first);
        if (cpu - 1 > first) text += '-' + std::to_string(cpu - 1);
        first = -1;
    }
    return text;
}

}  // namespace zorvel48::latency
