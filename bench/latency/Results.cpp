/*
 * Turns the recorded samples into three outputs: a text table, a JSON document and a
 * cyclictest-style histogram. All of them reduce each arm's samples through Summarise, and the
 * table and the JSON then compare medians through the shared kComparisons list, Ratio and
 * OverheadUs. When burst boards are configured, SummariseBurst pools their samples and picks the
 * slowest board for both outputs. The samples are only read, so the outputs can be produced in any
 * order; each computes its summaries afresh.
 */
#include "Results.h"

#include <nlohmann/json.hpp>
#include <utility>

#include <algorithm>
#include <cstdio>

#include "Format.h"

namespace zorvel48::latency {

namespace {

using cli::Format;

// uint64_t may be unsigned long, which does not match %llu, so values are converted before they
// reach a printf-style format.
unsigned long long U(uint64_t v) { return static_cast<unsigned long long>(v); }

// Subject, reference and name of every comparison; each ratio is printed with its absolute overhead,
// so a slower reference cannot make a ratio look better unseen.
struct Comparison {
    Arm measured, reference;
    // Member name under median_ratio and overhead_us in the JSON; the text table prints the arm
    // names instead.
    const char* key;
};
// The order here is the order of the ratio lines in the table and of the keys in the JSON. A new
// entry appears in both without further changes.
constexpr Comparison kComparisons[] = {
    {kTimer, kTimerTwoHop, "timer_2hop"},
    {kInput, kInputTwoHop, "input_2hop"},
    {kTimer, kTimerRef, "timer"},
    {kInput, kInputRef, "input"},
};

double OverheadUs(const Summary& measured, const Summary& reference)
{
    // Both medians become doubles before the subtraction, because unsigned values would wrap when
    // the measured arm is the faster one: 5200 against 7000 ns gives -1.8.
    return (static_cast<double>(measured.p50) - static_cast<double>(reference.p50)) / 1000.0;
}

// Depends on the waiting side's processor alone; a wakerCpu set by itself still reads "unpinned".
std::string Placement(const Options& o) { return o.cpu >= 0 ? "pinned" : "unpinned"; }

const char* Installers(const Options& o) { return o.spreadInstallers ? "spread" : "one thread"; }

// The burst's single-board reference: the arm of the same source.
Arm BurstReference(const Options& o) { return o.burstTimer ? kTimer : kInput; }

// The burst arm: every board's samples pooled, and the board with the highest median.
struct BurstSummary {
    // span summarises the time taken to trigger all boards of a burst, not a latency of any board.
    Summary pooled, worst, span;
    Summary floor;   // the two-hop pairs of every board pooled (input bursts only)
    uint32_t worstBoard = 0;
    // The smallest sample count among the boards, which shows whether one board recorded less than
    // the others.
    size_t fewest = 0;
    std::vector<Summary> boards;
};

// Percentiles are taken over the raw samples of all boards together, not averaged from the boards'
// own percentiles, so a board with more samples weighs more in the pooled figures.
BurstSummary SummariseBurst(const Options& o, const Samples& samples)
{
    BurstSummary b;
    std::vector<uint64_t> all;
    for (uint32_t i = 0; i < o.boards; ++i) {
        all.insert(all.end(), samples.burst[i].begin(), samples.burst[i].end());
        b.boards.push_back(Summarise(samples.burst[i]));
        // Board 0 seeds the minimum; starting from the default 0, no count could ever be lower.
        if (i == 0 || b.boards[i].samples < b.fewest) b.fewest = b.boards[i].samples;
        // The strict comparison keeps the lowest board number when medians tie. For board 0 it
        // compares the board with itself and changes nothing.
        if (b.boards[i].p50 > b.boards[b.worstBoard].p50) b.worstBoard = i;
    }
    b.pooled = Summarise(std::move(all));
    // Without boards there is no element to copy, and indexing the empty vector would be
    // undefined.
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

// The column widths must match the header and arm rows in ResultTable, because these rows continue
// the same table.
std::string Row(const std::string& name, const Summary& s)
{
    return Format("%-10s %8zu %8llu %8llu %8llu %8llu %8llu\n", name.c_str(), s.samples, U(s.min), U(s.p50), U(s.p99),
                  U(s.p999), U(s.max));
}

// single is the ordinary arm with the same event source as the burst, and singleFloor is the
// two-hop input arm. Their ratios show what triggering many boards at once adds to a lone board's
// latency.
std::string BurstTable(const Options& o, const Samples& samples, const Summary& single, const Summary& singleFloor,
                       const std::vector<BurstBoard>& boards)
{
    const BurstSummary b = SummariseBurst(o, samples);
    const char* reference = kArmNames[BurstReference(o)];
    std::string text = Row("burst", b.pooled);
    text += Row("board " + std::to_string(b.worstBoard), b.worst);
    if (BurstHasFloor(o)) text += Row("burst-2hop", b.floor);
    // A pooled median of 6000 ns against 4000 ns prints as 1.50 (+2.0 us).
    text += Format("median ratio burst/%s: %.2f (%+.1f us)\n", reference, Ratio(b.pooled.p50, single.p50),
                   OverheadUs(b.pooled, single));
    text += Format("median ratio worst board/%s: %.2f (%+.1f us), board %u\n", reference, Ratio(b.worst.p50, single.p50),
                   OverheadUs(b.worst, single), b.worstBoard);
    if (BurstHasFloor(o)) {
        // The first ratio sets the burst against two-hop pairs woken under the same load; the
        // second shows how much that load slows the pairs themselves.
        text += Format("median ratio burst/burst-2hop: %.2f (%+.1f us)\n", Ratio(b.pooled.p50, b.floor.p50),
                       OverheadUs(b.pooled, b.floor));
        text += Format("median ratio burst-2hop/input-2hop: %.2f (%+.1f us)\n", Ratio(b.floor.p50, singleFloor.p50),
                       OverheadUs(b.floor, singleFloor));
    }
    text += Format("burst: %u boards, %s, routines installed from %s, fewest samples of a board %zu, %s within %llu ns "
                   "(median)\n",
                   o.boards, o.burstTimer ? "timer 0 of each" : "input 0 of each changed",
                   o.spreadInstallers ? "a thread on each board's processor" : "one thread", b.fewest,
                   o.burstTimer ? "every board's timer started" : "every board's change made", U(b.span.p50));
    // Builds lists such as "0:3 1:5", the board number before the colon and its processors after
    // it. A question mark stands for a processor list that is empty.
    std::string dispatchers, threads, ran;
    for (size_t i = 0; i < boards.size(); ++i) {
        const std::string sep = i == 0 ? "" : " ";
        dispatchers += sep + std::to_string(i) + ":" + std::to_string(boards[i].dispatcherCpu);
        threads += sep + std::to_string(i) + ":" + (boards[i].routineThreadCpus.empty() ? "?" : boards[i].routineThreadCpus);
        ran += sep + std::to_string(i) + ":" + (boards[i].ranOnCpus.empty() ? "?" : boards[i].ranOnCpus);
    }
    text += "burst dispatchers (board:cpu): " + dispatchers + "\n";
    text += "burst interrupt threads may run on (board:cpus): " + threads + "\n";
    text += "burst routines entered on (board:cpus): " + ran + "\n";
    return text;
}

}  // namespace

// Takes the vector by value because it sorts: callers passing their samples keep them in recorded
// order, while pooled vectors are moved in to avoid a copy. An empty input returns early, before
// front, back and the division by the size.
Summary Summarise(std::vector<uint64_t> v)
{
    Summary s{};
    s.samples = v.size();
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    // The index is q times the size, rounded down and capped at the last element. With 250
    // samples, p50 is v[125], p99 is v[247] and p99.9 is v[249], which is already the maximum;
    // p99.9 needs more than 1000 samples to differ from it.
    auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))]; };
    s.min = v.front();
    s.p50 = at(0.5);
    s.p99 = at(0.99);
    s.p999 = at(0.999);
    s.max = v.back();
    // Summed as a double, so a long run cannot overflow an integer total.
    double sum = 0;
    for (uint64_t x : v) sum += static_cast<double>(x);
    s.mean = sum / static_cast<double>(v.size());
    return s;
}

