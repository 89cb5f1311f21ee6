/*
 * Carries out the tool's commands. RunCommandLine parses argv against the table in Commands(),
 * checks the number of arguments and calls the command's function with a Context that holds the
 * parsed line and the rig's name. A command that works on a rig checks its words first, then
 * attaches, then checks boards against the rig, and acts through the sim functions, which work on
 * the rig this process is attached to. Success and a failed run come back as exit codes, while bad
 * input and failures leave through BadInput and Failed, which do not return. The help texts are
 * built from the same table and from kOptions.
 */
#include "Commands.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <map>
#include <stdexcept>
#include <optional>
#include <vector>

#include "Actions.h"
#include "Arguments.h"
#include "EventText.h"
#include "Json.h"
#include "Monitor.h"
#include "Numbers.h"
#include "Panel.h"
#include "ReplaceFile.h"
#include "RigList.h"
#include "Registers.h"
#include "RecordRun.h"
#include "Scenario.h"
#include "ScenarioReport.h"
#include "Snapshot.h"
#include "Text.h"
#include "TimeWords.h"
#include "Trace.h"
#include "Version.h"
#include <zorvel48/Zorvel48Sim.h>

namespace zorvel48::tool {

namespace {

// These limits are checked before a rig is looked at. The help texts further down spell the same
// ranges out in words (0..31, 0..60000, 0..10000000, 1..86400000), so a changed limit has to be
// changed there as well.
constexpr uint32_t kMaxBoards = 32;
constexpr uint32_t kLines = 32;
constexpr uint32_t kMaxSupplyMillivolts = 60000;
constexpr double kMaxSignalHertz = 10e6;
constexpr uint32_t kMaxPeriodMs = 86400000;
constexpr uint32_t kDefaultIntervalMs = 200;

// What a command function gets to work with. It refers to the CommandLine held by RunCommandLine,
// which outlives the command, and keeps its own copy of the rig's name.
struct Context {
    const CommandLine& line;
    std::string rig;

    bool Json() const { return line.Has("--json"); }
    // The index is not checked. RunCommandLine has made sure that the arguments the table requires
    // are present; a command looks at arguments.size() or empty() before it reads an optional one.
    const std::string& Arg(size_t i) const { return line.arguments[i]; }

