// The live panel in a pseudo-terminal: it draws the rig on the alternate screen, shows a change made by
// another process within a second, acts on the rig with its keys, fits 80x24 with 16 boards, follows a
// resize, reads the same without colour, and gives the terminal back on every way out. The screen is
// looked at as tmux renders it; the terminal modes and the ways out through a pty of the test's own.
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iterator>
#include <sstream>

#include <zorvel48/RtApi.h>

#include "../reliability/RunRigProcess.h"
#include "ToolFixture.h"

namespace zorvel48::test {
namespace {

// The alternate screen of TERM=xterm, entered and left.
constexpr char kEnter[] = "\x1b[?1049h";
constexpr char kLeave[] = "\x1b[?1049l";

// zorvel48-sim panel on the slave side of a pty; everything it writes is collected from the master.
class PanelProcess : public ChildProcess {
public:
    PanelProcess(const ToolRig& rig, const std::vector<std::string>& args) : ChildProcess(Spec(rig, args)) {}

    int Master() const { return Terminal(); }
    const std::string& Output() const { return Out(); }

    // Reads until `text` has appeared after offset `from` (or the bound passes, or the panel closed).
    bool WaitFor(const std::string& text, std::chrono::milliseconds bound, size_t from = 0)
    {
        return ReadUntil([&] { return Out().find(text, from) != std::string::npos; }, bound);
    }
    // Reads to the end of the panel's output; true when it ended within the bound.
    bool ReadToEnd(std::chrono::milliseconds bound)
    {
        ReadUntil([] { return false; }, bound);
        return Closed();
    }
    // Exit status once the panel has ended.
    int Wait() { return Finish(0, std::chrono::seconds(30)).Status(); }

private:
    static ChildSpec Spec(const ToolRig& rig, const std::vector<std::string>& args)
    {
        std::map<std::string, std::string> env = rig.Environment();
        env["TERM"] = "xterm";
        std::vector<std::string> words = {"panel"};
        words.insert(words.end(), args.begin(), args.end());
        ChildSpec spec = ToolSpec(words, env);
        spec.terminalRows = 60;
        spec.terminalColumns = 100;
        return spec;
    }
};

// zorvel48-sim panel in a tmux session of its own (a private server socket), looked at as tmux renders it.
class TmuxPanel {
public:
    // `environment`: set for the panel ("NAME=VALUE"), NO_COLOR left out unless given here.
    TmuxPanel(const ToolRig& rig, int columns, int rows, const std::vector<std::string>& environment,
              const std::vector<std::string>& options = {"--interval", "50"})
        : env_(rig.Environment()), socket_(directory_.Path() + "/tmux")
    {
        // The order matters to `env`: first its option that drops an inherited NO_COLOR, then the
        // NAME=VALUE pairs, then the program and its arguments. A NO_COLOR=1 among the pairs is
        // therefore set again after the removal.
        std::vector<std::string> args = {"new-session", "-d", "-s", "panel", "-x", std::to_string(columns), "-y",
                                         std::to_string(rows), "--", "env", "-u", "NO_COLOR"};
        args.insert(args.end(), environment.begin(), environment.end());
        args.insert(args.end(), {ToolPath(), "panel"});
        args.insert(args.end(), options.begin(), options.end());
        // This tells only that tmux made the session. Whether the panel has drawn anything is for
        // Shows() to find out.
        started_ = Tmux(args).code == 0;
    }
    // Ending the private server ends its session as well. The destructor's body runs before the
    // members are destroyed, so the directory with the socket still exists when tmux connects to
    // it.
    ~TmuxPanel() { Tmux({"kill-server"}); }
    TmuxPanel(const TmuxPanel&) = delete;
    TmuxPanel& operator=(const TmuxPanel&) = delete;