// A zero reference gives 0.0 instead of infinity or NaN, neither of which JSON can represent. A
// ratio of 0.00 may therefore mean that the reference arm has no samples.
double Ratio(uint64_t a, uint64_t b) { return b == 0 ? 0.0 : static_cast<double>(a) / static_cast<double>(b); }

std::string ResultTable(const Options& o, const Samples& samples, uint64_t foreignEvents, int dispatcherCpu,
                        uint64_t rigInputWorkNs, const std::string& routineThreadCpus,
                        const std::vector<BurstBoard>& burst)
{
    // Indexed by Arm, and filled completely before the comparisons, which refer to arms in any
    // position.
    Summary s[kArms];
    std::string text = Format("%-10s %8s %8s %8s %8s %8s %8s   (ns)\n", "arm", "samples", "min", "p50", "p99", "p99.9", "max");
    for (int a = 0; a < kArms; ++a) {
        s[a] = Summarise(samples.ns[a]);
        text += Format("%-10s %8zu %8llu %8llu %8llu %8llu %8llu\n", kArmNames[a], s[a].samples, U(s[a].min), U(s[a].p50),
                       U(s[a].p99), U(s[a].p999), U(s[a].max));
    }
    for (const Comparison& c : kComparisons) {
        text += Format("median ratio %s/%s: %.2f (%+.1f us)\n", kArmNames[c.measured], kArmNames[c.reference],
                       Ratio(s[c.measured].p50, s[c.reference].p50), OverheadUs(s[c.measured], s[c.reference]));
    }
    // The two-hop input summary is passed for timer bursts too, but BurstTable uses it only when
    // the burst has a floor.
    if (o.boards > 0) text += BurstTable(o, samples, s[BurstReference(o)], s[kInputTwoHop], burst);
    text += Format("the input arm's stamp precedes the rig's own work on the change: %llu ns (median)\n",
                   U(rigInputWorkNs));
    text += Format("interrupt thread may run on cpu %s\n", routineThreadCpus.empty() ? "?" : routineThreadCpus.c_str());
    // The dma latency field shows "0" when the option is on and "untouched" otherwise; cpu and
    // waker cpu print -1 when unset.
    text += Format("%s, dispatcher on cpu %d, interval %u us, block %u, cpu %d, waker cpu %d, priority %d, dma latency %s, "
                   "two-hop futexes %s%s, foreign events %llu\n",
                   Placement(o).c_str(), dispatcherCpu, o.intervalUs, o.block, o.cpu, o.wakerCpu, o.priority,
                   o.dmaLatency ? "0" : "untouched", o.privateReference ? "private" : "shared",
                   o.handoffFirst ? ", timer hand-off before the time-out is armed" : "", U(foreignEvents));
    return text;
}

