// Sixteen boards interrupting at once for a sustained period on the rig's real clock: both timers
// at a fast rate, the counters fed, event-logic events injected from another thread, output faults
// toggled by the main thread. Every event the service routine makes of an interrupt must reach the
// board's routine, in order and on its own board, or be reported by an overflow marker; and every
// pending bit a board raised must have been collected by a read or acknowledge, or still be pending.
// The routines are installed from the process's processors in turn, so that their interrupts are
// served on all of them; the injector and the main thread each keep to a processor of their own.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BoardTable.h"
#include "Decimal.h"
#include "PrivateRig.h"
#include "RigView.h"
#include "SanitizedBuild.h"
#include "ServiceRoutineProbe.h"
#include <zorvel48/Zorvel48.h>

namespace zorvel48::test {
namespace {

constexpr int kBoards = 16;
// The timers and counters run on the rig's clock, so nothing holds them back when the service path
// falls behind: their rates stay where sixteen boards' interrupts are served with room to spare on
// two processors (an interrupt level that never rests would starve the program). The injected
// events and the output faults then load the boards as fast as they are taken.
constexpr bool kSlowBuild = kThreadSanitizer || kAddressSanitizer;
struct TimerRate {
    uint8_t timeBase;   // 0 us, 1 ms
    uint16_t reload;
};
constexpr TimerRate kTimerRates[TIMER_COUNT] = {{kSlowBuild ? uint8_t{1} : uint8_t{0}, kSlowBuild ? uint16_t{8} : uint16_t{2000}},
                                                {kSlowBuild ? uint8_t{1} : uint8_t{0}, kSlowBuild ? uint16_t{12} : uint16_t{3000}}};
// Counters 0 to 2 interrupt at the end of every kCounterReload rising edges of their signal.
constexpr double kCounterSignalHz = kSlowBuild ? 50 : 200;
constexpr uint32_t kCounterReload = 2;
// Event-logic injections a board may have outstanding before the injector waits for it.
constexpr uint64_t kInjectionWindow = 8;
// A stalled board takes more, so that its queue overruns soon, but its events name their injection
// by the low 16 bits of the inputs: what is outstanding, across a stall and the resynchronisation
// at its overflow marker, must stay well inside those 65536 numbers or an old event is taken for a
// newer one.
constexpr uint64_t kStallRunAhead = 8192;
static_assert(2 * kStallRunAhead + kInjectionWindow < 0x10000 / 2);
// The last board's routine stalls now and then, first early in the run (once it has had an event
// of every source), until its queue has overrun.
constexpr int kStallingBoard = kBoards - 1;
constexpr uint64_t kFirstStall = 200;
constexpr uint64_t kStallEvery = 3000;
constexpr uint64_t kOverrun = INTERRUPT_FIFO_SIZE + 100;
constexpr auto kBound = std::chrono::seconds(30);

// Sustained in the release and debug builds; shorter where a sanitizer slows every access down.
constexpr int kDefaultSeconds = kThreadSanitizer || kAddressSanitizer ? 6 : 20;

constexpr uint64_t kMaxSeconds = 86400;

// A value that is not decimal 1 to 86400 fails the run rather than choosing a length for it.
int RunSeconds()
{
    const char* text = std::getenv("ZORVEL48_LOAD_SECONDS");
    uint64_t seconds = kDefaultSeconds;
    if (text != nullptr && !rig::ParseDecimal(text, 1, kMaxSeconds, &seconds)) {
        ADD_FAILURE() << "ZORVEL48_LOAD_SECONDS: cannot use '" << text << "' (seconds, decimal 1 to " << kMaxSeconds << ")";
        seconds = kDefaultSeconds;
    }
    return static_cast<int>(seconds);
}

// ---- What the service routine made of the interrupts ---------------------------------------------

struct ServiceCounts {
    std::atomic<uint64_t> services{0};   // calls of the service routine
    std::atomic<uint64_t> events{0};     // calls that found a source and asked for the thread
};
std::array<ServiceCounts, kBoards> g_service;
std::atomic<uint64_t> g_foreignContexts{0};

}  // namespace

// Runs at interrupt level: counts with relaxed atomics, nothing else.
int ProbeServiceRoutine(void* context)
{
    const int disposition = DriverServiceRoutine(context);
    const auto board = static_cast<BoardContext*>(context) - BoardTable;
    if (board < 0 || board >= kBoards) {
        g_foreignContexts.fetch_add(1, std::memory_order_relaxed);
        return disposition;
    }
    g_service[board].services.fetch_add(1, std::memory_order_relaxed);
    if (disposition == RT_ISR_RUN_THREAD) g_service[board].events.fetch_add(1, std::memory_order_relaxed);
    return disposition;
}

namespace {

// ---- What the boards' routines received ----------------------------------------------------------

struct Delivered {
    std::atomic<uint64_t> events{0};
    std::atomic<uint64_t> markers{0};
    std::atomic<uint64_t> eventLogic{0};
    std::atomic<uint64_t> timers{0};
    std::atomic<uint64_t> counters{0};
    std::atomic<uint64_t> outputs{0};
    std::atomic<uint64_t> misdirected{0};   // an event-logic mask of another board
    std::atomic<uint64_t> outOfOrder{0};    // an older injection after a newer one
    std::atomic<uint64_t> malformed{0};
    std::atomic<uint64_t> consumed{0};      // the newest injection seen in an event
    std::atomic<uint64_t> resync{0};        // injections made up to the last overflow marker
    std::atomic<uint64_t> nextStall{kFirstStall};
};
std::array<Delivered, kBoards> g_delivered;
std::array<std::atomic<uint64_t>, kBoards> g_injected;
std::atomic<uint64_t> g_outOfRangeHandles{0};
std::atomic<bool> g_stopping{false};
// The injector and the main thread wait for the routines to take what they gave the boards.
std::atomic<int> g_waiting{0};
std::mutex g_progressMutex;
std::condition_variable g_progress;

// Board b's event logic fires on a rise of input 16 + b; inputs 0 to 15 carry the injection number.
uint32_t EventInput(int board) { return 1u << (16 + board); }

void WakeWaiters()
{
    if (g_waiting.load() == 0) return;
    {
        std::lock_guard<std::mutex> lock(g_progressMutex);
    }
    g_progress.notify_all();
}

template <class Ready>
bool WaitForProgress(std::chrono::steady_clock::time_point until, Ready&& ready)
{
    std::unique_lock<std::mutex> lock(g_progressMutex);
    g_waiting.fetch_add(1);
    const bool isReady = g_progress.wait_until(lock, until, ready);
    g_waiting.fetch_sub(1);
    return isReady;
}

// The injection that an event's captured inputs name: the newest one with those low 16 bits.
uint64_t InjectionOf(int board, uint32_t capturedInputs)
{
    const uint64_t injected = g_injected[board].load();
    return injected - ((injected - capturedInputs) & 0xFFFF);
}

// The stalled routine waits, without taking a processor, until the main thread sees that the
// service routine has produced enough events behind it.
std::atomic<uint64_t> g_stallTarget{0};
std::mutex g_stallMutex;
std::condition_variable g_stallOver;

bool StallOver() { return g_stopping.load() || g_service[kStallingBoard].events.load() >= g_stallTarget.load(); }

void StallUntilOverrun()
{
    std::unique_lock<std::mutex> lock(g_stallMutex);
    g_stallTarget.store(g_service[kStallingBoard].events.load() + kOverrun);
    g_stallOver.wait_for(lock, kBound, StallOver);
    g_stallTarget.store(0);
}

void EndStallIfOver()
{
    if (g_stallTarget.load() == 0 || !StallOver()) return;
    {
        std::lock_guard<std::mutex> lock(g_stallMutex);
    }
    g_stallOver.notify_all();
}

bool HeardFromEverySource(const Delivered& d)
{
    return d.eventLogic.load() != 0 && d.timers.load() != 0 && d.counters.load() != 0 && d.outputs.load() != 0;
}

void LoadRoutine(uint64_t h, uint8_t overflow, uint32_t source, uint32_t mask, uint32_t* values, uint32_t count)
{
    if (h >= kBoards) {
        g_outOfRangeHandles.fetch_add(1);
        return;
    }
    const int board = static_cast<int>(h);
    Delivered& d = g_delivered[board];
    if (overflow != 0) {
        d.markers.fetch_add(1);
        // The dropped events may have taken the newest injections with them.
        d.resync.store(g_injected[board].load());
        WakeWaiters();
        return;
    }
    d.events.fetch_add(1);
    if (source == 0 || (source & ~0xFu) != 0) d.malformed.fetch_add(1);
    if ((source & INT_SRC_TIMER) != 0) d.timers.fetch_add(1);
    if ((source & INT_SRC_COUNTER) != 0) d.counters.fetch_add(1);
    if ((source & INT_SRC_DIGITAL_OUTPUT) != 0) {
        d.outputs.fetch_add(1);
        WakeWaiters();
    }
    if ((source & INT_SRC_EVENT_LOGIC) != 0) {
        d.eventLogic.fetch_add(1);
        if (count != 1) {
            d.malformed.fetch_add(1);
        } else {
            // An output fault in the same interrupt replaces the event-logic mask.
            if ((source & INT_SRC_DIGITAL_OUTPUT) == 0 && (mask & 0xFFFF0000u) != EventInput(board))
                d.misdirected.fetch_add(1);
            const uint64_t injection = InjectionOf(board, values[0]);
            if (injection < d.consumed.load()) d.outOfOrder.fetch_add(1);
            else d.consumed.store(injection);
            WakeWaiters();
        }
    }
    if (board == kStallingBoard && d.events.load() >= d.nextStall.load() && HeardFromEverySource(d)) {
        d.nextStall.store(d.events.load() + kStallEvery);
        StallUntilOverrun();
    }
}

// The program's own threads run at a real-time priority, as a real-time process's do, where the
// process may use one: below the interrupt threads (126) and the timers (127), above everything
// else on the machine, so that sixteen busy boards slow them down but other programs do not.
constexpr int kProgramPriority = 100;

void RunInRealTime()
{
    // Under a sanitizer the platform's threads run normally (its run-time's spin locks), and so do these.
    if (kSlowBuild) return;
    const int low = sched_get_priority_min(SCHED_FIFO);
    const int high = sched_get_priority_max(SCHED_FIFO);
    sched_param param{};
    param.sched_priority = low + kProgramPriority * (high - low) / 127;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

void RunNormally()
{
    sched_param param{};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
}

uint64_t Outstanding(int board)
{
    const Delivered& d = g_delivered[board];
    return g_injected[board].load() - std::max(d.consumed.load(), d.resync.load());
}

// Written by the injector only, read after it has ended.
uint64_t g_mostOutstanding = 0;

bool MayInject(int board)
{
    const bool stalled = board == kStallingBoard && g_stallTarget.load() != 0;
    return Outstanding(board) < (stalled ? kStallRunAhead : kInjectionWindow);
}

// Injects event-logic events into every board as fast as the boards take them, each board at most
// kInjectionWindow ahead of what its routine has seen (kStallRunAhead while it stalls). False when no
// board took any for kBound.
bool InjectEvents()
{
    while (!g_stopping.load()) {
        bool injected = false;
        for (int b = 0; b < kBoards; ++b) {
            if (!MayInject(b)) continue;
            const uint64_t n = g_injected[b].load();
            const uint32_t number = static_cast<uint32_t>(n + 1) & 0xFFFF;
            g_injected[b].store(n + 1);
            g_mostOutstanding = std::max(g_mostOutstanding, Outstanding(b));
            sim::SetInputs(b, number);
            sim::SetInputs(b, number | EventInput(b));
            injected = true;
        }
        if (injected) {
            // The main thread has this priority too: on a processor they share, a real-time thread
            // that never waits keeps the other from ever running.
            sched_yield();
            continue;
        }
        const bool woken = WaitForProgress(std::chrono::steady_clock::now() + kBound, [] {
            if (g_stopping.load()) return true;
            for (int b = 0; b < kBoards; ++b)
                if (MayInject(b)) return true;
            return false;
        });
        if (!woken) return false;
    }
    return true;
}

struct Totals {
    uint64_t events = 0, markers = 0, drops = 0, rises = 0, services = 0;
    uint64_t fewest = UINT64_MAX, most = 0;
};

class InterruptLoad : public ::testing::Test {
protected:
    InterruptLoad() : rig_("16*bridge", sim::ClockKind::Monotonic) {}

    void SetUp() override
    {
        ASSERT_TRUE(rig_.Ok());
        start_ = sim::Live();
        for (int b = 0; b < kBoards; ++b) {
            g_service[b].services = 0;
            g_service[b].events = 0;
            g_injected[b] = 0;
            Delivered& d = g_delivered[b];
            d.events = d.markers = d.eventLogic = d.timers = d.counters = d.outputs = 0;
            d.misdirected = d.outOfOrder = d.malformed = d.consumed = d.resync = 0;
            d.nextStall = kFirstStall;
        }
        g_mostOutstanding = 0;
        g_stopping = false;
    }

    void TearDown() override
    {
        for (uint8_t b = 0; b < kBoards; ++b) {
            if (BoardTable[b].b_IntRoutineInstalled != 0) i_Zorvel48_ResetBoardIntRoutine(b);
            while (BoardTable[b].dw_Opened != 0 && i_Zorvel48_CloseBoard(b) == 0) {
            }
        }
    }

    PrivateRig rig_;
    sim::LiveResources start_;
};

void StartSources(uint8_t b)
{
    ASSERT_EQ(i_Zorvel48_InitDigitalInputEventLogic(b, 0, EventInput(b), 0), 0);
    ASSERT_EQ(i_Zorvel48_StartDigitalInputEventLogic(b), 0);
    sim::ShortOutputs(b, 0x1);
    ASSERT_EQ(i_Zorvel48_EnableDisableOutputInterrupts(b, 3), 0);
    for (uint8_t t = 0; t < TIMER_COUNT; ++t)
        ASSERT_EQ(i_Zorvel48_InitAndStartTimer(b, t, kTimerRates[t].timeBase, kTimerRates[t].reload, 1), 0);
    for (uint8_t c = 0; c < COUNTER_COUNT; ++c) {
        ASSERT_EQ(i_Zorvel48_InitAndStartCounter(b, c, 1, 1, kCounterReload, c < COUNTERS_WITH_INTERRUPT ? 1 : 0), 0);
        sim::FeedCounterSignal(b, c, kCounterSignalHz * (1.0 + 0.1 * c));
    }
}

void StopSources(uint8_t b)
{
    for (uint8_t t = 0; t < TIMER_COUNT; ++t) EXPECT_EQ(i_Zorvel48_StopAndReleaseTimer(b, t), 0);
    for (uint8_t c = 0; c < COUNTER_COUNT; ++c) {
        EXPECT_EQ(i_Zorvel48_StopAndReleaseCounter(b, c), 0);
        sim::FeedCounterSignal(b, c, 0);
    }
    EXPECT_EQ(i_Zorvel48_StopDigitalInputEventLogic(b), 0);
    EXPECT_EQ(i_Zorvel48_EnableDisableOutputInterrupts(b, 0), 0);
    sim::ShortOutputs(b, 0);
    sim::SetSupplyMillivolts(b, 24000);
}

// Puts the thread back on all the processors it had.
struct BackToAll {
    cpu_set_t set;
    ~BackToAll() { EXPECT_EQ(pthread_setaffinity_np(pthread_self(), sizeof set, &set), 0); }
};

// The processors this thread may run on, in order.
std::vector<int> AllowedProcessors(cpu_set_t* set)
{
    std::vector<int> processors;
    CPU_ZERO(set);
    if (pthread_getaffinity_np(pthread_self(), sizeof *set, set) != 0) return processors;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, set)) processors.push_back(cpu);
    return processors;
}

// Moves this thread to one processor; on return it runs there (the kernel moves it before it answers).
bool PinTo(int cpu)
{
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
}

// Where the test's own busy threads run: the injector on the last processor, the main thread on the
// one before (both on it when there is one). A real-time thread left free to move is pushed to
// another processor whenever a board's service preempts it; on fifteen processors that all serve
// boards, the injector then spent its time moving (fourteen thousand preemptions a second) instead
// of injecting, and its rate swung between runs by a factor of two.
struct LoadPlacement {
    int injector = 0;
    int main = 0;
};

LoadPlacement PlaceLoad(const std::vector<int>& processors)
{
    const size_t n = processors.size();
    return {processors[n - 1], processors[n >= 2 ? n - 2 : 0]};
}

// A board's interrupt is served on the processor its routine was installed from. A program that
// wants its boards served in parallel installs each routine from another of its processors, as
// here: the main thread moves to board b's processor for the call and back to all of them after.
// On two processors eight boards share each; on fifteen one processor takes a second board.
void InstallOverProcessors()
{
    cpu_set_t allowed;
    const std::vector<int> processors = AllowedProcessors(&allowed);
    ASSERT_FALSE(processors.empty()) << "the processors this thread may use";
    BackToAll backToAll{allowed};
    for (uint8_t b = 0; b < kBoards; ++b) {
        const int cpu = processors[b % processors.size()];
        SCOPED_TRACE("board " + std::to_string(b) + " installed from processor " + std::to_string(cpu));
        ASSERT_TRUE(PinTo(cpu));
        ASSERT_EQ(i_Zorvel48_SetBoardIntRoutine(b, LoadRoutine), 0);
        EXPECT_EQ(g_attachedProcessorMask.load(), uint64_t{1} << (cpu % 64)) << "the interrupt is bound where the routine was installed";
    }
}

bool EveryBoardHeardFromEverySource()
{
    for (const Delivered& d : g_delivered)
        if (!HeardFromEverySource(d)) return false;
    return true;
}

// The main thread's share of the load: every board's output 0 switched on across its short with the
// supply dropped, and off with the supply restored, as soon as the board has reported the faults
// of the last time; the timer and counter registers read on the way. Until the time is up and
// every board has been heard from every source (within a bound).
void ToggleOutputFaults(std::chrono::steady_clock::time_point until)
{
    // Past the run's time, on until every board has been heard from on every source and the stalling
    // board has overrun its queue once (a slow build may not get there in its seconds).
    auto goOn = [until] {
        const auto now = std::chrono::steady_clock::now();
        return now < until || (now < until + kBound && (!EveryBoardHeardFromEverySource() ||
                                                        g_delivered[kStallingBoard].markers.load() == 0));
    };
    uint64_t seen[kBoards] = {};   // output events and markers when the board was last switched on
    auto reported = [&seen](int b) {
        const Delivered& d = g_delivered[b];
        return d.outputs.load() + d.markers.load() != seen[b];
    };
    bool first = true;
    for (uint32_t round = 0; goOn(); ++round) {
        for (uint8_t b = 0; b < kBoards; ++b) {
            if (!first && !reported(b)) continue;
            EXPECT_EQ(i_Zorvel48_SetAllDigitalOutputs(b, 0), 0);
            sim::SetSupplyMillivolts(b, 24000);
            uint16_t value = 0;
            EXPECT_EQ(i_Zorvel48_ReadTimerValue(b, round & 1, &value), 0);
            uint8_t bit1 = 0, bit3 = 0;
            uint32_t count = 0;
            EXPECT_EQ(i_Zorvel48_ReadCounterStatusAndValue(b, round % COUNTER_COUNT, &bit1, &bit3, &count), 0);
            seen[b] = g_delivered[b].outputs.load() + g_delivered[b].markers.load();
            EXPECT_EQ(i_Zorvel48_Set1DigitalOutputOn(b, 0), 0);
            sim::SetSupplyMillivolts(b, 2000);
        }
        first = false;
        EndStallIfOver();
        sched_yield();   // the injector's turn where they share a processor
        const auto now = std::chrono::steady_clock::now();
        WaitForProgress(now < until ? until : now + kBound, [&] {
            if (g_stallTarget.load() != 0 && StallOver()) return true;
            for (int b = 0; b < kBoards; ++b)
                if (reported(b)) return true;
            return false;
        });
    }
}

TEST_F(InterruptLoad, SixteenBoardsAccountForEveryEvent)
{
    RigView view(rig_.Name());
    ASSERT_TRUE(view.Ok());
    for (uint8_t b = 0; b < kBoards; ++b) {
        uint64_t h = 0xFF;
        ASSERT_EQ(i_Zorvel48_OpenBoardViaIndex(b, &h), 0);
        ASSERT_EQ(h, b);
    }
    ASSERT_NO_FATAL_FAILURE(InstallOverProcessors());
    ASSERT_EQ(BoardTable[0].b_MsiMode, 1) << "the load runs on message-signalled interrupts";
    uint32_t risesBefore[kBoards];
    for (int b = 0; b < kBoards; ++b) risesBefore[b] = view.Rises(b);

    cpu_set_t allowed;
    const LoadPlacement placement = PlaceLoad(AllowedProcessors(&allowed));
    const int seconds = RunSeconds();
    const auto begin = std::chrono::steady_clock::now();
    for (uint8_t b = 0; b < kBoards; ++b) StartSources(b);
    bool injectorKeptUp = true;
    bool injectorPlaced = false;
    std::thread injector([&] {
        injectorPlaced = PinTo(placement.injector);
        RunInRealTime();
        injectorKeptUp = InjectEvents();
    });
    {
        BackToAll backToAll{allowed};
        EXPECT_TRUE(PinTo(placement.main)) << "the main thread on processor " << placement.main;
        RunInRealTime();
        ToggleOutputFaults(begin + std::chrono::seconds(seconds));
        RunNormally();
    }
    g_stopping = true;
    WakeWaiters();
    EndStallIfOver();
    injector.join();
    EXPECT_TRUE(injectorPlaced) << "the injector on processor " << placement.injector;
    for (uint8_t b = 0; b < kBoards; ++b) StopSources(b);
    const auto end = std::chrono::steady_clock::now();

    // Nothing may stay raised or queued once the sources are quiet.
    ASSERT_TRUE(sim::WaitIdle(30000)) << "the dispatchers and interrupt threads did not come to rest";
    EXPECT_TRUE(injectorKeptUp) << "no board took an injected event for " << kBound.count() << " s";

    Totals totals;
    for (int b = 0; b < kBoards; ++b) {
        SCOPED_TRACE("board " + std::to_string(b));
        const BoardContext& board = BoardTable[b];
        const Delivered& d = g_delivered[b];
        const uint64_t produced = g_service[b].events.load();
        EXPECT_EQ(produced, d.events.load() + board.dw_FifoDropCount) << "an event neither delivered nor reported";
        EXPECT_EQ(board.dw_FifoDropReported, board.dw_FifoDropCount) << "a drop that no marker reported";
        EXPECT_EQ(d.markers.load() != 0, board.dw_FifoDropCount != 0);
        EXPECT_EQ(board.dw_FifoReadIndex, board.dw_FifoWriteIndex) << "events left in the queue";
        EXPECT_EQ(d.misdirected.load(), 0u);
        EXPECT_EQ(d.outOfOrder.load(), 0u);
        EXPECT_EQ(d.malformed.load(), 0u);
        EXPECT_GT(d.eventLogic.load(), 0u);
        EXPECT_GT(d.timers.load(), 0u);
        EXPECT_GT(d.counters.load(), 0u);
        EXPECT_GT(d.outputs.load(), 0u);
        EXPECT_FALSE(view.ConditionRaised(b)) << "an interrupt condition was left unserved";
        EXPECT_FALSE(view.Latched(b)) << "the bridge latch was left set";
        totals.events += d.events.load();
        totals.markers += d.markers.load();
        totals.drops += board.dw_FifoDropCount;
        totals.services += g_service[b].services.load();
        totals.rises += view.Rises(b) - risesBefore[b];
        totals.fewest = std::min<uint64_t>(totals.fewest, d.events.load());
        totals.most = std::max<uint64_t>(totals.most, d.events.load());
    }
    // The rig's side of the path: every pending bit a board raised was collected by a read or an
    // acknowledge, or is still pending; an interrupt lost between board and routine fails here.
    const char* const sourceNames[] = {"event logic", "output fault", "timer 0", "timer 1", "counter 0", "counter 1", "counter 2"};
    uint64_t raised = 0, collected = 0;
    for (int b = 0; b < kBoards; ++b) {
        const std::vector<sim::SourceCounts> counts = sim::InterruptSourceCounts(b);
        ASSERT_EQ(counts.size(), 7u);
        for (size_t s = 0; s < counts.size(); ++s) {
            SCOPED_TRACE("board " + std::to_string(b) + ", " + sourceNames[s]);
            EXPECT_EQ(counts[s].raised, counts[s].collected + (counts[s].pending ? 1u : 0u)) << "a raise neither collected nor pending";
            EXPECT_GT(counts[s].raised, 0u) << "every source of the load interrupts";
            raised += counts[s].raised;
            collected += counts[s].collected;
        }
    }
    std::printf("interrupt load: %llu pending bits raised by the boards, %llu collected\n",
                static_cast<unsigned long long>(raised), static_cast<unsigned long long>(collected));

    EXPECT_GT(g_delivered[kStallingBoard].markers.load(), 0u) << "the stalling board should have overrun its queue";
    EXPECT_EQ(g_outOfRangeHandles.load(), 0u);
    EXPECT_EQ(g_foreignContexts.load(), 0u);

    const double elapsed = std::chrono::duration<double>(end - begin).count();
    std::printf("interrupt load: %d boards, %.1f s: %llu events delivered (%.0f per second, %llu to %llu per board), "
                "%llu dropped in %llu overflow markers; %llu interrupt conditions raised, %llu service calls; "
                "at most %llu injections outstanding\n",
                kBoards, elapsed, static_cast<unsigned long long>(totals.events), static_cast<double>(totals.events) / elapsed,
                static_cast<unsigned long long>(totals.fewest), static_cast<unsigned long long>(totals.most),
                static_cast<unsigned long long>(totals.drops), static_cast<unsigned long long>(totals.markers),
                static_cast<unsigned long long>(totals.rises), static_cast<unsigned long long>(totals.services),
                static_cast<unsigned long long>(g_mostOutstanding));

    for (uint8_t b = 0; b < kBoards; ++b) EXPECT_EQ(i_Zorvel48_ResetBoardIntRoutine(b), 0);
    for (uint8_t b = 0; b < kBoards; ++b) EXPECT_EQ(i_Zorvel48_CloseBoard(b), 0);
    EXPECT_EQ(sim::Live(), start_);
    EXPECT_EQ(sim::CheckRigInvariants(), "");
}

}  // namespace
}  // namespace zorvel48::test