    bool Started() const { return started_; }
    // The screen as lines, a line wrapped by the terminal joined again; with the attributes as escapes.
    std::vector<std::string> Screen() const
    {
        // Because -J joins wrapped rows, a row too wide for the terminal comes back as one long
        // line, which is what lets ExpectFits notice it.
        std::vector<std::string> lines;
        std::istringstream text(Tmux({"capture-pane", "-p", "-J", "-t", "panel"}).out);
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        return lines;
    }
    std::string Text() const
    {
        // Each line ends in a newline, so a search text that begins with "\n" matches only at the
        // start of a row, and never on the first row.
        std::string text;
        for (const std::string& line : Screen()) text += line + "\n";
        return text;
    }
    std::string WithAttributes() const { return Tmux({"capture-pane", "-p", "-e", "-t", "panel"}).out; }
    bool Shows(const std::string& text, std::chrono::milliseconds bound) const
    {
        // Each check captures the screen afresh, so a text that was drawn over in the meantime no
        // longer counts. This differs from PanelProcess::WaitFor, which searches all that was ever
        // written.
        return WaitUntil([&] { return Text().find(text) != std::string::npos; }, bound);
    }
    bool Keys(const std::vector<std::string>& keys) const
    {
        // The keys of one call go out together, in order, with no wait for the panel to redraw in
        // between.
        std::vector<std::string> args = {"send-keys", "-t", "panel"};
        args.insert(args.end(), keys.begin(), keys.end());
        return Tmux(args).code == 0;
    }
    bool Resize(int columns, int rows) const
    {
        return Tmux({"resize-window", "-t", "panel", "-x", std::to_string(columns), "-y", std::to_string(rows)}).code == 0;
    }

private:
    // tmux in the locale it needs whatever the caller's is (LANG unset, LC_ALL=C): a client that is
    // not UTF-8 gets the screen with its characters replaced.
    ToolResult Tmux(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {"-S", socket_, "-f", "/dev/null"});
        std::map<std::string, std::string> env = env_;
        env["LC_ALL"] = "C.UTF-8";
        return RunProgram(TmuxPath(), args, env);
    }
    static std::string TmuxPath()
    {
        std::istringstream path(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin");
        for (std::string dir; std::getline(path, dir, ':');) {
            if (access((dir + "/tmux").c_str(), X_OK) == 0) return dir + "/tmux";
        }
        return "/usr/bin/tmux";
    }

    std::map<std::string, std::string> env_;
    // Must stay declared before socket_: members are initialised in this order, and socket_ is
    // built from the directory's path.
    TemporaryDirectory directory_;
    std::string socket_;
    bool started_ = false;
};

// SGR parameters that choose a colour: foreground, background, bright and 256/RGB forms.
bool HasColour(const std::string& screen)
{
    // Looks at each escape that starts with ESC [ and reads its digits and semicolons.
    // "\x1b[1;31m" gives 1 and 31, and 31 is a colour; "\x1b[0;7m" gives only reset and reverse,
    // which are not.
    for (size_t at = screen.find("\x1b["); at != std::string::npos; at = screen.find("\x1b[", at + 2)) {
        const size_t end = screen.find_first_not_of("0123456789;", at + 2);
        // A final byte other than 'm' belongs to another kind of sequence, such as a cursor
        // movement, whose numbers are not colours.
        if (end == std::string::npos || screen[end] != 'm') continue;
        std::istringstream params(screen.substr(at + 2, end - at - 2));
        for (std::string p; std::getline(params, p, ';');) {
            // "\x1b[m" and "\x1b[;1m" hold empty parameters, on which std::stoi would throw.
            if (p.empty()) continue;
            const int n = std::stoi(p);
            // 39 and 49 are left out on purpose: they go back to the terminal's default colours.
            // 38 and 48 open the 256-colour and RGB forms.
            if ((n >= 30 && n <= 38) || (n >= 40 && n <= 48) || (n >= 90 && n <= 97) || (n >= 100 && n <= 107)) {
                return true;
            }
        }
    }
    return false;
}

// The screen's row that starts with `prefix`, or empty.
std::string Row(const std::vector<std::string>& screen, const std::string& prefix)
{
    for (const std::string& line : screen) {
        // rfind with position 0 can match only at the start of the line, so a prefix further along
        // the row is ignored.
        if (line.rfind(prefix, 0) == 0) return line;
    }
    return "";
}

// Generous, because it guards against a hang and measures nothing; a wait that succeeds returns
// early. kChangeBound is the promise under test.
constexpr auto kStartBound = std::chrono::seconds(10);
constexpr auto kChangeBound = std::chrono::seconds(1);

TEST(Panel, ShowsAChangeOfAnotherProcessWithinASecond)
{
    ToolRig rig("bridge", sim::ClockKind::Monotonic);
    ASSERT_TRUE(rig.Ok());
    TmuxPanel panel(rig, 80, 24, {"TERM=tmux-256color"}, {});   // the default refresh
    ASSERT_TRUE(panel.Started());
    ASSERT_TRUE(panel.Shows("inputs   31-24 ........ 23-16 ........ 15-8 ........ 7-0 ........  0x00000000", kStartBound))
        << panel.Text();
    EXPECT_NE(panel.Text().find("rig " + rig.Name()), std::string::npos) << panel.Text();

    // Each group of eight shows its highest line on the left. In 0x0100000F bit 24 is the last
    // place of 31-24, and bits 3 to 0 are the last four of 7-0.
    ASSERT_EQ(rig.Run({"inputs", "0", "0x0100000F"}).code, 0);
    EXPECT_TRUE(panel.Shows("inputs   31-24 .......# 23-16 ........ 15-8 ........ 7-0 ....####  0x0100000F", kChangeBound))
        << panel.Text();

    sim::ShortOutputs(0, 0x5);
    EXPECT_TRUE(panel.Shows("shorted  31-24 ........ 23-16 ........ 15-8 ........ 7-0 .....#.#  0x00000005", kChangeBound))
        << panel.Text();
}

// The start of the keys row. Tests wait for it before they press anything, so the panel is already
// drawing by then.
constexpr char kKeysRow[] = "keys  Up/Down board";

// What a key does to the chosen board, as another process's `show --json` sees it; board 0 is left alone.
struct KeyCase {
    const char* name;
    std::vector<std::string> keys;   // tmux key names, the panel starting on board 0, line 0, counter 0
    const char* message;             // the panel's line saying what it did
    // Gets the entry for board 1 from the JSON. A plain function pointer is enough because the
    // lambdas in the table capture nothing.
    bool (*holds)(const Json& board1);
};

// Makes gtest print the case's name in a failure instead of the bytes of the struct.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class PanelKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(PanelKeys, ActOnTheChosenBoardOnly)
{
    const KeyCase& c = GetParam();
    ToolRig rig("2*bridge");
    ASSERT_TRUE(rig.Ok());
    TmuxPanel panel(rig, 80, 24, {"TERM=tmux-256color"});
    ASSERT_TRUE(panel.Started());
    ASSERT_TRUE(panel.Shows(kKeysRow, kStartBound)) << panel.Text();
    ASSERT_TRUE(panel.Keys(c.keys));
    // The message has to be on screen before the state is read: the keys are handled in the
    // panel's own time, and an earlier look could still find the old state.
    ASSERT_TRUE(panel.Shows(c.message, kStartBound)) << panel.Text();

    const Json json = rig.Show();
    const Json& board1 = json["boards"][1];
    EXPECT_TRUE(c.holds(board1)) << "board 1: inputs " << board1["inputs"].U() << ", shorted "
                                 << board1["faults"]["shorted"].U() << ", supply " << board1["faults"]["supply_mv"].U()
                                 << " mV, signal on counter 2 " << board1["counters"][2]["signal_hz"].number << " Hz";
    // Board 0 must still have no inputs, no shorts, 24000 mV and no signals. This catches a key
    // that acts on the wrong board or on both.
    const Json& board0 = json["boards"][0];
    EXPECT_EQ(board0["inputs"].U(), 0u);
    EXPECT_EQ(board0["faults"]["shorted"].U(), 0u);
    EXPECT_EQ(board0["faults"]["supply_mv"].U(), 24000u);
    for (size_t n = 0; n < 4; ++n) EXPECT_EQ(board0["counters"][n]["signal_hz"].number, 0.0) << "counter " << n;
}

INSTANTIATE_TEST_SUITE_P(
    Tool, PanelKeys,
    ::testing::Values(
        KeyCase{"input_on", {"Down", "Left", "Left", "Left", "i"}, "board 1: input 3 on",
                [](const Json& b) { return b["inputs"].U() == 0x8; }},
        KeyCase{"input_off_again", {"Down", "Left", "Left", "Left", "i", "i"}, "board 1: input 3 off",
                [](const Json& b) { return b["inputs"].U() == 0; }},
        KeyCase{"line_31_from_the_left", {"Down", "Right", "Left", "i"}, "board 1: input 1 on",
                [](const Json& b) { return b["inputs"].U() == 0x2; }},
        KeyCase{"short_output", {"Down", "Left", "o"}, "board 1: output 1 shorted",
                [](const Json& b) { return b["faults"]["shorted"].U() == 0x2; }},
        KeyCase{"short_removed", {"Down", "Left", "o", "o"}, "board 1: output 1 no longer shorted",
                [](const Json& b) { return b["faults"]["shorted"].U() == 0; }},
        KeyCase{"supply_off", {"Down", "v"}, "board 1: supply off",
                [](const Json& b) { return b["faults"]["supply_mv"].U() == 0; }},
        KeyCase{"supply_restored", {"Down", "v", "v"}, "board 1: supply restored to 24000 mV",
                [](const Json& b) { return b["faults"]["supply_mv"].U() == 24000; }},
        KeyCase{"signal_on_counter_2", {"Down", "c", "c", "s"}, "board 1: counter 2 fed 1000 Hz",
                [](const Json& b) { return b["counters"][2]["signal_hz"].number == 1000.0; }},
        KeyCase{"signal_stopped", {"Down", "c", "c", "s", "s"}, "board 1: counter 2 signal stopped",
                [](const Json& b) { return b["counters"][2]["signal_hz"].number == 0.0; }},
        KeyCase{"counter_chosen", {"Down", "c"}, "counter 1 chosen",
                [](const Json& b) { return b["counters"][1]["signal_hz"].number == 0.0; }},
        KeyCase{"unknown_key", {"Down", "x"}, "key 'x' does nothing",
                [](const Json& b) { return b["inputs"].U() == 0; }},
        KeyCase{"first_board_already", {"Down", "Up", "Up"}, "board 0 is already chosen",
                [](const Json& b) { return b["inputs"].U() == 0; }},
        KeyCase{"reset_board", {"Down", "v", "c", "s", "r"}, "board 1: reset to its power-on state",
                [](const Json& b) {
                    return b["faults"]["supply_mv"].U() == 24000 && b["counters"][1]["signal_hz"].number == 0.0;
                }}),
    CaseName<KeyCase>);

// A short on a driven output shows as a fault, in words and on the chosen board's row, with or without colour.
struct ColourCase {
    const char* name;
    std::vector<std::string> environment;
    bool colour;
};

void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }

class PanelColour : public ::testing::TestWithParam<ColourCase> {};

TEST_P(PanelColour, ShortKeyShowsTheFaultReadably)
{
    const ColourCase& c = GetParam();
    ToolRig rig;
    ASSERT_TRUE(rig.Ok());
    DriverBoard board(0);
    ASSERT_TRUE(board.Ok());
    ASSERT_EQ(i_Zorvel48_EnableDisableOutputInterrupts(board.Handle(), 0x1), ZORVEL48_OK);   // the short-circuit latch
    ASSERT_EQ(i_Zorvel48_Set1DigitalOutputOn(board.Handle(), 0), ZORVEL48_OK);
    TmuxPanel panel(rig, 80, 24, c.environment);
    ASSERT_TRUE(panel.Started());
    ASSERT_TRUE(panel.Shows(kKeysRow, kStartBound)) << panel.Text();
    ASSERT_TRUE(panel.Shows("faults   latched none", kStartBound)) << panel.Text();

    ASSERT_TRUE(panel.Keys({"o"}));
    ASSERT_TRUE(panel.Shows("faults   latched CC", kStartBound)) << panel.Text();
    const std::vector<std::string> screen = panel.Screen();
    EXPECT_NE(Row(screen, ">  0 ").find("0x00000001 0x00000001 24.000 V CC"), std::string::npos) << panel.Text();
    EXPECT_EQ(Row(screen, "  line 0 "), "  line 0" + std::string(58, ' ') + "^") << panel.Text();
    EXPECT_TRUE(rig.Show()["boards"][0]["faults"]["latched_short_circuit"].boolean);
    EXPECT_EQ(HasColour(panel.WithAttributes()), c.colour) << panel.WithAttributes();
}

// The second case has a terminal able to show colour and is told not to; the third names a
// terminal type that has none. Both must still pass the same checks on words and rows.
INSTANTIATE_TEST_SUITE_P(Tool, PanelColour,
                         ::testing::Values(ColourCase{"colour", {"TERM=tmux-256color"}, true},
                                           ColourCase{"no_color", {"TERM=tmux-256color", "NO_COLOR=1"}, false},
                                           ColourCase{"terminal_without_colours", {"TERM=vt100"}, false}),
                         CaseName<ColourCase>);

// A private rig's long name at 80 columns: the name whole and the board count stay, as many of the
// time, clock and topology as fit; the rig's pending things get a row of their own.
TEST(Panel, HeadingAndPendingRowFit80Columns)
{
    ToolRig rig("2*bridge");
    ASSERT_TRUE(rig.Ok());
    ASSERT_EQ(rig.Run({"at", "2s", "set", "1", "4"}).code, 0);
    ASSERT_EQ(rig.Run({"clock-toggle", "0", "0x3", "10"}).code, 0);
    TmuxPanel panel(rig, 80, 24, {"TERM=tmux-256color"});
    ASSERT_TRUE(panel.Started());
    ASSERT_TRUE(panel.Shows(kKeysRow, kStartBound)) << panel.Text();
    ASSERT_TRUE(panel.Shows("  pending  clock-toggle 0x3 every 10ms  1 action, next id ", kStartBound)) << panel.Text();
    const std::vector<std::string> screen = panel.Screen();
    ASSERT_FALSE(screen.empty());
    const std::string& heading = screen.front();
    EXPECT_LE(heading.size(), 80u) << heading;
    EXPECT_EQ(heading.rfind("Zorvel48 rig " + rig.Name() + "  ", 0), 0u) << heading;
    EXPECT_EQ(heading.substr(heading.size() - 10), "  2 boards") << heading;
    EXPECT_NE(heading.find("  t="), std::string::npos) << heading;
    EXPECT_NE(Row(screen, "  pending ").find("  at 2s  set 1 4"), std::string::npos) << panel.Text();
    EXPECT_EQ(screen.size(), 24u) << panel.Text();
}

// No row wider than the terminal, no more rows than it has, every board reached by scrolling the list.
void ExpectFits(const std::vector<std::string>& screen, size_t columns, size_t rows, const std::string& text)
{
    EXPECT_LE(screen.size(), rows) << text;
    for (const std::string& line : screen) EXPECT_LE(line.size(), columns) << "'" << line << "'";
    // Guards front() below. A failed ASSERT leaves only this function, not the test that called
    // it.
    ASSERT_FALSE(screen.empty());
    EXPECT_EQ(screen.front().rfind("Zorvel48 rig ", 0), 0u) << "the heading has scrolled away:\n" << text;
}

// The chosen board's owners: this process opens board 0 and installs a routine on it, the panel (another
// process) names it, and the lock it holds and releases.
void IgnoringRoutine(uint64_t, uint8_t, uint32_t, uint32_t, uint32_t*, uint32_t) {}

TEST(Panel, NamesWhoHasTheBoardOpen)
{
    ToolRig rig("bridge", sim::ClockKind::Monotonic);
    ASSERT_TRUE(rig.Ok());
    TmuxPanel panel(rig, 80, 24, {"TERM=tmux-256color"});
    ASSERT_TRUE(panel.Started());
    ASSERT_TRUE(panel.Shows(kKeysRow, kStartBound)) << panel.Text();
    EXPECT_TRUE(panel.Shows("\n  open by  nobody", kStartBound)) << panel.Text();
    EXPECT_TRUE(panel.Shows("\n  locks    not made yet", kStartBound)) << panel.Text();

    const std::string pid = std::to_string(getpid());
    uint64_t handle = 0;
    // From here on the panel must name this process, and the row of locks changes from "not made
    // yet" to four locks that are free.
    ASSERT_EQ(i_Zorvel48_OpenBoardViaIndex(0, &handle), ZORVEL48_OK);
    ASSERT_EQ(i_Zorvel48_SetBoardIntRoutine(handle, IgnoringRoutine), ZORVEL48_OK);
    EXPECT_TRUE(panel.Shows("\n  open by  " + pid + " tools_PanelTest (routine)", kStartBound)) << panel.Text();
    EXPECT_TRUE(panel.Shows("\n  locks    outputs free  events free  counters free  timers free", kStartBound))
        << panel.Text();

    // Gives a handle to the mutex of that name. FALSE means it is not owned yet; the wait below
    // takes it, and its zero timeout makes the test fail at once if somebody else holds it.
    HANDLE timers = RtCreateMutexW(nullptr, FALSE, L"Zorvel48 API DRIVER Timer MUTEX0");
    ASSERT_NE(timers, nullptr);
    ASSERT_EQ(RtWaitForSingleObject(timers, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(panel.Shows("  counters free  timers " + pid, kStartBound)) << panel.Text();
    ExpectFits(panel.Screen(), 80, 24, panel.Text());
    // Release comes before the handle is closed, and the last check of the test expects the lock
    // to be free again.
    RtReleaseMutex(timers);
    RtCloseHandle(timers);

    ASSERT_EQ(i_Zorvel48_ResetBoardIntRoutine(handle), ZORVEL48_OK);
    ASSERT_EQ(i_Zorvel48_CloseBoard(handle), ZORVEL48_OK);
    EXPECT_TRUE(panel.Shows("\n  open by  nobody", kStartBound)) << panel.Text();
    // Closing the board removes the owner but not the locks: they read as free, not as "not made
    // yet".
    EXPECT_TRUE(panel.Shows("  counters free  timers free", kStartBound)) << panel.Text();
}

// The panel must not hang with a board: a stuck one is named with its holder while the others go on,
// its keys change nothing, and it is shown in full again once the holder goes on.
// The state letter of a process in /proc (T: stopped), or "gone": says whether the stopped holder
// still held its board when the panel did not show it locked.
std::string ProcessState(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? "gone" : text.substr(close + 2, 1);
}

TEST(Panel, GoesOnBesideABoardAStoppedProcessHolds)
{
    ToolRig rig("2*bridge", sim::ClockKind::Monotonic);
    ASSERT_TRUE(rig.Ok());
    RigProcess holder(rig.Name(), "stop-in-access");
    ASSERT_TRUE(holder.Started());
    ASSERT_EQ(holder.Line(), "stopping");
    int status = 0;
    ASSERT_EQ(waitpid(holder.Pid(), &status, WUNTRACED), holder.Pid());
    ASSERT_TRUE(WIFSTOPPED(status)) << "the process did not stop inside its port access";
    const std::string locked = "locked by process " + std::to_string(holder.Pid()) + " (stopped)";
    TmuxPanel panel(rig, 80, 24, {"TERM=tmux-256color"});
    ASSERT_TRUE(panel.Started());
    ASSERT_TRUE(panel.Shows(kKeysRow, kStartBound)) << panel.Text();
    EXPECT_TRUE(panel.Shows(">  0 01:00.0 " + locked, kStartBound))
        << "the holder's state: " << ProcessState(holder.Pid()) << "\n" << panel.Text();
    EXPECT_TRUE(panel.Shows("  " + locked + ": its registers cannot be read until it goes", kStartBound))
        << panel.Text();
    ASSERT_TRUE(panel.Keys({"i"}));
    EXPECT_TRUE(panel.Shows("board 0: " + locked + "; nothing changed", kStartBound)) << panel.Text();
    // Board 1 goes on: a change from outside is on its row.
    sim::SetInputs(1, 0x5A);
    EXPECT_TRUE(panel.Shows("0x0000005A", kStartBound)) << panel.Text();

    kill(holder.Pid(), SIGCONT);
    int exitCode = -1, endingSignal = 0;
    EXPECT_EQ(holder.Rest(&exitCode, &endingSignal), "continued\n") << "exit " << exitCode << ", signal " << endingSignal;
    EXPECT_TRUE(panel.Shows("\n  inputs   ", kStartBound)) << panel.Text();
    EXPECT_EQ(panel.Text().find(">  0 01:00.0 locked"), std::string::npos) << panel.Text();
}

struct ScrollStep {
    std::vector<std::string> keys;
    const char* list;      // the list's heading names the boards on screen
    const char* chosen;    // the chosen board's row
    const char* detail;    // its details
};

TEST(Panel, SixteenBoardsFit80x24AndScroll)
{
    ToolRig rig("16*bridge");
    ASSERT_TRUE(rig.Ok());
    TmuxPanel panel(rig, 80, 24, {"TERM=tmux-256color"});
    ASSERT_TRUE(panel.Started());
    ASSERT_TRUE(panel.Shows(kKeysRow, kStartBound)) << panel.Text();

    // Each step goes on from where the one before ended. Five boards fit, and a page is five: PgUp
    // goes from 15 to 10. Up to 9 scrolls the list just enough to show it, 9-13. PgDn twice goes
    // from 9 to 14 and then stops at 15. Down on the last board and Up on the first change
    // nothing.
    const ScrollStep steps[] = {
        {{}, "0-4 of 16", ">  0 ", "board 0  PCI"},
        {{"End"}, "11-15 of 16", "> 15 ", "board 15  PCI"},
        {{"PgUp"}, "10-14 of 16", "> 10 ", "board 10  PCI"},
        {{"Up"}, "9-13 of 16", ">  9 ", "board 9  PCI"},
        {{"PgDn", "PgDn"}, "11-15 of 16", "> 15 ", "board 15  PCI"},
        {{"Down"}, "11-15 of 16", "> 15 ", "board 15  PCI"},
        {{"Home"}, "0-4 of 16", ">  0 ", "board 0  PCI"},
        {{"Up"}, "0-4 of 16", ">  0 ", "board 0  PCI"},
    };
    for (const ScrollStep& step : steps) {
        SCOPED_TRACE(step.list + std::string(", chosen '") + step.chosen + "'");
        if (!step.keys.empty()) {
            ASSERT_TRUE(panel.Keys(step.keys));
        }
        // The heading and the details are both awaited before the screen is captured, so the
        // checks below look at the state after the keys.
        ASSERT_TRUE(panel.Shows(step.list, kStartBound)) << panel.Text();
        ASSERT_TRUE(panel.Shows(std::string("\n") + step.detail, kStartBound)) << panel.Text();
        const std::vector<std::string> screen = panel.Screen();
        const std::string text = panel.Text();
        ExpectFits(screen, 80, 24, text);
        EXPECT_FALSE(Row(screen, step.chosen).empty()) << text;
        // Must be an ASSERT, since rows 22 and 23 are indexed next. They are the last two of 24
        // and belong to the keys.
        ASSERT_EQ(screen.size(), 24u) << text;
        EXPECT_EQ(screen[22].rfind(kKeysRow, 0), 0u) << text;
        EXPECT_EQ(screen[23].rfind("      i input on/off", 0), 0u) << text;
    }
}

TEST(Panel, FollowsTheTerminalsSize)
{
    ToolRig rig("16*bridge");
    ASSERT_TRUE(rig.Ok());
    TmuxPanel panel(rig, 80, 24, {"TERM=tmux-256color"});
    ASSERT_TRUE(panel.Started());
    ASSERT_TRUE(panel.Shows(kKeysRow, kStartBound)) << panel.Text();

    // The list takes what the other rows leave. At 24 rows it has 5 boards, so 19 rows go
    // elsewhere; at 30 rows 11 boards remain. At 16 rows nothing would be left, yet one board
    // stays listed and the details give way. The sizes go down and up again to test both
    // directions.
    struct Size {
        int columns, rows;
        const char* list;   // a taller terminal lists more boards
    };
    // Too low a terminal loses the last details, never the keys.
    for (const Size& size : {Size{100, 30, "0-10 of 16"}, Size{80, 24, "0-4 of 16"}, Size{80, 16, "0-0 of 16"},
                             Size{100, 30, "0-10 of 16"}, Size{80, 24, "0-4 of 16"}}) {
        SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
        ASSERT_TRUE(panel.Resize(size.columns, size.rows));
        ASSERT_TRUE(panel.Shows(size.list, kStartBound)) << panel.Text();
        const std::vector<std::string> screen = panel.Screen();
        const std::string text = panel.Text();
        ExpectFits(screen, static_cast<size_t>(size.columns), static_cast<size_t>(size.rows), text);
        ASSERT_EQ(screen.size(), static_cast<size_t>(size.rows)) << text;
        EXPECT_EQ(screen[screen.size() - 2].rfind(kKeysRow, 0), 0u) << text;
        // Nothing of the other size is left over: the rows under the list's last board are the details.
        EXPECT_FALSE(Row(screen, "board 0  PCI").empty()) << text;
        // Exactly one keys row may exist. One left at its old place after a resize would be
        // counted as a second.
        EXPECT_EQ(std::count_if(screen.begin(), screen.end(),
                                [](const std::string& l) { return l.rfind(kKeysRow, 0) == 0; }),
                  1)
            << text;
    }
}

TEST(Panel, KeysAreReadWithoutEchoWhileItRuns)
{
    ToolRig rig;
    ASSERT_TRUE(rig.Ok());
    PanelProcess panel(rig, {"--interval", "50"});
    ASSERT_TRUE(panel.Started());
    ASSERT_TRUE(panel.WaitFor(kEnter, kStartBound)) << panel.Output();
    // Waiting for a drawn frame, not just the alternate screen, gives the panel time to have set
    // its terminal modes before they are read.
    ASSERT_TRUE(panel.WaitFor("interrupt condition", kStartBound)) << panel.Output();
    termios t{};
    // On Linux the master side reports the modes of the terminal the panel runs on. Without ICANON
    // a key arrives without Enter; without ECHO it is not written into the drawn screen.
    ASSERT_EQ(tcgetattr(panel.Master(), &t), 0);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
}

struct QuitCase {
    const char* name;
    int signal;       // 0: press the key
    char key;
    bool removeRig;   // the rig goes away under the panel
    // The exit code expected: 0 when the panel was asked to end, 1 when its rig disappeared.
    int code;
};

void PrintTo(const QuitCase& c, std::ostream* os) { *os << c.name; }

class PanelQuits : public ::testing::TestWithParam<QuitCase> {};

TEST_P(PanelQuits, TerminalIsRestored)
{
    const QuitCase& c = GetParam();
    ToolRig rig;
    ASSERT_TRUE(rig.Ok());
    PanelProcess panel(rig, {"--interval", "50"});
    ASSERT_TRUE(panel.Started());
    ASSERT_TRUE(panel.WaitFor("interrupt condition", kStartBound)) << panel.Output();

    // removeRig is looked at first, then signal; the key is used only when neither is set.
    if (c.removeRig) {
        std::string error;
        ASSERT_TRUE(sim::RemoveRig(rig.Name(), &error)) << error;
    } else if (c.signal != 0) {
        ASSERT_EQ(kill(panel.Pid(), c.signal), 0);
    } else {
        // A byte written to the master reaches the panel as if typed at its keyboard.
        ASSERT_EQ(write(panel.Master(), &c.key, 1), 1);
    }
    // Reading to the end comes before Wait(): it empties the terminal's buffer, so the panel
    // cannot get stuck writing its last output, and it puts a bound on the time the panel takes to
    // end.
    EXPECT_TRUE(panel.ReadToEnd(kStartBound)) << panel.Output();
    const std::string& out = panel.Output();
    // The last exit sequence is compared with the last frame text. That text is known to be
    // present, because the test waited for it above.
    const size_t leave = out.rfind(kLeave);
    ASSERT_NE(leave, std::string::npos) << "no exit sequence";
    EXPECT_GT(leave, out.rfind("interrupt condition")) << "a frame was drawn after the terminal was restored";
    EXPECT_EQ(out.find("Up/Down", leave), std::string::npos) << "a frame was drawn after the terminal was restored";
    // A panel that simply died of the signal would give 130 for SIGINT instead of 0, so this also
    // shows that the signal was handled.
    EXPECT_EQ(panel.Wait(), c.code);
    termios t{};
    // The master stays open until the destructor runs, so the modes can still be read after the
    // panel has ended. Both flags must be back on.
    ASSERT_EQ(tcgetattr(panel.Master(), &t), 0);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
}

INSTANTIATE_TEST_SUITE_P(Tool, PanelQuits,
                         ::testing::Values(QuitCase{"sigint", SIGINT, 0, false, 0},
                                           QuitCase{"sigterm", SIGTERM, 0, false, 0},
                                           QuitCase{"sighup", SIGHUP, 0, false, 0},
                                           QuitCase{"key_q", 0, 'q', false, 0},
                                           QuitCase{"rig_removed", 0, 0, true, 1}),
                         CaseName<QuitCase>);

}  // namespace
}  // namespace zorvel48::test
