// One board interrupting faster than its service path goes, on the rig's real clock, with the
// dispatcher, the interrupt thread and a program thread on one processor: the routine must receive
// events while the overload lasts, the program's calls on the board must go on within the lock bound,
// and once the board is quiet every event the service routine made must have been delivered or
// reported by an overflow marker, every pending bit raised collected or still pending.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <zorvel48/Zorvel48.h>

#include "BoardTable.h"
#include "PrivateRig.h"
#include "SanitizedBuild.h"
#include "ServiceRoutineProbe.h"

namespace zorvel48::test {
namespace {

std::atomic<uint64_t> g_produced{0};   // service routine calls that queued an event
std::atomic<int> g_serviceCpu{-1};      // where the dispatcher runs

}  // namespace

// Runs at interrupt level: a relaxed count and store.
int ProbeServiceRoutine(void* context)
{
    const int disposition = DriverServiceRoutine(context);
    g_serviceCpu.store(sched_getcpu(), std::memory_order_relaxed);
    if (disposition == RT_ISR_RUN_THREAD) g_produced.fetch_add(1, std::memory_order_relaxed);
    return disposition;
}

namespace {

constexpr auto kBound = std::chrono::seconds(30);
constexpr uint32_t kEventInput = 1u << 16;
// Produced events, delivered ones and rounds of the program's calls the overload lasts for at least.
constexpr uint64_t kProduced = 20000;
constexpr uint64_t kDeliveredInRun = 1000;
constexpr uint64_t kCallRounds = 50;
constexpr auto kLockBound = std::chrono::milliseconds(1000);

std::atomic<uint64_t> g_delivered{0};
std::atomic<uint64_t> g_markers{0};
std::atomic<uint64_t> g_rounds{0};
std::mutex g_progressMutex;
std::condition_variable g_progress;

void Progress()
{
    {
        std::lock_guard<std::mutex> lock(g_progressMutex);
    }
    g_progress.notify_all();
}

void CountingRoutine(uint64_t, uint8_t overflow, uint32_t, uint32_t, uint32_t*, uint32_t)
{
    if (overflow != 0) {
        g_markers.fetch_add(1);
        return;
    }
    if (g_delivered.fetch_add(1) % 256 == 0) Progress();
}

int LastAllowedProcessor()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return -1;
    for (int c = std::min(CPU_SETSIZE, 64) - 1; c >= 0; --c)
        if (CPU_ISSET(c, &allowed)) return c;
    return -1;
}

int FirstAllowedProcessorBut(int cpu)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return -1;
    for (int c = 0; c < std::min(CPU_SETSIZE, 64); ++c)
        if (c != cpu && CPU_ISSET(c, &allowed)) return c;
    return -1;
}

// For a stall's report: every thread on the machine that is running or runnable on the processor,
// with its scheduling class, so that a foreign real-time thread beside the board's shows.
std::string RunnableOn(int cpu)
{
    std::string found;
    DIR* processes = opendir("/proc");
    if (processes == nullptr) return "(no /proc)";
    while (const dirent* p = readdir(processes)) {
        if (p->d_name[0] < '0' || p->d_name[0] > '9') continue;
        const std::string tasksPath = std::string("/proc/") + p->d_name + "/task";
        DIR* tasks = opendir(tasksPath.c_str());
        if (tasks == nullptr) continue;
        while (const dirent* t = readdir(tasks)) {
            if (t->d_name[0] < '0' || t->d_name[0] > '9') continue;
            std::ifstream in(tasksPath + "/" + t->d_name + "/stat");
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const size_t close = text.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream fields(text.substr(close + 2));
            std::vector<std::string> f((std::istream_iterator<std::string>(fields)), std::istream_iterator<std::string>());
            // From the state: processor is the 37th field after the name, priority 38th, policy 39th.
            if (f.size() < 39 || f[36] != std::to_string(cpu) || f[0] != "R") continue;
            found += " " + std::string(p->d_name) + "/" + t->d_name + text.substr(text.find('('), close - text.find('(') + 1) +
                     " policy " + f[38] + " priority " + f[37] + ";";
        }
        closedir(tasks);
    }
    closedir(processes);
    return found.empty() ? " none" : found;
}

void PinTo(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof set, &set), 0);
}

enum class Offer { Timer, Inputs };

struct OverloadCase {
    const char* name;
    Offer offer;
    uint16_t reloadUs;    // timer 0's period
    bool pinnedInstaller; // else the dispatcher stands where the installing thread happened to run
};

