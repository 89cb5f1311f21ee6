/*
 * Follows the event ring by polling and prints what passes the filter. RunMonitor reads a batch
 * through its cursor, reports any gap before the events that follow it, then writes and flushes
 * the batch at once. Signals only set g_stop, which the loop tests between batches.
 */
#include "Monitor.h"

#include <signal.h>
#include <time.h>

#include <cstdio>
#include <vector>

#include "Json.h"

namespace zorvel48::tool {
namespace {

// Of this type because a signal handler may write it while the loop reads it.
volatile sig_atomic_t g_stop = 0;

void OnStop(int) { g_stop = 1; }

void Write(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// The ring has no wake-up for readers: a writer (perhaps a service routine) never makes a system
// call for them. A reader looks again after a millisecond, far inside the ring's 65,536 events.
void Pause()
{
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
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
    sim::EventCursor cursor;
    cursor.position = o.from ? *o.from : sim::NextEventSequence();
    std::vector<sim::Event> events(4096);
    uint64_t shownCount = 0, missed = 0;
    std::string out;
    while (!StopRequested() && (o.limit == 0 || shownCount < o.limit)) {
        uint64_t missedNow = 0;
        const size_t n = sim::ReadEvents(cursor, events.data(), events.size(), &missedNow);
        if (missedNow != 0) {
            missed += missedNow;
            out += o.json ? JsonLine(MissedJson(missedNow)) : MissedText(missedNow) + "\n";
        }
        // The limit counts events shown, not read, and is tested inside the batch: with a limit of
        // 3, output stops at the third match.
        for (size_t i = 0; i < n && (o.limit == 0 || shownCount < o.limit); ++i) {
            uint32_t shown = 0;
            if (!o.filter.Passes(events[i], &shown)) continue;
            out += o.json ? JsonLine(EventJson(events[i], shown)) : FormatEvent(o.format, events[i], shown) + "\n";
            ++shownCount;
        }
        if (!out.empty()) {
            Write(out);
            std::fflush(stdout);
            out.clear();
        }
        // Sleeps only when nothing was read, so a backlog is worked off without delay.
        if (n == 0) Pause();
    }
    return 0;
}

}  // namespace zorvel48::tool
