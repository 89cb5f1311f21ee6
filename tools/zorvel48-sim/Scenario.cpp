#include "Scenario.h"

#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "Arguments.h"
#include "ProgramOutput.h"
#include "ScenarioChecks.h"
#include "ScenarioReport.h"
#include "TimeWords.h"

extern char** environ;

namespace zorvel48::tool {
namespace {

// Without an end line, a program still running after this much rig time is ended.
constexpr uint64_t kProgramLimitNs = 3600ull * 1000000000ull;
// Where the virtual clock stops.
constexpr uint64_t kClockLimitNs = 1ull << 63;
// A wait for every participant to settle looks again this often; the run's real-time bound ends it.
constexpr uint32_t kSettleBoundMs = 60000;

using Kind = ScenarioLine::Kind;
using Subject = ScenarioLine::Subject;

// What the run does at one rig time: snapshots (one nanosecond before a span opens) before the
// actions due are scheduled, then the checks that open a span, then those that close one.
struct Stop {
    enum class Kind { Snapshot = 0, Refill = 1, Open = 2, Check = 3 };
    uint64_t atNs;
    Kind kind;
    // Index into Scenario::lines and not the line number in the text.
    size_t line;
};

// What a line keeps between its stops.
struct Watch {
    std::vector<sim::SourceCounts> before;
    uint32_t word = 0;     // a wait's word just before its span
    bool met = false;      // a register wait met at one of the stops in its span
    bool open = false;
};

// What ends a run from outside it: SIGINT, SIGTERM, SIGHUP, or the real-time bound. A thread of its
// own waits for them (blocked in every other thread), ends the program with everything it started,
// removes a rig made for the run and ends the tool, wherever the run's own thread is waiting then.
class RunGuard {
public:
    RunGuard(const std::string& rig, const RunOptions& options) : rig_(rig), options_(options)
    {
        sigemptyset(&signals_);
        for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals_, s);
        pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
        watcher_ = std::thread([this] { Watch(); });
    }
    ~RunGuard()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        pthread_kill(watcher_.native_handle(), SIGHUP);
        watcher_.join();
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    RunGuard(const RunGuard&) = delete;
    RunGuard& operator=(const RunGuard&) = delete;

    // The program's process group, once started (0: none).
    void Program(pid_t group) { group_.store(group); }
    bool Interrupted() const { return interrupted_.load(); }
    const sigset_t& Signals() const { return signals_; }

private:
    void Watch()
    {
        const uint64_t seconds = options_.timeoutNs / 1000000000ull;
        timespec bound{static_cast<time_t>(seconds), static_cast<long>(options_.timeoutNs % 1000000000ull)};
        int s = 0;
        while ((s = sigtimedwait(&signals_, nullptr, &bound)) < 0 && errno == EINTR) {
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (finished_) return;
        // A paced run (a recording) ends as it would by itself, with what it has so far.
        if (s > 0 && options_.pace) {
            interrupted_.store(true);
            return;
        }
        std::string line;
        if (s > 0) {
            line = std::string("run: ended by ") + (s == SIGINT ? "SIGINT" : s == SIGTERM ? "SIGTERM" : "SIGHUP");
        } else {
            line = "run: still running after " + DurationText(options_.timeoutNs) + " of real time (--timeout)";
            const std::string holder = sim::TimeHolderText();
            line += holder.empty() ? "" : "; rig time held by " + holder;
        }
        if (const pid_t group = group_.load(); group > 0) {
            kill(-group, SIGKILL);
            int status = 0;
            while (waitpid(group, &status, 0) < 0 && errno == EINTR) {
            }
            line += "; program ended";
        }
        if (options_.removeRig) {
            std::string ignored;
            if (sim::RemoveRig(rig_, &ignored)) line += "; rig '" + rig_ + "' removed";
        } else {
            sim::ReleaseRun();
        }
        std::fflush(stdout);
        std::fprintf(stderr, "zorvel48-sim: %s\n", line.c_str());
        std::fflush(stderr);
        _exit(s > 0 ? 128 + s : 1);
    }

    const std::string rig_;
    const RunOptions options_;
    sigset_t signals_{};
    sigset_t previous_{};
    std::atomic<pid_t> group_{0};
    std::atomic<bool> interrupted_{false};
    std::mutex mutex_;
    bool finished_ = false;
    std::thread watcher_;
};

class Runner {
public:
    Runner(const Scenario& s, const std::string& rig, const std::vector<std::string>& program, RunGuard& guard,
           const RunOptions& options)
        : scenario_(s), rig_(rig), program_(program), options_(options), outcomes_(s.lines.size()),
          watches_(s.lines.size()), guard_(guard)
    {
    }

