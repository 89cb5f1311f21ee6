// `zorvel48-sim monitor`: one line per event of the rig's ring, as gpiomon prints line events, or
// one JSON object per line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "EventText.h"

namespace zorvel48::tool {

struct MonitorOptions {
    EventFilter filter;
    uint64_t limit = 0;                 // -n: stop after this many events; 0: until interrupted
    std::string format = kDefaultEventFormat;
    bool json = false;
    std::optional<uint64_t> from;       // every board's first sequence number to read; default: from now
    std::string rig;                    // its name, for the line that ends a monitor of a removed rig
    bool quiet = false;                 // --quiet: print no events, only the exit status tells
    uint64_t idleTimeoutNs = 0;         // --idle-timeout: end after this long (wall time) without an event; 0 never
};

// Runs until the limit, the idle time-out or SIGINT, SIGTERM or SIGHUP (exit status 0; 1 when the idle
// time-out came before the -n events), or until the rig is removed or replaced (1, with the line the
// panel gives).
int RunMonitor(const MonitorOptions& options);

// Set by SIGINT, SIGTERM and SIGHUP once StopOnSignals has run.
bool StopRequested();
void StopOnSignals();

}  // namespace zorvel48::tool
