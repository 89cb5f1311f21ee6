// The board's event queue against boost::lockfree::spsc_queue carrying the same InterruptEvent at the
// same capacity. The driver's side is used as the service routine and the interrupt thread use it:
// QueueInterruptEvent on one thread, DeliverInterruptEvents handing each entry to a routine on the
// other. Throughput: one producer streams events to one consumer. Round trip: an event goes out on
// one queue and comes back on a second one. Each figure is the median of the runs, the two queues'
// runs alternating, producer and consumer pinned to their own processors.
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
#include <vector>

#include "BoardTable.h"
#include "InterruptFifo.h"
#include "Numbers.h"
#include "Version.h"

namespace {

using namespace zorvel48;

using BoostQueue = boost::lockfree::spsc_queue<InterruptEvent, boost::lockfree::capacity<INTERRUPT_FIFO_SIZE>>;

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

void Produce(BoardContext& board, uint32_t i)
{
    const uint32_t value = i & 0xFFFF;
    WaitForRoom(board);
    QueueInterruptEvent(board, INT_SRC_EVENT_LOGIC, i, &value, 1);
}

void PrepareBoard(BoardContext& board, InterruptRoutine routine)
{
    ResetInterruptFifo(board);
    board.p_InterruptRoutine = routine;
}

double DriverThroughput(const Options& o)
{
    BoardContext& board = BoardTable[0];
    PrepareBoard(board, CountingRoutine);
    std::atomic<bool> go{false};
    uint64_t sum = 0;
    auto consumer = MakeThread(o.consumerCpu, [&] {
        t_received = 0;
        t_sum = 0;
        while (!go.load(std::memory_order_acquire)) {
        }
        while (t_received < o.events) DeliverInterruptEvents(board, 0);
        sum = t_sum;
    });
    consumer.Start();
    uint64_t start = 0;
    auto producer = MakeThread(o.producerCpu, [&] {
        start = NowNs();
        go.store(true, std::memory_order_release);
        for (uint32_t i = 0; i < o.events; ++i) Produce(board, i);
    });
    producer.Start();
    producer.Join();
    consumer.Join();
    const uint64_t elapsed = NowNs() - start;
    g_checksum += sum;
    return static_cast<double>(o.events) * 1e9 / static_cast<double>(elapsed);
}

// The event that comes back is the answer to the one that went out.
BoardContext* g_replyBoard = nullptr;
void EchoRoutine(uint64_t, uint8_t, uint32_t source, uint32_t mask, uint32_t* values, uint32_t count)
{
    WaitForRoom(*g_replyBoard);
    QueueInterruptEvent(*g_replyBoard, source, mask, values, count);
    ++t_received;
}

double DriverRoundTrip(const Options& o)
{
    BoardContext& out = BoardTable[0];
    BoardContext& back = BoardTable[1];
    PrepareBoard(out, EchoRoutine);
    PrepareBoard(back, CountingRoutine);
    g_replyBoard = &back;
    auto echo = MakeThread(o.consumerCpu, [&] {
        t_received = 0;
        while (t_received < o.trips) DeliverInterruptEvents(out, 0);
    });
    echo.Start();
    uint64_t elapsed = 0;
    auto caller = MakeThread(o.producerCpu, [&] {
        t_received = 0;
        const uint64_t start = NowNs();
        for (uint32_t i = 0; i < o.trips; ++i) {
            Produce(out, i);
            while (t_received <= i) DeliverInterruptEvents(back, 0);
        }
        elapsed = NowNs() - start;
    });
    caller.Start();
    caller.Join();
    echo.Join();
    return static_cast<double>(elapsed) / static_cast<double>(o.trips);
}

// ---- boost ----
InterruptEvent MakeEvent(uint32_t i)
{
    InterruptEvent e;
    e.dw_InterruptSource = INT_SRC_EVENT_LOGIC;
    e.dw_InterruptMask = i;
    e.dw_Values[0] = i & 0xFFFF;
    e.dw_ValueCount = 1;
    e.b_FifoOverflow = 0;
    return e;
}

void Deliver(InterruptRoutine routine, InterruptEvent& e)
{
    routine(0, e.b_FifoOverflow, e.dw_InterruptSource, e.dw_InterruptMask, e.dw_Values, e.dw_ValueCount);
}

double BoostThroughput(const Options& o, BoostQueue& queue)
{
    std::atomic<bool> go{false};
    uint64_t sum = 0;
    auto consumer = MakeThread(o.consumerCpu, [&] {
        t_received = 0;
        t_sum = 0;
        while (!go.load(std::memory_order_acquire)) {
        }
        while (t_received < o.events) queue.consume_all([](InterruptEvent& e) { Deliver(CountingRoutine, e); });
        sum = t_sum;
    });
    consumer.Start();
    uint64_t start = 0;
    auto producer = MakeThread(o.producerCpu, [&] {
        start = NowNs();
        go.store(true, std::memory_order_release);
        for (uint32_t i = 0; i < o.events; ++i) {
            const InterruptEvent e = MakeEvent(i);
            while (!queue.push(e)) {
            }
        }
    });
    producer.Start();
    producer.Join();
    consumer.Join();
    const uint64_t elapsed = NowNs() - start;
    g_checksum += sum;
    return static_cast<double>(o.events) * 1e9 / static_cast<double>(elapsed);
}

double BoostRoundTrip(const Options& o, BoostQueue& out, BoostQueue& back)
{
    auto echo = MakeThread(o.consumerCpu, [&] {
        uint32_t echoed = 0;
        while (echoed < o.trips) {
            echoed += static_cast<uint32_t>(out.consume_all([&](InterruptEvent& e) {
                while (!back.push(e)) {
                }
            }));
        }
    });
    echo.Start();
    uint64_t elapsed = 0;
    auto caller = MakeThread(o.producerCpu, [&] {
        t_received = 0;
        t_sum = 0;
        const uint64_t start = NowNs();
        for (uint32_t i = 0; i < o.trips; ++i) {
            const InterruptEvent e = MakeEvent(i);
            while (!out.push(e)) {
            }
            while (t_received <= i) back.consume_all([](InterruptEvent& r) { Deliver(CountingRoutine, r); });
        }
        elapsed = NowNs() - start;
        g_checksum += t_sum;
    });
    caller.Start();
    caller.Join();
    echo.Join();
    return static_cast<double>(elapsed) / static_cast<double>(o.trips);
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

const char kUsage[] =
    "usage: zorvel48-bench-queue [--runs N] [--events N] [--trips N] [--producer-cpu C] [--consumer-cpu C]\n"
    "The driver's event queue against boost's spsc_queue with the same entry: throughput and round trip,\n"
    "medians of N runs. Numbers are decimal or 0x hex.\n";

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
    // Built outside the measured runs: the queues are the size of the board's 1024 entries.
    auto boostA = std::make_unique<BoostQueue>();
    auto boostB = std::make_unique<BoostQueue>();
    std::vector<double> driverRate, boostRate, driverTrip, boostTrip;
    for (int run = 0; run < o.runs; ++run) {
        driverRate.push_back(DriverThroughput(o));
        boostRate.push_back(BoostThroughput(o, *boostA));
        driverTrip.push_back(DriverRoundTrip(o));
        boostTrip.push_back(BoostRoundTrip(o, *boostA, *boostB));
    }
    BoardTable[0].p_InterruptRoutine = nullptr;
    BoardTable[1].p_InterruptRoutine = nullptr;

    const double dr = Median(driverRate), br = Median(boostRate), dt = Median(driverTrip), bt = Median(boostTrip);
    std::printf("InterruptEvent %zu bytes, capacity %u, %d runs, producer CPU %d, consumer CPU %d\n",
                sizeof(InterruptEvent), INTERRUPT_FIFO_SIZE, o.runs, o.producerCpu, o.consumerCpu);
    std::printf("%-28s %14s %14s %8s\n", "median", "driver queue", "spsc_queue", "ratio");
    std::printf("%-28s %14.0f %14.0f %8.2f\n", "throughput (events/s)", dr, br, dr / br);
    std::printf("%-28s %14.1f %14.1f %8.2f\n", "round trip (ns)", dt, bt, dt / bt);
    std::printf("checksum %llu\n", static_cast<unsigned long long>(g_checksum.load()));
    return 0;
}