    // Attaches this process to the rig; exit 1 when it does not exist or cannot be used.
    void Attach();
    // A board number that the attached rig has.
    int Board(const std::string& text) const;
};

// Whatever is under the name counts, and looking never opens it: a FIFO there must not stop the tool.
bool RigExists(const std::string& rig)
{
    struct stat st {};
    // lstat does not follow links, so a dangling link under the name counts as well. An error
    // other than ENOENT also counts as existing: the caller then goes on to the real operation and
    // reports the reason that gives.
    return lstat(("/dev/shm/" + rig).c_str(), &st) == 0 || errno != ENOENT;
}

void Context::Attach()
{
    // Checked before UseRig so that a missing rig gets the message that says how to make one,
    // instead of the platform's general reason.
    if (!RigExists(rig)) Failed("rig '" + rig + "' does not exist (zorvel48-sim create makes it)");
    std::string error;
    if (!sim::UseRig(rig, &error)) {
        // The platform's reason names the rig already.
        Failed(error.find("'" + rig + "'") != std::string::npos ? error : "rig '" + rig + "' cannot be used: " + error);
    }
}

int Context::Board(const std::string& text) const
{
    // Two checks with two messages: the number has to be one a rig can have at all (0..31), then
    // one that this rig has. On a rig of two boards, 40 fails here and 2 fails below with "boards
    // 0..1". The count is the attached rig's, so Attach has to come first.
    uint64_t board = ParseNumber(text, "BOARD", 0, kMaxBoards - 1);
    const int count = sim::BoardCount();
    if (board >= static_cast<uint64_t>(count)) {
        BadInput("BOARD '" + text + "' is not on rig '" + rig + "' (" +
                 (count == 0 ? std::string("it has no boards") : "boards 0.." + std::to_string(count - 1)) + ")");
    }
    return static_cast<int>(board);
}

uint32_t Word(const std::string& text, const std::string& what, uint32_t min = 0)
{
    // The upper limit is the largest 32-bit value, so the cast loses nothing. A caller that passes
    // min 1 refuses a word with no bit set.
    return static_cast<uint32_t>(ParseNumber(text, what, min, 0xFFFFFFFFu));
}

int Counter(const std::string& text) { return static_cast<int>(ParseNumber(text, "COUNTER", 0, COUNTER_COUNT - 1)); }

// Written by length and not through a format, so a '%' or a zero byte in the text goes out as it
// is.
void Print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// ---- Rigs ---------------------------------------------------------------------------------------

// Why the rig refused a topology, said with the valid choices: the item's count range, the item
// names, the board limit. Only ever called on a text the rig has refused already.
std::string TopologyReason(const std::string& text, const std::string& rigError)
{
    // The message for an unknown item lists these names a second time, so both lists have to
    // change together.
    static const std::vector<std::string> kItems = {"bridge", "direct", "foreign", "empty-bridge", "none"};
    size_t start = 0;
    uint64_t boards = 0;
    // The test is <= so that the piece after a trailing comma is looked at too: "bridge," has an
    // empty second item, which is reported as unknown. After the last item start becomes size + 1
    // and the loop ends.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        const std::string item = text.substr(start, comma - start);
        start = comma + 1;
        std::string name = item;
        uint64_t times = 1;
        if (const size_t star = item.find('*'); star != std::string::npos) {
            std::string why;
            // A count stands before the star: "3*bridge" gives times 3 and name "bridge". An item
            // without a star keeps times 1, and a count outside 1..64 is reported with the reason
            // from ParseWhole.
            const std::optional<uint64_t> n = cli::ParseWhole(item.substr(0, star), 1, 64, &why);
            if (!n) return "the count of item '" + item + "': " + why;
            times = *n;
            name = item.substr(star + 1);
        }
        if (const size_t colon = name.find(':'); colon != std::string::npos) {
            if (name.substr(colon) != ":nomsi") return "item '" + item + "': the only suffix is :nomsi";
            name = name.substr(0, colon);
        }
        if (std::find(kItems.begin(), kItems.end(), name) == kItems.end()) {
            const std::string near = Nearest(name, kItems);
            return "unknown item '" + name + "'" + (near.empty() ? "" : ", did you mean '" + near + "'?") +
                   " (items: bridge, direct, foreign, empty-bridge, none; N*ITEM repeats it, N 1..64)";
        }
        // Only these three add to the number of boards; empty-bridge and none do not. For
        // "20*bridge,20*direct" the sum is 40, which is over 32, so the reason given is the board
        // limit although each item is valid by itself.
        if (name == "bridge" || name == "direct" || name == "foreign") boards += times;
    }
    if (boards > kMaxBoards) {
        return std::to_string(boards) + " boards, more than a rig holds (0.." + std::to_string(kMaxBoards) + " boards)";
    }
    // Each item and the sum passed the checks here, so the rig's own words are the best reason
    // left.
    return rigError;
}

int Create(Context& c)
{
    // The option wins over the environment variable, and that over the built-in "bridge". `chosen`
    // remembers that the topology was asked for: a refusal is then bad input (exit 2), while a
    // failure with the built-in one is a failure of the rig (exit 1).
    std::string topology = "bridge";
    bool chosen = true;
    if (auto t = c.line.Value("--topology")) topology = *t;
    else if (const char* env = std::getenv("ZORVEL48_RIG_TOPOLOGY")) topology = env;
    else chosen = false;
    const bool fromEnvironment = chosen && !c.line.Value("--topology");
    const auto clock = c.line.Has("--virtual-clock") ? sim::ClockKind::Virtual : sim::ClockKind::Monotonic;
    // An object under the name that its creator left unfinished is made anew by CreateRig.
    std::string error;
    if (!sim::CreateRig(c.rig, topology, clock, &error)) {
        // Looked at only after CreateRig has failed, to find out why. A name that is taken is
        // reported first, whatever the topology was.
        if (RigExists(c.rig)) {
            // The user's default name may have been taken by another user.
            struct stat st {};
            // The owner of the object is compared with the effective user. For another user's rig
            // the message adds the uid and how to choose a different name; if lstat fails here,
            // the shorter message is used.
            const bool foreign = lstat(("/dev/shm/" + c.rig).c_str(), &st) == 0 && st.st_uid != geteuid();
            Failed("rig '" + c.rig + "' already exists" +
                   (foreign ? " and belongs to another user (uid " + std::to_string(st.st_uid) +
                                  "); set ZORVEL48_RIG or --rig to use a rig of your own"
                            : ""));
        }
        const std::string bad = "bad topology '" + topology + "' (";
        const size_t reason = error.find(bad);
        // The find result is tested before error.back(), so back() is not called on an empty
        // string.
        if (fromEnvironment && reason != std::string::npos && error.back() == ')') {
            // Cuts the reason out of the platform's message, between the opening bracket and the
            // final one. For topology x and the error "bad topology 'x' (why)", the prefix is 18
            // characters long and the whole is 22, so 22 - 1 - 18 = 3 characters are taken: "why".
            const size_t from = reason + bad.size();
            BadInput("ZORVEL48_RIG_TOPOLOGY: cannot use '" + topology + "' (" + error.substr(from, error.size() - 1 - from) + ")");
        }
        if (chosen) BadInput("TOPOLOGY '" + topology + "': " + TopologyReason(topology, error));
        Failed("rig '" + c.rig + "' cannot be created: " + error);
    }
    return kExitOk;
}

int Remove(Context& c)
{
    // Removal goes by name without attaching, so it does not depend on Attach accepting the rig.
    if (!RigExists(c.rig)) Failed("rig '" + c.rig + "' does not exist");
    std::string error;
    if (!sim::RemoveRig(c.rig, &error)) Failed("rig '" + c.rig + "' cannot be removed: " + error);
    return kExitOk;
}

int Reset(Context& c)
{
    c.Attach();
    sim::ResetBoards();
    return kExitOk;
}

// ---- Looking --------------------------------------------------------------------------------------

int Show(Context& c)
{
    // The result is dropped on purpose: this call only refuses a malformed or too large number
    // before the rig is touched, so a bad word is exit 2 even when the rig does not exist. The
    // commands below that take a BOARD start the same way and call Board after Attach for the
    // check against the rig.
    if (!c.line.arguments.empty()) ParseNumber(c.Arg(0), "BOARD", 0, kMaxBoards - 1);
    c.Attach();
    // -1 asks LookAtRig for the whole rig instead of one board.
    const int board = c.line.arguments.empty() ? -1 : c.Board(c.Arg(0));
    const RigView view = LookAtRig(c.rig, board);
    Print(c.Json() ? RigJson(view) : RigText(view));
    return kExitOk;
}

int Panel(Context& c)
{
    uint32_t interval = kDefaultIntervalMs;
    if (auto text = c.line.Value("--interval")) interval = static_cast<uint32_t>(ParseNumber(*text, "MS", 10, 10000));
    c.Attach();
    return RunPanel(c.rig, interval);
}

// ---- Inputs ---------------------------------------------------------------------------------------

uint32_t LineMask(const Context& c)
{
    uint32_t mask = 0;
    for (size_t i = 1; i < c.line.arguments.size(); ++i) {
        mask |= 1u << ParseNumber(c.Arg(i), "LINE", 0, kLines - 1);
    }
    return mask;
}

template <typename Change>
int ChangeLines(Context& c, Change change)
{
    ParseNumber(c.Arg(0), "BOARD", 0, kMaxBoards - 1);
    const uint32_t mask = LineMask(c);
    c.Attach();
    const int board = c.Board(c.Arg(0));
    // Reads the board's whole input word, lets `change` combine it with the mask and writes the
    // word back in one call, so the named lines change together and the others are written back as
    // they were read.
    sim::SetInputs(board, change(sim::Inputs(board), mask));
    return kExitOk;
}

int Set(Context& c) { return ChangeLines(c, [](uint32_t v, uint32_t m) { return v | m; }); }
int Clear(Context& c) { return ChangeLines(c, [](uint32_t v, uint32_t m) { return v & ~m; }); }
int Toggle(Context& c) { return ChangeLines(c, [](uint32_t v, uint32_t m) { return v ^ m; }); }

int Inputs(Context& c)
{
    ParseNumber(c.Arg(0), "BOARD", 0, kMaxBoards - 1);
    const uint32_t value = Word(c.Arg(1), "VALUE");
    c.Attach();
    // Replaces the whole word, unlike set and clear: a line whose bit is 0 in VALUE is switched
    // off.
    sim::SetInputs(c.Board(c.Arg(0)), value);
    return kExitOk;
}

// The rig's own toggler: rig state on the rig's clock, exact on a virtual clock and without a process.
void SetToggle(Context& c, uint32_t minMask)
{
    ParseNumber(c.Arg(0), "BOARD", 0, kMaxBoards - 1);
    // toggle-every passes 1 as the least mask and so refuses 0, while clock-toggle passes 0,
    // because there a mask of 0 is the way to stop the toggler.
    const uint32_t mask = Word(c.Arg(1), "MASK", minMask);
    const auto periodMs = static_cast<uint64_t>(ParseNumber(c.Arg(2), "PERIOD_MS", 1, kMaxPeriodMs));
    c.Attach();
    const int board = c.Board(c.Arg(0));
    // Milliseconds to the platform's nanoseconds: 250 becomes 250,000,000. The largest period
    // allowed, 86,400,000 ms, becomes 8.64e13 ns, far inside 64 bits.
    sim::ToggleInputsEvery(board, mask, periodMs * 1000000ull);
    if (c.Json()) {
        nlohmann::ordered_json j;
        j["rig"] = c.rig;
        // update adds the toggler's fields to the object that already has "rig"; an ordered_json
        // keeps the order of insertion, so "rig" is printed first.
        j.update(TogglerJson({board, mask, periodMs * 1000000ull}));
        Print(JsonLine(j));
    }
}

// clock-toggle with a mask that toggles something; it runs on after the tool, so --background
// changes nothing.
int ToggleEvery(Context& c)
{
    SetToggle(c, 1);
    return kExitOk;
}

int ClockToggle(Context& c)
{
    SetToggle(c, 0);
    return kExitOk;
}

// Ends the input toggles of every board, or of the one named; a named board without one exits 1.
int Stop(Context& c)
{
    std::optional<int> only;
    // The word "all" and no argument mean the same and leave `only` unset. A number is checked for
    // its form here and against the rig after Attach.
    if (!c.line.arguments.empty() && c.Arg(0) != "all") ParseNumber(c.Arg(0), "BOARD", 0, kMaxBoards - 1);
    c.Attach();
    if (!c.line.arguments.empty() && c.Arg(0) != "all") only = c.Board(c.Arg(0));
    std::vector<int> stopped;
    // The togglers come from one look at the rig, taken before the first is stopped. With no board
    // named, value_or(-1) looks at all of them.
    for (const InputToggle& t : LookAtRig(c.rig, only.value_or(-1)).togglers) {
        // Mask 0 and period 0 end the board's toggler; the board is noted for the output below.
        sim::ToggleInputsEvery(t.board, 0, 0);
        stopped.push_back(t.board);
    }
    // Finding nothing to stop is a failure only for a board that was named. For all boards it is
    // success: the text output is then empty and the JSON has an empty "stopped" array.
    if (only && stopped.empty()) Failed("board " + std::to_string(*only) + " of rig '" + c.rig + "' has no input toggle running");
    if (c.Json()) {
        nlohmann::ordered_json j;
        j["rig"] = c.rig;
        j["stopped"] = nlohmann::ordered_json::array();
        for (int board : stopped) j["stopped"].push_back(board);
        Print(JsonLine(j));
    } else {
        for (int board : stopped) Print("stopped board " + std::to_string(board) + "\n");
    }
    return kExitOk;
}

// ---- Outputs and counters -------------------------------------------------------------------------

int Short(Context& c)
{
    ParseNumber(c.Arg(0), "BOARD", 0, kMaxBoards - 1);
    const uint32_t mask = Word(c.Arg(1), "MASK");
    c.Attach();
    // The mask replaces what was shorted before as one word, and 0 is accepted because it is the
    // way to end the short circuits.
    sim::ShortOutputs(c.Board(c.Arg(0)), mask);
    return kExitOk;
}

int Supply(Context& c)
{
    ParseNumber(c.Arg(0), "BOARD", 0, kMaxBoards - 1);
    const auto millivolts = static_cast<uint32_t>(ParseNumber(c.Arg(1), "MILLIVOLTS", 0, kMaxSupplyMillivolts));
    c.Attach();
    sim::SetSupplyMillivolts(c.Board(c.Arg(0)), millivolts);
    return kExitOk;
}

int Pulses(Context& c)
{
    ParseNumber(c.Arg(0), "BOARD", 0, kMaxBoards - 1);
    const int counter = Counter(c.Arg(1));
    const uint32_t pulses = Word(c.Arg(2), "N");
    c.Attach();
    sim::FeedCounterPulses(c.Board(c.Arg(0)), counter, pulses);
    return kExitOk;
}

// The square wave is kept by the rig and follows its clock, so it runs on with no process behind it;
// --background is accepted for the symmetry with toggle-every and changes nothing.
int Signal(Context& c)
{
    ParseNumber(c.Arg(0), "BOARD", 0, kMaxBoards - 1);
    const int counter = Counter(c.Arg(1));
    const std::string& text = c.Arg(2);
    // A number that starts with 0x goes to ParseNumber, because ParseDecimal takes only decimal
    // digits with a fraction: "0x3E8" is 1000 Hz and "0.5" goes the other way. The size test comes
    // first so that text[1] exists; a plain "0" is decimal.
    const bool hex = text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const double hertz = hex ? static_cast<double>(ParseNumber(text, "HZ", 0, static_cast<uint64_t>(kMaxSignalHertz)))
                             : ParseDecimal(text, "HZ", 0, kMaxSignalHertz);
    c.Attach();
    sim::FeedCounterSignal(c.Board(c.Arg(0)), counter, hertz);
    return kExitOk;
}

// ---- Rig time ------------------------------------------------------------------------------------

// Where the virtual clock stops (2^63 ns).
constexpr uint64_t kVirtualClockEndNs = 1ull << 63;

void NeedVirtualClock(const Context& c, const std::string& command)
{
    // Asks the attached rig, so it has to be called after Attach. `command` is only the word that
    // opens the message.
    if (!sim::ClockIsVirtual())
        Failed(command + " needs a rig with a virtual clock; rig '" + c.rig + "' has the monotonic clock");
}

// One more process on the rig's shared time: the clock moves when every other process waits too.
int StepCommand(Context& c)
{
    // The duration is parsed before the rig is attached, so a malformed one is reported whatever
    // state the rig is in.
    const uint64_t ns = ParseDuration(c.Arg(0), "DURATION");
    c.Attach();
    NeedVirtualClock(c, "step");
    // The limit is tested as ns against what is left of the clock, not as now + ns against the
    // end, since that sum could wrap around. With 10 ns left, a step of 20 ns is refused because
    // 20 > 10.
    const uint64_t now = sim::NowNs();
    if (ns > kVirtualClockEndNs - now)
        Failed("step: " + DurationText(ns) + " from rig time " + DurationText(now) +
               " passes where the virtual clock stops (" + DurationText(kVirtualClockEndNs) + ")");
    sim::Step(ns);
    return kExitOk;
}

int RunUntil(Context& c)
{
    // A first parse with a made-up time of 0 that only finds malformed words before the rig is
    // touched. The real one comes below, since a time written as +DURATION counts from the rig's
    // present time: "+2s" at rig time 5 s means 7 s.
    ParseRigTime(c.Arg(0), 0);
    c.Attach();
    NeedVirtualClock(c, "run-until");
    const uint64_t now = sim::NowNs();
    const uint64_t target = ParseRigTime(c.Arg(0), now);
    if (target > kVirtualClockEndNs)
        Failed("run-until: " + c.Arg(0) + " from rig time " + DurationText(now) +
               " is past where the virtual clock stops (" + DurationText(kVirtualClockEndNs) + ")");
    // A target that is already reached is success and moves nothing. The test also keeps the
    // unsigned difference from wrapping around when the target lies in the past.
    if (target > now) sim::Step(target - now);
    return kExitOk;
}

int At(Context& c)
{
    ParseRigTime(c.Arg(0), 0);
    // The words after the time, in the form ParseAction reads: for "at 2s set 0 4" they are set, 0
    // and 4.
    const std::vector<std::string> words(c.line.arguments.begin() + 1, c.line.arguments.end());
    // The number of boards is not known before Attach, and -1 stands for that. This parse is made
    // for its errors only; the one below, with the rig's real count, gives the action that is
    // scheduled.
    ParseAction(words, -1);
    c.Attach();
    NeedVirtualClock(c, "at");
    sim::TimedAction action = ParseAction(words, sim::BoardCount());
    // Parsed again with the rig's present time so that a +DURATION is counted from now. The time
    // is filled in here because ParseAction sees only the words after it.
    action.atNs = ParseRigTime(c.Arg(0), sim::NowNs());
    if (action.atNs > kVirtualClockEndNs)
        Failed("at: " + c.Arg(0) + " is past where the virtual clock stops (" + DurationText(kVirtualClockEndNs) + ")");
    std::string error;
    if (!sim::ScheduleAction(action, &error)) Failed("at: " + error);
    return kExitOk;
}

// The timed actions still to come, with the ids `cancel` takes.
int ActionsCommand(Context& c)
{
    c.Attach();
    const std::vector<sim::TimedAction> actions = PendingActions();
    // With nothing pending, the text form prints nothing at all, while the JSON form still prints
    // one object with an empty "actions" array, so a script can read the result in the same way
    // each time.
    if (c.Json()) {
        nlohmann::ordered_json j;
        j["rig"] = c.rig;
        j["actions"] = nlohmann::ordered_json::array();
        for (const sim::TimedAction& a : actions) j["actions"].push_back(ActionJson(a));
        Print(JsonLine(j));
    } else {
        for (const sim::TimedAction& a : actions) Print(ActionLine(a) + "\n");
    }
    return kExitOk;
}

int Cancel(Context& c)
{
    std::optional<uint64_t> only;
    // Ids start at 1. The word "all" leaves `only` unset, and the loop below then skips nothing.
    if (c.Arg(0) != "all") only = ParseNumber(c.Arg(0), "ID", 1, UINT64_MAX);
    c.Attach();
    std::vector<sim::TimedAction> cancelled;
    for (const sim::TimedAction& a : PendingActions()) {
        if (only && a.id != *only) continue;
        // One applied or cancelled meanwhile is no longer to come: not cancelled here.
        if (sim::CancelScheduledAction(a.id)) cancelled.push_back(a);
    }
    // As with stop, an empty result is a failure only when one action was named; "cancel all" with
    // nothing pending exits 0.
    if (only && cancelled.empty())
        Failed("ID '" + c.Arg(0) + "' is no timed action still to come on rig '" + c.rig + "' (zorvel48-sim actions lists them)");
    if (c.Json()) {
        nlohmann::ordered_json j;
        j["rig"] = c.rig;
        j["cancelled"] = nlohmann::ordered_json::array();
        for (const sim::TimedAction& a : cancelled) j["cancelled"].push_back(ActionJson(a));
        Print(JsonLine(j));
    } else {
        for (const sim::TimedAction& a : cancelled) Print("cancelled " + ActionLine(a) + "\n");
    }
    return kExitOk;
}

// Every rig of this user, whichever one --rig names: looking attaches to none of them.
int List(Context& c)
{
    const std::vector<sim::RigSummary> rigs = sim::ListRigs();
    Print(c.Json() ? RigListJson(rigs) : RigListText(rigs));
    return kExitOk;
}

// --processes N: how many processes of the program come onto the rig before its time moves.
int Processes(const Context& c)
{
    const auto n = c.line.Value("--processes");
    // Without the option one process is expected. Both run and record use this, and a recording
    // kept from a failed run is given the same number, so its replay waits for as many processes.
    return n ? static_cast<int>(ParseNumber(*n, "--processes", 1, 63)) : 1;
}

// A report file, whole or not at all.
void WriteReportFile(const std::string& option, const std::string& file, const std::string& text)
{
    ReplaceFile out;
    // The steps are chained with ||, so the first one that fails ends the chain and Commit is not
    // reached after an incomplete write. The message then carries that step's error.
    if (!out.Open(file) || !out.Put(text) || !out.Commit()) Failed(option + " '" + file + "': " + out.Error());
}

// Where the run's report goes: standard output after the program's, or --report FILE; --json makes it
// one JSON document; --junit FILE writes JUnit XML beside it.
void WriteRunReports(const Context& c, const std::string& path, const Scenario& scenario, const ScenarioRun& run)
{
    const std::string report = c.Json() ? ReportJson(scenario, run, path) : run.report;
    // With --report the report goes into the file and not to standard output, which is then left
    // to the program's own output.
    if (auto file = c.line.Value("--report")) WriteReportFile("--report", *file, report);
    else Print(report);
    // Standard output may be buffered while standard error is not. Flushing here puts the report
    // ahead of the line about kept files written further down.
    std::fflush(stdout);
    if (auto file = c.line.Value("--junit")) WriteReportFile("--junit", *file, ReportJunit(scenario, run, path));
    // A failing run leaves a recording of itself beside its report: the scenario's lines with what
    // this run saw, which `run` reproduces anywhere.
    if (auto dir = c.line.Value("--keep-on-failure"); dir && !run.allHold) {
        // A folder that is already there is fine and is used again. mkdir makes only the last part
        // of the path, so a missing parent is an error.
        if (mkdir(dir->c_str(), 0755) != 0 && errno != EEXIST) Failed("--keep-on-failure '" + *dir + "': " + std::strerror(errno));
        // Without a slash find_last_of gives npos, and npos + 1 is 0, so the whole path is taken.
        // "tests/door.scn" becomes "door", and the files are door.failed.scn and door.report. The
        // size test leaves a file named just ".scn" with its name.
        std::string base = path.substr(path.find_last_of('/') + 1);
        if (base.size() > 4 && base.compare(base.size() - 4, 4, ".scn") == 0) base.erase(base.size() - 4);
        std::vector<std::string> lines;
        // The scenario's lines are carried over as they were written, except the digest
        // expectations. What this run saw is handed to RecordingText separately, as `run`.
        for (const ScenarioLine& l : scenario.lines)
            if (l.kind != ScenarioLine::Kind::ExpectDigest) lines.push_back(l.text);
        const std::vector<std::string> program(c.line.arguments.begin() + 1, c.line.arguments.end());
        const std::string kept = *dir + "/" + base + ".failed.scn";
        // The topology, the program and the number of processes are stored with the lines, so that
        // the recording describes the whole setting of the run and not just its actions.
        WriteReportFile("--keep-on-failure", kept,
                        RecordingText(sim::Topology(), program, Processes(c), "a failing run of " + path + ", kept to reproduce it",
                                      lines, run));
        WriteReportFile("--keep-on-failure", *dir + "/" + base + ".report", run.report);
        std::fprintf(stderr, "zorvel48-sim: run failed; kept %s and its report\n", kept.c_str());
    }
    // The run's events as the monitor's JSON Lines, without the pids (a process's number is not the
    // run's), and as the trace's VCD: the same bytes for every run of the same scenario.
    if (auto file = c.line.Value("--events")) {
        std::string lines;
        // Taken by value, because the time is changed for the output: the events of a run count
        // from its start, and adding startNs turns them into rig time. A run begun at 2 s with an
        // event at 500 ms shows it at 2.5 s. run.events itself stays unchanged for the VCD below.
        for (sim::Event e : run.events) {
            e.timeNs += run.startNs;
            nlohmann::ordered_json j = EventJson(e, e.lines);
            j.erase("pid");
            lines += JsonLine(j);
        }
        WriteReportFile("--events", *file, lines);
    }
    if (auto file = c.line.Value("--vcd")) {
        TraceOptions t;
        t.file = *file;
        t.boards = run.boardsAtStart;
        t.startNs = run.startNs;
        t.rig = c.rig;
        // A shifted copy for the same reason, which gives the VCD and the JSON Lines the same rig
        // times.
        std::vector<sim::Event> events = run.events;
        for (sim::Event& e : events) e.timeNs += run.startNs;
        std::string error;
        if (!WriteTraceOf(t, events, run.endNs, &error)) Failed("--vcd '" + *file + "': " + error);
    }
}

// A run or a recording on a rig that does not exist makes one with a virtual clock (the topology of
// --topology, else ZORVEL48_RIG_TOPOLOGY, else bridge); true when it did, so that it goes with them.
bool CreateVirtualRigIfMissing(Context& c)
{
    // An existing rig is used as it is, with the topology it already has; --topology and the
    // environment are read only when a rig is made.
    if (RigExists(c.rig)) return false;
    std::string topology = "bridge";
    if (auto t = c.line.Value("--topology")) topology = *t;
    else if (const char* env = std::getenv("ZORVEL48_RIG_TOPOLOGY")) topology = env;
    std::string error;
    if (!sim::CreateRig(c.rig, topology, sim::ClockKind::Virtual, &error))
        Failed("rig '" + c.rig + "' cannot be created: " + error);
    // From here on the caller owns the rig and has to remove it on each way out, by an exception
    // as well as by a normal end. Run and RecordCommand both do.
    return true;
}

int Run(Context& c)
{
    const std::string& path = c.Arg(0);
    // Output paths are tried before the scenario is read and before a rig is made. A path that
    // would be refused at the end is thus found before the program has run for nothing.
    for (const char* option : {"--report", "--junit", "--events", "--vcd"}) {
        if (auto file = c.line.Value(option); file && !ReplaceFile::Refusal(*file).empty())
            BadInput(std::string(option) + " '" + *file + "': " + ReplaceFile::Refusal(*file));
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) BadInput("SCENARIO '" + path + "' cannot be read: " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    // The rig may not exist yet, so the scenario is parsed with -1 for the number of boards. That
    // finds errors of form now; board numbers are compared with the rig after Attach.
    Scenario scenario = ParseScenario(text.str(), path, -1);
    uint64_t timeout = kDefaultRunTimeoutNs;
    if (auto t = c.line.Value("--timeout")) {
        timeout = ParseDuration(*t, "--timeout");
        // Zero is refused here by itself, since ParseDuration accepts it as a duration.
        if (timeout == 0) BadInput("--timeout '" + *t + "' is no time (a duration above 0)");
    }
    const std::vector<std::string> program(c.line.arguments.begin() + 1, c.line.arguments.end());
    // A rig made for the run goes with it.
    const bool created = CreateVirtualRigIfMissing(c);
    // The status is kept in a variable rather than returned from inside the try block, because a
    // rig made for the run still has to be removed after the reports are written.
    int status = kExitFailed;
    try {
        c.Attach();
        NeedVirtualClock(c, "run");
        // The boards are known now: a line naming one the rig lacks is refused as the parse does it.
        const int boards = sim::BoardCount();
        const bool beyond = std::any_of(scenario.lines.begin(), scenario.lines.end(),
                                        [&](const ScenarioLine& l) { return l.board >= boards; });
        // Only needed when a line names a board the rig does not have, such as board 2 on a rig
        // with boards 0 and 1. Parsing again with the real count makes the parser produce its
        // usual message for that line.
        if (beyond) scenario = ParseScenario(text.str(), path, boards);
        RunOptions options;
        options.timeoutNs = timeout;
        options.removeRig = created;
        // Read inside the try block, so a bad --processes also takes the rig made for this run
        // away with it.
        options.processes = Processes(c);
        const ScenarioRun run = RunScenario(scenario, c.rig, program, options);
        // Written before the rig is removed, because the kept recording asks the attached rig for
        // its topology.
        WriteRunReports(c, path, scenario, run);
        status = run.allHold ? kExitOk : kExitFailed;
    } catch (...) {
        // Reached by each exception after the rig was made, from attaching to writing a report. An
        // error of the removal is dropped here, so that the first reason is the one the user
        // reads.
        if (created) {
            std::string ignored;
            sim::RemoveRig(c.rig, &ignored);
        }
        throw;
    }
    // On the normal way out a failed removal is reported, and it ends the command with exit 1 even
    // when all expectations held.
    if (created) {
        std::string error;
        if (!sim::RemoveRig(c.rig, &error)) Failed("rig '" + c.rig + "' cannot be removed: " + error);
    }
    return status;
}

// A recording on a virtual rig (made for it when the rig does not exist, and removed after it).
int RecordCommand(Context& c)
{
    RecordOptions o;
    o.file = c.Arg(0);
    if (const std::string refusal = ReplaceFile::Refusal(o.file); !refusal.empty()) BadInput("FILE '" + o.file + "': " + refusal);
    if (auto d = c.line.Value("--duration")) o.durationNs = ParseDuration(*d, "--duration");
    o.program.assign(c.line.arguments.begin() + 1, c.line.arguments.end());
    o.rig = c.rig;
    o.processes = Processes(c);
    // Made only after the file, the duration and the number of processes have been checked, all of
    // which can throw; a bad option therefore leaves no new rig behind.
    o.removeRig = CreateVirtualRigIfMissing(c);
    try {
        c.Attach();
        NeedVirtualClock(c, "record");
        Record(o);
    } catch (...) {
        // As in Run: a rig made for the recording goes away before the exception is passed on, and
        // the original reason is kept.
        if (o.removeRig) {
            std::string ignored;
            sim::RemoveRig(c.rig, &ignored);
        }
        throw;
    }
    if (o.removeRig) {
        std::string error;
        if (!sim::RemoveRig(c.rig, &error)) Failed("rig '" + c.rig + "' cannot be removed: " + error);
    }
    return kExitOk;
}

// ---- Creation settings ----------------------------------------------------------------------------

// "2*bridge,direct" and "bridge,bridge,direct" build the same machine.
std::vector<std::string> TopologyItems(const std::string& text)
{
    // Writes a topology out item by item, so that two spellings can be compared: "2*bridge,direct"
    // becomes bridge, bridge, direct. Items are not checked against the known names, and a suffix
    // such as :nomsi stays part of the item.
    std::vector<std::string> items;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        std::string item = text.substr(start, comma - start);
        start = comma + 1;
        uint64_t times = 1;
        if (const size_t star = item.find('*'); star != std::string::npos) {
            std::string why;
            const std::optional<uint64_t> n = cli::ParseWhole(item.substr(0, star), 1, 64, &why);
            // A count that cannot be read makes the whole text one single item, so it does not
            // match a list of several items.
            if (!n) return {text};
            times = *n;
            item = item.substr(star + 1);
        }
        for (uint64_t k = 0; k < times; ++k) items.push_back(item);
    }
    return items;
}

// Notices go to standard error, so standard output holds nothing but the settings and can be read
// by a script.
void Notice(const std::string& text) { std::fprintf(stderr, "zorvel48-sim: %s\n", text.c_str()); }

// The settings a rig keeps from its creation, and a notice for each one the environment asks
// differently: those variables apply only when a rig is created.
int Settings(Context& c)
{
    // Named before the rig is looked at: a program started with it would find no board.
    if (const std::string refused = sim::RefusedSetting(); !refused.empty()) BadInput(refused);
    c.Attach();
    const std::string topology = sim::Topology();
    const std::string clock = sim::Clock() == sim::ClockKind::Virtual ? "virtual" : "monotonic";
    // The common end of both notices, since changing either setting takes the same steps.
    const std::string recreate = "; recreate it with zorvel48-sim --rig " + c.rig +
                                 " remove, and the next program creates it from the environment";
    const char* wantedTopology = std::getenv("ZORVEL48_RIG_TOPOLOGY");
    // An unset or empty variable asks for nothing and causes no notice. The lists are compared in
    // expanded form, so a rig made as "bridge,bridge" matches a variable that says "2*bridge".
    if (wantedTopology != nullptr && *wantedTopology != '\0' && !topology.empty() &&
        TopologyItems(wantedTopology) != TopologyItems(topology)) {
        Notice("rig '" + c.rig + "' has topology " + topology + ", not ZORVEL48_RIG_TOPOLOGY=" + wantedTopology +
               " (used only when a rig is created)" + recreate);
    }
    const char* wantedClock = std::getenv("ZORVEL48_RIG_CLOCK");
    // The value counts only when it is one of the two clock names; another word gives no notice at
    // this point.
    if (wantedClock != nullptr && (std::strcmp(wantedClock, "virtual") == 0 || std::strcmp(wantedClock, "monotonic") == 0) &&
        clock != wantedClock) {
        Notice("rig '" + c.rig + "' has the " + clock + " clock, not ZORVEL48_RIG_CLOCK=" + wantedClock +
               " (used only when a rig is created)" + recreate);
    }
    if (c.Json()) {
        nlohmann::ordered_json j;
        j["rig"] = c.rig;
        j["topology"] = topology;
        j["clock"] = clock;
        Print(JsonLine(j));
    } else {
        Print("rig " + c.rig + "\ntopology " + topology + "\nclock " + clock + "\n");
    }
    return kExitOk;
}

// The boards named on the command line, or every board when none is.
std::vector<int> BoardsOf(const Context& c)
{
    std::vector<int> boards;
    // Boards stay in the order they were named and a repeated one is kept once: "2 0 2" gives 2,
    // 0. Each number is checked against the attached rig, so Attach has to come first. On a rig
    // with no boards the result is empty, and the caller has to deal with that.
    for (const std::string& a : c.line.arguments) {
        const int b = c.Board(a);
        if (std::find(boards.begin(), boards.end(), b) == boards.end()) boards.push_back(b);
    }
    if (boards.empty())
        for (int b = 0; b < sim::BoardCount(); ++b) boards.push_back(b);
    return boards;
}

std::vector<std::string> CommaList(const std::string& text)
{
    std::vector<std::string> items;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        // For the last piece comma is npos, and the huge length is cut to the end of the text by
        // substr. Empty pieces are kept: "1,,3" gives three items, the middle one empty, which
        // then meets the caller's own check.
        items.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) return items;
        start = comma + 1;
    }
}

