// The board's event queue against boost::lockfree::spsc_queue at the same capacity, twice: carrying
// the whole 528-byte InterruptEvent (what a copying queue of the driver's entry costs) and carrying the
// same information as the driver writes (source, mask, one value, count, overflow: 20 bytes), the fair
// reference. Beside them, the driver's queue logic rebuilt here with three placements of its read and
// write indices (one cache line as in BoardContext, a line each, a line each with the other side's
// index cached), to see which placement serves both streaming and round trip; the driver is not changed.
// The driver's side is used as the service routine and the interrupt thread use it:
// QueueInterruptEvent on one thread, DeliverInterruptEvents handing each entry to a routine on the
// other. Throughput: one producer streams events to one consumer. Round trip: an event goes out on
// one queue and comes back on a second one. Each figure is the median of the runs, the queues' runs
// interleaved, producer and consumer pinned to their own processors.
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <boost/lockfree/spsc_queue.hpp>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "BoardTable.h"
#include "InterruptFifo.h"
#include "Numbers.h"
#include "Version.h"

namespace {

using namespace zorvel48;

struct Options {
    int runs = 11;
    uint32_t events = 1000000;     // per throughput run
    uint32_t trips = 100000;       // per round-trip run
    int producerCpu = 1;
    int consumerCpu = 2;
};

uint64_t NowNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

void Pin(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) != 0) {
        std::fprintf(stderr, "zorvel48-bench-queue: cannot pin to CPU %d\n", cpu);
        std::exit(1);
    }
}

template <class Body>
struct Thread {
    int cpu;
    Body body;
    pthread_t id{};
    static void* Run(void* arg)
    {
        auto* self = static_cast<Thread*>(arg);
        Pin(self->cpu);
        self->body();
        return nullptr;
    }
    void Start()
    {
        if (pthread_create(&id, nullptr, Run, this) != 0) std::exit(1);
    }
    void Join() { pthread_join(id, nullptr); }
};

template <class Body>
Thread<Body> MakeThread(int cpu, Body body)
{
    return Thread<Body>{cpu, body};
}

// What a caller's routine does with an event: looks at its fields and its one value.
std::atomic<uint64_t> g_checksum{0};
thread_local uint64_t t_received = 0;
thread_local uint64_t t_sum = 0;

void CountingRoutine(uint64_t, uint8_t overflow, uint32_t source, uint32_t mask, uint32_t* values, uint32_t count)
{
    ++t_received;
    t_sum += overflow + source + mask + (count != 0 ? values[0] : 0);
}

// Every queue below: Reset(routine) while no thread uses it, Push() waiting for room (a stream that
// must arrive whole), Drain() handing every waiting event to the routine.

// ---- The driver's queue ----
std::atomic_ref<uint32_t> Index(uint32_t& field) { return std::atomic_ref<uint32_t>(field); }

// The service routine drops an event that finds the queue full; a stream that must arrive whole
// waits for room first, as a board whose next interrupt comes after the thread has drained.
void WaitForRoom(BoardContext& board)
{
    const uint32_t next = (Index(board.dw_FifoWriteIndex).load(std::memory_order_relaxed) + 1) % INTERRUPT_FIFO_SIZE;
    while (Index(board.dw_FifoReadIndex).load(std::memory_order_acquire) == next) {
    }
}

struct DriverQueue {
    BoardContext& board;
    void Reset(InterruptRoutine routine)
    {
        ResetInterruptFifo(board);
        board.p_InterruptRoutine = routine;
    }
    void Push(uint32_t source, uint32_t mask, uint32_t value)
    {
        WaitForRoom(board);
        QueueInterruptEvent(board, source, mask, &value, 1);
    }
    void Drain()
    {
        const DeliveryRun run{};
        DeliverInterruptEvents(board, 0, run);
    }
};

// ---- boost, with the driver's whole entry ----
InterruptEvent MakeEvent(uint32_t source, uint32_t mask, uint32_t value)
{
    InterruptEvent e;
    e.dw_InterruptSource = source;
    e.dw_InterruptMask = mask;
    e.dw_Values[0] = value;
    e.dw_ValueCount = 1;
    e.b_FifoOverflow = 0;
    return e;
}

struct BoostWholeEntry {
    boost::lockfree::spsc_queue<InterruptEvent, boost::lockfree::capacity<INTERRUPT_FIFO_SIZE>> queue;
    InterruptRoutine routine = nullptr;
    void Reset(InterruptRoutine r) { routine = r; }
    void Push(uint32_t source, uint32_t mask, uint32_t value)
    {
        const InterruptEvent e = MakeEvent(source, mask, value);
        while (!queue.push(e)) {
        }
    }
    void Drain()
    {
        queue.consume_all([this](InterruptEvent& e) {
            routine(0, e.b_FifoOverflow, e.dw_InterruptSource, e.dw_InterruptMask, e.dw_Values, e.dw_ValueCount);
        });
    }
};