void PrintTo(const OverloadCase& c, std::ostream* os) { *os << c.name; }

// Every copy of this test saturates the same processor with real-time threads: two of them at once (two
// suites side by side) would measure each other, each half of the processor adding up to all of it.
// They take turns through a lock on a file of the user's.
class ProcessorTurn {
public:
    ProcessorTurn()
    {
        const char* tmp = std::getenv("TMPDIR");
        const std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                                 "/zorvel48-overload-" + std::to_string(getuid()) + ".lock";
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ >= 0) flock(fd_, LOCK_EX);
    }
    ~ProcessorTurn()
    {
        if (fd_ >= 0) close(fd_);
    }
    ProcessorTurn(const ProcessorTurn&) = delete;
    ProcessorTurn& operator=(const ProcessorTurn&) = delete;

private:
    int fd_ = -1;
};

class OverloadedBoard : public ::testing::Test {
protected:
    OverloadedBoard() : rig_("bridge", sim::ClockKind::Monotonic) {}

    void SetUp() override
    {
        ASSERT_TRUE(rig_.Ok());
        g_produced = g_delivered = g_markers = g_rounds = 0;
        g_serviceCpu = -1;
        cpu_ = LastAllowedProcessor();
        ASSERT_GE(cpu_, 0);
        ASSERT_EQ(sched_getaffinity(0, sizeof allowed_, &allowed_), 0);
    }

    void TearDown() override
    {
        pthread_setaffinity_np(pthread_self(), sizeof allowed_, &allowed_);
        if (BoardTable[0].b_IntRoutineInstalled != 0) i_Zorvel48_ResetBoardIntRoutine(0);
        while (BoardTable[0].dw_Opened != 0 && i_Zorvel48_CloseBoard(0) == 0) {
        }
    }

    // Installed from the chosen processor, so that the board's dispatcher stands there; the test's
    // own thread then runs anywhere again. Unpinned, as a program that pins nothing installs.
    void Install(bool pinned = true)
    {
        uint64_t h = 0xFF;
        ASSERT_EQ(i_Zorvel48_OpenBoardViaIndex(0, &h), 0);
        if (pinned) PinTo(cpu_);
        ASSERT_EQ(i_Zorvel48_SetBoardIntRoutine(0, CountingRoutine), 0);
        ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof allowed_, &allowed_), 0);
    }

    ProcessorTurn turn_;
    PrivateRig rig_;
    int cpu_ = -1;
    cpu_set_t allowed_{};
};

class Overload : public OverloadedBoard, public ::testing::WithParamInterface<OverloadCase> {};

struct CallRecord {
    uint64_t calls = 0, failed = 0;
    std::chrono::steady_clock::duration slowest{};
};

uint64_t Heard() { return g_delivered.load() + g_markers.load(); }

// The program's share: rounds of locked calls of two families and an input read on the overloaded
// board, from a normal thread on the dispatcher's processor, a round for every few events heard of.
CallRecord CallUntil(int cpu, const std::atomic<bool>& stop)
{
    constexpr uint64_t kEventsPerRound = 128;
    CallRecord r;
    PinTo(cpu);
    uint32_t pattern = 0;
    while (!stop.load()) {
        const uint64_t heard = Heard();
        for (int call = 0; call < 3; ++call) {
            const auto before = std::chrono::steady_clock::now();
            int16_t status = 0;
            if (call == 0) {
                uint16_t value = 0;
                status = i_Zorvel48_ReadTimerValue(0, 0, &value);
            } else if (call == 1) {
                status = i_Zorvel48_Set32DigitalOutputsOn(0, ++pattern);
            } else {
                uint32_t inputs = 0;
                status = i_Zorvel48_Read32DigitalInputs(0, &inputs);
            }
            r.slowest = std::max(r.slowest, std::chrono::steady_clock::now() - before);
            ++r.calls;
            if (status != 0) ++r.failed;
        }
        g_rounds.fetch_add(1);
        Progress();
        std::unique_lock<std::mutex> lock(g_progressMutex);
        g_progress.wait_for(lock, kBound, [&] { return stop.load() || Heard() >= heard + kEventsPerRound; });
    }
    return r;
}