int Monitor(Context& c)
{
    MonitorOptions o;
    if (auto n = c.line.Value("-n")) o.limit = ParseNumber(*n, "-n", 1, UINT64_MAX);
    if (auto lines = c.line.Value("--line")) {
        // Cleared first so that only the named lines remain: "1,3" gives 2 + 8 = 0xA. Without the
        // option the filter keeps the value MonitorOptions starts with; the kinds below work the
        // same way.
        o.filter.lines = 0;
        for (const std::string& l : CommaList(*lines)) o.filter.lines |= 1u << ParseNumber(l, "--line", 0, kLines - 1);
    }
    if (auto kinds = c.line.Value("--kind")) {
        o.filter.kinds = 0;
        for (const std::string& k : CommaList(*kinds)) {
            const auto kind = EventKindNamed(k);
            if (!kind) {
                std::string names;
                for (const std::string& name : EventKindNames()) names += (names.empty() ? "" : ", ") + name;
                const std::string near = Nearest(k, EventKindNames());
                BadInput("--kind: unknown kind '" + k + "'" + (near.empty() ? "" : ", did you mean '" + near + "'?") +
                         " (kinds: " + names + ")");
            }
            // One bit for each kind, at the position of its enum value, so a kind named twice
            // changes nothing.
            o.filter.kinds |= 1u << static_cast<uint32_t>(*kind);
        }
    }
    if (auto format = c.line.Value("--format")) {
        // An empty answer means that the format is accepted; otherwise it is the reason, worded to
        // follow the quoted format in the message.
        const std::string why = CheckEventFormat(*format);
        if (!why.empty()) BadInput("--format '" + *format + "' " + why + " (zorvel48-sim help monitor lists them)");
        if (c.Json()) BadInput("--format and --json exclude each other");
        o.format = *format;
    }
    if (auto from = c.line.Value("--from")) o.from = ParseNumber(*from, "--from", 0, UINT64_MAX);
    if (auto edges = c.line.Value("--edges")) {
        // One bit for each edge: rising is 1, falling is 2, and both is the two together, 3.
        static const std::map<std::string, uint32_t> kEdges = {{"rising", 1}, {"falling", 2}, {"both", 3}};
        const auto it = kEdges.find(*edges);
        if (it == kEdges.end()) BadInput("--edges '" + *edges + "' is none of rising, falling, both");
        o.filter.edges = it->second;
    }
    if (auto idle = c.line.Value("--idle-timeout")) {
        // This form of ParseDuration returns an optional instead of reporting the error itself,
        // which lets the message here show what a valid time looks like. Zero is refused in the
        // same place.
        const auto ns = ParseDuration(*idle);
        if (!ns || *ns == 0)
            BadInput("--idle-timeout '" + *idle + "' is no time above 0 (a number with ns, us, ms or s, e.g. 500ms; alone: seconds)");
        o.idleTimeoutNs = *ns;
    }
    o.quiet = c.line.Has("--quiet");
    // The options that shape the printed events make no sense when none are printed, so the pair
    // is refused rather than one of them ignored.
    if (o.quiet && (c.line.Value("--format") || c.Json())) BadInput("--quiet prints no events: no --format or --json with it");
    o.json = c.Json();
    o.rig = c.rig;
    c.Attach();
    // Comes after Attach because BoardsOf checks the numbers against the rig. The mask starts from
    // nothing and gets one bit for each board; boards 0 and 2 give 5.
    o.filter.boards = 0;
    for (int b : BoardsOf(c)) o.filter.boards |= uint64_t{1} << b;
    return RunMonitor(o);
}

