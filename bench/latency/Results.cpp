#include "Results.h"

#include <nlohmann/json.hpp>
#include <utility>

#include <algorithm>
#include <cstdio>

#include "Format.h"

namespace zorvel48::latency {

namespace {

using cli::Format;

unsigned long long U(uint64_t v) { return static_cast<unsigned long long>(v); }

// Subject, reference and name of every comparison; each ratio is printed with its absolute overhead,
// so a slower reference cannot make a ratio look better unseen.
struct Comparison {
    Arm measured, reference;
    const char* key;
};
constexpr Comparison kComparisons[] = {
    {kTimer, kTimerTwoHop, "timer_2hop"},
    {kInput, kInputTwoHop, "input_2hop"},
    {kTimer, kTimerRef, "timer"},
    {kInput, kInputRef, "input"},
};

double OverheadUs(const Summary& measured, const Summary& reference)
{
    return (static_cast<double>(measured.p50) - static_cast<double>(reference.p50)) / 1000.0;
}

std::string Placement(const Options& o) { return o.cpu >= 0 ? "pinned" : "unpinned"; }

const char* Installers(const Options& o) { return o.spreadInstallers ? "spread" : "one thread"; }

// The burst's single-board reference: the arm of the same source.
Arm BurstReference(const Options& o) { return o.burstTimer ? kTimer : kInput; }

// The burst arm: every board's samples pooled, and the board with the highest median.
struct BurstSummary {
    Summary pooled, worst, span;
    Summary floor;   // the two-hop pairs of every board pooled (input bursts only)
    uint32_t worstBoard = 0;
    size_t fewest = 0;
    std::vector<Summary> boards;
};

BurstSummary SummariseBurst(const Options& o, const Samples& samples)
{
    BurstSummary b;
    std::vector<uint64_t> all;
    for (uint32_t i = 0; i < o.boards; ++i) {
        all.insert(all.end(), samples.burst[i].begin(), samples.burst[i].end());
        b.boards.push_back(Summarise(samples.burst[i]));
        if (i == 0 || b.boards[i].samples < b.fewest) b.fewest = b.boards[i].samples;
        if (b.boards[i].p50 > b.boards[b.worstBoard].p50) b.worstBoard = i;
    }
    b.pooled = Summarise(std::move(all));
    if (!b.boards.empty()) b.worst = b.boards[b.worstBoard];
    b.span = Summarise(samples.burstSpan);
    std::vector<uint64_t> floor;
    for (uint32_t i = 0; i < o.boards; ++i)
        floor.insert(floor.end(), samples.burstTwoHop[i].begin(), samples.burstTwoHop[i].end());
    b.floor = Summarise(std::move(floor));
    return b;
}

// Input bursts have a floor of their own: the same wakes in a row, of two-hop pairs.
bool BurstHasFloor(const Options& o) { return !o.burstTimer; }

std::string Row(const std::string& name, const Summary& s)
{
    return Format("%-10s %8zu %8llu %8llu %8llu %8llu %8llu\n", name.c_str(), s.samples, U(s.min), U(s.p50), U(s.p99),
                  U(s.p999), U(s.max));
}

// "median ratio a/b: R (+X us)", and with --dma-compare "; polling R (+X us)" beside it.
std::string RatioLine(const std::string& name, const Summary& measured, const Summary& reference, const Summary* polledMeasured,
                      const Summary* polledReference, const std::string& after = "")
{
    std::string text = Format("median ratio %s: %.2f (%+.1f us)", name.c_str(), Ratio(measured.p50, reference.p50),
                              OverheadUs(measured, reference));
    if (polledMeasured != nullptr && polledReference != nullptr) {
        text += Format("; polling %.2f (%+.1f us)", Ratio(polledMeasured->p50, polledReference->p50),
                       OverheadUs(*polledMeasured, *polledReference));
    }
    return text + after + "\n";
}

std::string BurstTable(const Options& o, const Samples& samples, const Summary& single, const Summary& singleFloor,
                       const Samples* polled, const Summary* polledSingle, const Summary* polledFloor)
{
    const BurstSummary b = SummariseBurst(o, samples);
    BurstSummary p;
    if (polled != nullptr) p = SummariseBurst(o, *polled);
    const BurstSummary* q = polled != nullptr ? &p : nullptr;
    const char* reference = kArmNames[BurstReference(o)];
    std::string text = Row("burst", b.pooled);
    text += Row("board " + std::to_string(b.worstBoard), b.worst);
    if (BurstHasFloor(o)) text += Row("burst-2hop", b.floor);
    if (q != nullptr) {
        text += Row("burst p", q->pooled);
        if (BurstHasFloor(o)) text += Row("b-2hop p", q->floor);
    }
    text += RatioLine(std::string("burst/") + reference, b.pooled, single, q ? &q->pooled : nullptr, polledSingle);
    text += RatioLine(std::string("worst board/") + reference, b.worst, single, q ? &q->worst : nullptr, polledSingle,
                      ", board " + std::to_string(b.worstBoard));
    if (BurstHasFloor(o)) {
        text += RatioLine("burst/burst-2hop", b.pooled, b.floor, q ? &q->pooled : nullptr, q ? &q->floor : nullptr);
        text += RatioLine("burst-2hop/input-2hop", b.floor, singleFloor, q ? &q->floor : nullptr, polledFloor);
    }
    text += Format("burst: %u boards, %s, routines installed from %s, fewest samples of a board %zu, %s within %llu ns "
                   "(median)\n",
                   o.boards, o.burstTimer ? "timer 0 of each" : "input 0 of each changed",
                   o.spreadInstallers ? "a thread on each board's processor" : "one thread", b.fewest,
                   o.burstTimer ? "every board's timer started" : "every board's change made", U(b.span.p50));
    return text;
}

// Where every board's interrupt is served: its dispatcher's processor (the installer's), the
// processors its interrupt thread may run on, and those its routine was entered on.
std::string PlacementLines(const std::vector<BurstBoard>& boards)
{
    std::string dispatchers, threads, ran;
    for (size_t i = 0; i < boards.size(); ++i) {
        const std::string sep = i == 0 ? "" : " ";
        dispatchers += sep + std::to_string(i) + ":" + std::to_string(boards[i].dispatcherCpu);
        threads += sep + std::to_string(i) + ":" + (boards[i].routineThreadCpus.empty() ? "?" : boards[i].routineThreadCpus);
        ran += sep + std::to_string(i) + ":" + (boards[i].ranOnCpus.empty() ? "?" : boards[i].ranOnCpus);
    }
    return "dispatchers (board:cpu): " + dispatchers + "\n" + "interrupt threads may run on (board:cpus): " + threads +
           "\n" + "routines entered on (board:cpus): " + ran + "\n";
}

struct StepSummary {
    Summary s[kSteps];
};

StepSummary SummariseSteps(const Samples& samples, int which)
{
    StepSummary out;
    for (int step = 0; step < kSteps; ++step) out.s[step] = Summarise(samples.steps[which][step]);
    return out;
}

std::string StepLine(const char* arm, const StepSummary& x, const char* label)
{
    std::string text = Format("steps of %s%s (median us, each from the step before it that was taken, the first from the assert):", arm, label);
    for (int step = 0; step < kSteps; ++step)
        text += Format("%s %s %.2f", step == 0 ? "" : ",", kStepNames[step], static_cast<double>(x.s[step].p50) / 1000.0);
    return text + Format("; %zu samples\n", x.s[kSteps - 1].samples);
}

}  // namespace

Summary Summarise(std::vector<uint64_t> v)
{
    Summary s{};
    s.samples = v.size();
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

double Ratio(uint64_t a, uint64_t b) { return b == 0 ? 0.0 : static_cast<double>(a) / static_cast<double>(b); }

std::string ResultTable(const Options& o, const Samples& samples, const Samples* polled, uint64_t foreignEvents,
                        int dispatcherCpu, uint64_t rigInputWorkNs, const std::string& routineThreadCpus,
                        const std::vector<BurstBoard>& boards)
{
    Summary s[kArms], p[kArms];
    std::string text = Format("%-10s %8s %8s %8s %8s %8s %8s   (ns)\n", "arm", "samples", "min", "p50", "p99", "p99.9", "max");
    for (int a = 0; a < kArms; ++a) {
        s[a] = Summarise(samples.ns[a]);
        text += Row(kArmNames[a], s[a]);
    }
    if (polled != nullptr) {
        text += "with /dev/cpu_dma_latency held at 0 (processors poll instead of halting):\n";
        for (int a = 0; a < kArms; ++a) {
            p[a] = Summarise(polled->ns[a]);
            text += Row(kArmNames[a], p[a]);
        }
    }
    for (const Comparison& c : kComparisons) {
        text += RatioLine(std::string(kArmNames[c.measured]) + "/" + kArmNames[c.reference], s[c.measured], s[c.reference],
                          polled ? &p[c.measured] : nullptr, polled ? &p[c.reference] : nullptr);
    }
    for (int which = 0; which < 2; ++which) {
        const char* arm = kArmNames[which == 0 ? kTimer : kInput];
        text += StepLine(arm, SummariseSteps(samples, which), "");
        if (polled != nullptr) text += StepLine(arm, SummariseSteps(*polled, which), ", polling");
    }
    if (o.boards > 0) {
        text += BurstTable(o, samples, s[BurstReference(o)], s[kInputTwoHop], polled, polled ? &p[BurstReference(o)] : nullptr,
                           polled ? &p[kInputTwoHop] : nullptr);
    }
    text += PlacementLines(boards);
    text += Format("the input arm's stamp precedes the rig's own work on the change: %llu ns (median)\n",
                   U(rigInputWorkNs));
    text += Format("interrupt thread may run on cpu %s\n", routineThreadCpus.empty() ? "?" : routineThreadCpus.c_str());
    text += Format("%s, dispatcher on cpu %d, interval %u us, block %u, cpu %d, waker cpu %d, priority %d, dma latency %s, "
                   "two-hop futexes %s%s, foreign events %llu\n",
                   Placement(o).c_str(), dispatcherCpu, o.intervalUs, o.block, o.cpu, o.wakerCpu, o.priority,
                   o.dmaCompare ? "0 and untouched, round by round" : o.dmaLatency ? "0" : "untouched", o.privateReference ? "private" : "shared",
                   o.handoffFirst ? ", timer hand-off before the time-out is armed" : "", U(foreignEvents));
    return text;
}

namespace {

// One arm's or one burst figure's distribution; `first` names it ahead of the figures.
nlohmann::ordered_json SummaryJson(const Summary& x, nlohmann::ordered_json first = nlohmann::ordered_json::object())
{
    nlohmann::ordered_json v = std::move(first);
    v["samples"] = x.samples;
    v["min_ns"] = x.min;
    v["p50_ns"] = x.p50;
    v["p99_ns"] = x.p99;
    v["p999_ns"] = x.p999;
    v["max_ns"] = x.max;
    v["mean_ns"] = x.mean;
    return v;
}

}  // namespace

std::string ResultJson(const Options& o, const Samples& samples, const Samples* polled, uint64_t foreignEvents,
                       int dispatcherCpu, uint64_t rigInputWorkNs, const std::string& routineThreadCpus,
                       const std::vector<BurstBoard>& burst)
{
    using Json = nlohmann::ordered_json;
    Json j;
    j["tool"] = "zorvel48-latency";
    j["version"] = ZORVEL48_VERSION;
    Json& options = j["options"];
    options["loops"] = o.loops;
    options["block"] = o.block;
    options["interval_us"] = o.intervalUs;
    options["cpu"] = o.cpu >= 0 ? Json(o.cpu) : Json();
    options["waker_cpu"] = o.wakerCpu >= 0 ? Json(o.wakerCpu) : Json();
    options["priority"] = o.priority;
    options["dma_latency"] = o.dmaLatency;
    options["dma_compare"] = o.dmaCompare;
    options["placement"] = Placement(o);
    options["private_reference"] = o.privateReference;
    options["handoff_first"] = o.handoffFirst;
    options["boards"] = o.boards;
    options["installers"] = Installers(o);
    options["burst_source"] = o.burstTimer ? "timer" : "input";
    j["dispatcher_cpu"] = dispatcherCpu;
    Summary s[kArms];
    j["arms"] = Json::array();
    for (int a = 0; a < kArms; ++a) {
        s[a] = Summarise(samples.ns[a]);
        j["arms"].push_back(SummaryJson(s[a], {{"arm", kArmNames[a]}}));
    }
    for (const Comparison& c : kComparisons) {
        j["median_ratio"][c.key] = Ratio(s[c.measured].p50, s[c.reference].p50);
        j["overhead_us"][c.key] = OverheadUs(s[c.measured], s[c.reference]);
    }
    const auto stepsJson = [](const Samples& x) {
        Json out;
        for (int which = 0; which < 2; ++which) {
            const StepSummary st = SummariseSteps(x, which);
            Json& arm = out[kArmNames[which == 0 ? kTimer : kInput]];
            for (int step = 0; step < kSteps; ++step) arm[kStepNames[step]] = SummaryJson(st.s[step]);
        }
        return out;
    };
    j["steps"] = stepsJson(samples);
    if (polled != nullptr) {
        Json& out = j["polling"];
        Summary q[kArms];
        out["arms"] = Json::array();
        for (int a = 0; a < kArms; ++a) {
            q[a] = Summarise(polled->ns[a]);
            out["arms"].push_back(SummaryJson(q[a], {{"arm", kArmNames[a]}}));
        }
        for (const Comparison& c : kComparisons) {
            out["median_ratio"][c.key] = Ratio(q[c.measured].p50, q[c.reference].p50);
            out["overhead_us"][c.key] = OverheadUs(q[c.measured], q[c.reference]);
        }
        out["steps"] = stepsJson(*polled);
    }
    if (o.boards > 0) {
        const BurstSummary b = SummariseBurst(o, samples);
        const Summary& single = s[BurstReference(o)];
        const auto summary = [](const Summary& x) { return SummaryJson(x); };
        j["median_ratio"]["burst"] = Ratio(b.pooled.p50, single.p50);
        j["overhead_us"]["burst"] = OverheadUs(b.pooled, single);
        j["median_ratio"]["burst_worst"] = Ratio(b.worst.p50, single.p50);
        j["overhead_us"]["burst_worst"] = OverheadUs(b.worst, single);
        if (BurstHasFloor(o)) {
            j["median_ratio"]["burst_2hop"] = Ratio(b.pooled.p50, b.floor.p50);
            j["overhead_us"]["burst_2hop"] = OverheadUs(b.pooled, b.floor);
            j["median_ratio"]["burst_2hop_input_2hop"] = Ratio(b.floor.p50, s[kInputTwoHop].p50);
            j["overhead_us"]["burst_2hop_input_2hop"] = OverheadUs(b.floor, s[kInputTwoHop]);
        }
        Json& out = j["burst"];
        out["boards"] = o.boards;
        out["source"] = o.burstTimer ? "timer" : "input";
        out["reference_arm"] = kArmNames[BurstReference(o)];
        out["installers"] = Installers(o);
        out["pooled"] = summary(b.pooled);
        out["worst_board"] = b.worstBoard;
        out["worst"] = summary(b.worst);
        out["span_p50_ns"] = b.span.p50;
        if (BurstHasFloor(o)) out["two_hop"] = summary(b.floor);
        out["per_board"] = Json::array();
        for (uint32_t i = 0; i < o.boards; ++i) {
            Json board = summary(b.boards[i]);
            board["board"] = i;
            board["dispatcher_cpu"] = i < burst.size() ? burst[i].dispatcherCpu : -1;
            board["routine_thread_cpus"] = i < burst.size() ? burst[i].routineThreadCpus : "";
            board["ran_on_cpus"] = i < burst.size() ? burst[i].ranOnCpus : "";
            out["per_board"].push_back(board);
        }
    }
    j["boards"] = Json::array();
    for (size_t i = 0; i < burst.size(); ++i) {
        j["boards"].push_back({{"board", i},
                               {"dispatcher_cpu", burst[i].dispatcherCpu},
                               {"routine_thread_cpus", burst[i].routineThreadCpus},
                               {"ran_on_cpus", burst[i].ranOnCpus}});
    }
    j["rig_input_work_ns"] = rigInputWorkNs;
    j["routine_thread_cpus"] = routineThreadCpus;
    j["foreign_events"] = foreignEvents;
    return j.dump(2) + "\n";
}

// cyclictest's histogram text: one row per microsecond, one column per arm, then the summary lines.
bool WriteHistogram(const Options& o, const Samples& samples, const std::string& path)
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
        for (uint64_t ns : samples.ns[a]) {
            const uint64_t us = ns / 1000;
            if (us < buckets) ++hist[a][us];
            else ++overflows[a];
        }
    }
    for (uint32_t i = 0; i < buckets; ++i) {
        std::fprintf(f, "%06u ", i);
        for (int a = 0; a < kArms; ++a) std::fprintf(f, "%06llu%s", U(hist[a][i]), a + 1 < kArms ? "\t" : "\n");
    }
    Summary s[kArms];
    for (int a = 0; a < kArms; ++a) s[a] = Summarise(samples.ns[a]);
    std::fprintf(f, "# Total:");
    for (int a = 0; a < kArms; ++a) std::fprintf(f, " %09zu", samples.ns[a].size());
    std::fprintf(f, "\n# Min Latencies:");
    for (int a = 0; a < kArms; ++a) std::fprintf(f, " %05llu", U(s[a].min / 1000));
    std::fprintf(f, "\n# Avg Latencies:");
    for (int a = 0; a < kArms; ++a) std::fprintf(f, " %05llu", U(static_cast<uint64_t>(s[a].mean / 1000)));
    std::fprintf(f, "\n# Max Latencies:");
    for (int a = 0; a < kArms; ++a) std::fprintf(f, " %05llu", U(s[a].max / 1000));
    std::fprintf(f, "\n# Histogram Overflows:");
    for (int a = 0; a < kArms; ++a) std::fprintf(f, " %05llu", U(overflows[a]));
    std::fprintf(f, "\n# Histogram Overflow at cycle number:\n");
    for (int a = 0; a < kArms; ++a) std::fprintf(f, "# Thread %d:\n", a);
    return std::fclose(f) == 0;
}

}  // namespace zorvel48::latency
