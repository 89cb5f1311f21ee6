// zorvel48-latency: how soon the installed interrupt routine runs after the board raises its
// interrupt, beside what the machine itself can do in the same run. Four arms, measured in
// alternating blocks:
//   timer-ref   a thread's absolute clock_nanosleep wake, late by (wake - target)
//   timer       timer 0 of board 0 expiring, late by (routine entry - the rig's assert stamp)
//   input-ref   a futex wake of a waiting thread by another, (wake - time before the wake call)
//   input       an input change from another thread through the event logic, (entry - assert stamp)
//   timer-2hop  the design's floor for the timer: a timed futex wait on the dispatcher's processor at
//               its priority, handing off to a second thread there at the interrupt thread's priority
//   input-2hop  the same for an input: a futex wake of the first thread, which hands off to the second
//   burst       with --boards N: input 0 of boards 0..N-1 changed one right after the other, each
//               board's routine entry against that board's own assert stamp, beside the input arm of
//               the same run (with --burst-timer: every board's timer 0, beside the timer arm)
//   burst-2hop  the input burst's floor: a two-hop pair on every burst board's dispatcher processor,
//               woken one after the other as the boards' inputs are changed, beside input-2hop
// Without -a nothing is pinned, as in a program that pins nothing.
// The board sits on a private rig of the tool's own (monotonic clock), removed at the end, also when
// the run is stopped with Ctrl-C or SIGTERM.
#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "Measurement.h"
#include "Numbers.h"
#include "Plot.h"
#include "Results.h"
#include "Version.h"
#include <zorvel48/Zorvel48Sim.h>