int TraceCommand(Context& c)
{
    TraceOptions o;
    const auto file = c.line.Value("--vcd");
    // An option that is required: the count check in RunCommandLine covers only positional
    // arguments, so its absence has to be noticed here.
    if (!file || file->empty()) BadInput("trace: missing --vcd FILE (usage: zorvel48-sim trace --vcd FILE [--duration T] [--timescale S] [--ports] [BOARD...])");
    o.file = *file;
    if (auto duration = c.line.Value("--duration")) {
        const auto ns = ParseDuration(*duration);
        if (!ns) BadInput("--duration '" + *duration + "' is no rig time (a number with ns, us, ms or s, e.g. 20ms; alone: seconds)");
        o.durationNs = *ns;
    }
    if (auto tick = c.line.Value("--timescale")) {
        // Gives the tick as a length in nanoseconds and as text; the options carry both.
        const auto scale = ParseTimescale(*tick);
        if (!scale) BadInput("--timescale '" + *tick + "' is no tick of a VCD (1, 10 or 100 with ns, us, ms or s, e.g. 1us)");
        o.tickNs = scale->ns;
        o.timescale = scale->text;
    }
    o.ports = c.line.Has("--ports");
    // Looked at before the rig is attached and before port events are switched on, so a file that
    // cannot be used leaves the rig as it was. This is exit 1, not 2.
    if (std::string refusal = TraceFileRefusal(o.file); !refusal.empty()) Failed(refusal);
    c.Attach();
    const std::vector<int> boards = BoardsOf(c);
    if (boards.empty()) Failed("rig '" + c.rig + "' has no boards to trace");
    // On a virtual clock near its end a later end would never come.
    if (o.durationNs != 0 && o.durationNs > kRigClockEndNs - std::min(sim::NowNs(), kRigClockEndNs))
        BadInput("--duration '" + *c.line.Value("--duration") + "' goes past the end of the rig's clock (2^63 ns; " +
                 std::to_string(kRigClockEndNs - std::min(sim::NowNs(), kRigClockEndNs)) + " ns from now)");
    // The switch and the position first: a change made while the boards are looked at is then in both,
    // and every access after the line below is recorded.
    o.portsWereOn = sim::PortAccessEvents();
    if (o.ports) sim::SetPortAccessEvents(true);
    // The position in the event stream is taken before the boards are read below. Events that
    // arrive between the two are then still part of the trace rather than lost in the gap.
    o.from = sim::EventCursorNow();
    o.rig = c.rig;
    o.startNs = sim::NowNs();
    for (int b : boards) {
        o.boards.push_back(LookAtBoard(b));
        // The trace starts from the board's state: without it the file would be wrong from #0.
        if (o.boards.back().locked) {
            // Undoes the switch made above before giving up, since Failed does not return and
            // RunTrace is not reached.
            if (o.ports && !o.portsWereOn) sim::SetPortAccessEvents(false);
            Failed("board " + std::to_string(b) + " is " + LockedText(o.boards.back()) + ": its state cannot be read");
        }
    }
    std::string range = boards.size() == 1 ? "board " + std::to_string(boards[0]) : std::to_string(boards.size()) + " boards";
    // Sent to standard error like the other notices. The string built for the duration is a
    // temporary that lives until the end of this whole call, so its c_str() is valid while fprintf
    // reads it.
    std::fprintf(stderr, "zorvel48-sim: tracing %s into %s%s (Ctrl-C ends it)\n", range.c_str(), o.file.c_str(),
                 o.durationNs != 0 ? (" for " + *c.line.Value("--duration") + " of rig time").c_str() : "");
    std::string error;
    if (!RunTrace(o, &error)) Failed(error);
    return kExitOk;
}

