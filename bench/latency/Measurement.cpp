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
#include <functional>
#include <memory>
#include <vector>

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
// Per board: [0] is the measured board's.
ThreadPlacement g_routineThreads[kMaxBoards];
std::atomic<bool> g_routineThreadSeen[kMaxBoards];
ThreadPlacement& g_routineThread = g_routineThreads[0];

// ---- The burst: one routine for every board, told apart by its handle ----
constexpr int kBurst = kArms;                        // what g_recording holds while the burst arm runs
std::atomic<uint64_t> g_boardHandles[kMaxBoards];    // set before the board's routine is installed
std::atomic<uint32_t> g_boardCount{1};
std::atomic<uint32_t> g_burstWanted[kMaxBoards];     // samples each board still has to record
std::atomic<uint32_t> g_burstBoardsLeft{0};          // boards of the running block not yet complete
std::atomic<uint64_t> g_ranOn[kMaxBoards];           // processors (mod 64) each board's routine was entered on
std::atomic<uint32_t> g_burstSource{INT_SRC_EVENT_LOGIC};
std::atomic<bool> g_burstOn{false};
std::atomic<uint64_t> g_served[kMaxBoards];          // per board the latest assert stamp its routine saw

uint32_t BoardOf(uint64_t handle)
{
    const uint32_t count = g_boardCount.load(std::memory_order_acquire);
    for (uint32_t b = 0; b < count; ++b)
        if (g_boardHandles[b].load(std::memory_order_relaxed) == handle) return b;
    return 0;
}