// ---- boost, with what the driver's queue carries ----
struct CompactEvent {
    uint32_t source;
    uint32_t mask;
    uint32_t value;
    uint32_t count;
    uint8_t overflow;
};

struct BoostSameInformation {
    boost::lockfree::spsc_queue<CompactEvent, boost::lockfree::capacity<INTERRUPT_FIFO_SIZE>> queue;
    InterruptRoutine routine = nullptr;
    void Reset(InterruptRoutine r) { routine = r; }
    void Push(uint32_t source, uint32_t mask, uint32_t value)
    {
        const CompactEvent e{source, mask, value, 1, 0};
        while (!queue.push(e)) {
        }
    }
    void Drain()
    {
        queue.consume_all([this](CompactEvent& e) { routine(0, e.overflow, e.source, e.mask, &e.value, e.count); });
    }
};

// ---- The driver's queue logic with its indices placed three ways ----
constexpr size_t kLine = 64;

// As in BoardContext: both indices in one line, beside the routine pointer.
struct OneLine {
    std::atomic<uint32_t> read{0};
    std::atomic<uint32_t> write{0};
    static constexpr bool kCached = false;
    uint32_t readSeen = 0, writeSeen = 0;   // unused
};

// A line each: the producer's stores no longer take the consumer's line away, and the reverse.
struct LineEach {
    alignas(kLine) std::atomic<uint32_t> write{0};
    alignas(kLine) std::atomic<uint32_t> read{0};
    static constexpr bool kCached = false;
    uint32_t readSeen = 0, writeSeen = 0;   // unused
};

// A line each, and each side keeps the other's index as last seen beside its own: the other's line
// is read only when the queue looks full (producer) or empty (consumer).
struct LineEachCached {
    alignas(kLine) std::atomic<uint32_t> write{0};
    uint32_t readSeen = 0;    // the producer's copy of read
    alignas(kLine) std::atomic<uint32_t> read{0};
    uint32_t writeSeen = 0;   // the consumer's copy of write
    static constexpr bool kCached = true;
};

template <class Indices>
struct ModelQueue {
    InterruptEvent entries[INTERRUPT_FIFO_SIZE];
    Indices at;
    InterruptRoutine routine = nullptr;

    static uint32_t Next(uint32_t i) { return (i + 1) % INTERRUPT_FIFO_SIZE; }
    void Reset(InterruptRoutine r)
    {
        at.read.store(0);
        at.write.store(0);
        at.readSeen = at.writeSeen = 0;
        routine = r;
    }
    void Push(uint32_t source, uint32_t mask, uint32_t value)
    {
        const uint32_t write = at.write.load(std::memory_order_relaxed);
        const uint32_t next = Next(write);
        if constexpr (Indices::kCached) {
            while (at.readSeen == next) at.readSeen = at.read.load(std::memory_order_acquire);
        } else {
            while (at.read.load(std::memory_order_acquire) == next) {
            }
        }
        // The four fields the driver writes, and the one value.
        InterruptEvent& entry = entries[write];
        entry.b_FifoOverflow = 0;
        entry.dw_Values[0] = value;
        entry.dw_InterruptSource = source;
        entry.dw_InterruptMask = mask;
        entry.dw_ValueCount = 1;
        at.write.store(next, std::memory_order_release);
    }
    void Drain()
    {
        for (;;) {
            const uint32_t read = at.read.load(std::memory_order_relaxed);
            uint32_t write;
            if constexpr (Indices::kCached) {
                if (at.writeSeen == read) at.writeSeen = at.write.load(std::memory_order_acquire);
                write = at.writeSeen;
            } else {
                write = at.write.load(std::memory_order_acquire);
            }
            if (read == write) return;
            InterruptEvent& entry = entries[read];
            routine(0, entry.b_FifoOverflow, entry.dw_InterruptSource, entry.dw_InterruptMask, entry.dw_Values,
                    entry.dw_ValueCount);
            at.read.store(Next(read), std::memory_order_release);
        }
    }
};

