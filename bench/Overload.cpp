// zorvel48-bench-overload: one board's interrupts offered faster than the service path takes them.
// Timer 0 expires at each offered rate in turn, then the inputs change back to back; for each, what
// the board raised, what the service routine collected, what the board's routine received during the
// run and by the end, what the overflow markers reported, and how long the driver's own calls on the
// board took meanwhile. Nothing may be lost silently: every collected event is delivered or dropped
// under a marker, every raise is collected or still pending.
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Numbers.h"
#include "Version.h"
#include <zorvel48/Zorvel48.h>
#include <zorvel48/Zorvel48Sim.h>

namespace {

using namespace zorvel48;

constexpr int kExitOk = 0, kExitFailed = 1, kExitUsage = 2;
// The numbers index the array that Counts takes from the rig, so they must follow its order, not
// the INT_SRC_ bit values that Routine tests.
constexpr int kEventLogicSource = 0, kTimer0Source = 2;   // rows of sim::InterruptSourceCounts
// The event bit sits just above the sixteen number bits, so raising it leaves the number intact:
// change 5 is 0x10005 while the event input is high and 0x00005 once it falls.
constexpr uint32_t kEventInput = 1u << 16;                // inputs 0-15 carry the change's number
// Must stay a power of two, because kNumbers - 1 serves as the mask that wraps a change number. A
// stamp is overwritten 65536 changes later, so an age holds only for an event delivered before its
// number comes round again.
constexpr uint32_t kNumbers = 0x10000;
constexpr uint32_t kDefaultRates[] = {10000, 20000, 50000, 100000, 200000, 333333, 500000, 1000000};
constexpr uint64_t kCallPauseNs = 200000;   // between two rounds of the caller's calls
constexpr uint32_t kDrainBoundMs = 30000;

const char kHelp[] =
    "usage: zorvel48-bench-overload [-a CPU] [-d MS] [-r RATE[,RATE...]]\n"
    "One board's timer 0 interrupting at each offered rate in turn, then its inputs changing back to\n"
    "back, on a private rig: per row the raises, what the service routine collected, what the routine\n"
    "received during the run and by the end, the drops its overflow markers reported, the age of the\n"
    "delivered input events, and the driver's own calls on the board meanwhile (slowest, failures).\n"
    "\n"
    "  -a, --cpu CPU          pin the installing thread, so the board's dispatcher, and the caller there\n"
    "  -d, --duration MS      each row's run, 10..600000 ms (default 500)\n"
    "  -r, --rates LIST       offered timer interrupts per second, comma-separated, 245..1000000 each\n"
    "                         (timer 0's reload in microseconds, 1..4095; default 10000 to 1000000)\n"
    "  -h, --help             this text\n"
    "  --version              the version\n"
    "\n"
    "Numbers are decimal or 0x hex. Exit status: 0 every event accounted for, 1 an event unaccounted\n"
    "for or a failed call, 2 bad command line.\n";

struct Options {
    int cpu = -1;
    uint32_t durationMs = 500;
    std::vector<uint32_t> rates{std::begin(kDefaultRates), std::end(kDefaultRates)};
};

// Being noreturn, it lets Whole read the parsed value right after its check without a further
// branch.
[[noreturn]] void Refuse(const std::string& message)
{
    std::fprintf(stderr, "zorvel48-bench-overload: %s\n", message.c_str());
    std::exit(kExitUsage);
}

// The narrowing cast loses nothing as long as callers pass a max that fits 32 bits; the largest
// used here is 1000000.
uint32_t Whole(const std::string& option, const std::string& text, uint64_t min, uint64_t max)
{
    std::string why;
    const std::optional<uint64_t> value = cli::ParseWhole(text, min, max, &why);
    if (!value) Refuse(option + " " + why);
    return static_cast<uint32_t>(*value);
}

Options ParseCommandLine(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kHelp, stdout);
            std::exit(kExitOk);
        }
        if (arg == "--version") {
            std::fputs(cli::VersionLine("zorvel48-bench-overload").c_str(), stdout);
            std::exit(kExitOk);
        }
        // Names are checked before a value is asked for, so a mistyped last option is reported as
        // unknown rather than as lacking a value.
        const bool valued = arg == "-a" || arg == "--cpu" || arg == "-d" || arg == "--duration" || arg == "-r" ||
                            arg == "--rates";
        if (!valued) {
            if (!arg.empty() && arg[0] == '-') Refuse("unknown option '" + arg + "' (zorvel48-bench-overload --help)");
            Refuse("unexpected argument '" + arg + "': every setting is an option (zorvel48-bench-overload --help)");
        }
        if (i + 1 >= argc) Refuse("option " + arg + " needs a value");
        const std::string value = argv[++i];
        if (arg == "-a" || arg == "--cpu") {
            o.cpu = static_cast<int>(Whole(arg, value, 0, CPU_SETSIZE - 1));
        } else if (arg == "-d" || arg == "--duration") {
            o.durationMs = Whole(arg, value, 10, 600000);
        } else {
            // The given list replaces the default rates, and a repeated option replaces the
            // earlier list.
            o.rates.clear();
            // For "1000,500" the first pass takes 0..4 and moves to 5, the second finds no comma,
            // takes the rest up to 8 and moves to 9, which ends the loop. The <= matters: after a
            // trailing comma, from equals the size, so one more pass hands an empty item to Whole
            // instead of ignoring it.
            for (size_t from = 0; from <= value.size();) {
                const size_t comma = std::min(value.find(',', from), value.size());
                o.rates.push_back(Whole(arg, value.substr(from, comma - from), 245, 1000000));
                from = comma + 1;
            }
        }
    }
    return o;
}