// Declared ahead because the table below points to Help, while Help itself needs the table.
int Help(Context& c);

// One row of the command table. The same row drives the parser's list of options, the check of the
// argument count, the call and the help, so a new command needs a row and a function and nothing
// in RunCommandLine.
struct Command {
    const char* name;
    std::vector<const char*> arguments;   // names; "..." at the end of the last one repeats it
    // How many arguments must be given. It may not be larger than the number of names above,
    // because the message for a missing argument uses the number given as an index into them.
    size_t required;
    std::vector<std::string> options;
    // Gets the checked command line and returns the exit code; failures leave it as exceptions.
    int (*run)(Context&);
    // May be empty but not null: the help reads its first character to decide whether a space goes
    // before it.
    const char* synopsis;
    const char* description;
};

const std::vector<Command>& Commands()
{
    // Built on the first call and never changed, so the pointers FindCommand returns stay valid.
    // Usage lists the commands in this order. Each option named in a row has to be in kOptions as
    // well; RunCommandLine checks that at each start.
    static const std::vector<Command> commands = {
        {"create", {}, 0, {"--topology", "--virtual-clock"}, Create, "[--topology T] [--virtual-clock]",
         "create the rig (T e.g. 2*bridge,direct:nomsi; default\n"
         "ZORVEL48_RIG_TOPOLOGY, else bridge)"},
        {"remove", {}, 0, {}, Remove, "", "remove the rig (its input toggles go with it)"},
        {"reset", {}, 0, {}, Reset, "", "every board to its power-on state"},
        {"show", {"[BOARD]"}, 0, {"--json"}, Show, "[--json] [BOARD]",
         "boards with PCI position, signals, registers, interrupt state, and\n"
         "who owns what: the processes that have each board open (pid, program),\n"
         "whose interrupt routine is installed (a second one shares the board's\n"
         "events with the first), and who holds each of its four locks (held,\n"
         "free, or abandoned by a process that died holding it)"},
        {"panel", {}, 0, {"--interval"}, Panel, "[--interval MS]",
         "live front panel you can drive, fitted to the terminal (80x24 and up):\n"
         "Up/Down board, Left/Right line, i input, o short, v supply off/on,\n"
         "c counter, s 1000 Hz signal on/off, q quits; NO_COLOR for no colour"},
        {"set", {"BOARD", "LINE..."}, 2, {}, Set, "BOARD LINE...", "switch inputs on (lines 0..31)"},
        {"clear", {"BOARD", "LINE..."}, 2, {}, Clear, "BOARD LINE...", "switch inputs off"},
        {"toggle", {"BOARD", "LINE..."}, 2, {}, Toggle, "BOARD LINE...", "invert inputs"},
        {"inputs", {"BOARD", "VALUE"}, 2, {}, Inputs, "BOARD VALUE", "set the 32-bit input word"},
        {"toggle-every", {"BOARD", "MASK", "PERIOD_MS"}, 3, {"--background", "--json"}, ToggleEvery,
         "BOARD MASK PERIOD_MS [--json]",
         "invert the masked inputs every PERIOD_MS of rig time until stopped (stop),\n"
         "kept by the rig as clock-toggle does; --background changes nothing"},
        {"short", {"BOARD", "MASK"}, 2, {}, Short, "BOARD MASK", "outputs shorted to ground (0: none)"},
        {"supply", {"BOARD", "MILLIVOLTS"}, 2, {}, Supply, "BOARD MILLIVOLTS", "output supply voltage (default 24000)"},
        {"pulses", {"BOARD", "COUNTER", "N"}, 3, {}, Pulses, "BOARD COUNTER N", "N single pulses on a counter input (0..3)"},
        {"clock-toggle", {"BOARD", "MASK", "PERIOD_MS"}, 3, {}, ClockToggle, "BOARD MASK PERIOD_MS",
         "toggle the masked inputs every PERIOD_MS of rig time, kept by the rig\n"
         "(exact on a virtual clock; MASK 0 stops it)"},
        {"signal", {"BOARD", "COUNTER", "HZ"}, 3, {"--background"}, Signal, "BOARD COUNTER HZ",
         "square wave on a counter input, 0 stops it; the rig keeps\n"
         "it running with no process, so --background changes nothing"},
        {"step", {"DURATION"}, 1, {}, StepCommand, "DURATION",
         "move a virtual clock on by DURATION (2s, 10ms) as one more process on\n"
         "the rig: it moves only while every other process waits"},
        {"run-until", {"TIME"}, 1, {}, RunUntil, "TIME", "move a virtual clock on to TIME, as step does"},
        {"at", {"TIME", "ACTION", "ARG..."}, 3, {}, At, "TIME ACTION ARG...",
         "do ACTION (inputs, set, clear, toggle, short, supply, pulses, signal,\n"
         "with that command's arguments) when the virtual clock reaches TIME, kept\n"
         "by the rig: at 2s set 0 4"},
        {"actions", {}, 0, {"--json"}, ActionsCommand, "[--json]",
         "the timed actions still to come, in the order they will be applied,\n"
         "each with its id and in at's words: id 3  at 2s  set 0 4"},
        {"cancel", {"ID|all"}, 1, {"--json"}, Cancel, "ID|all [--json]",
         "cancel a timed action still to come (or all of them); prints each one\n"
         "cancelled; an ID no longer to come exits 1"},
        {"run", {"SCENARIO", "[PROGRAM...]"}, 1, {"--topology", "--timeout", "--processes", "--json", "--report", "--junit", "--events", "--vcd", "--keep-on-failure"}, Run,
         "SCENARIO [--topology T] [--timeout T] [--json] [--report FILE]\n"
         "        [--junit FILE] [--events FILE] [--vcd FILE] [--processes N]\n"
         "        [--keep-on-failure DIR]\n"
         "        [-- PROGRAM ARG...]",
         "run a scenario file of timed actions and expectations on the rig's\n"
         "virtual clock (made for the run when the rig does not exist), beside\n"
         "PROGRAM; a report line per expectation, exit 0 when all hold; the run\n"
         "ends after --timeout of real time (default 300s), naming who held time;\n"
         "--report FILE keeps the report apart from the program's output, --json\n"
         "makes it one JSON document, --junit FILE writes JUnit XML for CI;\n"
         "--events FILE and --vcd FILE keep the run's events (JSON Lines, VCD)"},
        {"record", {"FILE", "[PROGRAM...]"}, 1, {"--topology", "--duration", "--processes"}, RecordCommand,
         "FILE [--topology T] [--duration T] [--processes N] [-- PROGRAM ARG...]",
         "record a run on a virtual rig whose time follows real time: every\n"
         "action from outside the program (tool, C, Python, panel, at) with its\n"
         "rig time, until the program ends, --duration or Ctrl-C; FILE is a\n"
         "scenario that replays it and checks the output and events (run FILE)"},
        {"stop", {"[all|BOARD]"}, 0, {"--json"}, Stop, "[all|BOARD] [--json]",
         "stop the input toggles of every board, or of one (default all);\n"
         "prints each board stopped"},
        {"list", {}, 0, {"--json"}, List, "[--json]",
         "every rig of this user on the machine: name, size, clock, boards,\n"
         "topology and the processes attached (attaches to none of them)"},
        {"settings", {}, 0, {"--json"}, Settings, "[--json]",
         "the rig's topology and clock; a notice on stderr for each of\n"
         "ZORVEL48_RIG_TOPOLOGY and ZORVEL48_RIG_CLOCK the rig does not match;\n"
         "exit 2 for a ZORVEL48_ setting the platform cannot use"},
        {"monitor", {"[BOARD...]"}, 0,
         {"-n", "--line", "--kind", "--edges", "--format", "--json", "--from", "--idle-timeout", "--quiet"}, Monitor,
         "[-n N] [--line L,...] [--kind K,...] [--edges E]\n"
         "        [--format F | --json | --quiet] [--idle-timeout T] [BOARD...]",
         "one line per event as it happens, stamped with rig time: edges,\n"
         "interrupts, what service routines collected, expiries, faults\n"
         "(default every board); runs until -n events, the idle time-out or\n"
         "Ctrl-C; exit 1 when the time-out came before the -n events"},
        {"trace", {"[BOARD...]"}, 0, {"--vcd", "--duration", "--timescale", "--ports"}, TraceCommand,
         "--vcd FILE [--duration T] [--timescale S] [--ports] [BOARD...]",
         "record the boards' signals on rig time as a Value Change Dump for\n"
         "GTKWave or PulseView; --ports adds every process's port accesses"},
        {"help", {"[COMMAND]"}, 0, {}, Help, "[COMMAND]", "this text, or one command's"},
    };
    return commands;
}