    ScenarioRun Run()
    {
        sim::HoldTime(true);
        sim::CancelScheduledActions();
        start_ = sim::NowNs();
        cursor_ = sim::EventCursorNow();
        for (int b = 0; b < sim::BoardCount(); ++b) boards_.push_back(LookAtBoard(b));
        std::vector<Stop> stops;
        for (size_t i = 0; i < scenario_.lines.size(); ++i) Plan(i, &stops);
        std::stable_sort(actions_.begin(), actions_.end(),
                         [&](size_t a, size_t b) { return scenario_.lines[a].atNs < scenario_.lines[b].atNs; });
        std::stable_sort(stops.begin(), stops.end(), [](const Stop& a, const Stop& b) {
            return a.atNs != b.atNs ? a.atNs < b.atNs : a.kind < b.kind;
        });
        Refill();
        StartProgram();
        if (options_.pace) Pace();
        for (const Stop& stop : stops) {
            if (scenario_.hasEnd && stop.atNs > scenario_.endNs) break;
            StepTo(stop.atNs);
            switch (stop.kind) {
            case Stop::Kind::Snapshot: Snapshot(stop.line); break;
            case Stop::Kind::Refill: Refill(); break;
            case Stop::Kind::Open: Open(stop.line); break;
            case Stop::Kind::Check: Check(stop.line); break;
            }
            LookAtRegisters();
        }
        if (program_.empty() && scenario_.hasEnd) StepTo(scenario_.endNs);
        FinishProgram(options_.pace ? Elapsed() : scenario_.hasEnd ? scenario_.endNs : kProgramLimitNs);
        output_.Finish();
        Collect();
        for (size_t i = 0; i < scenario_.lines.size(); ++i)
            if (AtTheEnd(scenario_.lines[i])) Check(i);
        sim::CancelScheduledActions();
        sim::HoldTime(false);
        ScenarioRun run;
        run.outcomes = outcomes_;
        run.programEnd = programEnd_;
        run.programOk = programOk_;
        run.startNs = start_;
        run.endNs = sim::NowNs();
        run.output = output_.Bytes();
        run.events = events_.events;
        run.interrupted = guard_.Interrupted();
        run.boardsAtStart = boards_;
        run.allHold = program_.empty() || programOk_;
        for (size_t i = 0; i < scenario_.lines.size(); ++i) {
            const Kind k = scenario_.lines[i].kind;
            if (k != Kind::At && k != Kind::End && !(outcomes_[i].done && outcomes_[i].holds)) run.allHold = false;
        }
        run.report = ReportText(scenario_, run);
        return run;
    }

private:
    uint64_t Elapsed() const { return sim::NowNs() - start_; }

    // Rig time after real time, a millisecond at a time, until the program has ended, the limit has
    // come or a signal asks: so that actions from outside, made at real moments, land in the run.
    void Pace()
    {
        const auto begin = std::chrono::steady_clock::now();
        const uint64_t from = Elapsed();
        while (!guard_.Interrupted() && !(!program_.empty() && Reaped())) {
            const auto real = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - begin);
            uint64_t target = from + static_cast<uint64_t>(real.count());
            if (options_.paceLimitNs != 0 && target >= options_.paceLimitNs) {
                StepTo(options_.paceLimitNs);
                break;
            }
            StepTo(target);
            const timespec pause{0, 1000000};
            nanosleep(&pause, nullptr);
        }
    }
    uint64_t RunId() const { return static_cast<uint64_t>(getpid()); }

    // Checked once the run has ended: spans to the end, and the program's output.
    static bool AtTheEnd(const ScenarioLine& l)
    {
        return l.kind == Kind::ExpectOutput || l.kind == Kind::ExpectDigest || ((l.kind == Kind::ExpectNever || l.kind == Kind::ExpectPeriodic) && l.spanToEnd);
    }

