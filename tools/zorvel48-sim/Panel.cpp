/*
 * Shows the rig full screen in the terminal and lets keys act on the chosen board. RunPanel blocks
 * the signals, opens the screen and hands both to Loop, which takes a fresh view of the rig, draws
 * it and waits for a signal, a key or the end of the interval. Keys go to Actions, which changes
 * the PanelChoice it shares with Loop or calls the sim API, and leaves a message that the next
 * frame shows. The objects are built and destroyed in a fixed order, so that the terminal is
 * restored before signals are let through and before any closing message is printed.
 */
#include "Panel.h"

#include <curses.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "Arguments.h"
#include "Numbers.h"
#include "PanelLayout.h"
#include "Snapshot.h"
#include <zorvel48/Zorvel48Sim.h>

namespace zorvel48::tool {

namespace {

constexpr uint32_t kRestoredSupplyMillivolts = 24000;   // the board's rated supply

// NO_COLOR set to anything but the empty text asks for no colour, whatever the terminal can do.
bool ColourWanted()
{
    const char* no = std::getenv("NO_COLOR");
    return no == nullptr || *no == '\0';
}

// ncurses on the terminal for as long as it lives: keys without Enter and without echo, the alternate
// screen, no cursor. The terminal is given back as it was on every way out.
class CursesScreen {
public:
    explicit CursesScreen(bool keys) : keys_(keys)
    {
        // newterm reports an unknown terminal with a null pointer, where initscr would print its
        // own message and end the process.
        screen_ = newterm(nullptr, stdout, stdin);
        if (screen_ == nullptr) Failed("panel: the terminal '" + std::string(Term()) + "' is not known");
        if (keys_) {
            cbreak();
            noecho();
            // getch then returns ERR at once when no key is waiting, which is what ends the key
            // loop in Loop. Without it the panel would stop refreshing until a key came.
            nodelay(stdscr, TRUE);
            // Arrow and page keys arrive as single KEY_ codes instead of escape sequences. The
            // delay set next is how long, in milliseconds, ncurses waits after an Escape for the
            // rest of such a sequence.
            keypad(stdscr, TRUE);
            set_escdelay(25);
        }
        curs_set(0);
        colour_ = has_colors() && ColourWanted();
        if (colour_) {
            start_color();
            // Lets the pairs below use -1 for the terminal's own background. The pair numbers have
            // to agree with Pair().
            use_default_colors();
            init_pair(1, COLOR_GREEN, -1);    // lit lamps
            init_pair(2, COLOR_RED, -1);      // faults
            init_pair(3, COLOR_YELLOW, -1);   // keys
        }
    }
    ~CursesScreen()
    {
        // endwin gives the terminal back and needs the screen that delscreen then frees, so the
        // order matters.
        endwin();
        delscreen(screen_);
    }
    CursesScreen(const CursesScreen&) = delete;
    CursesScreen& operator=(const CursesScreen&) = delete;

    bool ReadsKeys() const { return keys_; }

    // The terminal's new size, told by SIGWINCH.
    void Resized()
    {
        winsize size{};
        // A size of zero rows or columns is ignored and the old one kept.
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
            resizeterm(size.ws_row, size.ws_col);
        }
        // Makes the next refresh repaint everything, because the terminal may have moved or cut
        // the old text and ncurses would otherwise send just the differences.
        clearok(curscr, TRUE);
    }