uint64_t NowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

void SleepNs(uint64_t ns)
{
    // nanosleep requires the nanosecond part to be below one second, hence the split: 1500000000
    // ns becomes 1 s and 500000000 ns.
    const timespec ts{static_cast<time_t>(ns / 1000000000ull), static_cast<long>(ns % 1000000000ull)};
    nanosleep(&ts, nullptr);
}

// ---- The board's routine ----------------------------------------------------------------------------

std::atomic<uint64_t> g_events{0};
std::atomic<uint64_t> g_markers{0};
// Input changes: when each number was put on the inputs, and the age of each delivered event.
std::atomic<uint64_t> g_stamps[kNumbers];
std::vector<uint64_t> g_ages;   // reserved before the run; the routine's thread alone appends
// Off during the timer rows, so ages are gathered for the input row alone.
std::atomic<bool> g_keepAges{false};

void Routine(uint64_t, uint8_t overflow, uint32_t source, uint32_t, uint32_t* values, uint32_t count)
{
    // A call with the overflow flag counts as a marker and not as an event. PrintRow relies on
    // this when it subtracts delivered events from collected ones to get the drops.
    if (overflow != 0) {
        g_markers.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    g_events.fetch_add(1, std::memory_order_relaxed);
    // The count test guards the read of values[0]. The capacity test keeps push_back from
    // reallocating in the middle of a run; once the room is used up, further events still count in
    // g_events but leave no age.
    if ((source & INT_SRC_EVENT_LOGIC) != 0 && count == 1 && g_keepAges.load(std::memory_order_relaxed) &&
        g_ages.size() < g_ages.capacity()) {
        // The mask strips the event bit and anything above it, so a value of 0x10005 looks up
        // stamp 5.
        g_ages.push_back(NowNs() - g_stamps[values[0] & (kNumbers - 1)].load(std::memory_order_relaxed));
    }
}

// ---- The driver's own calls meanwhile --------------------------------------------------------------

struct Calls {
    uint64_t made = 0, failed = 0, slowestNs = 0;
};

// Rounds of a timer read, an output switch and an input read on the board, each timed, until told.
Calls CallWhile(uint64_t handle, const std::atomic<bool>& running)
{
    // Local to the calling thread and handed back whole, so the counters need no atomics.
    Calls c;
    uint32_t pattern = 0;
    // The flag is looked at between rounds only, so a round under way finishes its three calls and
    // its pause before the thread can be joined.
    while (running.load()) {
        for (int call = 0; call < 3; ++call) {
            const uint64_t before = NowNs();
            int16_t status = 0;
            if (call == 0) {
                uint16_t value = 0;
                status = i_Zorvel48_ReadTimerValue(handle, 0, &value);
            } else if (call == 1) {
                // The pattern differs from round to round, so the call does not repeat the same
                // request.
                status = i_Zorvel48_Set32DigitalOutputsOn(handle, ++pattern);
            } else {
                uint32_t inputs = 0;
                status = i_Zorvel48_Read32DigitalInputs(handle, &inputs);
            }
            c.slowestNs = std::max(c.slowestNs, NowNs() - before);
            ++c.made;
            if (status != 0) ++c.failed;
        }
        // With 200 us between rounds, a 500 ms offer leaves time for at most about 2500 rounds, or
        // 7500 calls.
        SleepNs(kCallPauseNs);
    }
    return c;
}

// ---- One row -------------------------------------------------------------------------------------

struct Row {
    double offeredPerSecond = 0;
    uint64_t raised = 0, collected = 0, pendingAtEnd = 0;
    uint64_t deliveredInRun = 0, deliveredByEnd = 0, markers = 0;
    Calls calls;
    bool drained = false;
    std::vector<uint64_t> ages;
};

// A snapshot of running totals for board 0. RunRow takes one before and one after and works with
// the difference, as the totals carry over from row to row.
sim::SourceCounts Counts(int source) { return sim::InterruptSourceCounts(0)[static_cast<size_t>(source)]; }

// Runs `offer` for the row's time beside the caller, stops it with `stop` (a driver call that must
// complete under the load too), and waits until what was queued is delivered.
template <class Offer, class Stop>
Row RunRow(uint64_t handle, const Options& o, int source, Offer&& offer, Stop&& stop)
{
    Row row;
    // All baselines are read before the caller and the offer start, so the whole load falls inside
    // the differences.
    const sim::SourceCounts before = Counts(source);
    const uint64_t eventsBefore = g_events.load(), markersBefore = g_markers.load();
    std::atomic<bool> running{true};
    Calls calls;
    std::thread caller([&] { calls = CallWhile(handle, running); });
    const uint64_t start = NowNs();
    // The offer gets an absolute deadline on the NowNs clock. The ull factor makes the product
    // 64-bit: 600000 ms is 6e11 ns, far beyond 32 bits.
    offer(start + o.durationMs * 1000000ull);
    // Read before the stop, so that events delivered during the stop or the drain count only
    // towards deliveredByEnd. The gap between the two is the backlog.
    row.deliveredInRun = g_events.load() - eventsBefore;
    stop();
    // The caller is told to end only after the stop has returned, so its calls also compete with
    // the stop.
    running.store(false);
    // The join must come before calls is read: it is a plain struct written by the other thread.
    caller.join();
    row.calls = calls;
    // The closing counts are meaningful only once the queue has been delivered, so the wait comes
    // first. If it runs out of time the row keeps drained false, and PrintRow then reports it as
    // unaccounted.
    row.drained = sim::WaitIdle(kDrainBoundMs);
    const sim::SourceCounts after = Counts(source);
    row.raised = after.raised - before.raised;
    row.collected = after.collected - before.collected;
    // Pending is a flag, not a count, so it can explain at most one raise that was not collected.
    row.pendingAtEnd = after.pending ? 1 : 0;
    row.deliveredByEnd = g_events.load() - eventsBefore;
    row.markers = g_markers.load() - markersBefore;
    return row;
}

// Reorders the caller's vector, since nth_element places just the wanted element instead of
// sorting everything. With 100 values and p = 0.5 the index is 50; the cap at size - 1 keeps p = 1
// in range. An empty vector gives 0.
uint64_t Percentile(std::vector<uint64_t>& v, double p)
{
    if (v.empty()) return 0;
    const size_t at = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(at), v.end());
    return v[at];
}

