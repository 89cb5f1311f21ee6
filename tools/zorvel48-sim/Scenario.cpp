#include "Scenario.h"

#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "Arguments.h"
#include "TimeWords.h"

extern char** environ;

namespace zorvel48::tool {
namespace {

constexpr uint32_t kMaxBoards = 32;
constexpr int kSources = 7;
const char* const kSourceNames[kSources] = {"event logic", "output fault", "timer 0", "timer 1",
                                            "counter 0",   "counter 1",    "counter 2"};
// Without an end line, a program still running after this much rig time is ended.
constexpr uint64_t kProgramLimitNs = 3600ull * 1000000000ull;
// Where the virtual clock stops.
constexpr uint64_t kClockLimitNs = 1ull << 63;
// A wait for every participant to settle looks again this often; the run's real-time bound ends it.
constexpr uint32_t kSettleBoundMs = 60000;

// A file's bytes in a message: control bytes as \xNN, so that none reaches the terminal.
std::string Escaped(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            out += c;
            continue;
        }
        char code[8];
        std::snprintf(code, sizeof code, "\\x%02X", byte);
        out += code;
    }
    return out;
}

std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// The line's words up to a comment, split on blanks.
std::vector<std::string> Words(const std::string& line)
{
    std::vector<std::string> words;
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    for (size_t at = 0; at < line.size();) {
        while (at < line.size() && blank(line[at])) ++at;
        if (at == line.size() || line[at] == '#') break;
        const size_t from = at;
        while (at < line.size() && !blank(line[at])) ++at;
        words.emplace_back(line, from, at - from);
    }
    return words;
}

