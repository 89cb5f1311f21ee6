// The file is written at the end, sorted by rig time: an event that the board stamps with the time it
// knows exactly (an expiry found at a later look) can come after events of later times in the ring.
// Every variable is a one-bit wire or a real: the VCD reader of Debian's sigrok (libsigrok 0.5) reads
// no vectors, and a port's number, value and process are shown as reals beside one-bit strobes.
#include "Trace.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "Monitor.h"
#include "Snapshot.h"
#include <zorvel48/Zorvel48Sim.h>

namespace zorvel48::tool {
namespace {

using sim::Event;
using sim::EventKind;

// A VCD identifier: printable characters from '!' on, base 94.
std::string Code(size_t n)
{
    std::string code;
    do {
        code += static_cast<char>('!' + n % 94);
        n /= 94;
    } while (n != 0);
    return code;
}

struct Variable {
    std::string code;
    std::string name;
    bool real = false;
};

// The signals of one board, by name.
class BoardSignals {
public:
    BoardSignals(int board, bool ports, size_t& next) : board_(board)
    {
        auto wire = [&](const std::string& name) { Add(name, false, next); };
        for (int l = 0; l < 32; ++l) wire("in" + std::to_string(l));
        for (int l = 0; l < 32; ++l) wire("out" + std::to_string(l));
        for (const char* name : {"irq_line", "irq_message", "collect", "fault_cc", "fault_vcc", "latch_cc", "latch_vcc",
                                 "enable_cc", "enable_vcc", "watchdog_run", "watchdog_down"})
            wire(name);
        for (int n = 0; n < 2; ++n) {
            wire("timer" + std::to_string(n) + "_run");
            wire("timer" + std::to_string(n) + "_expiry");
        }
        for (int n = 0; n < 4; ++n) {
            wire("counter" + std::to_string(n) + "_run");
            wire("counter" + std::to_string(n) + "_end");
        }
        if (ports) {
            wire("port_write");
            wire("port_read");
            for (const char* name : {"port", "port_offset", "port_value", "port_pid"}) Add(name, true, next);
        }
    }
    int Board() const { return board_; }
    const std::vector<Variable>& Variables() const { return variables_; }
    const std::string& CodeOf(const std::string& name) const { return variables_[index_.at(name)].code; }

private:
    // Named with the board as well: sigrok and PulseView show the channels of all scopes in one list.
    void Add(const std::string& name, bool real, size_t& next)
    {
        index_[name] = variables_.size();
        variables_.push_back({Code(next++), "b" + std::to_string(board_) + "_" + name, real});
    }
    int board_;
    std::vector<Variable> variables_;
    std::map<std::string, size_t> index_;
};

// Value changes at one time, in the order made.
struct Change {
    uint64_t time;
    uint64_t order;
    std::string text;   // "1!" or "r5 #"
};

class Dump {
public:
    explicit Dump(uint64_t startNs) : startNs_(startNs) {}
    void Bit(uint64_t t, const std::string& code, bool on) { Put(t, std::string(on ? "1" : "0") + code); }
    void Real(uint64_t t, const std::string& code, uint64_t value) { Put(t, "r" + std::to_string(value) + " " + code); }
    // One nanosecond high: the smallest step of the dump.
    void Pulse(uint64_t t, const std::string& code)
    {
        Bit(t, code, true);
        Bit(t + 1, code, false);
    }
    uint64_t Relative(uint64_t rigNs) const { return rigNs > startNs_ ? rigNs - startNs_ : 0; }
    std::vector<Change>& Changes() { return changes_; }

private:
    void Put(uint64_t t, std::string text) { changes_.push_back({t, order_++, std::move(text)}); }
    uint64_t startNs_;
    uint64_t order_ = 0;
    std::vector<Change> changes_;
};

void Bits(Dump& d, uint64_t t, const BoardSignals& s, const std::string& prefix, uint32_t lines, uint32_t value)
{
    for (int l = 0; l < 32; ++l)
        if ((lines & (1u << l)) != 0) d.Bit(t, s.CodeOf(prefix + std::to_string(l)), (value & (1u << l)) != 0);
}

void Faults(Dump& d, uint64_t t, const BoardSignals& s, const std::string& prefix, uint32_t bits, bool on)
{
    if ((bits & 1u) != 0) d.Bit(t, s.CodeOf(prefix + "_cc"), on);
    if ((bits & 2u) != 0) d.Bit(t, s.CodeOf(prefix + "_vcc"), on);
}

void Initial(Dump& d, const BoardSignals& s, const BoardView& v)
{
    Bits(d, 0, s, "in", ~0u, v.inputs);
    Bits(d, 0, s, "out", ~0u, v.outputs);
    d.Bit(0, s.CodeOf("irq_line"), v.condition);
    for (const char* name : {"irq_message", "collect", "timer0_expiry", "timer1_expiry"}) d.Bit(0, s.CodeOf(name), false);
    uint32_t present = 0;
    if ((v.outputs & v.shortedOutputs) != 0) present |= 1;
    if (v.supplyMillivolts < 3000) present |= 2;
    Faults(d, 0, s, "fault", 3, false);
    Faults(d, 0, s, "fault", present, true);
    Faults(d, 0, s, "latch", 3, false);
    Faults(d, 0, s, "latch", v.faultStatus & 3, true);
    Faults(d, 0, s, "enable", 3, false);
    Faults(d, 0, s, "enable", v.faultIrqEnable & 3, true);
    const TimerView& dog = v.timers[0];
    d.Bit(0, s.CodeOf("watchdog_run"), dog.watchdog && dog.Running());
    d.Bit(0, s.CodeOf("watchdog_down"), dog.watchdog && dog.RunDown());
    for (int n = 0; n < 2; ++n) d.Bit(0, s.CodeOf("timer" + std::to_string(n) + "_run"), !v.timers[n].watchdog && v.timers[n].Running());
    for (int n = 0; n < 4; ++n) {
        d.Bit(0, s.CodeOf("counter" + std::to_string(n) + "_run"), v.counters[n].Running());
        d.Bit(0, s.CodeOf("counter" + std::to_string(n) + "_end"), false);
    }
    for (const Variable& var : s.Variables()) {
        if (var.name.ends_with("_port_write") || var.name.ends_with("_port_read")) d.Bit(0, var.code, false);
        if (var.real) d.Real(0, var.code, 0);
    }
}

void Apply(Dump& d, const BoardSignals& s, const Event& e, bool ports)
{
    const uint64_t t = d.Relative(e.timeNs);
    const bool rising = e.edge == sim::kEdgeRising;
    const std::string unit = std::to_string(e.unit);
    switch (e.kind) {
    case EventKind::Input: Bits(d, t, s, "in", e.lines, e.value); break;
    case EventKind::Output: Bits(d, t, s, "out", e.lines, e.value); break;
    case EventKind::Line: d.Bit(t, s.CodeOf("irq_line"), rising); break;
    case EventKind::Message: d.Pulse(t, s.CodeOf("irq_message")); break;
    case EventKind::Collect: d.Pulse(t, s.CodeOf("collect")); break;
    case EventKind::TimerExpiry:
        if (e.unit < 2) d.Pulse(t, s.CodeOf("timer" + unit + "_expiry"));
        break;
    case EventKind::TimerRun:
        if (e.value == 1) {
            d.Bit(t, s.CodeOf("watchdog_run"), rising);
            if (rising) d.Bit(t, s.CodeOf("watchdog_down"), false);   // a new start clears the run-down
        } else if (e.unit < 2) {
            d.Bit(t, s.CodeOf("timer" + unit + "_run"), rising);
        }
        break;
    case EventKind::CounterEnd:
        if (e.unit < 4) d.Pulse(t, s.CodeOf("counter" + unit + "_end"));
        break;
    case EventKind::CounterRun:
        if (e.unit < 4) d.Bit(t, s.CodeOf("counter" + unit + "_run"), rising);
        break;
    case EventKind::WatchdogRunDown:
        d.Bit(t, s.CodeOf("watchdog_down"), true);
        d.Bit(t, s.CodeOf("watchdog_run"), false);
        break;
    case EventKind::FaultCondition: Faults(d, t, s, "fault", e.lines, rising); break;
    case EventKind::FaultLatch: Faults(d, t, s, "latch", e.lines, rising); break;
    case EventKind::FaultRearm: Faults(d, t, s, "enable", e.lines, rising); break;
    case EventKind::PortAccess:
        if (!ports) break;
        d.Real(t, s.CodeOf("port"), e.port);
        d.Real(t, s.CodeOf("port_offset"), e.unit);
        d.Real(t, s.CodeOf("port_value"), e.value);
        d.Real(t, s.CodeOf("port_pid"), e.pid);
        d.Pulse(t, s.CodeOf(e.write != 0 ? "port_write" : "port_read"));
        break;
    }
}

bool WriteFile(const std::string& path, const TraceOptions& o, const std::vector<BoardSignals>& signals, Dump& d,
               uint64_t endNs, std::string* error)
{
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        *error = "cannot write '" + path + "'";
        return false;
    }
    std::fprintf(f, "$comment zorvel48-sim trace: #0 is rig time %llu ns $end\n",
                 static_cast<unsigned long long>(o.startNs));
    std::fprintf(f, "$timescale 1 ns $end\n");
    for (const BoardSignals& s : signals) {
        std::fprintf(f, "$scope module board%d $end\n", s.Board());
        for (const Variable& v : s.Variables())
            std::fprintf(f, "$var %s %s %s %s $end\n", v.real ? "real" : "wire", v.real ? "64" : "1", v.code.c_str(),
                         v.name.c_str());
        std::fprintf(f, "$upscope $end\n");
    }
    std::fprintf(f, "$enddefinitions $end\n");
    std::vector<Change>& changes = d.Changes();
    std::stable_sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.time < b.time; });
    uint64_t current = UINT64_MAX;
    for (const Change& c : changes) {
        if (c.time != current) {
            std::fprintf(f, "#%llu\n", static_cast<unsigned long long>(c.time));
            current = c.time;
        }
        std::fprintf(f, "%s\n", c.text.c_str());
    }
    if (current == UINT64_MAX || endNs > current) std::fprintf(f, "#%llu\n", static_cast<unsigned long long>(endNs));
    const bool ok = std::fflush(f) == 0 && !std::ferror(f);
    std::fclose(f);
    if (!ok) *error = "cannot write '" + path + "'";
    return ok;
}

}  // namespace