namespace {

// One arm's or one burst figure's distribution; `first` names it ahead of the figures.
nlohmann::ordered_json SummaryJson(const Summary& x, nlohmann::ordered_json first = nlohmann::ordered_json::object())
{
    // ordered_json keeps insertion order, so the members already in first stay ahead of the
    // figures.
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

std::string ResultJson(const Options& o, const Samples& samples, uint64_t foreignEvents, int dispatcherCpu,
                        uint64_t rigInputWorkNs, const std::string& routineThreadCpus,
                        const std::vector<BurstBoard>& burst)
{
    using Json = nlohmann::ordered_json;
    Json j;
    j["tool"] = "zorvel48-latency";
    j["version"] = ZORVEL48_VERSION;
    // ordered_json keeps an object's members in a vector, so adding a key to j can invalidate this
    // reference. Finish all writes through options before j gets its next key.
    Json& options = j["options"];
    options["loops"] = o.loops;
    options["block"] = o.block;
    options["interval_us"] = o.intervalUs;
    // An unset processor becomes null here, whereas dispatcher_cpu below is written as the plain
    // number, -1 included.
    options["cpu"] = o.cpu >= 0 ? Json(o.cpu) : Json();
    options["waker_cpu"] = o.wakerCpu >= 0 ? Json(o.wakerCpu) : Json();
    options["priority"] = o.priority;
    options["dma_latency"] = o.dmaLatency;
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
        // The first assignment creates both objects; the burst block later adds its keys to the
        // same two.
        j["median_ratio"][c.key] = Ratio(s[c.measured].p50, s[c.reference].p50);
        j["overhead_us"][c.key] = OverheadUs(s[c.measured], s[c.reference]);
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
        // Taken after the ratio writes and used only until the block ends, because a new key in j
        // could move the object it refers to.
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
        // Runs over the configured boards, which b.boards matches in length. The burst list is a
        // separate argument and may be shorter, so boards beyond its end get -1 and empty strings.
        for (uint32_t i = 0; i < o.boards; ++i) {
            Json board = summary(b.boards[i]);
            // Added after the figures, so the board number follows them in the output.
            board["board"] = i;
            board["dispatcher_cpu"] = i < burst.size() ? burst[i].dispatcherCpu : -1;
            board["routine_thread_cpus"] = i < burst.size() ? burst[i].routineThreadCpus : "";
            board["ran_on_cpus"] = i < burst.size() ? burst[i].ranOnCpus : "";
            out["per_board"].push_back(board);
        }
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
    // Row i covers i to just under i + 1 microseconds. With 1000 buckets, 999999 ns lands in the
    // last row, 999, and 1000000 ns counts as an overflow.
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
        // Tabs separate the arms and the last column ends the line, so each row has one count per
        // arm even where all are zero.
        for (int a = 0; a < kArms; ++a) std::fprintf(f, "%06llu%s", U(hist[a][i]), a + 1 < kArms ? "\t" : "\n");
    }
    Summary s[kArms];
    for (int a = 0; a < kArms; ++a) s[a] = Summarise(samples.ns[a]);
    std::fprintf(f, "# Total:");
    // The totals include overflowed samples, so a column's sum plus its overflow count equals its
    // total.
    for (int a = 0; a < kArms; ++a) std::fprintf(f, " %09zu", samples.ns[a].size());
    std::fprintf(f, "\n# Min Latencies:");
    for (int a = 0; a < kArms; ++a) std::fprintf(f, " %05llu", U(s[a].min / 1000));
    std::fprintf(f, "\n# Avg Latencies:");
    // Minimum, average and maximum are cut to whole microseconds, not rounded: 1999 ns prints as
    // 00001.
    for (int a = 0; a < kArms; ++a) std::fprintf(f, " %05llu", U(static_cast<uint64_t>(s[a].mean / 1000)));
    std::fprintf(f, "\n# Max Latencies:");
    for (int a = 0; a < kArms; ++a) std::fprintf(f, " %05llu", U(s[a].max / 1000));
    std::fprintf(f, "\n# Histogram Overflows:");
    for (int a = 0; a < kArms; ++a) std::fprintf(f, " %05llu", U(overflows[a]));
    std::fprintf(f, "\n# Histogram Overflow at cycle number:\n");
    // Only the heading is written for each arm, since the cycles at which overflows happened are
    // not recorded.
    for (int a = 0; a < kArms; ++a) std::fprintf(f, "# Thread %d:\n", a);
    // fclose writes out what is still buffered, so its result has to be checked: a full disk may
    // show up only here.
    return std::fclose(f) == 0;
}

}  // namespace zorvel48::latency