std::string Trimmed(const std::string& line)
{
    const size_t hash = line.find('#');
    std::string text = line.substr(0, hash);
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

ScenarioLine ParseLine(const std::vector<std::string>& w, int boards, const uint64_t* lastAt)
{
    static const std::vector<std::string> kKeywords = {"at", "expect", "end"};
    ScenarioLine line;
    const std::string& keyword = w[0];
    if (keyword == "at") {
        if (w.size() < 2) BadInput("at: missing TIME (at TIME ACTION ARGS...)");
        line.kind = ScenarioLine::Kind::At;
        line.atNs = ParseDuration(w[1], "TIME");
        line.action = ParseAction(std::vector<std::string>(w.begin() + 2, w.end()), boards);
        line.board = line.action.board;
        return line;
    }
    if (keyword == "end") {
        if (w.size() != 2) BadInput("end takes one TIME (end TIME)");
        line.kind = ScenarioLine::Kind::End;
        line.atNs = ParseDuration(w[1], "TIME");
        return line;
    }
    if (keyword != "expect") {
        const std::string near = Nearest(keyword, kKeywords);
        BadInput("unknown keyword '" + keyword + "'" + (near.empty() ? "" : ", did you mean '" + near + "'?") +
                 " (at, expect, end)");
    }
    const auto board = [&](const std::string& text) {
        const int b = static_cast<int>(ParseNumber(text, "BOARD", 0, kMaxBoards - 1));
        if (boards >= 0 && b >= boards) {
            BadInput("BOARD '" + text + "' is not on the rig (" +
                     (boards == 0 ? std::string("it has no boards") : "boards 0.." + std::to_string(boards - 1)) + ")");
        }
        return b;
    };
    if (w.size() >= 2 && w[1] == "interrupt") {
        if (w.size() != 7 || w[3] != "source" || w[5] != "within")
            BadInput("expect interrupt BOARD source MASK within DURATION");
        if (lastAt == nullptr) BadInput("expect interrupt counts from an 'at' line, and none comes before it");
        line.kind = ScenarioLine::Kind::ExpectInterrupt;
        line.board = board(w[2]);
        line.value = static_cast<uint32_t>(ParseNumber(w[4], "MASK", 1, (1u << kSources) - 1));
        line.withinNs = ParseDuration(w[6], "DURATION");
        line.atNs = *lastAt;
        return line;
    }
    if (w.size() < 3) BadInput("expect: missing what to expect (expect TIME outputs|inputs BOARD VALUE)");
    const uint64_t at = ParseDuration(w[1], "TIME");
    if (w[2] != "outputs" && w[2] != "inputs") {
        const std::string near = Nearest(w[2], {"outputs", "inputs", "interrupt"});
        BadInput("cannot expect '" + w[2] + "'" + (near.empty() ? "" : ", did you mean '" + near + "'?") +
                 " (outputs, inputs; or expect interrupt BOARD source MASK within DURATION)");
    }
    if (w.size() != 5) BadInput("expect TIME " + w[2] + " BOARD VALUE");
    line.kind = w[2] == "outputs" ? ScenarioLine::Kind::ExpectOutputs : ScenarioLine::Kind::ExpectInputs;
    line.atNs = at;
    line.board = board(w[3]);
    line.value = static_cast<uint32_t>(ParseNumber(w[4], "VALUE", 0, 0xFFFFFFFFu));
    return line;
}

// What the run does at one rig time; at one time, snapshots before actions are scheduled, checks last.
struct Stop {
    enum class Kind { Snapshot = 0, Refill = 1, Check = 2 };
    uint64_t atNs;
    Kind kind;
    size_t line;
};

struct Outcome {
    bool done = false;
    bool holds = false;
    std::string why;
    std::vector<sim::SourceCounts> before;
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
    std::mutex mutex_;
    bool finished_ = false;
    std::thread watcher_;
};

class Runner {
public:
    Runner(const Scenario& s, const std::string& rig, const std::vector<std::string>& program, RunGuard& guard)
        : scenario_(s), rig_(rig), program_(program), outcomes_(s.lines.size()), guard_(guard)
    {
    }

    ScenarioRun Run()
    {
        sim::HoldTime(true);
        sim::CancelScheduledActions();
        start_ = sim::NowNs();
        std::vector<Stop> stops;
        for (size_t i = 0; i < scenario_.lines.size(); ++i) {
            const ScenarioLine& l = scenario_.lines[i];
            switch (l.kind) {
            case ScenarioLine::Kind::At:
                actions_.push_back(i);
                stops.push_back({l.atNs, Stop::Kind::Refill, i});
                break;
            case ScenarioLine::Kind::ExpectOutputs:
            case ScenarioLine::Kind::ExpectInputs: stops.push_back({l.atNs, Stop::Kind::Check, i}); break;
            case ScenarioLine::Kind::ExpectInterrupt:
                if (l.atNs == 0) Snapshot(i);
                else stops.push_back({l.atNs - 1, Stop::Kind::Snapshot, i});
                stops.push_back({l.atNs + l.withinNs, Stop::Kind::Check, i});
                break;
            case ScenarioLine::Kind::End: break;
            }
        }
        std::stable_sort(actions_.begin(), actions_.end(),
                         [&](size_t a, size_t b) { return scenario_.lines[a].atNs < scenario_.lines[b].atNs; });
        std::stable_sort(stops.begin(), stops.end(), [](const Stop& a, const Stop& b) {
            return a.atNs != b.atNs ? a.atNs < b.atNs : a.kind < b.kind;
        });
        Refill();
        StartProgram();
        for (const Stop& stop : stops) {
            if (scenario_.hasEnd && stop.atNs > scenario_.endNs) break;
            StepTo(stop.atNs);
            switch (stop.kind) {
            case Stop::Kind::Snapshot: Snapshot(stop.line); break;
            case Stop::Kind::Refill: Refill(); break;
            case Stop::Kind::Check: Check(stop.line); break;
            }
        }
        if (program_.empty() && scenario_.hasEnd) StepTo(scenario_.endNs);
        FinishProgram();
        sim::CancelScheduledActions();
        sim::HoldTime(false);
        return Report();
    }

private:
    uint64_t Elapsed() const { return sim::NowNs() - start_; }
    uint64_t RunId() const { return static_cast<uint64_t>(getpid()); }

    // To `at` from the start, and on until every participant on the rig has done what was due then.
    // The guard's bound ends a wait that never does.
    void StepTo(uint64_t at)
    {
        const uint64_t now = Elapsed();
        if (at > now) sim::Step(at - now);
        while (!sim::WaitRigIdle(kSettleBoundMs)) {
        }
    }

    void Snapshot(size_t line) { outcomes_[line].before = sim::InterruptSourceCounts(scenario_.lines[line].board); }

    // The rig keeps a bounded table: the next actions go in as the earlier ones are applied.
    void Refill()
    {
        while (nextAction_ < actions_.size()) {
            sim::TimedAction a = scenario_.lines[actions_[nextAction_]].action;
            a.atNs = start_ + scenario_.lines[actions_[nextAction_]].atNs;
            std::string error;
            if (!sim::ScheduleAction(a, &error)) break;
            ++nextAction_;
        }
    }

    void Check(size_t index)
    {
        const ScenarioLine& l = scenario_.lines[index];
        Outcome& o = outcomes_[index];
        o.done = true;
        if (l.kind == ScenarioLine::Kind::ExpectInterrupt) {
            const std::vector<sim::SourceCounts> after = sim::InterruptSourceCounts(l.board);
            o.holds = true;
            for (int s = 0; s < kSources; ++s) {
                if ((l.value & (1u << s)) == 0) continue;
                const uint64_t before = static_cast<size_t>(s) < o.before.size() ? o.before[static_cast<size_t>(s)].raised : 0;
                const uint64_t now = static_cast<size_t>(s) < after.size() ? after[static_cast<size_t>(s)].raised : 0;
                if (now > before) continue;
                o.holds = false;
                char bit[16];
                std::snprintf(bit, sizeof bit, " (0x%x)", 1u << s);
                o.why += std::string(o.why.empty() ? "" : ", ") + kSourceNames[s] + bit;
            }
            if (!o.holds) {
                o.why = "not raised between " + DurationText(l.atNs) + " and " + DurationText(l.atNs + l.withinNs) +
                        ": " + o.why;
            }
            return;
        }
        const bool outputs = l.kind == ScenarioLine::Kind::ExpectOutputs;
        const uint32_t seen = outputs ? sim::Outputs(l.board) : sim::Inputs(l.board);
        o.holds = seen == l.value;
        if (!o.holds) o.why = std::string(outputs ? "outputs are " : "inputs are ") + Hex(seen) + ", expected " + Hex(l.value);
    }

    // The program in a process group of its own, so that what it starts ends with it, with the run's
    // id in its environment, so that the process that attaches to the rig is known through any
    // wrapper (timeout, sh -c, env, taskset).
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
        const int failed = posix_spawnp(&pid_, argv[0], nullptr, &attributes, argv.data(), envp.data());
        posix_spawnattr_destroy(&attributes);
        if (failed != 0) {
            pid_ = 0;
            programEnd_ = "program: cannot start '" + program_[0] + "': " + std::strerror(failed);
            return;
        }
        guard_.Program(pid_);
        // Time stays still (held) until the program has attached to the rig, or has ended without.
        while (sim::RunProcesses(RunId()) == 0 && !Reaped()) {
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
    void FinishProgram()
    {
        if (program_.empty()) return;
        const uint64_t limit = scenario_.hasEnd ? scenario_.endNs : kProgramLimitNs;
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
                programOk_ = false;
                programEnd_ = "program: still running at " + DurationText(limit) + ", ended";
                break;
            }
            // One step to the limit: a program that ends leaves the rig, and the clock comes to the
            // limit at once; one on the rig keeps it at its own deadlines on the way.
            sim::Step(limit - now);
        }
    }

    ScenarioRun Report() const
    {
        ScenarioRun run;
        int expectations = 0, holding = 0;
        for (size_t i = 0; i < scenario_.lines.size(); ++i) {
            const ScenarioLine& l = scenario_.lines[i];
            if (l.kind != ScenarioLine::Kind::ExpectOutputs && l.kind != ScenarioLine::Kind::ExpectInputs &&
                l.kind != ScenarioLine::Kind::ExpectInterrupt)
                continue;
            ++expectations;
            const Outcome& o = outcomes_[i];
            const std::string where = "line " + std::to_string(l.number) + ": " + l.text;
            if (!o.done) run.report += "FAILED " + where + ": after the end at " + DurationText(scenario_.endNs) + "\n";
            else if (o.holds) run.report += "ok     " + where + "\n", ++holding;
            else run.report += "FAILED " + where + ": " + o.why + "\n";
        }
        if (!programEnd_.empty()) run.report += programEnd_ + "\n";
        run.report += "scenario: " + std::to_string(holding) + " of " + std::to_string(expectations) +
                      " expectations hold\n";
        run.allHold = holding == expectations && (program_.empty() || programOk_);
        return run;
    }

    const Scenario& scenario_;
    const std::string rig_;
    const std::vector<std::string> program_;
    std::vector<Outcome> outcomes_;
    RunGuard& guard_;
    std::vector<size_t> actions_;
    size_t nextAction_ = 0;
    uint64_t start_ = 0;
    pid_t pid_ = 0;
    bool attached_ = false;
    bool programOk_ = false;
    std::string programEnd_;
};

}  // namespace