// ---- The two measurements, for any of them ----
template <class Queue>
double Throughput(const Options& o, Queue& queue)
{
    queue.Reset(CountingRoutine);
    std::atomic<bool> go{false};
    uint64_t sum = 0;
    auto consumer = MakeThread(o.consumerCpu, [&] {
        t_received = 0;
        t_sum = 0;
        while (!go.load(std::memory_order_acquire)) {
        }
        while (t_received < o.events) queue.Drain();
        sum = t_sum;
    });
    consumer.Start();
    uint64_t start = 0;
    auto producer = MakeThread(o.producerCpu, [&] {
        start = NowNs();
        go.store(true, std::memory_order_release);
        for (uint32_t i = 0; i < o.events; ++i) queue.Push(INT_SRC_EVENT_LOGIC, i, i & 0xFFFF);
    });
    producer.Start();
    producer.Join();
    consumer.Join();
    const uint64_t elapsed = NowNs() - start;
    g_checksum += sum;
    return static_cast<double>(o.events) * 1e9 / static_cast<double>(elapsed);
}

// The event that comes back is the answer to the one that went out.
template <class Queue>
Queue* g_replyQueue = nullptr;

template <class Queue>
void EchoRoutine(uint64_t, uint8_t, uint32_t source, uint32_t mask, uint32_t* values, uint32_t count)
{
    g_replyQueue<Queue>->Push(source, mask, count != 0 ? values[0] : 0);
    ++t_received;
}

template <class Queue>
double RoundTrip(const Options& o, Queue& out, Queue& back)
{
    out.Reset(EchoRoutine<Queue>);
    back.Reset(CountingRoutine);
    g_replyQueue<Queue> = &back;
    auto echo = MakeThread(o.consumerCpu, [&] {
        t_received = 0;
        while (t_received < o.trips) out.Drain();
    });
    echo.Start();
    uint64_t elapsed = 0;
    auto caller = MakeThread(o.producerCpu, [&] {
        t_received = 0;
        t_sum = 0;
        const uint64_t start = NowNs();
        for (uint32_t i = 0; i < o.trips; ++i) {
            out.Push(INT_SRC_EVENT_LOGIC, i, i & 0xFFFF);
            while (t_received <= i) back.Drain();
        }
        elapsed = NowNs() - start;
        g_checksum += t_sum;
    });
    caller.Start();
    caller.Join();
    echo.Join();
    return static_cast<double>(elapsed) / static_cast<double>(o.trips);
}

