// The file is written at the end, sorted by rig time: an event that the board stamps with the time it
// knows exactly (an expiry found at a later look) can come after events of later times in the ring.
// The changes wait in a ChangeSort (bounded memory, spilled beside the file) and the file replaces the
// old one only once it is whole (ReplaceFile).
// Every variable is a one-bit wire or a real: the VCD reader of Debian's sigrok (libsigrok 0.5) reads
// no vectors, and a port's number, value and process are shown as reals beside one-bit strobes.
#include "Trace.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include "ChangeSort.h"
#include "RegisterNames.h"
#include "TickLayout.h"
#include "Monitor.h"
#include "ReplaceFile.h"
#include "Snapshot.h"
#include <zorvel48/Zorvel48Sim.h>

namespace zorvel48::tool {
namespace {

using sim::Event;
using sim::EventKind;

// The save file names its companions by these paths, so they have to hold whatever folder GTKWave
// is started from. The path is worked out from the text alone: "out/../run.vcd" in /tmp becomes
// "/tmp/run.vcd", and symbolic links are not followed.
std::string AbsolutePath(const std::string& file) { return std::filesystem::absolute(file).lexically_normal().string(); }

// A VCD identifier: printable characters from '!' on, base 94.
std::string Code(size_t n)
{
    // The lowest digit comes first, and the loop runs at least once, so 0 still gives a code. 0 is
    // "!", 93 is "~", and 94 is the two characters !" (digit 0, then digit 1). Different numbers
    // give different codes.
    std::string code;
    do {
        code += static_cast<char>('!' + n % 94);
        n /= 94;
    } while (n != 0);
    return code;
}

// A change names its variable by the index in the file-wide list. `code` stands beside each value
// in the file, `name` only in the declaration and the save file.
struct Variable {
    std::string code;
    std::string name;
    bool real = false;
};

// The signals of one board, by name; each is a variable of the whole file, by its index there.
class BoardSignals {
public:
    // Appends the board's variables to the list shared by all boards. They have to stay in one
    // unbroken run, since First() and End() are all that marks them: with ports a board takes 93,
    // so the first has 0 to 92 and the next starts at 93. Without ports it takes 87.
    BoardSignals(int board, bool ports, std::vector<Variable>& all) : board_(board)
    {
        auto wire = [&](const std::string& name) { Add(name, false, all); };
        // The interrupt path first: PulseView and sigrok list the channels as declared.
        for (const char* name : {"irq_line", "irq_message", "collect"}) wire(name);
        if (ports) {
            wire("port_write");
            wire("port_read");
            for (const char* name : {"port_offset", "port_value", "port", "port_pid"}) Add(name, true, all);
        }
        for (int l = 0; l < 32; ++l) wire("in" + std::to_string(l));
        for (int l = 0; l < 32; ++l) wire("out" + std::to_string(l));
        for (const char* name : {"fault_cc", "fault_vcc", "latch_cc", "latch_vcc", "enable_cc", "enable_vcc", "watchdog_run",
                                 "watchdog_down"})
            wire(name);
        for (int n = 0; n < 2; ++n) {
            wire("timer" + std::to_string(n) + "_run");
            wire("timer" + std::to_string(n) + "_expiry");
        }
        for (int n = 0; n < 4; ++n) {
            wire("counter" + std::to_string(n) + "_run");
            wire("counter" + std::to_string(n) + "_end");
        }
    }
    int Board() const { return board_; }
    uint32_t First() const { return first_; }
    uint32_t End() const { return end_; }
    // Throws std::out_of_range for a name that was never added, such as a port signal when ports
    // are off or "timer2_run". Callers check the unit number first.
    uint32_t IndexOf(const std::string& name) const { return index_.at(name); }
    // The busiest ones without a look-up by name: a trace beside a polling program reads a million
    // events a second.
    const uint32_t* Lines(bool inputs) const { return inputs ? in_ : out_; }
    // Without ports these stay 0, which is a real variable of the file (the first one), not a mark
    // for "none". Ask only when the ports were added.
    uint32_t Port(int n) const { return port_[n]; }   // port, offset, value, pid, write, read

private:
    // Named with the board as well: sigrok and PulseView show the channels of all scopes in one list.
    void Add(const std::string& name, bool real, std::vector<Variable>& all)
    {
        const auto n = static_cast<uint32_t>(all.size());
        if (index_.empty()) first_ = n;
        index_[name] = n;
        end_ = n + 1;
        all.push_back({Code(n), "b" + std::to_string(board_) + "_" + name, real});
        // The order here is the numbering of Port(): 0 to 3 are the reals, 4 the write strobe and
        // 5 the read strobe. Apply() uses these numbers directly, so both must change together.
        static const char* const kPort[] = {"port", "port_offset", "port_value", "port_pid", "port_write", "port_read"};
        for (int k = 0; k < 6; ++k)
            if (name == kPort[k]) port_[k] = n;
        // Fills the tables behind Lines(). Comparing with 64 built names is slow, but it happens
        // only while the signals are set up, not for each event.
        for (int l = 0; l < 32; ++l) {
            if (name == "in" + std::to_string(l)) in_[l] = n;
            if (name == "out" + std::to_string(l)) out_[l] = n;
        }
    }
    int board_;
    uint32_t in_[32] = {}, out_[32] = {}, port_[6] = {};
    uint32_t first_ = 0, end_ = 0;
    std::map<std::string, uint32_t> index_;
};

class Dump {
public:
    // The folder is where the waiting changes spill when memory is not enough; callers pass the
    // folder of the trace file.
    explicit Dump(const std::string& folder) : changes_(folder) {}
    // The changes from here to the next Step are one event's: shown at one tick, after the event before.
    void Step() { start_ = kChangeStepStart; }
    void Bit(uint64_t t, uint32_t var, bool on) { Add(t, var, on ? 1 : 0, 0); }
    void Real(uint64_t t, uint32_t var, uint64_t value) { Add(t, var, value, kChangeReal); }
    // High for one tick of the file.
    void Strobe(uint64_t t, uint32_t var)
    {
        // Both changes carry the same time. The flag on the second lets the layout put the fall on
        // a later tick; without it the pulse would have no width in the file.
        Add(t, var, 1, 0);
        Add(t, var, 0, kChangeStrobeEnd);
    }
    ChangeSort& Changes() { return changes_; }
    // Adding a change reports nothing by itself, so a failure shows only here. Ask after a batch
    // of events, and before the file is written.
    bool Failed() const { return !changes_.Error().empty(); }

private:
    void Add(uint64_t t, uint32_t var, uint64_t value, uint32_t flags)
    {
        // The step mark goes on the first change after Step() and is then cleared, so the rest of
        // that event's changes belong to the same step. An event that yields no change leaves the
        // mark for the next one, which would set it anyway.
        changes_.Add(t, var, value, flags | start_);
        start_ = 0;
    }
    ChangeSort changes_;
    uint32_t start_ = 0;
};

void Bits(Dump& d, uint64_t t, const BoardSignals& s, bool inputs, uint32_t lines, uint32_t value)
{
    const uint32_t* vars = s.Lines(inputs);
    for (int l = 0; l < 32; ++l)
        if ((lines & (1u << l)) != 0) d.Bit(t, vars[l], (value & (1u << l)) != 0);
}

// Bit 0 is the _cc signal and bit 1 the _vcc one; higher bits are ignored. `on` holds for both
// chosen signals, so setting one and clearing the other takes two calls.
void Faults(Dump& d, uint64_t t, const BoardSignals& s, const std::string& prefix, uint32_t bits, bool on)
{
    if ((bits & 1u) != 0) d.Bit(t, s.IndexOf(prefix + "_cc"), on);
    if ((bits & 2u) != 0) d.Bit(t, s.IndexOf(prefix + "_vcc"), on);
}

// The board as it is at t, the trace's start.
void Initial(Dump& d, uint64_t t, const BoardSignals& s, const BoardView& v, const std::vector<Variable>& all)
{
    // From here on every variable of the board gets a first value, so none is undefined at the
    // start of the trace. A signal added to BoardSignals needs its start value here too.
    Bits(d, t, s, true, ~0u, v.inputs);
    Bits(d, t, s, false, ~0u, v.outputs);
    d.Bit(t, s.IndexOf("irq_line"), v.condition);
    for (const char* name : {"irq_message", "collect", "timer0_expiry", "timer1_expiry"}) d.Bit(t, s.IndexOf(name), false);
    uint32_t present = 0;
    // The view holds no fault condition as such, so it is worked out: bit 0 when an output that is
    // on is also shorted (outputs 0x6, shorted 0x4), bit 1 when the supply is below 3000 mV. At
    // exactly 3000 mV there is no fault.
    if ((v.outputs & v.shortedOutputs) != 0) present |= 1;
    if (v.supplyMillivolts < 3000) present |= 2;
    // Each pair is cleared first and the bits that apply are set after. The order matters: the
    // later value of the same time is the one that stands.
    Faults(d, t, s, "fault", 3, false);
    Faults(d, t, s, "fault", present, true);
    Faults(d, t, s, "latch", 3, false);
    Faults(d, t, s, "latch", v.faultStatus & 3, true);
    Faults(d, t, s, "enable", 3, false);
    Faults(d, t, s, "enable", v.faultIrqEnable & 3, true);
    // Timer 0 is the one looked at for the watchdog. While a timer works as watchdog its own
    // timerN_run stays low below, so one run is not shown under two names.
    const TimerView& dog = v.timers[0];
    d.Bit(t, s.IndexOf("watchdog_run"), dog.watchdog && dog.Running());
    d.Bit(t, s.IndexOf("watchdog_down"), dog.watchdog && dog.RunDown());
    for (int n = 0; n < 2; ++n) d.Bit(t, s.IndexOf("timer" + std::to_string(n) + "_run"), !v.timers[n].watchdog && v.timers[n].Running());
    for (int n = 0; n < 4; ++n) {
        d.Bit(t, s.IndexOf("counter" + std::to_string(n) + "_run"), v.counters[n].Running());
        d.Bit(t, s.IndexOf("counter" + std::to_string(n) + "_end"), false);
    }
    // The port signals are found by the end of their names, because a board without ports has none
    // and IndexOf() would throw. The reals start at 0 until the first access.
    for (uint32_t n = s.First(); n < s.End(); ++n) {
        const Variable& var = all[n];
        if (var.name.ends_with("_port_write") || var.name.ends_with("_port_read")) d.Bit(t, n, false);
        if (var.real) d.Real(t, n, 0);
    }
}

void Apply(Dump& d, const BoardSignals& s, const Event& e, bool ports)
{
    const uint64_t t = e.timeNs;
    // Must come before any use of Port(): without ports its indices are all 0, and an access would
    // overwrite the file's first variable.
    if (e.kind == EventKind::PortAccess && !ports) return;
    d.Step();
    const bool rising = e.edge == sim::kEdgeRising;
    switch (e.kind) {
    case EventKind::Input: Bits(d, t, s, true, e.lines, e.value); break;
    case EventKind::Output: Bits(d, t, s, false, e.lines, e.value); break;
    case EventKind::Line: d.Bit(t, s.IndexOf("irq_line"), rising); break;
    case EventKind::Message: d.Strobe(t, s.IndexOf("irq_message")); break;
    case EventKind::Collect: d.Strobe(t, s.IndexOf("collect")); break;
    case EventKind::TimerExpiry:
        // Only timer0 and timer1 have signals; an event of a higher unit is dropped, as the name
        // look-up would throw. The counters below are guarded the same way, with four units.
        if (e.unit < 2) d.Strobe(t, s.IndexOf("timer" + std::to_string(e.unit) + "_expiry"));
        break;
    case EventKind::TimerRun:
        // A value of 1 marks the run as the watchdog's, whatever the unit; otherwise the unit
        // picks the timer. A watchdog that stops leaves watchdog_down as it is.
        if (e.value == 1) {
            d.Bit(t, s.IndexOf("watchdog_run"), rising);
            if (rising) d.Bit(t, s.IndexOf("watchdog_down"), false);   // a new start clears the run-down
        } else if (e.unit < 2) {
            d.Bit(t, s.IndexOf("timer" + std::to_string(e.unit) + "_run"), rising);
        }
        break;
    case EventKind::CounterEnd:
        if (e.unit < 4) d.Strobe(t, s.IndexOf("counter" + std::to_string(e.unit) + "_end"));
        break;
    case EventKind::CounterRun:
        if (e.unit < 4) d.Bit(t, s.IndexOf("counter" + std::to_string(e.unit) + "_run"), rising);
        break;
    case EventKind::WatchdogRunDown:
        d.Bit(t, s.IndexOf("watchdog_down"), true);
        d.Bit(t, s.IndexOf("watchdog_run"), false);
        break;
    case EventKind::FaultCondition: Faults(d, t, s, "fault", e.lines, rising); break;
    case EventKind::FaultLatch: Faults(d, t, s, "latch", e.lines, rising); break;
    case EventKind::FaultRearm: Faults(d, t, s, "enable", e.lines, rising); break;
    case EventKind::PortAccess:
        // `unit` is the register offset here, not a timer or counter number. The four reals come
        // before the strobe in the same step, so they already hold this access's values where it
        // rises, and keep them until the next access.
        d.Real(t, s.Port(0), e.port);
        d.Real(t, s.Port(1), e.unit);
        d.Real(t, s.Port(2), e.value);
        d.Real(t, s.Port(3), e.pid);
        d.Strobe(t, s.Port(e.write != 0 ? 4 : 5));
        break;
    }
}

std::string Header(const TraceOptions& o)
{
    return "$comment zorvel48-sim trace: #0 is rig time 0; the trace starts at rig time " + std::to_string(o.startNs) +
           " ns; a tick is " + o.timescale + " $end\n"
           "$comment A change is at its rig time rounded down to the tick. The events of one tick (on a virtual "
           "clock a service routine's accesses and what they caused share one rig time) follow one another a "
           "tick apart in the order they happened, a strobe's end a tick after it, never reaching the tick of "
           "the next rig time; where the ticks run out the rest share the last one. $end\n"
           "$timescale " + o.timescale + " $end\n";
}

bool WriteDump(const std::string& path, const TraceOptions& o, const std::vector<BoardSignals>& signals,
               const std::vector<Variable>& all, Dump& d, uint64_t endNs, uint64_t* crowded, std::string* error)
{
    // The new content goes through ReplaceFile and takes the old file's place only at Commit(), so
    // each early return below keeps the old trace.
    ReplaceFile f;
    if (!f.Open(path)) {
        *error = f.Error();
        return false;
    }
    bool ok = f.Put(Header(o));
    for (const BoardSignals& s : signals) {
        ok = ok && f.Put("$scope module board" + std::to_string(s.Board()) + " $end\n");
        for (uint32_t n = s.First(); ok && n < s.End(); ++n) {
            const Variable& v = all[n];
            ok = f.Put(std::string("$var ") + (v.real ? "real 64 " : "wire 1 ") + v.code + " " + v.name + " $end\n");
        }
        ok = ok && f.Put("$upscope $end\n");
    }
    ok = ok && f.Put("$enddefinitions $end\n");
    bool any = false;
    uint64_t current = 0;
    std::string line;
    // Called for each change once its tick is settled. A "#" line is written only when the tick
    // moves on: changes at ticks 5, 5 and 6 give #5, two values, #6, one value. `any` is needed
    // because the first tick may be 0, the value `current` starts with.
    TickLayout layout(o.tickNs, [&](uint64_t tick, const Change& c) {
        line.clear();
        if (!any || tick != current) {
            line += "#" + std::to_string(tick) + "\n";
            current = tick;
            any = true;
        }
        // The VCD syntax differs by kind: a real has a space before its code ("r16 !"), a one-bit
        // value has none ("1!").
        if ((c.flags & kChangeReal) != 0) line += "r" + std::to_string(c.value) + " " + all[c.variable].code + "\n";
        else line += (c.value != 0 ? "1" : "0") + all[c.variable].code + "\n";
        ok = f.Put(line);
        return ok;
    });
    // A failed write clears `ok` through the callback. If the reading fails with `ok` still true,
    // the cause is not the output file, so the message is taken from the ChangeSort.
    const bool read = ok && d.Changes().ForEach([&](const Change& c) { return layout.Add(c); });
    if (!read && ok) {
        *error = d.Changes().Error() + "; '" + path + "' is left as it was";
        return false;
    }
    ok = ok && layout.Finish();
    // One tick past the last change at least: a reader that makes samples shows a change only once
    // a later time ends its sample.
    const uint64_t endTick = std::max(endNs / o.tickNs, any ? current + 1 : 0);
    // With a tick of 1000 ns and an end at 2500000 ns this is #2500; if the last change already
    // stands at tick 2500, or was pushed there, it is #2501. It is worked out after Finish(), so
    // that changes handed over that late count too.
    ok = ok && f.Put("#" + std::to_string(endTick) + "\n");
    if (!ok || !f.Commit()) {
        *error = f.Error();
        return false;
    }
    *crowded = layout.Crowded();
    return true;
}

// GTKWave's save file: every board a group, the interrupt path first; the first board open.
bool WriteSaveFile(const TraceOptions& o, const std::vector<BoardSignals>& signals, const std::vector<Variable>& all,
                   std::string* error)
{
    ReplaceFile f;
    if (!f.Open(SaveFileOf(o.file))) {
        *error = f.Error();
        return false;
    }
    // The start is given in ticks of the file, not in nanoseconds: 3000500 ns at a tick of 1000 ns
    // is 3000.
    std::string text = "[*] zorvel48-sim trace: the signals by board, the interrupt path first\n"
                       "[dumpfile] \"" + AbsolutePath(o.file) + "\"\n"
                       "[savefile] \"" + AbsolutePath(SaveFileOf(o.file)) + "\"\n"
                       "[timestart] " + std::to_string(o.startNs / o.tickNs) + "\n"
                       "[size] 1280 720\n[pos] -1 -1\n[sst_width] 200\n[signals_width] 260\n[sst_expanded] 1\n";
    for (size_t i = 0; i < signals.size(); ++i) {
        const BoardSignals& s = signals[i];
        const std::string group = "-board " + std::to_string(s.Board()) + "\n";
        // Group begin and end (closed after the first board), blank rows.
        text += (i == 0 ? "@800200\n" : "@c00200\n") + group;
        for (uint32_t n = s.First(); n < s.End(); ++n) {
            const Variable& v = all[n];
            // Has to match the scope and variable names that WriteDump() declares, as in
            // "board0.b0_in3"; a row whose path differs finds no signal.
            const std::string path = "board" + std::to_string(s.Board()) + "." + v.name + "\n";
            // The filter path must be the one WriteRegistersFile() writes to. Both the signal and
            // that file exist only when ports are traced.
            if (v.name.ends_with("_port_offset")) text += "@2420\n^1 " + AbsolutePath(RegistersFileOf(o.file)) + "\n" + path;
            else text += (v.real ? "@420\n" : "@28\n") + path;
        }
        text += (i == 0 ? "@1000200\n" : "@1401200\n") + group;
    }
    if (!f.Put(text) || !f.Commit()) {
        *error = f.Error();
        return false;
    }
    return true;
}

// GTKWave's translate filter for the port offsets: "offset name", the offset as GTKWave shows a real.
bool WriteRegistersFile(const TraceOptions& o, std::string* error)
{
    ReplaceFile f;
    if (!f.Open(RegistersFileOf(o.file))) {
        *error = f.Error();
        return false;
    }
    std::string text;
    for (const auto& [offset, name] : RegisterNames()) text += std::to_string(offset) + " " + name + "\n";
    if (!f.Put(text) || !f.Commit()) {
        *error = f.Error();
        return false;
    }
    return true;
}

}  // namespace

std::optional<uint64_t> ParseDuration(const std::string& text)
{
    // "s" has to be last, since the other units end in it too: tried first, it would cut "2ms" to
    // "2m", which is then refused.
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
    // Lets through plain decimals only, so strtod sees no sign, exponent, "inf" or hex. ".5",
    // "5.", "1.2.3" and a bare unit are refused.
    if (number.empty() || number.find_first_not_of("0123456789.") != std::string::npos || number.front() == '.' ||
        number.back() == '.' || std::count(number.begin(), number.end(), '.') > 1)
        return std::nullopt;
    const double ns = std::strtod(number.c_str(), nullptr) * scale;
    // Zero must not pass, because a duration of 0 means "until interrupted" in TraceOptions. The
    // upper bound keeps the rounding below within 64 bits.
    if (!(ns >= 1) || ns > 1e18) return std::nullopt;
    return static_cast<uint64_t>(std::llround(ns));
}

std::optional<Timescale> ParseTimescale(const std::string& text)
{
    static const std::pair<const char*, uint64_t> kUnits[] = {{"ns", 1}, {"us", 1000}, {"ms", 1000000}, {"s", 1000000000}};
    for (const auto& [unit, ns] : kUnits)
        for (uint64_t factor : {1, 10, 100}) {
            // The whole text has to match, so "1 us", "01us" and "5us" are refused. "10us" gives
            // 10000 ns and the text "10 us".
            if (text == std::to_string(factor) + unit) return Timescale{factor * ns, std::to_string(factor) + " " + unit};
        }
    return std::nullopt;
}

std::string SaveFileOf(const std::string& file)
{
    // Only a lower-case ".vcd" is taken off: "run.VCD" gives "run.VCD.gtkw". "run" and "run.vcd"
    // share the same save file.
    return (file.ends_with(".vcd") ? file.substr(0, file.size() - 4) : file) + ".gtkw";
}

std::string RegistersFileOf(const std::string& file)
{
    return (file.ends_with(".vcd") ? file.substr(0, file.size() - 4) : file) + ".registers.txt";
}

std::string TraceFileRefusal(const std::string& file)
{
    // The companions are checked along with the trace, the registers file even when ports are not
    // traced.
    for (const std::string& target : {file, SaveFileOf(file), RegistersFileOf(file)})
        if (std::string refusal = ReplaceFile::Refusal(target); !refusal.empty()) return refusal;
    const std::string folder = ReplaceFile::FolderOf(file);
    // Tries the folder by really opening a scratch file there, since the trace needs to create
    // files beside its target.
    const int probe = OpenScratchFile(folder);
    if (probe < 0) return "cannot write in '" + folder + "': " + std::strerror(errno);
    close(probe);
    return "";
}

namespace {

// Each board's signals in the file, in the order of o.boards.
struct Layout {
    std::vector<BoardSignals> signals;
    std::vector<Variable> all;
    // From a board's number to its place in `signals`, as the numbers need not start at 0 or be
    // consecutive: boards 2 and 5 are at 0 and 1.
    std::map<int, size_t> byBoard;

