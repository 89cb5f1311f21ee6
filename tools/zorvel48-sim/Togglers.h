// Input togglers: a loop that inverts some inputs of a board every period, in the foreground or
// detached, and the registry that lets `stop` find the running ones of a rig. A toggler registers
// itself as "<rig>.<pid>.toggler" in a private directory ($XDG_RUNTIME_DIR/zorvel48-sim, else
// /tmp/zorvel48-sim-<uid>) and holds an exclusive lock on that file for as long as it runs, so a file
// whose lock can be taken is left over from a toggler that died.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zorvel48::tool {

struct Toggling {
    int board = 0;
    uint32_t mask = 0;
    uint32_t periodMs = 0;
};

std::string TogglerDirectory();

// Toggles until SIGINT, SIGTERM or SIGHUP, or until the rig is removed. `registered` runs once the
// toggler can be found by `stop`. Returns the exit status.
int RunToggler(const std::string& rig, const Toggling& toggling, const std::function<void()>& registered = {});
// Starts a toggler in a new session, detached from the terminal; returns its pid once it has registered.
pid_t StartBackgroundToggler(const std::string& rig, const Toggling& toggling);
// The rig's togglers that run now, by pid; none when the private directory cannot be used.
struct RunningToggler {
    pid_t pid = 0;
    Toggling toggling;
};
std::vector<RunningToggler> RunningTogglers(const std::string& rig);
// Stops the rig's togglers (or the one of that pid) and waits until each has ended; returns their pids.
// A pid that is no running toggler of the rig fails (exit 1): not found.
std::vector<pid_t> StopTogglers(const std::string& rig, std::optional<pid_t> only);

}  // namespace zorvel48::tool