namespace {

using namespace zorvel48;
using namespace zorvel48::latency;

constexpr int kExitOk = 0, kExitFailed = 1, kExitUsage = 2;
constexpr double kProgressAfterSeconds = 3.0;   // runs estimated longer than this report progress
constexpr double kProgressEverySeconds = 2.0;

const char kHelp[] =
    "usage: zorvel48-latency [-l LOOPS] [-b BLOCK] [-i INTERVAL_US] [-a CPU] [-w WAKER_CPU] [-p PRIORITY]\n"
    "                        [--dma-latency] [--histogram FILE] [--histogram-max US] [--json]\n"
    "                        [--plot FILE.png] [--private-reference] [--handoff-first]\n"
    "                        [--boards N [--spread-installers] [--burst-timer]] [-q]\n"
    "How soon the board's interrupt routine runs after a timer expiry and after an input change, beside\n"
    "the design's floor (two hops: a wake on the dispatcher's processor handing off to a second thread)\n"
    "and one wake (an absolute clock_nanosleep, a futex wake) of the same run, on a private rig of its\n"
    "own. Every ratio is printed with its absolute overhead. Without -a nothing is pinned.\n"
    "\n"
    "  -l, --loops N          samples per arm, 1..10000000 (default 20000)\n"
    "  -b, --block N          samples per block, 1..1000000 (default 200); the arms take turns block by block\n"
    "  -i, --interval US      microseconds between events, 1..4095 (default 500)\n"
    "  -a, --cpu CPU          pin the waiting side: the board's dispatcher and so the references' waiters\n"
    "  -w, --waker-cpu CPU    processor of the waking side: the input changes and the futex wakers\n"
    "                         (default: any but the dispatcher's)\n"
    "  -p, --priority P       SCHED_FIFO priority of the waking threads, 1..99 (the platform's threads are\n"
    "                         real-time wherever the process may be; the references' waiting threads take\n"
    "                         their priorities)\n"
    "  --dma-latency          hold /dev/cpu_dma_latency at 0 for the whole run\n"
    "  --histogram FILE       write cyclictest's histogram text (columns timer-ref, timer, input-ref, input,\n"
    "                         timer-2hop, input-2hop)\n"
    "  --histogram-max US     rows of that histogram, 1..1000000 (default 1000)\n"
    "  --json                 the results as JSON on standard output instead of the table\n"
    "  --plot FILE.png        draw both comparisons' histograms with their medians (needs gnuplot)\n"
    "  --private-reference    the two-hop references on private futexes (the platform's are shared)\n"
    "  --handoff-first        the timer two-hop hands off before arming its next time-out (the\n"
    "                         dispatcher arms it first)\n"
    "  --boards N             add the burst arm: a rig of N boards (at least 2), input 0 of boards 0..N-1\n"
    "                         changed one right after the other, each board's routine entry against its own\n"
    "                         assert, N 1..16; its median (all boards pooled, and the worst board's)\n"
    "                         against the input arm's; and its floor (burst-2hop: a two-hop pair on each\n"
    "                         board's dispatcher processor, woken one after the other) against input-2hop\n"
    "  --spread-installers    install each burst board's routine from a thread on its own processor (the\n"
    "                         next ones after board 0's, round the list); without it one thread installs\n"
    "                         them all, so every dispatcher runs where that thread ran\n"
    "  --burst-timer          the burst from timer 0 of every board, started one after the other with the\n"
    "                         interval as their period, against the timer arm (instead of input changes)\n"
    "  -q, --quiet            no progress on standard error\n"
    "  -h, --help             this text\n"
    "  --version              the version\n"
    "\n"
    "Numbers are decimal or 0x hex. Exit status: 0 done, 1 the run failed, 2 bad command line; a run\n"
    "stopped by a signal removes its rig and ends by that signal.\n";

std::atomic<int> g_signal{0};

void OnStopSignal(int signal)
{
    g_signal.store(signal);
    RequestStop();
}

void CatchStopSignals()
{
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
}

[[noreturn]] void Refuse(const std::string& message)
{
    std::fprintf(stderr, "zorvel48-latency: %s\n", message.c_str());
    std::exit(kExitUsage);
}

uint32_t Whole(const std::string& option, const std::string& text, uint64_t min, uint64_t max, const char* reason)
{
    std::string why;
    const std::optional<uint64_t> value = cli::ParseWhole(text, min, max, &why);
    if (!value) Refuse(option + " " + why + (reason != nullptr && why.find("range") != std::string::npos ? std::string(": ") + reason : ""));
    return static_cast<uint32_t>(*value);
}

std::string Processors(const cpu_set_t& set)
{
    std::string text;
    int first = -1;
    for (int cpu = 0; cpu <= CPU_SETSIZE; ++cpu) {
        const bool in = cpu < CPU_SETSIZE && CPU_ISSET(cpu, &set);
        if (in && first < 0) first = cpu;
        if (!in && first >= 0) {
            if (!text.empty()) text += ',';
            text += std::to_string(first);
            if (cpu - 1 > first) {
                text += '-';
                text += std::to_string(cpu - 1);
            }
            first = -1;
        }
    }
    return text;
}

int Processor(const std::string& option, const std::string& text)
{
    const auto cpu = static_cast<int>(Whole(option, text, 0, CPU_SETSIZE - 1, nullptr));
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && !CPU_ISSET(cpu, &allowed)) {
        Refuse(option + " '" + text + "': this process may not run on processor " + std::to_string(cpu) + " (it may on " +
               Processors(allowed) + ")");
    }
    return cpu;
}

// A file the run will write at its end: refused now rather than after the run.
void WritableFile(const std::string& option, const std::string& path)
{
    if (path.empty()) Refuse(option + " needs a file name");
    const std::filesystem::path p(path);
    const std::string dir = p.has_parent_path() ? p.parent_path().string() : ".";
    if (std::filesystem::is_directory(p)) Refuse(option + " '" + path + "' is a folder");
    if (access(dir.c_str(), W_OK) != 0) Refuse(option + " '" + path + "': cannot write in " + dir + ": " + std::strerror(errno));
}