TEST_P(Overload, EveryEventDeliveredOrMarkedAndTheCallsGoOn)
{
    const OverloadCase& c = GetParam();
    // In a sanitized build the platform's threads run at normal priority (the sanitizers' spin locks
    // would hold a real-time thread for good), so nothing saturates the processor the way a real-time
    // dispatcher does: there the outside writer's changes crawl at times (12,035 to 18,181 events in
    // 300 s under the thread sanitizer, a call of 50 to 72 ms, only the test's own thread runnable on
    // the processor), which says nothing of the overload guard. The timer cases, whose source is the
    // board's own, still run there.
    if (c.offer == Offer::Inputs && (kThreadSanitizer || kAddressSanitizer))
        GTEST_SKIP() << "an outside writer against a dispatcher at normal priority";
    Install(c.pinnedInstaller);
    ASSERT_EQ(BoardTable[0].b_MsiMode, 1);
    if (c.offer == Offer::Inputs) {
        ASSERT_EQ(i_Zorvel48_InitDigitalInputEventLogic(0, 0, kEventInput, 0), 0);
        ASSERT_EQ(i_Zorvel48_StartDigitalInputEventLogic(0), 0);
    }
    const std::vector<sim::SourceCounts> before = sim::InterruptSourceCounts(0);

    std::atomic<bool> stopCalls{false}, stopInputs{false};
    CallRecord record;
    std::thread caller;
    std::thread changer;
    if (c.offer == Offer::Timer) {
        ASSERT_EQ(i_Zorvel48_InitAndStartTimer(0, 0, 0, c.reloadUs, 1), 0);
        if (!c.pinnedInstaller) {
            // The caller joins the dispatcher once its processor is known.
            std::unique_lock<std::mutex> lock(g_progressMutex);
            ASSERT_TRUE(g_progress.wait_for(lock, kBound, [] { return g_delivered.load() != 0; }));
            cpu_ = g_serviceCpu.load();
            ASSERT_GE(cpu_, 0);
        }
        caller = std::thread([&] { record = CallUntil(cpu_, stopCalls); });
    } else {
        caller = std::thread([&] { record = CallUntil(cpu_, stopCalls); });
        // Back to back: each rise of input 16 is an event, as fast as the rig takes the changes. The
        // outside world stands on another processor: it does not share the saturated one.
        const int elsewhere = FirstAllowedProcessorBut(cpu_);
        changer = std::thread([&, elsewhere] {
            if (elsewhere >= 0) PinTo(elsewhere);
            for (uint32_t n = 0; !stopInputs.load(); ++n) {
                sim::SetInputs(0, (n & 0xFFFF) | kEventInput);
                sim::SetInputs(0, n & 0xFFFF);
            }
        });
    }
    // Until the overload has lasted long enough: kProduced events, or the long bound of a slow run.
    // Only a stall fails (nothing made, delivered or called for the bound): a slow machine (a
    // sanitized build under load, its platform threads at normal priority) makes changes slower, and
    // a run that kept moving to the long bound has lasted as long as it can.
    bool lasted = false;
    std::string stalledWith;
    {
        const auto done = [] {
            return g_produced.load() >= kProduced && g_delivered.load() >= kDeliveredInRun && g_rounds.load() >= kCallRounds;
        };
        const auto moved = [] { return g_produced.load() + g_delivered.load() + g_rounds.load(); };
        const auto giveUp = std::chrono::steady_clock::now() + 10 * kBound;
        std::unique_lock<std::mutex> lock(g_progressMutex);
        bool stalled = false;
        while (!lasted && std::chrono::steady_clock::now() < giveUp) {
            const uint64_t seen = moved();
            if (!g_progress.wait_for(lock, kBound, [&] { return done() || moved() != seen; })) {
                stalled = true;
                break;
            }
            lasted = done();
        }
        if (!lasted && !stalled) lasted = g_delivered.load() >= kDeliveredInRun && g_rounds.load() >= kCallRounds;
        if (!lasted) stalledWith = RunnableOn(cpu_);
    }
    const uint64_t deliveredInRun = g_delivered.load(), roundsInRun = g_rounds.load(), producedInRun = g_produced.load();
    // The caller ends first: one thread at a time calls the driver on a board (its last-error record).
    stopCalls = true;
    Progress();
    caller.join();
    if (c.offer == Offer::Timer) {
        EXPECT_EQ(i_Zorvel48_StopAndReleaseTimer(0, 0), 0) << "stopping the source under the load";
    } else {
        stopInputs = true;
        changer.join();
        EXPECT_EQ(i_Zorvel48_StopDigitalInputEventLogic(0), 0);
    }
    ASSERT_TRUE(sim::WaitIdle(30000)) << "the dispatcher and the interrupt thread did not come to rest";

    EXPECT_TRUE(lasted) << "nothing moved for " << kBound.count() << " s, or too little by " << 10 * kBound.count()
                        << " s: " << producedInRun << " events made, " << deliveredInRun
                        << " delivered, " << roundsInRun << " rounds of calls; runnable on processor " << cpu_
                        << " then:" << stalledWith;
    EXPECT_GE(deliveredInRun, kDeliveredInRun) << "the routine must receive events while the board is overloaded";
    EXPECT_GE(roundsInRun, kCallRounds) << "the program's calls on the overloaded board starved";
    EXPECT_EQ(record.failed, 0u) << "a call on the overloaded board failed (a lock wait past its bound)";
    EXPECT_LT(record.slowest, kLockBound) << "a call on the overloaded board took longer than the lock bound";

    const BoardContext& board = BoardTable[0];
    EXPECT_EQ(g_produced.load(), g_delivered.load() + board.dw_FifoDropCount) << "an event neither delivered nor reported";
    EXPECT_EQ(board.dw_FifoDropReported, board.dw_FifoDropCount) << "a drop that no marker reported";
    EXPECT_EQ(g_markers.load() != 0, board.dw_FifoDropCount != 0);
    EXPECT_EQ(board.dw_FifoReadIndex, board.dw_FifoWriteIndex) << "events left in the queue";
    const std::vector<sim::SourceCounts> after = sim::InterruptSourceCounts(0);
    ASSERT_EQ(after.size(), 7u);
    for (size_t s = 0; s < after.size(); ++s) {
        SCOPED_TRACE("source " + std::to_string(s));
        EXPECT_EQ(after[s].raised, after[s].collected + (after[s].pending ? 1u : 0u)) << "a raise neither collected nor pending";
    }
    const size_t offered = c.offer == Offer::Timer ? 2 : 0;   // timer 0, event logic
    EXPECT_GT(after[offered].raised - before[offered].raised, producedInRun / 2);
    std::printf("overload %s: %llu events made, %llu delivered during the run and %llu by the end, %u dropped in %llu "
                "markers; %llu calls, slowest %.3f ms\n",
                c.name, static_cast<unsigned long long>(g_produced.load()), static_cast<unsigned long long>(deliveredInRun),
                static_cast<unsigned long long>(g_delivered.load()), board.dw_FifoDropCount,
                static_cast<unsigned long long>(g_markers.load()), static_cast<unsigned long long>(record.calls),
                std::chrono::duration<double, std::milli>(record.slowest).count());
}