    void Plan(size_t i, std::vector<Stop>* stops)
    {
        const ScenarioLine& l = scenario_.lines[i];
        const uint64_t to = l.atNs + l.withinNs;
        const auto snapshot = [&] {
            if (l.atNs == 0) Snapshot(i);
            else stops->push_back({l.atNs - 1, Stop::Kind::Snapshot, i});
        };
        switch (l.kind) {
        case Kind::At:
            actions_.push_back(i);
            stops->push_back({l.atNs, Stop::Kind::Refill, i});
            break;
        case Kind::ExpectOutputs:
        case Kind::ExpectInputs:
            if (l.withinNs != 0) stops->push_back({l.atNs, Stop::Kind::Open, i});
            stops->push_back({to, Stop::Kind::Check, i});
            break;
        case Kind::ExpectUnit: stops->push_back({l.atNs, Stop::Kind::Check, i}); break;
        case Kind::ExpectInterrupt:
            snapshot();
            stops->push_back({to, Stop::Kind::Check, i});
            break;
        case Kind::ExpectNever:
        case Kind::ExpectPeriodic:
            if (l.subject == Subject::Interrupt) snapshot();
            if (!l.spanToEnd) stops->push_back({to, Stop::Kind::Check, i});
            break;
        case Kind::WaitUntil:
            if (l.subject != Subject::Output && l.subject != Subject::Register) snapshot();
            if (l.subject == Subject::Register) stops->push_back({l.atNs, Stop::Kind::Open, i});
            stops->push_back({to, Stop::Kind::Check, i});
            break;
        case Kind::ExpectOutput:
        case Kind::ExpectDigest:
        case Kind::End: break;
        }
    }

    // To `at` from the start, and on until every participant on the rig has done what was due then;
    // then what the program wrote and the boards' events up to that time. The guard's bound ends a
    // wait that never does.
    void StepTo(uint64_t at)
    {
        const uint64_t now = Elapsed();
        if (at > now) sim::Step(at - now);
        while (!sim::WaitRigIdle(kSettleBoundMs)) {
        }
        output_.Drain();
        Collect();
    }

    // The boards' events so far. A look at each board first writes a change that fell due exactly at
    // this stop, which the ring would otherwise have only at the next look.
    void Collect()
    {
        const int boards = sim::BoardCount();
        for (int b = 0; b < boards; ++b) sim::Inputs(b);
        sim::Event batch[256];
        for (;;) {
            uint64_t missed = 0;
            const size_t n = sim::ReadEvents(cursor_, batch, 256, &missed);
            for (size_t k = 0; k < n; ++k) {
                sim::Event e = batch[k];
                e.timeNs = e.timeNs >= start_ ? e.timeNs - start_ : 0;
                events_.events.push_back(e);
            }
            if (n == 0) break;
        }
        for (int b = 0; b < sim::kMaxEventBoards; ++b) events_.missed[b] = cursor_.missed[b];
    }

    std::vector<std::string> EventLines() const
    {
        std::vector<std::string> lines;
        for (const sim::Event& e : events_.events) lines.push_back(EventLine(e));
        return lines;
    }

    uint32_t Word(const ScenarioLine& l) const
    {
        return l.subject == Subject::Outputs ? sim::Outputs(l.board) : sim::Inputs(l.board);
    }

    void Snapshot(size_t line)
    {
        const ScenarioLine& l = scenario_.lines[line];
        if (l.subject == Subject::Interrupt) watches_[line].before = sim::InterruptSourceCounts(l.board);
        else watches_[line].word = Word(l);
    }

    void Open(size_t line)
    {
        const ScenarioLine& l = scenario_.lines[line];
        if (l.kind == Kind::WaitUntil) {
            watches_[line].open = true;
            return;
        }
        // expect TIME ... for T: the word at TIME, and the span judged at its end.
        outcomes_[line] = CheckWord(l, Word(l));
        outcomes_[line].done = false;
        watches_[line].open = true;
    }

    // A register changes with time and without an event: a register wait looks at every stop of its span.
    void LookAtRegisters()
    {
        for (size_t i = 0; i < scenario_.lines.size(); ++i) {
            const ScenarioLine& l = scenario_.lines[i];
            if (l.kind != Kind::WaitUntil || l.subject != Subject::Register || !watches_[i].open || outcomes_[i].done) continue;
            if (sim::PeekRegister(l.board, l.unit) == l.value) watches_[i].met = true;
        }
    }

