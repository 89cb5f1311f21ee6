#include "Monitor.h"

#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

#include "Json.h"

namespace zorvel48::tool {
namespace {

// Of this type because a signal handler may write it while the loop reads it.
volatile sig_atomic_t g_stop = 0;

void OnStop(int) { g_stop = 1; }

void Write(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// The rings have no wake-up for readers: a writer (perhaps a service routine) never makes a system
// call for them. A reader looks again after a millisecond, far inside a board's 16,384 events.
void Pause()
{
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
}

// Wall time: an idle time-out is for whoever waits on the monitor, whatever the rig's clock does.
uint64_t WallNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace

bool StopRequested() { return g_stop != 0; }

void StopOnSignals()
{
    struct sigaction action {};
    action.sa_handler = OnStop;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
}

int RunMonitor(const MonitorOptions& o)
{
    StopOnSignals();
    sim::EventCursor cursor = o.from ? sim::EventCursorAt(*o.from) : sim::EventCursorNow();
    std::vector<sim::Event> events(4096);
    uint64_t shownCount = 0;
    std::string out;
    uint64_t lastEventNs = WallNs();
    while (!StopRequested() && (o.limit == 0 || shownCount < o.limit)) {
        // Asked before every read: the object stays mapped after its removal, and a new rig of the
        // name is another machine.
        if (sim::RigRemoved()) {
            std::fflush(stdout);
            std::fprintf(stderr, "zorvel48-sim: rig '%s' was removed\n", o.rig.c_str());
            return 1;
        }
        uint64_t missedBefore[sim::kMaxEventBoards];
        std::copy(std::begin(cursor.missed), std::end(cursor.missed), missedBefore);
        uint64_t missedNow = 0;
        const size_t n = sim::ReadEvents(cursor, events.data(), events.size(), &missedNow);
        for (int b = 0; b < sim::kMaxEventBoards && missedNow != 0; ++b) {
            const uint64_t lost = cursor.missed[b] - missedBefore[b];
            if (lost == 0 || (o.filter.boards & (uint64_t{1} << b)) == 0 || o.quiet) continue;
            out += o.json ? JsonLine(MissedJson(b, lost)) : MissedText(b, lost) + "\n";
        }
        for (size_t i = 0; i < n && (o.limit == 0 || shownCount < o.limit); ++i) {
            uint32_t shown = 0;
            if (!o.filter.Passes(events[i], &shown)) continue;
            lastEventNs = WallNs();
            ++shownCount;
            if (o.quiet) continue;
            out += o.json ? JsonLine(EventJson(events[i], shown)) : FormatEvent(o.format, events[i], shown) + "\n";
        }
        if (!out.empty()) {
            Write(out);
            std::fflush(stdout);
            out.clear();
        }
        if (o.idleTimeoutNs != 0 && WallNs() - lastEventNs >= o.idleTimeoutNs) {
            if (o.limit == 0) return 0;
            if (!o.quiet)
                std::fprintf(stderr, "zorvel48-sim: monitor: %llu of %llu events before the idle time-out\n",
                             static_cast<unsigned long long>(shownCount), static_cast<unsigned long long>(o.limit));
            return 1;
        }
        if (n == 0) Pause();
    }
    return 0;
}

}  // namespace zorvel48::tool