// Every option of the tool; a command lists the names it takes.
const std::vector<OptionRule> kOptions = {
    {"--rig", "NAME", "the rig (default ZORVEL48_RIG, else the user's own)"},
    {"--help", nullptr, "this text"},
    {"--version", nullptr, ""},
    {"--json", nullptr, "print JSON for scripts"},
    {"--topology", "T", "the boards and bridges (default ZORVEL48_RIG_TOPOLOGY, else bridge)"},
    {"--virtual-clock", nullptr, "a clock that moves only when a process steps it"},
    {"--interval", "MS", "redraw period, 10..10000 (default 200)"},
    {"--background", nullptr, "accepted by toggle-every and signal; the rig keeps both running"},
    {"-n", "N", "stop after N events"},
    {"--line", "L,...", "input and output events only of these lines (0..31); other kinds pass"},
    {"--kind", "K,...",
     "only these kinds: input, output, line, message, collect, timer,\n"
     "timer-run, counter, counter-run, watchdog, fault-condition,\n"
     "fault-latch, fault-rearm, port (port needs trace --ports running)"},
    {"--format", "F", "each line as F, with the placeholders below"},
    {"--from", "SEQ",
     "start every board at its sequence number SEQ, or its oldest event kept\n"
     "(0: all kept; default: events from now on)"},
    {"--edges", "E",
     "rising, falling or both (default): events of the other edge are\n"
     "dropped, events without an edge pass (as gpiomon's --edges)"},
    {"--idle-timeout", "T",
     "end after T of wall time with no event shown: 500ms, 2s (alone:\n"
     "seconds); exit 0, or 1 when -n N events had not all come"},
    {"--quiet", nullptr, "print no events (as gpiomon's --quiet): -n and the exit status tell"},
    {"--vcd", "FILE",
     "the file to write; beside run.vcd GTKWave's save file run.gtkw and,\n"
     "with --ports, run.registers.txt, the names of the port offsets"},
    {"--duration", "T",
     "rig time to record: 20ms, 500us, 2s (alone: seconds); default until\n"
     "Ctrl-C (on a virtual clock rig time moves only when a process steps it)"},
    {"--timescale", "S",
     "the file's tick: 1us (default), 10ns, 1ms...; a change is at its rig\n"
     "time rounded down to it, the events of one tick a tick apart in order"},
    {"--ports", nullptr,
     "also every port access of every process on the rig (port, offset,\n"
     "value, pid as reals; port_write and port_read strobes)"},
    {"--timeout", "T", ""},
    {"--report", "FILE", "write the run's report to FILE, apart from the program's output"},
    {"--junit", "FILE", "also write the report as JUnit XML: a test case per expectation"},
    {"--events", "FILE", "write the run's events as JSON Lines (the monitor's, without pids)"},
    {"--keep-on-failure", "DIR",
     "a failing run leaves in DIR a recording of itself (NAME.failed.scn)\n"
     "and its report, which run reproduces"},
    {"--processes", "N",
     "time stays still until N processes of the program are on the rig\n"
     "(default 1): programs started together begin at one rig time"},
};