    // The rig keeps a bounded table: the next actions go in as the earlier ones are applied.
    void Refill()
    {
        while (nextAction_ < actions_.size()) {
            sim::TimedAction a = scenario_.lines[actions_[nextAction_]].action;
            // Scenario times count from the start of the run, while the rig takes its own absolute
            // time.
            a.atNs = start_ + scenario_.lines[actions_[nextAction_]].atNs;
            std::string error;
            // A refused action is not lost: nextAction_ stays on it and the next refill stop tries
            // it again. Going on to later actions instead would break the time order.
            if (!sim::ScheduleAction(a, &error)) break;
            ++nextAction_;
        }
    }

    void Check(size_t index)
    {
        const ScenarioLine& l = scenario_.lines[index];
        Outcome& o = outcomes_[index];
        const uint64_t to = l.spanToEnd ? Elapsed() : l.atNs + l.withinNs;
        switch (l.kind) {
        case Kind::ExpectInterrupt:
            o = CheckRaised(l, watches_[index].before, sim::InterruptSourceCounts(l.board), l.atNs, to, false);
            break;
        case Kind::ExpectOutputs:
        case Kind::ExpectInputs:
            if (l.withinNs == 0) o = CheckWord(l, Word(l));
            else if (o.why.empty()) o = CheckHeld(l, events_);
            o.done = true;
            break;
        case Kind::ExpectUnit: o = CheckUnit(l, sim::PeekRegister(l.board, UnitRegister(l))); break;
        case Kind::ExpectNever:
            if (l.subject == Subject::Interrupt)
                o = CheckRaised(l, watches_[index].before, sim::InterruptSourceCounts(l.board), l.atNs, to, true);
            else o = CheckNeverEvent(l, events_, to);
            break;
        case Kind::ExpectPeriodic: o = CheckPeriodic(l, events_, to); break;
        case Kind::ExpectOutput: o = CheckOutput(l, output_.Lines(), !program_.empty()); break;
        case Kind::ExpectDigest:
            if (l.subject == Subject::Output) {
                o = CheckDigest(l, output_.Bytes(), output_.Lines(), scenario_.recordedOutput);
            } else {
                const std::vector<std::string> lines = EventLines();
                o = CheckDigest(l, Joined(lines), lines, scenario_.recordedEvents);
            }
            break;
        case Kind::WaitUntil: o = CheckWait(index, to); break;
        case Kind::At:
        case Kind::End: break;
        }
    }

    Outcome CheckWait(size_t index, uint64_t to)
    {
        const ScenarioLine& l = scenario_.lines[index];
        const std::string span = "not met between " + DurationText(l.atNs) + " and " + DurationText(to);
        Outcome o;
        switch (l.subject) {
        case Subject::Inputs:
        case Subject::Outputs: return CheckWordReached(l, watches_[index].word, events_, Word(l));
        case Subject::Interrupt:
            o = CheckRaised(l, watches_[index].before, sim::InterruptSourceCounts(l.board), l.atNs, to, false);
            if (!o.holds) o.why = "not met" + o.why.substr(std::strlen("not raised"));
            return o;
        case Subject::Register: {
            const uint32_t seen = sim::PeekRegister(l.board, l.unit);
            o.done = true;
            o.holds = watches_[index].met || seen == l.value;
            if (!o.holds) {
                char offset[16];
                std::snprintf(offset, sizeof offset, "0x%02X", l.unit);
                o.why = span + ": register " + offset + " is " + Hex(seen) + " at " + DurationText(to);
                o.seen = Hex(seen);
                o.failedAtNs = to;
            }
            return o;
        }
        case Subject::Output:
            o = CheckOutput(l, output_.Lines(), !program_.empty());
            if (!o.holds && !program_.empty()) o.why = span + ": " + o.why, o.failedAtNs = to;
            return o;
        default: return o;
        }
    }