// False when an event is unaccounted for: a raise neither collected nor pending, a collected event
// neither delivered nor dropped under a marker, or a driver call that failed.
bool PrintRow(const char* what, const Row& r, double seconds)
{
    // The test avoids an unsigned wrap when more was delivered than collected; that case yields 0
    // here and fails the separate comparison below.
    const uint64_t dropped = r.collected > r.deliveredByEnd ? r.collected - r.deliveredByEnd : 0;
    // With 1001 raised, 1000 collected, one pending and 900 delivered, the 100 drops pass if at
    // least one marker arrived. The number of markers is not compared with the number of drops.
    const bool accounted = r.raised == r.collected + r.pendingAtEnd && r.deliveredByEnd <= r.collected &&
                           (dropped == 0 || r.markers != 0) && r.drained && r.calls.failed == 0;
    std::printf("%-12s %10.0f %10.0f %9llu %8.1f%% %8.1f%% %9llu %7llu %6s %7llu %8.0f %6llu",
                what, r.offeredPerSecond, static_cast<double>(r.raised) / seconds,
                static_cast<unsigned long long>(r.collected),
                r.collected == 0 ? 0.0 : 100.0 * static_cast<double>(r.deliveredInRun) / static_cast<double>(r.collected),
                r.collected == 0 ? 0.0 : 100.0 * static_cast<double>(r.deliveredByEnd) / static_cast<double>(r.collected),
                static_cast<unsigned long long>(dropped), static_cast<unsigned long long>(r.markers),
                accounted ? "none" : "SOME", static_cast<unsigned long long>(r.calls.made),
                static_cast<double>(r.calls.slowestNs) / 1000.0, static_cast<unsigned long long>(r.calls.failed));
    if (!r.ages.empty()) {
        // Copied because Percentile reorders its argument and the row is const.
        std::vector<uint64_t> ages = r.ages;
        std::printf("   %.3f / %.3f / %.3f", static_cast<double>(Percentile(ages, 0.5)) / 1e6,
                    static_cast<double>(Percentile(ages, 0.99)) / 1e6,
                    static_cast<double>(*std::max_element(ages.begin(), ages.end())) / 1e6);
    }
    std::printf("\n");
    return accounted;
}

