// `zorvel48-sim trace --vcd FILE`: the boards' signals and interrupt state on rig time as a Value
// Change Dump (IEEE 1364), for GTKWave, PulseView and sigrok-cli; optionally every process's port
// accesses beside them. GTKWave's save file, and the names of the port offsets, go beside the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <zorvel48/Zorvel48Sim.h>

namespace zorvel48::tool {

struct BoardView;

// A tick of the file: 1, 10 or 100 of ns, us, ms; or 1 s.
struct Timescale {
    uint64_t ns;
    std::string text;   // as the file says it: "1 us"
};

struct TraceOptions {
    std::string file;
    uint64_t durationNs = 0;            // 0: until interrupted
    std::vector<BoardView> boards;      // the boards traced, as they were at the start
    bool ports = false;                 // the rig's port access switch is on (the caller turned it on)
    bool portsWereOn = false;           // ... and was before: it stays on at the end
    sim::EventCursor from;              // where to read, taken before the boards were looked at
    uint64_t startNs = 0;               // rig time of #0
    std::string rig;                    // its name, for the line that ends a trace of a removed rig
    uint64_t tickNs = 1000;             // the file's tick: sigrok makes a sample of each
    std::string timescale = "1 us";
};

// "2ms", "500us", "1.5s", "250ns"; a number alone is seconds. Nullopt when it is none of these.
std::optional<uint64_t> ParseDuration(const std::string& text);

// "1us", "10ns", "1ms"...: nullopt for anything but the ticks a VCD may have (none below 1 ns).
std::optional<Timescale> ParseTimescale(const std::string& text);

// Written beside FILE ("run.vcd"): GTKWave's save file "run.gtkw" and, with the port accesses, the
// translate filter "run.registers.txt" that names their offsets.
std::string SaveFileOf(const std::string& file);
std::string RegistersFileOf(const std::string& file);

// The rig's clock stops here: a trace must end by it.
inline constexpr uint64_t kRigClockEndNs = 1ull << 63;

// Empty when the trace may be written to `file` (a regular file or none, in a folder that takes
// files), else why not: checked before the recording, so that nothing is recorded for nothing.
std::string TraceFileRefusal(const std::string& file);

// Records until the duration of rig time has passed or SIGINT, SIGTERM or SIGHUP, then writes the file
// (and turns the port access switch off again unless it was on before).
// The file is written only whole: false with *error (the reason, and the old file kept) when it
// cannot be, or when the rig was removed (no file written then).
bool RunTrace(const TraceOptions& options, std::string* error);
// The same file from events read already (rig time), from the boards as they were at o.startNs to endNs.
bool WriteTraceOf(const TraceOptions& options, const std::vector<sim::Event>& events, uint64_t endNs, std::string* error);

}  // namespace zorvel48::tool