INSTANTIATE_TEST_SUITE_P(Saturating, Overload,
                         ::testing::Values(OverloadCase{"timer_200k_per_s", Offer::Timer, 5, true},
                                           OverloadCase{"timer_1M_per_s", Offer::Timer, 1, true},
                                           OverloadCase{"timer_1M_per_s_installer_unpinned", Offer::Timer, 1, false},
                                           OverloadCase{"inputs_back_to_back", Offer::Inputs, 0, true}),
                         [](const ::testing::TestParamInfo<OverloadCase>& row) { return std::string(row.param.name); });

// A release from the dispatcher's processor while the board still interrupts at saturation: it
// joins both threads, which must both get to run.
TEST_F(OverloadedBoard, ReleaseWhileOverloadedReturns)
{
    Install();
    ASSERT_EQ(i_Zorvel48_InitAndStartTimer(0, 0, 0, 1, 1), 0);
    {
        std::unique_lock<std::mutex> lock(g_progressMutex);
        g_progress.wait_for(lock, kBound, [] { return g_delivered.load() >= kDeliveredInRun; });
    }
    std::atomic<bool> released{false};
    int16_t status = -1;
    std::thread releaser([&] {
        PinTo(cpu_);
        status = i_Zorvel48_ResetBoardIntRoutine(0);
        released = true;
        Progress();
    });
    bool returned = false;
    {
        std::unique_lock<std::mutex> lock(g_progressMutex);
        returned = g_progress.wait_for(lock, kBound, [&] { return released.load(); });
    }
    ASSERT_TRUE(returned) << "the release did not return within " << kBound.count() << " s";
    releaser.join();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(i_Zorvel48_StopAndReleaseTimer(0, 0), 0);
}

}  // namespace
}  // namespace zorvel48::test