Options ParseCommandLine(int argc, char** argv)
{
    CLI::App app("", "zorvel48-latency");
    app.set_help_flag();
    app.allow_windows_style_options(false);
    bool help = false, version = false;
    std::string loops, block, interval, cpu, waker, priority, histogramMax, boards;
    Options o;
    app.add_flag("-h,--help", help);
    app.add_flag("--version", version);
    app.add_option("-l,--loops", loops);
    app.add_option("-b,--block", block);
    app.add_option("-i,--interval", interval);
    app.add_option("-a,--cpu", cpu);
    app.add_option("-w,--waker-cpu", waker);
    app.add_option("-p,--priority", priority);
    app.add_flag("--dma-latency", o.dmaLatency);
    app.add_option("--histogram", o.histogram);
    app.add_option("--histogram-max", histogramMax);
    app.add_flag("--json", o.json);
    app.add_option("--plot", o.plot);
    app.add_flag("-q,--quiet", o.quiet);
    app.add_flag("--private-reference", o.privateReference);
    app.add_flag("--handoff-first", o.handoffFirst);
    app.add_option("--boards", boards);
    app.add_flag("--spread-installers", o.spreadInstallers);
    app.add_flag("--burst-timer", o.burstTimer);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ExtrasError&) {
        const std::vector<std::string> left = app.remaining();
        const std::string word = left.empty() ? "" : left.front();
        if (word.size() > 1 && word[0] == '-') {
            Refuse("unknown option '" + word.substr(0, word.find('=')) + "' (zorvel48-latency --help lists the options)");
        }
        Refuse("unexpected argument '" + word + "': every setting is an option (zorvel48-latency --help)");
    } catch (const CLI::ArgumentMismatch& e) {
        const std::string what = e.what();
        const std::string name = what.substr(0, what.find(':'));
        Refuse("option " + name + (what.find("missing") != std::string::npos ? " needs a value" : " is given more than once"));
    } catch (const CLI::ParseError& e) {
        Refuse(e.what());
    }
    if (help) {
        std::fputs(kHelp, stdout);
        std::exit(kExitOk);
    }
    if (version) {
        std::fputs(cli::VersionLine("zorvel48-latency").c_str(), stdout);
        std::exit(kExitOk);
    }
    if (!loops.empty()) o.loops = Whole("-l", loops, 1, 10000000, "the samples' memory is reserved and locked before the run");
    if (!block.empty()) o.block = Whole("-b", block, 1, 1000000, nullptr);
    if (!interval.empty()) {
        o.intervalUs = Whole("-i", interval, 1, 4095, "the timer arm's period is timer 0's reload in microseconds, 12 bits");
    }
    if (!cpu.empty()) o.cpu = Processor("-a", cpu);
    if (!waker.empty()) o.wakerCpu = Processor("-w", waker);
    if (!priority.empty()) {
        o.priority = static_cast<int>(Whole("-p", priority, 1, 99, "SCHED_FIFO priorities are 1..99"));
    }
    if (!boards.empty()) {
        o.boards = Whole("--boards", boards, 1, kMaxBoards, "the burst arm's rig has at most 16 boards");
    }
    if (o.spreadInstallers && o.boards < 2) Refuse("--spread-installers needs --boards 2 or more");
    if (o.burstTimer && o.boards == 0) Refuse("--burst-timer needs --boards");
    if (!histogramMax.empty()) o.histogramMaxUs = Whole("--histogram-max", histogramMax, 1, 1000000, nullptr);
    if (app.count("--histogram") > 0) WritableFile("--histogram", o.histogram);
    if (app.count("--plot") > 0) {
        const std::string ext = std::filesystem::path(o.plot).extension().string();
        if (ext != ".png" && ext != ".PNG") Refuse("--plot '" + o.plot + "': the picture is a PNG, give a name ending in .png");
        WritableFile("--plot", o.plot);
        if (!GnuplotFound()) Refuse("--plot needs gnuplot, which is not on PATH (Debian: gnuplot-nox)");
    }
    return o;
}

double MonotonicSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Progress on stderr, in place on a terminal, a line every few seconds elsewhere.
class Progress {
public:
    explicit Progress(const Options& o)
        : o_(o), start_(MonotonicSeconds()), last_(start_), terminal_(isatty(STDERR_FILENO) != 0)
    {
        const double estimate = static_cast<double>(kArms + (o.boards > 0 ? 1 : 0)) * o.loops * o.intervalUs / 1e6;
        on_ = !o.quiet && estimate > kProgressAfterSeconds;
    }
    void Update(uint32_t done)
    {
        const double now = MonotonicSeconds();
        if (!on_ || now - last_ < kProgressEverySeconds) return;
        last_ = now;
        const double left = done == 0 ? 0 : (now - start_) * (o_.loops - done) / done;
        std::fprintf(stderr, "%szorvel48-latency: %u of %u samples per arm (%u%%), about %.0f s left%s",
                     terminal_ ? "\r" : "", done, o_.loops, static_cast<unsigned>(100.0 * done / o_.loops), left,
                     terminal_ ? "\x1b[K" : "\n");
        shown_ = true;
    }
    ~Progress()
    {
        if (shown_ && terminal_) std::fputs("\r\x1b[K", stderr);
    }

private:
    const Options& o_;
    double start_, last_;
    bool terminal_;
    bool on_ = false;
    bool shown_ = false;
};