std::optional<uint64_t> ParseDuration(const std::string& text)
{
    static const std::pair<const char*, double> kUnits[] = {{"ns", 1}, {"us", 1e3}, {"ms", 1e6}, {"s", 1e9}};
    double scale = 1e9;
    std::string number = text;
    for (const auto& [suffix, factor] : kUnits) {
        const std::string s = suffix;
        if (text.size() > s.size() && text.compare(text.size() - s.size(), s.size(), s) == 0) {
            number = text.substr(0, text.size() - s.size());
            scale = factor;
            break;
        }
    }
    if (number.empty() || number.find_first_not_of("0123456789.") != std::string::npos || number.front() == '.' ||
        number.back() == '.' || std::count(number.begin(), number.end(), '.') > 1)
        return std::nullopt;
    const double ns = std::strtod(number.c_str(), nullptr) * scale;
    if (!(ns >= 1) || ns > 1e18) return std::nullopt;
    return static_cast<uint64_t>(std::llround(ns));
}

bool RunTrace(const TraceOptions& o, std::string* error)
{
    StopOnSignals();
    std::vector<BoardSignals> signals;
    std::map<int, size_t> byBoard;
    size_t next = 0;
    for (const BoardView& v : o.boards) {
        byBoard[v.index] = signals.size();
        signals.emplace_back(v.index, o.ports, next);
    }
    Dump dump(o.startNs);
    for (size_t i = 0; i < o.boards.size(); ++i) Initial(dump, signals[i], o.boards[i]);

    const uint64_t endNs = o.durationNs != 0 ? o.startNs + o.durationNs : UINT64_MAX;
    sim::EventCursor cursor = o.from;
    std::vector<Event> events(4096);
    uint64_t missed = 0;
    bool done = false;
    while (!done) {
        // Past the end (or stopped): one more read takes what was written up to it.
        done = StopRequested() || sim::NowNs() >= endNs;
        if (sim::RigRemoved()) {
            *error = "rig '" + o.rig + "' was removed";
            return false;
        }
        for (;;) {
            const size_t n = sim::ReadEvents(cursor, events.data(), events.size(), &missed);
            for (size_t i = 0; i < n; ++i) {
                const Event& e = events[i];
                auto it = byBoard.find(e.board);
                if (it == byBoard.end() || e.timeNs > endNs) continue;
                Apply(dump, signals[it->second], e, o.ports);
            }
            if (n < events.size()) break;
        }
        if (!done) {
            const timespec pause{0, 1000000};
            nanosleep(&pause, nullptr);
        }
    }
    if (o.ports && !o.portsWereOn) sim::SetPortAccessEvents(false);
    if (missed != 0) std::fprintf(stderr, "zorvel48-sim: trace: missed %llu events\n", static_cast<unsigned long long>(missed));
    const uint64_t last = std::min(sim::NowNs(), endNs);
    return WriteFile(o.file, o, signals, dump, dump.Relative(last), error);
}

}  // namespace zorvel48::tool