void Pin(int cpu)
{
    // A negative processor means no pinning was asked for. A refused pin is only a warning, and
    // the run goes on wherever the scheduler puts it.
    if (cpu < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) != 0)
        std::fprintf(stderr, "zorvel48-bench-overload: warning: cannot pin to CPU %d\n", cpu);
}

int Run(const Options& o)
{
    // Pinning comes before the board is opened because a new thread inherits the affinity of the
    // one that creates it. That is how the caller thread in RunRow gets to the same processor
    // without a Pin of its own.
    Pin(o.cpu);
    uint64_t handle = 0;
    if (i_Zorvel48_OpenBoardViaIndex(0, &handle) != 0 || i_Zorvel48_SetBoardIntRoutine(handle, Routine) != 0) {
        std::fprintf(stderr, "zorvel48-bench-overload: board 0: %s\n", pc_Zorvel48_GetLastError(handle));
        return kExitFailed;
    }
    const int dispatcherCpu = sched_getcpu();
    const double seconds = o.durationMs / 1000.0;
    std::printf("one board, %.1f s a row; dispatcher on processor %d%s\n", seconds, dispatcherCpu,
                o.cpu < 0 ? ", nothing pinned" : ", the installer and the caller pinned there");
    std::printf("%-12s %10s %10s %9s %9s %9s %9s %7s %6s %7s %8s %6s   %s\n", "offered", "offered/s", "raised/s",
                "collected", "in run", "by end", "dropped", "markers", "lost", "calls", "slowest", "failed",
                "age p50 / p99 / max ms");
    bool ok = true;
    for (const uint32_t rate : o.rates) {
        // Rounds the period to the nearest microsecond: 333333 per second gives 1166666 / 333333 =
        // 3 us. The lowest accepted rate, 245, gives 4082, while 244 would give 4098 and exceed
        // the 4095 limit.
        const auto reload = static_cast<uint16_t>(std::clamp<uint32_t>((1000000 + rate / 2) / rate, 1, 4095));
        Row row = RunRow(handle, o, kTimer0Source,
                         [&](uint64_t until) {
                             // A failed start or stop only marks the run as failed; the row is
                             // still finished and printed.
                             if (i_Zorvel48_InitAndStartTimer(handle, 0, 0, reload, 1) != 0) ok = false;
                             SleepNs(until - NowNs());
                         },
                         [&] {
                             if (i_Zorvel48_StopAndReleaseTimer(handle, 0) != 0) ok = false;
                         });
        // Computed from the rounded reload, not from the requested rate: a request for 300000 also
        // becomes 3 us and is shown as 333333.
        row.offeredPerSecond = 1e6 / reload;
        // PrintRow stands left of the && so that the row is printed even when an earlier one has
        // failed.
        ok = PrintRow((std::string("timer ") + std::to_string(reload) + " us").c_str(), row, seconds) && ok;
    }

    // Inputs changing back to back from another thread: every rise of input 16 is an event.
    if (i_Zorvel48_InitDigitalInputEventLogic(handle, 0, kEventInput, 0) != 0 ||
        i_Zorvel48_StartDigitalInputEventLogic(handle) != 0) {
        std::fprintf(stderr, "zorvel48-bench-overload: board 0: %s\n", pc_Zorvel48_GetLastError(handle));
        return kExitFailed;
    }
    // Reserved before g_keepAges is set, because Routine takes the capacity as its limit. Four
    // million entries of 8 bytes come to 32 MB.
    g_ages.reserve(4000000);
    g_keepAges.store(true);
    uint64_t changes = 0;
    Row row = RunRow(handle, o, kEventLogicSource,
                     [&](uint64_t until) {
                         // n supplies the wrapping number and changes the 64-bit total from which
                         // the offered rate is worked out.
                         for (uint32_t n = 0; NowNs() < until; ++n, ++changes) {
                             const uint32_t number = n & (kNumbers - 1);
                             // The stamp is written before the input rises; otherwise the routine
                             // could run first and measure the age from the number's previous use.
                             g_stamps[number].store(NowNs(), std::memory_order_relaxed);
                             sim::SetInputs(0, number | kEventInput);
                             // Lowers the event input again while keeping the number, so that the
                             // next pass produces a fresh rise.
                             sim::SetInputs(0, number);
                         }
                     },
                     [&] {
                         if (i_Zorvel48_StopDigitalInputEventLogic(handle) != 0) ok = false;
                     });
    // Cleared after RunRow has waited for the queue, so the ages include events delivered after
    // the offer stopped.
    g_keepAges.store(false);
    // This loop has no target rate, so what is shown as offered is the number of changes it
    // managed.
    row.offeredPerSecond = static_cast<double>(changes) / seconds;
    row.ages = g_ages;
    ok = PrintRow("inputs", row, seconds) && ok;
    std::printf("in run / by end: the share of collected events the routine had received when the offer stopped "
                "/ once the board was quiet;\ndropped: collected but not delivered, reported by the markers; lost: "
                "an event that neither (a raise neither collected nor pending, or a drop without a marker);\n"
                "slowest: the slowest of the driver's calls on the board during the run (us)\n");
    i_Zorvel48_ReleaseDigitalInputEventLogic(handle);
    i_Zorvel48_ResetBoardIntRoutine(handle);
    i_Zorvel48_CloseBoard(handle);
    return ok ? kExitOk : kExitFailed;
}

}  // namespace

int main(int argc, char** argv)
{
    // Parsed before the rig exists, because help, version and refusals leave through exit and
    // would not reach RemoveRig.
    const Options o = ParseCommandLine(argc, argv);
    // The process id keeps simultaneous runs on separate rigs.
    const std::string rig = "z48overload-" + std::to_string(getpid());
    std::string error;
    if (!sim::CreateRig(rig, "bridge", sim::ClockKind::Monotonic, &error) || !sim::UseRig(rig, &error)) {
        // Printed before the removal, which is handed the same error string and may change it.
        std::fprintf(stderr, "zorvel48-bench-overload: %s\n", error.c_str());
        sim::RemoveRig(rig, &error);
        return kExitFailed;
    }
    // Run returns its failures instead of exiting, so the rig is removed on those paths too.
    const int status = Run(o);
    sim::RemoveRig(rig, &error);
    return status;
}