    // Writes each row as plain text first and then lays the marks over it: mvchgat changes
    // attributes and colour but leaves the characters alone.
    void Draw(const std::vector<PanelRow>& rows)
    {
        // erase blanks the window in memory, so refresh sends what changed since the last frame;
        // clear would repaint the full screen each time and flicker.
        erase();
        for (size_t y = 0; y < rows.size(); ++y) {
            const PanelRow& row = rows[y];
            mvaddnstr(static_cast<int>(y), 0, row.text.c_str(), static_cast<int>(row.text.size()));
            for (const Span& s : row.spans) {
                if (s.length == 0) continue;
                mvchgat(static_cast<int>(y), static_cast<int>(s.start), static_cast<int>(s.length), Attributes(s.mark),
                        Pair(s.mark), nullptr);
            }
        }
        refresh();
    }

private:
    static const char* Term()
    {
        const char* term = std::getenv("TERM");
        return term != nullptr ? term : "";
    }
    // Without colour, alerts and keys are still bold and the choice is reversed, but a lit lamp
    // looks like plain text here, so its row text has to tell it apart.
    attr_t Attributes(Mark mark) const
    {
        switch (mark) {
        case Mark::Chosen: return A_REVERSE;
        case Mark::Alert: return A_BOLD;
        case Mark::Key: return A_BOLD;
        case Mark::Lit: return colour_ ? A_BOLD : A_NORMAL;
        }
        return A_NORMAL;
    }
    short Pair(Mark mark) const
    {
        if (!colour_) return 0;
        switch (mark) {
        case Mark::Lit: return 1;
        case Mark::Alert: return 2;
        case Mark::Key: return 3;
        case Mark::Chosen: return 0;
        }
        return 0;
    }

    SCREEN* screen_ = nullptr;
    // False when standard input is not a terminal: the panel then only shows the rig and ends on a
    // signal or when the rig is removed.
    bool keys_ = false;
    bool colour_ = false;
};

// The panel's signals arrive through a descriptor, so a signal never interrupts a half-drawn frame.
class SignalDescriptor {
public:
    SignalDescriptor()
    {
        sigemptyset(&signals_);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGWINCH}) sigaddset(&signals_, s);
        // The signals must be blocked before they can be read from the descriptor; unblocked,
        // SIGINT would end the process by its default action. The old mask is kept for the way
        // out.
        sigprocmask(SIG_BLOCK, &signals_, &previous_);
        // Non-blocking, so that Loop can read until nothing is left without getting stuck.
        fd_ = signalfd(-1, &signals_, SFD_CLOEXEC | SFD_NONBLOCK);
        if (fd_ < 0) {
            // The destructor does not run for an object whose constructor did not finish, so the
            // mask is put back here.
            sigprocmask(SIG_SETMASK, &previous_, nullptr);
            Failed("signalfd failed");
        }
    }
    ~SignalDescriptor()
    {
        close(fd_);
        // A signal that is still pending takes effect as soon as the old mask is back.
        sigprocmask(SIG_SETMASK, &previous_, nullptr);
    }
    SignalDescriptor(const SignalDescriptor&) = delete;
    SignalDescriptor& operator=(const SignalDescriptor&) = delete;
    int Fd() const { return fd_; }

private:
    sigset_t signals_{}, previous_{};
    int fd_ = -1;
};

// The panel's hands on the rig: each key acts on the chosen board through the sim API, as the
// commands do, and says what it did.
class Actions {
public:
    // Keeps a reference to the caller's choice, which has to outlive this object; Loop declares
    // the choice first.
    explicit Actions(PanelChoice& choice) : choice_(choice) {}