const OptionRule& Option(const std::string& name)
{
    for (const OptionRule& rule : kOptions) {
        if (name == rule.name) return rule;
    }
    // A mistake in the tables and not in what the user typed, hence a logic_error and not
    // BadInput.
    throw std::logic_error("option " + name + " is not in the tool's table");
}

// What each argument of the table means, for a command's help.
const char* ArgumentHelp(const std::string& name)
{
    // The keys are names as CommandHelp leaves them, without outer brackets and dots:
    // "[all|BOARD]" is looked up as "all|BOARD" and "LINE..." as "LINE".
    static const std::map<std::string, const char*> kHelp = {
        {"BOARD", "a board of the rig, 0..31 (boards are numbered from 0 in topology order)"},
        {"LINE", "an input line, 0..31; one or more"},
        {"VALUE", "the 32-bit word, bit n is line n"},
        {"MASK", "a 32-bit mask, bit n is line n (outputs for short)"},
        {"PERIOD_MS", "milliseconds, 1..86400000"},
        {"COUNTER", "a counter, 0..3"},
        {"N", "a number of pulses, 0..4294967295"},
        {"HZ", "hertz, 0..10000000, a fraction allowed (0.5); 0 stops the wave"},
        {"MILLIVOLTS", "0..60000; below 3000 the board reports a low supply"},
        {"all|BOARD", "all, or the board whose toggle stops"},
        {"ID|all", "the id of a timed action (zorvel48-sim actions lists them), or all"},
        {"COMMAND", "a command of this tool"},
        {"DURATION", "rig time: digits, a fraction allowed, and ns, us, ms or s (2.5s)"},
        {"TIME", "rig time from the virtual clock's start (a DURATION), or +DURATION from now"},
        {"ACTION", "inputs, set, clear, toggle, short, supply, pulses or signal"},
        {"ARG", "the arguments of the action's own command (set BOARD LINE...)"},
        {"SCENARIO", "a file of at, expect, wait and end lines (see rig/README.md)"},
        {"PROGRAM", "a program and its arguments, started on the rig after --"},
    };
    auto it = kHelp.find(name);
    // A name with no entry still gets its row in the help, only without a text.
    return it != kHelp.end() ? it->second : "";
}