    explicit Layout(const TraceOptions& o)
    {
        for (const BoardView& v : o.boards) {
            byBoard[v.index] = signals.size();
            signals.emplace_back(v.index, o.ports, all);
        }
    }
    void Start(Dump& dump, const TraceOptions& o)
    {
        dump.Step();   // the boards as they were: all at the first tick
        for (size_t i = 0; i < o.boards.size(); ++i) Initial(dump, o.startNs, signals[i], o.boards[i], all);
    }
    void Take(Dump& dump, const Event& e, uint64_t endNs, bool ports)
    {
        // Drops events of boards that are not traced and those after the end; one exactly at the
        // end is kept. A read can return later events, as the clock runs on while the ring is
        // emptied.
        auto it = byBoard.find(e.board);
        if (it != byBoard.end() && e.timeNs <= endNs) Apply(dump, signals[it->second], e, ports);
    }
};

// The trace is whole: a save file that cannot be written is said, and the trace kept.
bool WriteCompanions(const TraceOptions& o, const Layout& layout, std::string* error)
{
    std::string companion;
    // The registers file is tried only after the save file succeeded, and only with ports. A
    // failure here makes the whole call return false although the trace is in place, hence the
    // note in the message.
    if (!WriteSaveFile(o, layout.signals, layout.all, &companion) || (o.ports && !WriteRegistersFile(o, &companion))) {
        *error = companion + " (the trace '" + o.file + "' is written)";
        return false;
    }
    return true;
}

}  // namespace

bool WriteTraceOf(const TraceOptions& o, const std::vector<Event>& events, uint64_t endNs, std::string* error)
{
    Layout layout(o);
    Dump dump(ReplaceFile::FolderOf(o.file));
    // The start state has to go in before the events, so that events of the same time follow it.
    layout.Start(dump, o);
    for (const Event& e : events) layout.Take(dump, e, endNs, o.ports);
    if (dump.Failed()) {
        *error = dump.Changes().Error() + "; '" + o.file + "' is left as it was";
        return false;
    }
    uint64_t crowded = 0;
    return WriteDump(o.file, o, layout.signals, layout.all, dump, endNs, &crowded, error) && WriteCompanions(o, layout, error);
}

bool RunTrace(const TraceOptions& o, std::string* error)
{
    // Comes before the recording, so that a signal ends the loop below and what was recorded still
    // gets written.
    StopOnSignals();
    Layout layout(o);
    Dump dump(ReplaceFile::FolderOf(o.file));
    layout.Start(dump, o);

    // With no duration the end is the largest time, so the comparisons with it need no special
    // case.
    const uint64_t endNs = o.durationNs != 0 ? o.startNs + o.durationNs : UINT64_MAX;
    // Reading starts from before the boards were looked at, so a change made in between is not
    // lost.
    sim::EventCursor cursor = o.from;
    std::vector<Event> events(4096);
    uint64_t missed = 0;
    bool done = false;
    while (!done && !dump.Failed()) {
        // Past the end (or stopped): one more read takes what was written up to it.
        done = StopRequested() || sim::NowNs() >= endNs;
        if (sim::RigRemoved()) {
            *error = "rig '" + o.rig + "' was removed";
            return false;
        }
        for (;;) {
            // A full buffer means more may be waiting, a shorter one that the ring is drained:
            // 10000 events come as 4096, 4096 and 1808.
            const size_t n = sim::ReadEvents(cursor, events.data(), events.size(), &missed);
            for (size_t i = 0; i < n; ++i) layout.Take(dump, events[i], endNs, o.ports);
            if (n < events.size()) break;
        }
        if (!done) {
            const timespec pause{0, 1000000};
            nanosleep(&pause, nullptr);
        }
    }
    // Done before the failure check, so that a trace that could not keep its changes still puts
    // the switch back. It is left on when it was on before.
    if (o.ports && !o.portsWereOn) sim::SetPortAccessEvents(false);
    if (dump.Failed()) {
        *error = dump.Changes().Error() + "; '" + o.file + "' is left as it was";
        return false;
    }
    if (missed != 0) std::fprintf(stderr, "zorvel48-sim: trace: missed %llu events\n", static_cast<unsigned long long>(missed));
    // A trace that was interrupted ends now; one that ran its full time ends at endNs, though the
    // clock has passed it by the time the loop notices.
    const uint64_t last = std::min(sim::NowNs(), endNs);
    uint64_t crowded = 0;
    if (!WriteDump(o.file, o, layout.signals, layout.all, dump, last, &crowded, error)) return false;
    if (crowded != 0)
        std::fprintf(stderr,
                     "zorvel48-sim: trace: at %llu ticks the events outnumbered the ticks before the next: some share one "
                     "(a finer --timescale keeps them apart)\n",
                     static_cast<unsigned long long>(crowded));
    return WriteCompanions(o, layout, error);
}

}  // namespace zorvel48::tool