    // False for the quit key. Every other key says what it did, or that it does nothing.
    bool Key(int key, int count, int listRows)
    {
        // The values before the key, compared further down to tell a move from a key pressed at
        // the end of the list.
        const int board = choice_.board, line = choice_.line;
        switch (key) {
        case 'q': case 'Q': return false;
        case KEY_UP: case 'k': choice_.board = std::max(0, choice_.board - 1); break;
        case KEY_DOWN: case 'j': choice_.board = std::min(count - 1, choice_.board + 1); break;
        case KEY_PPAGE: choice_.board = std::max(0, choice_.board - listRows); break;
        // Stops at the last board: with 4 boards and 10 list rows, a page down from board 0 lands
        // on 3.
        case KEY_NPAGE: choice_.board = std::min(count - 1, choice_.board + listRows); break;
        case KEY_HOME: choice_.board = 0; break;
        case KEY_END: choice_.board = count - 1; break;
        case KEY_LEFT: case 'h': choice_.line = std::min(31, choice_.line + 1); break;   // line 31 is leftmost
        case KEY_RIGHT: case 'l': choice_.line = std::max(0, choice_.line - 1); break;
        case 'c':
            choice_.counter = (choice_.counter + 1) % static_cast<int>(COUNTER_COUNT);
            choice_.message = "counter " + std::to_string(choice_.counter) + " chosen (s feeds it)";
            break;
        case 'i': case 'o': case 'v': case 's': case 'r':
            // Looked at again for every key: the keys typed ahead act on what the one before did.
            if (choice_.board >= 0 && choice_.board < count) Act(key, LookAtBoard(choice_.board));
            else choice_.message = "no board to act on";
            break;
        default: choice_.message = KeyName(key) + " does nothing (the keys are below)"; break;
        }
        // With no boards count - 1 is -1, and the down, page down and End keys would leave the
        // choice there.
        choice_.board = std::max(0, choice_.board);
        const bool moves = key == KEY_UP || key == 'k' || key == KEY_DOWN || key == 'j' || key == KEY_PPAGE ||
                           key == KEY_NPAGE || key == KEY_HOME || key == KEY_END;
        const bool sideways = key == KEY_LEFT || key == 'h' || key == KEY_RIGHT || key == 'l';
        if (moves) choice_.message = choice_.board == board ? "board " + std::to_string(board) + " is already chosen"
                                                              : "board " + std::to_string(choice_.board) + " chosen";
        if (sideways) choice_.message = choice_.line == line ? "line " + std::to_string(line) + " is the last that way"
                                                              : "line " + std::to_string(choice_.line) + " chosen";
        return true;
    }

private:
    // Works from a view taken just before the key, and turns each setting to its opposite of what
    // that view shows.
    void Act(int key, const BoardView& b)
    {
        const int board = b.index;
        const uint32_t bit = 1u << choice_.line;
        // An action would wait for the board as long as it is held: the panel must go on answering.
        if (b.locked) {
            Say(board, LockedText(b) + "; nothing changed");
            return;
        }
        if (key == 'i') {
            const uint32_t now = b.inputs ^ bit;
            sim::SetInputs(board, now);
            Say(board, "input " + std::to_string(choice_.line) + ((now & bit) != 0 ? " on" : " off"));
            return;
        }
        if (key == 'r') {
            sim::ResetBoard(board);
            // Forgets the supply remembered from before the reset, so a later restore does not
            // bring back a voltage that belonged to the old state.
            supplies_.erase(board);
            Say(board, "reset to its power-on state");
            return;
        }
        if (key == 'o') {
            const uint32_t now = b.shortedOutputs ^ bit;
            sim::ShortOutputs(board, now);
            Say(board, "output " + std::to_string(choice_.line) + ((now & bit) != 0 ? " shorted" : " no longer shorted"));
        } else if (key == 'v') {
            // Zero counts as switched off. A board at 18000 mV goes to 0 on the first press, with
            // 18000 remembered, and back to 18000 on the second. If the panel remembers nothing
            // for it, it gets the rated supply.
            if (b.supplyMillivolts == 0) {
                auto kept = supplies_.find(board);
                const uint32_t back = kept != supplies_.end() ? kept->second : kRestoredSupplyMillivolts;
                sim::SetSupplyMillivolts(board, back);
                Say(board, "supply restored to " + std::to_string(back) + " mV");
            } else {
                supplies_[board] = b.supplyMillivolts;
                sim::SetSupplyMillivolts(board, 0);
                Say(board, "supply off");
            }
        } else if (key == 's') {
            const CounterView& c = b.counters[choice_.counter];
            // A counter that has a signal is fed 0 Hz, which stops it; one without gets the
            // panel's fixed rate. The message below tells the two apart by the same number.
            const double hertz = c.signalHertz > 0 ? 0 : kPanelSignalHertz;
            sim::FeedCounterSignal(board, choice_.counter, hertz);
            Say(board, "counter " + std::to_string(choice_.counter) +
                           (hertz > 0 ? " fed " + cli::ExactDecimal(hertz) + " Hz" : " signal stopped"));
        }
    }
    static std::string KeyName(int key)
    {
        // The printable characters from '!' to '~' are shown in quotes. Space would be hard to see
        // that way and has its own text; other keys use the name ncurses has for them, or the
        // number if it has none.
        if (key >= 0x21 && key < 0x7F) return std::string("key '") + static_cast<char>(key) + "'";
        if (key == ' ') return "the space bar";
        const char* name = keyname(key);
        return std::string("key ") + (name != nullptr ? name : std::to_string(key));
    }
    void Say(int board, const std::string& what) { choice_.message = "board " + std::to_string(board) + ": " + what; }