const Command* FindCommand(const std::string& name)
{
    for (const Command& c : Commands()) {
        if (name == c.name) return &c;
    }
    // Null tells the caller that there is no such command; Help turns it into a message with the
    // nearest name.
    return nullptr;
}

std::string Indented(const char* text, const std::string& indent)
{
    std::string out;
    // Puts the indent after each line break. The first line gets none, because the caller has
    // already written what stands before it; with an empty indent the text comes back unchanged.
    for (const char* p = text; *p != '\0'; ++p) out += *p == '\n' ? "\n" + indent : std::string(1, *p);
    return out;
}

std::string CommandHelp(const Command& c)
{
    std::string text = "usage: zorvel48-sim [--rig NAME] " + std::string(c.name) + (*c.synopsis != '\0' ? " " : "") +
                       c.synopsis + "\n" + Indented(c.description, "") + "\n";
    // The rows are collected first and printed afterwards, because the width of the left column
    // depends on the longest name among them.
    std::vector<std::pair<std::string, std::string>> rows;
    for (const char* a : c.arguments) {
        std::string name = a;
        // Takes off the brackets of an optional argument and then the dots of a repeated one:
        // "[BOARD...]" becomes "BOARD..." and then "BOARD".
        if (name.front() == '[') name = name.substr(1, name.size() - 2);
        if (auto dots = name.find("..."); dots != std::string::npos) name.erase(dots);
        rows.emplace_back(name, ArgumentHelp(name));
    }
    for (const std::string& o : c.options) {
        const OptionRule& rule = Option(o);
        rows.emplace_back(rule.TakesValue() ? o + " " + rule.value : o, rule.help);
    }
    // These two are accepted by each command and are not in its own list of options, so they are
    // added by hand.
    rows.emplace_back(std::string("--rig ") + Option("--rig").value, Option("--rig").help);
    rows.emplace_back("-h, --help", Option("--help").help);
    size_t width = 0;
    // Each help text starts in column width + 5: two spaces, the name, and padding of width - size
    // + 3. With a width of 10, a name of 6 characters gets 7 spaces, and 2 + 6 + 7 = 15. Continued
    // lines are indented by the same width + 5, so the two sums have to change together.
    for (const auto& [name, help] : rows) width = std::max(width, name.size());
    text += "\n";
    for (const auto& [name, help] : rows)
        text += "  " + name + std::string(width - name.size() + 3, ' ') + Indented(help.c_str(), std::string(width + 5, ' ')) + "\n";
    // Only monitor has a format language, so its placeholders are added by name here instead of
    // through the table.
    if (std::string(c.name) == "monitor")
        text += std::string("\nPlaceholders of --format (default \"") + kDefaultEventFormat + "\"):\n" + EventFormatHelp() +
                "%e is gpiomon's (libgpiod 2) numbering, 1 rising and 2 falling, with 0 for the kinds that have\n"
                "no edge; gpiomon of libgpiod 1 printed 0 for falling.\n"
                "--json prints one object per line with seq, time_ns, board, kind and the kind's fields;\n"
                "the boards come merged by rig time; sequence numbers are each board's own. A reader that\n"
                "fell more than a board's 16384 events behind gets a line 'missed N events of board B'\n"
                "({\"kind\":\"missed\",\"board\":B,\"count\":N}).\n";
    text += "\nNumbers are decimal or 0x hex. Exit status: 0 done, 1 the rig cannot be used, the action\n"
            "failed or what it names is not there (a toggler, a timed action), 2 bad command line.\n";
    return text;
}

int Help(Context& c)
{
    if (c.line.arguments.empty()) {
        Print(Usage());
        return kExitOk;
    }
    const Command* command = FindCommand(c.Arg(0));
    if (command == nullptr) {
        // The names are gathered from the table only for this message, so that Nearest can suggest
        // one for a misspelt word.
        std::vector<std::string> names;
        for (const Command& k : Commands()) names.push_back(k.name);
        const std::string near = Nearest(c.Arg(0), names);
        BadInput("help: unknown command '" + c.Arg(0) + "'" + (near.empty() ? "" : ", did you mean '" + near + "'?") +
                 " (zorvel48-sim help lists them)");
    }
    Print(CommandHelp(*command));
    return kExitOk;
}

std::string RigName(const CommandLine& line)
{
    std::string source = "--rig";
    std::string name;
    if (auto given = line.Value("--rig")) {
        name = *given;
    } else {
        // The variable is looked at only to tell in a message where the name came from; the name
        // itself comes from DefaultRigName.
        source = std::getenv("ZORVEL48_RIG") != nullptr ? "ZORVEL48_RIG" : "the default";
        name = sim::DefaultRigName();
    }
    // The name becomes part of a path under /dev/shm, so its length and characters are limited
    // here, for the default as well as for a given one. A slash is not among the allowed
    // characters, so the name adds no further path component. The ranges are written out, which
    // makes the result independent of the locale.
    bool ok = !name.empty() && name.size() <= 100;
    for (char ch : name) {
        ok = ok && ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.' ||
                    ch == '_' || ch == '-');
    }
    if (!ok) BadInput("rig name '" + name + "' (" + source + ") must be 1..100 of A-Z a-z 0-9 . _ -");
    return name;
}

}  // namespace

std::string Usage()
{
    std::string text =
        "usage: zorvel48-sim [--rig NAME] COMMAND [ARGUMENTS]\n"
        "       zorvel48-sim help COMMAND | COMMAND --help | --version\n"
        "Works on the rig named by --rig, else by ZORVEL48_RIG, else the user's default rig.\n"
        "Numbers are decimal or 0x hex. Exit status: 0 done, 1 the rig cannot be used, the action\n"
        "failed or what it names is not there (a toggler, a timed action), 2 bad command line.\n\ncommands:\n";
    const std::string indent(8, ' ');
    // A new row in the table appears here by itself. The closing line about --json is written by
    // hand and has to be kept in step with the table.
    for (const Command& c : Commands()) {
        text += "  " + std::string(c.name) + (*c.synopsis != '\0' ? " " : "") + c.synopsis + "\n" + indent +
                Indented(c.description, indent) + "\n";
    }
    text += "  --json on show, actions, cancel, list, stop, settings and toggle-every prints JSON.\n";
    return text;
}

int RunCommandLine(int argc, char** argv)
{
    std::vector<CommandShape> shapes;
    for (const Command& c : Commands()) {
        // Option throws when the name is missing from kOptions, so a wrong row shows up at the
        // first start with any command, not only when its help is asked for.
        for (const std::string& o : c.options) Option(o);   // a command takes only declared options
        shapes.push_back({c.name, c.options});
    }
    const CommandLine line = ParseCommandLine(argc, argv, shapes, kOptions);
    // Version and help are answered before arguments are counted and before the rig's name is
    // checked, so "set --help" works without a board and without a usable rig.
    if (line.version) {
        Print(cli::VersionLine("zorvel48-sim"));
        return kExitOk;
    }
    if (line.help) {
        // "help --help" and --help without a command show the general text, and so does a name
        // that is not in the table.
        const Command* command = line.command.empty() || line.command == "help" ? nullptr : FindCommand(line.command);
        Print(command != nullptr ? CommandHelp(*command) : Usage());
        return kExitOk;
    }
    if (line.command.empty()) BadInput("no command given (zorvel48-sim help lists them)");
    const Command* command = FindCommand(line.command);

    const size_t given = line.arguments.size();
    // Only the last argument may repeat, so it is enough to look for the dots in its name. A
    // command that takes no arguments has no last one, which is why empty() is tested first.
    const bool repeats = !command->arguments.empty() && std::strstr(command->arguments.back(), "...") != nullptr;
    if (given < command->required) {
        // The first name without a value: "set 0" gives one argument of two, and arguments[1] is
        // "LINE...", reported as "LINE".
        std::string missing = command->arguments[given];
        if (auto dots = missing.find("..."); dots != std::string::npos) missing.erase(dots);
        BadInput(line.command + ": missing " + missing + " (usage: zorvel48-sim " + line.command + " " +
                 command->synopsis + ")");
    }
    if (!repeats && given > command->arguments.size()) {
        // Names the first word too many. For "remove x" the table has no arguments, so word 0,
        // "x", is the one reported.
        BadInput(line.command + ": unexpected argument '" + line.arguments[command->arguments.size()] +
                 "' (usage: zorvel48-sim " + line.command + (*command->synopsis != '\0' ? " " : "") +
                 command->synopsis + ")");
    }
    // The rig's name is checked last, after the command's own words. The Context refers to `line`,
    // which has to live until run has returned.
    Context context{line, RigName(line)};
    return command->run(context);
}

}  // namespace zorvel48::tool