    // The program in a process group of its own, so that what it starts ends with it, with the run's
    // id in its environment, so that the process that attaches to the rig is known through any
    // wrapper (timeout, sh -c, env, taskset). Its standard output comes through a pipe of the run's.
    void StartProgram()
    {
        if (program_.empty()) return;
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "ZORVEL48_RIG=", 13) != 0 && std::strncmp(*e, "ZORVEL48_RUN=", 13) != 0)
                env.emplace_back(*e);
        env.push_back("ZORVEL48_RIG=" + rig_);
        env.push_back("ZORVEL48_RUN=" + std::to_string(RunId()));
        std::vector<char*> argv, envp;
        std::vector<std::string> args = program_;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (!output_.Open()) {
            programEnd_ = std::string("program: cannot make a pipe for its output: ") + std::strerror(errno);
            return;
        }
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_adddup2(&files, output_.WriteEnd(), STDOUT_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &guard_.Signals());
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
        std::fflush(stdout);
        std::fflush(stderr);
        const int failed = posix_spawnp(&pid_, argv[0], &files, &attributes, argv.data(), envp.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&files);
        output_.Start();
        if (failed != 0) {
            pid_ = 0;
            programEnd_ = "program: cannot start '" + program_[0] + "': " + std::strerror(failed);
            return;
        }
        guard_.Program(pid_);
        // Time stays still (held) until the program has attached to the rig (as many of its processes
        // as it says it starts), or has ended without: each then begins at the same rig time.
        while (sim::RunProcesses(RunId()) < options_.processes && !Reaped()) {
            const timespec pause{0, 1000000};
            nanosleep(&pause, nullptr);
        }
        attached_ = pid_ != 0;
        while (pid_ != 0 && !sim::WaitRigIdle(kSettleBoundMs)) {
        }
    }

    bool Reaped()
    {
        if (pid_ == 0) return true;
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == 0) return false;
        if (r == pid_) End(status);
        pid_ = 0;
        return true;
    }

    void End(int status)
    {
        programOk_ = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        programEnd_ = WIFEXITED(status) ? "program: exited with status " + std::to_string(WEXITSTATUS(status))
                                        : "program: ended by signal " + std::to_string(WTERMSIG(status));
        guard_.Program(0);
    }

    // On the rig's clock to the end (or the hour's limit). A program whose processes on the rig have
    // all ended is no longer in rig time: what is left of it (a wrapper) is waited for in real time,
    // so that it is never taken for a program still running at the end.
    void FinishProgram(uint64_t limit)
    {
        if (program_.empty()) return;
        while (!Reaped()) {
            if (attached_ && sim::RunProcesses(RunId()) == 0) {
                const sim::WaitingOutside waiting;
                int status = 0;
                pid_t r = 0;
                while ((r = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
                }
                if (r == pid_) End(status);
                pid_ = 0;
                break;
            }
            const uint64_t now = Elapsed();
            if (now >= limit) {
                kill(-pid_, SIGKILL);
                int status = 0;
                while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
                }
                guard_.Program(0);
                pid_ = 0;
                programOk_ = scenario_.endStops && !options_.pace;
                programEnd_ = programOk_ ? "program: ended at " + DurationText(limit) + ", as the end line says"
                                         : "program: still running at " + DurationText(limit) + ", ended";
                break;
            }
            // One step to the limit: a program that ends leaves the rig, and the clock comes to the
            // limit at once; one on the rig keeps it at its own deadlines on the way.
            sim::Step(limit - now);
        }
    }

    const Scenario& scenario_;
    const std::string rig_;
    const std::vector<std::string> program_;
    const RunOptions options_;
    std::vector<Outcome> outcomes_;
    std::vector<Watch> watches_;
    RunGuard& guard_;
    std::vector<size_t> actions_;
    size_t nextAction_ = 0;
    uint64_t start_ = 0;
    sim::EventCursor cursor_;
    RunEvents events_;
    std::vector<BoardView> boards_;
    ProgramOutput output_;
    pid_t pid_ = 0;
    bool attached_ = false;
    bool programOk_ = false;
    std::string programEnd_;
};

}  // namespace

ScenarioRun RunScenario(const Scenario& scenario, const std::string& rig, const std::vector<std::string>& program,
                        const RunOptions& options)
{
    // Every time of the file must be one the clock can reach from here.
    const uint64_t start = sim::NowNs();
    for (const ScenarioLine& l : scenario.lines) {
        const uint64_t last = l.atNs + l.withinNs;
        if (last > kClockLimitNs - start)
            BadInput("line " + std::to_string(l.number) + ": " + DurationText(last) + " from rig time " +
                     DurationText(start) + " is past where the virtual clock stops (2^63 ns, " +
                     DurationText(kClockLimitNs) + ")");
    }
    int holder = 0;
    if (!sim::ClaimRun(&holder))
        Failed("rig '" + rig + "' has a scenario run already (process " + std::to_string(holder) + ")");
    RunGuard guard(rig, options);
    ScenarioRun run = Runner(scenario, rig, program, guard, options).Run();
    sim::ReleaseRun();
    return run;
}

}  // namespace zorvel48::tool