    PanelChoice& choice_;
    std::map<int, uint32_t> supplies_;   // what each board had before the panel turned its supply off
};

enum class Outcome { Quit, RigRemoved };

// Each round draws before it waits, so the effect of a key is on the screen at once and not after
// the interval. Returns on the quit key, on a signal other than SIGWINCH, when the terminal is
// gone, or when the rig is removed.
Outcome Loop(const std::string& name, uint32_t intervalMs, CursesScreen& screen, int signals)
{
    PanelChoice choice;
    Actions actions(choice);
    for (;;) {
        if (sim::RigRemoved()) return Outcome::RigRemoved;
        const RigView rig = LookAtRig(name);
        screen.Draw(PanelRows(rig, choice, COLS, LINES));

        pollfd fds[2] = {{signals, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        // The time-out is the refresh interval; a signal or key ends the wait early. Without keys
        // the second entry is left out, since an input that is at its end would be ready each time
        // and make the loop spin.
        int r = poll(fds, screen.ReadsKeys() ? 2 : 1, static_cast<int>(intervalMs));
        if (r < 0 && errno != EINTR) return Outcome::Quit;
        // Nothing to read, either because the interval has passed or because the wait was
        // interrupted: go round for a new frame.
        if (r <= 0) continue;
        if ((fds[0].revents & POLLIN) != 0) {
            signalfd_siginfo info{};
            // Empties the descriptor, as several signals may have come since the last round. A
            // resize is applied and reading goes on; the other three signals all end the panel.
            while (read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                if (info.ssi_signo != SIGWINCH) return Outcome::Quit;
                screen.Resized();
            }
        }
        if (!screen.ReadsKeys()) continue;
        // Takes all keys typed so far before the next frame is drawn. They share the board count
        // of the frame on the screen, while Act gets a new view for each one.
        for (int key = getch(); key != ERR; key = getch()) {
            if (key == KEY_RESIZE) continue;   // ncurses has taken the new size already
            if (!actions.Key(key, static_cast<int>(rig.boards.size()), PanelListRows(LINES))) return Outcome::Quit;
        }
        if ((fds[1].revents & (POLLHUP | POLLERR)) != 0) return Outcome::Quit;   // the terminal has gone
    }
}

}  // namespace

int RunPanel(const std::string& rig, uint32_t intervalMs)
{
    // Checked before any signal is blocked or the screen is touched, so the message appears on an
    // ordinary standard error or log.
    if (!isatty(STDOUT_FILENO)) Failed("panel: standard output is not a terminal (use 'show' instead)");
    Outcome outcome;
    {
        // Declared before the screen and so destroyed after it: the terminal is restored while
        // signals are still blocked, and a second Ctrl-C cannot cut that short.
        SignalDescriptor signals;
        CursesScreen screen(isatty(STDIN_FILENO) != 0);
        outcome = Loop(rig, intervalMs, screen, signals.Fd());
    }
    std::fflush(stdout);
    // Stands after the block above so that the text goes to the restored screen; on the alternate
    // screen it would vanish with the panel.
    if (outcome == Outcome::RigRemoved) Failed("rig '" + rig + "' was removed");
    return kExitOk;
}

}  // namespace zorvel48::tool