const char* SignalName(int signal)
{
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const Options o = ParseCommandLine(argc, argv);
    CatchStopSignals();
    // Locking a sanitizer's shadow memory would take the machine's memory.
    if (!kSanitized && mlockall(MCL_CURRENT | MCL_FUTURE) != 0) {
        std::fprintf(stderr, "zorvel48-latency: warning: mlockall failed: %s\n", std::strerror(errno));
    }

    int dma = -1;
    if (o.dmaLatency) {
        dma = open("/dev/cpu_dma_latency", O_WRONLY);
        const int32_t zero = 0;
        if (dma < 0 || write(dma, &zero, sizeof zero) != static_cast<ssize_t>(sizeof zero)) {
            std::fprintf(stderr, "zorvel48-latency: --dma-latency: /dev/cpu_dma_latency: %s\n", std::strerror(errno));
            return kExitFailed;
        }
    }

    const std::string rig = "z48latency-" + std::to_string(getpid());
    std::string error;
 // Board 1 times the rig's own work, so there are always two.
    const std::string topology = std::to_string(std::max<uint32_t>(o.boards, 2)) + "*bridge";
    if (!sim::CreateRig(rig, topology, sim::ClockKind::Monotonic, &error) || !sim::UseRig(rig, &error)) {
        std::fprintf(stderr, "zorvel48-latency: %s\n", error.c_str());
        sim::RemoveRig(rig, &error);
        return kExitFailed;
    }

    int status = kExitFailed;
    uint32_t done = 0;
    {
        Bench bench(o);
        bool ok = bench.Error().empty();
        if (ok) {
            // Warm-up: one short block of every arm, not kept.
            ok = bench.RunBlocks(std::min<uint32_t>(o.block, 50));
            bench.DropSamples();
            Progress progress(o);
            for (; ok && !StopRequested() && done < o.loops; done += std::min(o.block, o.loops - done)) {
                ok = bench.RunBlocks(std::min(o.block, o.loops - done));
                progress.Update(done);
            }
        }
        if (!ok) {
            std::fprintf(stderr, "zorvel48-latency: %s\n", bench.Error().c_str());
        } else if (!StopRequested()) {
            const std::vector<BurstBoard> burst = bench.BurstBoards();
            const std::string out = o.json ? ResultJson(o, bench.Taken(), bench.ForeignEvents(), bench.DispatcherCpu(), bench.RigInputWorkNs(), bench.RoutineThreadCpus(), burst)
                                           : ResultTable(o, bench.Taken(), bench.ForeignEvents(), bench.DispatcherCpu(), bench.RigInputWorkNs(), bench.RoutineThreadCpus(), burst);
            std::fputs(out.c_str(), stdout);
            std::fflush(stdout);
            status = kExitOk;
            if (!o.histogram.empty() && !WriteHistogram(o, bench.Taken(), o.histogram)) {
                std::fprintf(stderr, "zorvel48-latency: cannot write %s: %s\n", o.histogram.c_str(), std::strerror(errno));
                status = kExitFailed;
            }
            if (!o.plot.empty()) {
                const std::string why = DrawPlot(o, bench.Taken(), o.plot);
                if (!why.empty()) {
                    std::fprintf(stderr, "zorvel48-latency: --plot %s: %s\n", o.plot.c_str(), why.c_str());
                    status = kExitFailed;
                }
            }
        }
    }
    sim::RemoveRig(rig, &error);
    if (dma >= 0) close(dma);
    if (const int signal = g_signal.load(); signal != 0) {
        std::fprintf(stderr, "zorvel48-latency: stopped by %s after %u of %u samples per arm; rig '%s' removed\n",
                     SignalName(signal), done, o.loops, rig.c_str());
        // Ends by the signal, so the shell and scripts see the run as stopped.
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
    return status;
}