double Quantile(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

double Median(std::vector<double> v) { return Quantile(std::move(v), 0.5); }

const char kUsage[] =
    "usage: zorvel48-bench-queue [--runs N] [--events N] [--trips N] [--producer-cpu C] [--consumer-cpu C]\n"
    "The driver's event queue against boost's spsc_queue (carrying the same information, and the whole\n"
    "entry) and against its own logic with the indices placed three ways: throughput and round trip,\n"
    "medians of N interleaved runs with their spread. Numbers are decimal or 0x hex.\n";

// An empty answer: the options were taken; otherwise the reason one was refused (exit 2).
std::string Parse(int argc, char** argv, Options* o)
{
    struct Rule {
        const char* name;
        uint64_t min, max;
    };
    static const Rule kRules[] = {{"--runs", 1, 1000},          {"--events", 1, 100000000},     {"--trips", 1, 100000000},
                                  {"--producer-cpu", 0, CPU_SETSIZE - 1}, {"--consumer-cpu", 0, CPU_SETSIZE - 1}};
    for (int i = 1; i < argc; i += 2) {
        const std::string arg = argv[i];
        const Rule* rule = nullptr;
        for (const Rule& r : kRules) {
            if (arg == r.name) rule = &r;
        }
        if (rule == nullptr) return "unknown option '" + arg + "' (--help lists them)";
        if (i + 1 >= argc) return "option " + arg + " needs a value";
        std::string why;
        const std::optional<uint64_t> v = zorvel48::cli::ParseWhole(argv[i + 1], rule->min, rule->max, &why);
        if (!v) return arg + " " + why;
        if (arg == "--runs") o->runs = static_cast<int>(*v);
        else if (arg == "--events") o->events = static_cast<uint32_t>(*v);
        else if (arg == "--trips") o->trips = static_cast<uint32_t>(*v);
        else if (arg == "--producer-cpu") o->producerCpu = static_cast<int>(*v);
        else o->consumerCpu = static_cast<int>(*v);
    }
    return "";
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    const std::string first = argc > 1 ? argv[1] : "";
    if (first == "-h" || first == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (first == "--version") {
        std::fputs(zorvel48::cli::VersionLine("zorvel48-bench-queue").c_str(), stdout);
        return 0;
    }
    if (const std::string refused = Parse(argc, argv, &o); !refused.empty()) {
        std::fprintf(stderr, "zorvel48-bench-queue: %s\n", refused.c_str());
        return 2;
    }
    // Built outside the measured runs; every queue has the board's 1024 entries.
    DriverQueue driverOut{BoardTable[0]}, driverBack{BoardTable[1]};
    auto wholeOut = std::make_unique<BoostWholeEntry>(), wholeBack = std::make_unique<BoostWholeEntry>();
    auto sameOut = std::make_unique<BoostSameInformation>(), sameBack = std::make_unique<BoostSameInformation>();
    auto oneOut = std::make_unique<ModelQueue<OneLine>>(), oneBack = std::make_unique<ModelQueue<OneLine>>();
    auto eachOut = std::make_unique<ModelQueue<LineEach>>(), eachBack = std::make_unique<ModelQueue<LineEach>>();
    auto cachedOut = std::make_unique<ModelQueue<LineEachCached>>();
    auto cachedBack = std::make_unique<ModelQueue<LineEachCached>>();
    enum { kDriver, kSame, kWhole, kOneLine, kLineEach, kLineEachCached, kQueues };
    const char* const names[kQueues] = {"driver queue",          "spsc_queue, same information", "spsc_queue, whole entry",
                                        "indices in one line",   "a line each",
                                        "a line each, cached"};
    std::vector<double> rate[kQueues], trip[kQueues];
    for (int run = 0; run < o.runs; ++run) {
        rate[kDriver].push_back(Throughput(o, driverOut));
        rate[kSame].push_back(Throughput(o, *sameOut));
        rate[kWhole].push_back(Throughput(o, *wholeOut));
        rate[kOneLine].push_back(Throughput(o, *oneOut));
        rate[kLineEach].push_back(Throughput(o, *eachOut));
        rate[kLineEachCached].push_back(Throughput(o, *cachedOut));
        trip[kDriver].push_back(RoundTrip(o, driverOut, driverBack));
        trip[kSame].push_back(RoundTrip(o, *sameOut, *sameBack));
        trip[kWhole].push_back(RoundTrip(o, *wholeOut, *wholeBack));
        trip[kOneLine].push_back(RoundTrip(o, *oneOut, *oneBack));
        trip[kLineEach].push_back(RoundTrip(o, *eachOut, *eachBack));
        trip[kLineEachCached].push_back(RoundTrip(o, *cachedOut, *cachedBack));
    }
    BoardTable[0].p_InterruptRoutine = nullptr;
    BoardTable[1].p_InterruptRoutine = nullptr;

    std::printf("InterruptEvent %zu bytes (the same information: %zu), capacity %u, %d runs, producer CPU %d, "
                "consumer CPU %d\n",
                sizeof(InterruptEvent), sizeof(CompactEvent), INTERRUPT_FIFO_SIZE, o.runs, o.producerCpu, o.consumerCpu);
    // Ratios run by run (each queue against the reference measured next to it), then their median:
    // on a shared machine a slow moment then slows both sides of a ratio.
    std::printf("ratio: median of the runs' ratios against spsc_queue with the same information, with their\n"
                "quartiles; the figures' spread is the runs' lowest and highest\n");
    std::printf("%-30s %11s %21s %17s %13s %17s %17s\n", "median", "events/s", "spread", "ratio (q1-q3)", "round trip ns",
                "spread", "ratio (q1-q3)");
    for (int q = 0; q < kQueues; ++q) {
        std::vector<double> rateRatio, tripRatio;
        for (int run = 0; run < o.runs; ++run) {
            rateRatio.push_back(rate[q][run] / rate[kSame][run]);
            tripRatio.push_back(trip[q][run] / trip[kSame][run]);
        }
        const auto [rLow, rHigh] = std::minmax_element(rate[q].begin(), rate[q].end());
        const auto [tLow, tHigh] = std::minmax_element(trip[q].begin(), trip[q].end());
        std::printf("%-30s %11.0f %10.0f-%-10.0f %5.2f (%4.2f-%4.2f) %13.1f %8.1f-%-8.1f %5.2f (%4.2f-%4.2f)\n", names[q],
                    Median(rate[q]), *rLow, *rHigh, Median(rateRatio), Quantile(rateRatio, 0.25),
                    Quantile(rateRatio, 0.75), Median(trip[q]), *tLow, *tHigh, Median(tripRatio),
                    Quantile(tripRatio, 0.25), Quantile(tripRatio, 0.75));
    }
    std::printf("checksum %llu\n", static_cast<unsigned long long>(g_checksum.load()));
    return 0;
}