std::string CpuList(const cpu_set_t& set)
{
    std::string text;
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

void NoteRoutineThread(uint32_t board)
{
    ThreadPlacement p;
    CPU_ZERO(&p.affinity);
    sched_param param{};
    if (pthread_getaffinity_np(pthread_self(), sizeof p.affinity, &p.affinity) != 0) return;
    if (pthread_getschedparam(pthread_self(), &p.policy, &param) != 0) return;
    p.priority = param.sched_priority;
    g_routineThreads[board] = p;
    g_routineThreadSeen[board].store(true, std::memory_order_release);
}

// Stamped as the input arm stamps: from the board's own assert to its routine's entry.
void BurstEntry(uint32_t board, uint32_t source, uint64_t entry)
{
    if ((source & g_burstSource.load(std::memory_order_relaxed)) == 0) {
        g_foreign.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const uint64_t asserted = sim::LastAssertNs(static_cast<int>(board));
    const uint32_t left = g_burstWanted[board].load(std::memory_order_relaxed);
    if (left == 0) return;
    g_samples.burst[board].push_back(entry > asserted ? entry - asserted : 0);
    if (const int cpu = sched_getcpu(); cpu >= 0) g_ranOn[board].fetch_or(1ull << (cpu % 64), std::memory_order_relaxed);
    g_burstWanted[board].store(left - 1, std::memory_order_relaxed);
    if (left == 1 && g_burstBoardsLeft.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        g_recording.store(-1, std::memory_order_release);
        g_done.fetch_add(1, std::memory_order_release);
        Futex(g_done, FUTEX_WAKE_PRIVATE, INT_MAX);
    }
}

void Routine(uint64_t handle, uint8_t, uint32_t source, uint32_t, uint32_t*, uint32_t)
{
    const uint64_t entry = NowNs();
    const uint32_t board = BoardOf(handle);
    // After the stamp: the first sample is a warm-up one and is dropped.
    if (!g_routineThreadSeen[board].load(std::memory_order_relaxed)) NoteRoutineThread(board);
    if (g_burstOn.load(std::memory_order_relaxed))
        g_served[board].store(sim::LastAssertNs(static_cast<int>(board)), std::memory_order_release);
    const int arm = g_recording.load(std::memory_order_acquire);
    if (arm < 0) return;
    if (arm == kBurst) {
        BurstEntry(board, source, entry);
        return;
    }
    if (board != 0) {
        g_foreign.fetch_add(1, std::memory_order_relaxed);
        return;
    }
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

// A change made or a timer expired as the block ended may be served later: waited for (bounded) so
// that it does not land in the next arm as a foreign event.
constexpr uint64_t kDrainNs = 1000000000ull;
constexpr uint64_t kDrainPollNs = 100000ull;

void DrainBurst(const Options& o)
{
    const uint64_t deadline = NowNs() + kDrainNs;
    for (uint32_t b = 0; b < o.boards; ++b) {
        while (g_served[b].load(std::memory_order_acquire) < sim::LastAssertNs(static_cast<int>(b)) && NowNs() < deadline &&
               !StopRequested())
            SleepUntil(NowNs() + kDrainPollNs);
    }
}

// Every board's input 0 changed one after another from the waking side, as fast as the rig takes them.
void BurstBlock(const Options& o, uint32_t count, uint32_t* inputs)
{
    const uint32_t before = g_done.load();
    for (uint32_t b = 0; b < o.boards; ++b) g_burstWanted[b].store(count, std::memory_order_relaxed);
    g_burstBoardsLeft.store(o.boards, std::memory_order_relaxed);
    g_recording.store(kBurst, std::memory_order_release);
    RunInThread(WakerSetup(o), [&] {
        uint64_t target = NowNs() + o.intervalUs * 1000ull;
        while (g_done.load(std::memory_order_acquire) == before && !StopRequested()) {
            SleepUntil(target);
            const uint64_t start = NowNs();
            for (uint32_t b = 0; b < o.boards; ++b) {
                inputs[b] ^= 1u;
                sim::SetInputs(static_cast<int>(b), inputs[b]);
            }
            if (g_samples.burstSpan.size() < g_samples.burstSpan.capacity()) g_samples.burstSpan.push_back(NowNs() - start);
            target += o.intervalUs * 1000ull;
        }
    });
    g_recording.store(-1, std::memory_order_release);
    DrainBurst(o);
}

// Timer 0 of every board started one after another, each with the interval as its period, so that
// they expire together (apart by what the starts took) for the whole block.
bool BurstTimerBlock(const Options& o, const uint64_t* handles, uint32_t count, std::string& error)
{
    const uint32_t before = g_done.load();
    for (uint32_t b = 0; b < o.boards; ++b) g_burstWanted[b].store(count, std::memory_order_relaxed);
    g_burstBoardsLeft.store(o.boards, std::memory_order_relaxed);
    g_recording.store(kBurst, std::memory_order_release);
    const uint64_t start = NowNs();
    uint32_t started = 0;
    for (; started < o.boards; ++started) {
        if (i_Zorvel48_InitAndStartTimer(handles[started], 0, 0, static_cast<uint16_t>(o.intervalUs), 1) != 0) {
            error = "board " + std::to_string(started) + ": " + pc_Zorvel48_GetLastError(handles[started]);
            break;
        }
    }
    if (g_samples.burstSpan.size() < g_samples.burstSpan.capacity()) g_samples.burstSpan.push_back(NowNs() - start);
    if (started == o.boards) WaitBlock(before);
    g_recording.store(-1, std::memory_order_release);
    bool ok = started == o.boards;
    for (uint32_t b = 0; b < started; ++b) {
        if (i_Zorvel48_StopAndReleaseTimer(handles[b], 0) != 0 && ok) {
            error = "board " + std::to_string(b) + ": " + pc_Zorvel48_GetLastError(handles[b]);
            ok = false;
        }
    }
    DrainBurst(o);
    return ok;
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
ThreadSetup RoutineThreadSetup(int dispatcherCpu, uint32_t board = 0)
{
    if (!g_routineThreadSeen[board].load(std::memory_order_acquire)) return {dispatcherCpu, 0, nullptr, true};
    const ThreadPlacement& p = g_routineThreads[board];
    return {dispatcherCpu, p.policy == SCHED_FIFO ? p.priority : 0, nullptr, true};
}

void SecondHop(TwoHop& pair, std::vector<uint64_t>& samples, bool answer)
{
    uint32_t seen = 0;
    while (!pair.Done()) {
        const uint32_t now = AwaitChange(pair, pair.second, seen);
        const uint64_t woke = NowNs();
        if (now == kStopWord) return;
        seen = now;
        const uint64_t at = pair.stamp.Of(now);
        samples.push_back(woke > at ? woke - at : 0);
        pair.recorded.fetch_add(1, std::memory_order_release);
        if (answer) Move(pair, pair.back, seen);
    }
}

void TimerTwoHopBlock(const Options& o, int dispatcherCpu, uint32_t count)
{
    TwoHop pair;
    pair.count = count;
    if (o.privateReference) pair.wait = FUTEX_WAIT_PRIVATE, pair.wake = FUTEX_WAKE_PRIVATE;
    auto second = [&] { SecondHop(pair, g_samples.ns[kTimerTwoHop], o.handoffFirst); };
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

// The input waker's pairs, one per processor given: the waker moves every pair's first word one
// after the other, as it changes every burst board's inputs; each pair's samples go to its own
// vector. One pair is the input arm's floor, one pair per burst board the burst's.
void InputTwoHops(const Options& o, const int* dispatcherCpus, std::vector<uint64_t>* const* samples, uint32_t pairs,
                  uint32_t count)
{
    using Call = ThreadCall<std::function<void()>>;
    std::vector<TwoHop> hops(pairs);
    std::vector<std::unique_ptr<Call>> threads;
    bool started = true;
    for (uint32_t b = 0; b < pairs && started; ++b) {
        TwoHop& pair = hops[b];
        pair.count = count;
        if (o.privateReference) pair.wait = FUTEX_WAIT_PRIVATE, pair.wake = FUTEX_WAKE_PRIVATE;
        threads.push_back(std::make_unique<Call>(Call{RoutineThreadSetup(dispatcherCpus[b], b),
                                                      [&pair, out = samples[b]] { SecondHop(pair, *out, false); }}));
        started = threads.back()->Start();
        if (!started) break;
        threads.push_back(std::make_unique<Call>(Call{DispatcherSetup(dispatcherCpus[b]), [&pair] {
                                                          uint32_t seen = 0;
                                                          for (;;) {
                                                              seen = AwaitChange(pair, pair.first, seen);
                                                              if (seen == kStopWord) break;
                                                              Move(pair, pair.second, seen);
                                                          }
                                                          if (!pair.Done()) Move(pair, pair.second, kStopWord);
                                                      }}));
        started = threads.back()->Start();
        if (!started) Move(pair, pair.second, kStopWord);
    }
    auto allDone = [&] {
        for (const TwoHop& pair : hops)
            if (!pair.Done()) return false;
        return true;
    };
    if (started) {
        RunInThread(WakerSetup(o), [&] {
            uint64_t target = NowNs() + o.intervalUs * 1000ull;
            for (uint32_t i = 1; !allDone() && !StopRequested(); ++i) {
                SleepUntil(target);
                if (StopRequested()) break;
                for (TwoHop& pair : hops) {
                    pair.stamp.Put(i, NowNs());
                    Move(pair, pair.first, i);
                }
                target += o.intervalUs * 1000ull;
            }
        });
    }
    // Every first hop that started ends at its stop word, and passes the stop on while its second waits.
    for (TwoHop& pair : hops) Move(pair, pair.first, kStopWord);
    for (auto& thread : threads) thread->Join();
}

void InputTwoHopBlock(const Options& o, int dispatcherCpu, uint32_t count)
{
    std::vector<uint64_t>* samples = &g_samples.ns[kInputTwoHop];
    InputTwoHops(o, &dispatcherCpu, &samples, 1, count);
}

// The burst's floor: a two-hop pair on every burst board's dispatcher processor, woken one after the
// other as the boards' inputs are: what the machine makes of that many wakes in a row by itself.
void BurstTwoHopBlock(const Options& o, const int* dispatcherCpus, uint32_t count)
{
    std::vector<uint64_t>* samples[kMaxBoards];
    for (uint32_t b = 0; b < o.boards; ++b) samples[b] = &g_samples.burstTwoHop[b];
    InputTwoHops(o, dispatcherCpus, samples, o.boards, count);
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

namespace {

std::string BoardError(uint32_t board, uint64_t handle)
{
    return "board " + std::to_string(board) + ": " + pc_Zorvel48_GetLastError(handle);
}

// Installed again until the processor is the same before and after: the platform pins the
// dispatcher to the one the installing thread ran on. The dispatcher's processor, or -1 (with
// `error`) when the driver refused.
int InstallRoutine(uint32_t board, uint64_t handle, std::string& error)
{
    for (int attempt = 0; attempt < kInstallAttempts; ++attempt) {
        const int before = sched_getcpu();
        if (i_Zorvel48_SetBoardIntRoutine(handle, Routine) != 0) {
            error = BoardError(board, handle);
            return -1;
        }
        if (sched_getcpu() == before) return before;
        if (attempt + 1 < kInstallAttempts) i_Zorvel48_ResetBoardIntRoutine(handle);
    }
    const int cpu = sched_getcpu();
    std::fprintf(stderr, "zorvel48-latency: warning: board %u's dispatcher's processor is not certain (taken as %d)\n",
                 board, cpu);
    return cpu;
}

}  // namespace

Bench::Bench(const Options& options) : o_(options)
{
    StopSignalsHeld held;   // opening and installing start the platform's threads
    for (auto& v : g_samples.ns) v.reserve(o_.loops);
    for (uint32_t b = 0; b < o_.boards; ++b) g_samples.burst[b].reserve(o_.loops);
    if (!o_.burstTimer)
        for (uint32_t b = 0; b < o_.boards; ++b) g_samples.burstTwoHop[b].reserve(o_.loops);
    // A board that merges two changes into one interrupt makes the burst go on for one more change.
    if (o_.boards > 0) g_samples.burstSpan.reserve(2 * static_cast<size_t>(o_.loops));
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    // The dispatcher is pinned to the processor that installs the routine; without -a nothing is
    // pinned, as in a program that pins nothing.
    Pin(o_.cpu);
    if (i_Zorvel48_OpenBoardViaIndex(0, &handle_) != 0) {
        error_ = BoardError(0, handle_);
        return;
    }
    open_ = true;
    g_boardHandles[0].store(handle_);
    burstHandles_[0] = handle_;
    g_burstSource.store(o_.burstTimer ? INT_SRC_TIMER : INT_SRC_EVENT_LOGIC);
    g_burstOn.store(o_.boards > 0);
    // The references stand on the dispatcher's processor too.
    dispatcherCpu_ = InstallRoutine(0, handle_, error_);
    if (dispatcherCpu_ < 0) return;
    burstDispatcherCpus_[0] = dispatcherCpu_;
    CPU_ZERO(&g_wakerProcessors);
    if (o_.wakerCpu < 0 && sched_getaffinity(0, sizeof g_wakerProcessors, &g_wakerProcessors) == 0) {
        CPU_CLR(dispatcherCpu_, &g_wakerProcessors);
    }
    MeasureRigInputWork();
    if (i_Zorvel48_InitDigitalInputEventLogic(handle_, 0, 0x1, 0x1) != 0 ||
        i_Zorvel48_StartDigitalInputEventLogic(handle_) != 0) {
        error_ = BoardError(0, handle_);
        return;
    }
    if (o_.boards > 1) OpenBurstBoards(allowed);
    for (uint32_t b = 0; b < kMaxBoards; ++b) inputs_[b] = b < std::max(o_.boards, 1u) ? sim::Inputs(static_cast<int>(b)) : 0;
}

// Boards 1 and up, each with the same routine and event logic as board 0. From one installing thread
// every dispatcher lands where that thread runs; spread, board b's installer is pinned to the b-th
// processor this process may use after board 0's (round the list when there are more boards).
bool Bench::OpenBurstBoards(const cpu_set_t& allowed)
{
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
    if (cpus.empty()) cpus.push_back(dispatcherCpu_);
    const size_t first = static_cast<size_t>(std::find(cpus.begin(), cpus.end(), dispatcherCpu_) - cpus.begin()) % cpus.size();
    for (uint32_t b = 1; b < o_.boards; ++b) {
        uint64_t handle = 0;
        if (i_Zorvel48_OpenBoardViaIndex(static_cast<uint8_t>(b), &handle) != 0) {
            error_ = BoardError(b, handle);
            return false;
        }
        burstHandles_[b] = handle;
        burstOpen_ = b + 1;
        g_boardHandles[b].store(handle, std::memory_order_relaxed);
        g_boardCount.store(b + 1, std::memory_order_release);
        int cpu = -1;
        if (o_.spreadInstallers) {
            RunInThread(ThreadSetup{cpus[(first + b) % cpus.size()], 0}, [&] { cpu = InstallRoutine(b, handle, error_); });
        } else {
            cpu = InstallRoutine(b, handle, error_);
        }
        if (cpu < 0) return false;
        burstDispatcherCpus_[b] = cpu;
        if (i_Zorvel48_InitDigitalInputEventLogic(handle, 0, 0x1, 0x1) != 0 ||
            i_Zorvel48_StartDigitalInputEventLogic(handle) != 0) {
            error_ = BoardError(b, handle);
            return false;
        }
    }
    return true;
}

std::vector<BurstBoard> Bench::BurstBoards() const
{
    std::vector<BurstBoard> boards;
    for (uint32_t b = 0; b < o_.boards; ++b) {
        BurstBoard board;
        board.dispatcherCpu = b == 0 ? dispatcherCpu_ : burstDispatcherCpus_[b];
        if (g_routineThreadSeen[b].load(std::memory_order_acquire)) board.routineThreadCpus = CpuList(g_routineThreads[b].affinity);
        cpu_set_t ran;
        CPU_ZERO(&ran);
        const uint64_t bits = g_ranOn[b].load(std::memory_order_relaxed);
        for (int cpu = 0; cpu < 64; ++cpu)
            if ((bits >> cpu) & 1u) CPU_SET(cpu, &ran);
        board.ranOnCpus = CpuList(ran);
        boards.push_back(board);
    }
    return boards;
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
    for (uint32_t b = burstOpen_; b-- > 1;) {
        i_Zorvel48_StopDigitalInputEventLogic(burstHandles_[b]);
        i_Zorvel48_ReleaseDigitalInputEventLogic(burstHandles_[b]);
        i_Zorvel48_ResetBoardIntRoutine(burstHandles_[b]);
        i_Zorvel48_CloseBoard(burstHandles_[b]);
    }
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
    InputBlock(o_, count, inputs_[0]);
    InputTwoHopBlock(o_, dispatcherCpu_, count);
    if (o_.boards > 0 && o_.burstTimer) return BurstTimerBlock(o_, burstHandles_, count, error_);
    if (o_.boards > 0) {
        BurstBlock(o_, count, inputs_);
        BurstTwoHopBlock(o_, burstDispatcherCpus_, count);
    }
    return true;
}

void Bench::DropSamples()
{
    for (auto& v : g_samples.ns) v.clear();
    for (auto& v : g_samples.burst) v.clear();
    for (auto& v : g_samples.burstTwoHop) v.clear();
    g_samples.burstSpan.clear();
    for (auto& bits : g_ranOn) bits.store(0, std::memory_order_relaxed);
}

const Samples& Bench::Taken() const { return g_samples; }

uint64_t Bench::ForeignEvents() const { return g_foreign.load(); }

std::string Bench::RoutineThreadCpus() const
{
    if (!g_routineThreadSeen[0].load(std::memory_order_acquire)) return "";
    return CpuList(g_routineThread.affinity);
}

}  // namespace zorvel48::latency