Scenario ParseScenario(const std::string& text, const std::string& name, int boards)
{
    Scenario scenario;
    std::istringstream in(text);
    std::string raw;
    int number = 0;
    bool seenAt = false;
    uint64_t lastAt = 0;
    std::unordered_map<uint64_t, int> actionsAt;
    while (std::getline(in, raw)) {
        ++number;
        const std::vector<std::string> words = Words(raw);
        if (words.empty()) continue;
        try {
            ScenarioLine line = ParseLine(words, boards, seenAt ? &lastAt : nullptr);
            if (line.kind == ScenarioLine::Kind::End) {
                if (scenario.hasEnd) BadInput("a second end line");
                scenario.hasEnd = true;
                scenario.endNs = line.atNs;
            }
            if (line.kind == ScenarioLine::Kind::At) {
                if (++actionsAt[line.atNs] > sim::kMaxTimedActions)
                    BadInput("more than " + std::to_string(sim::kMaxTimedActions) + " actions at one time");
            }
            line.number = number;
            line.text = Trimmed(raw);
            if (line.kind == ScenarioLine::Kind::At) {
                seenAt = true;
                lastAt = line.atNs;
            }
            scenario.lines.push_back(std::move(line));
        } catch (const Failure& f) {
            BadInput(Escaped(name) + ":" + std::to_string(number) + ": " + Escaped(f.what()));
        }
    }
    if (scenario.hasEnd) {
        for (const ScenarioLine& l : scenario.lines) {
            const uint64_t last = l.atNs + l.withinNs;
            if (l.kind != ScenarioLine::Kind::End && last > scenario.endNs)
                BadInput(Escaped(name) + ":" + std::to_string(l.number) + ": " + DurationText(last) + " is after the end at " +
                         DurationText(scenario.endNs));
        }
    }
    return scenario;
}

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
    ScenarioRun run = Runner(scenario, rig, program, guard).Run();
    sim::ReleaseRun();
    return run;
}

}  // namespace zorvel48::tool
