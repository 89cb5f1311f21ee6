#include "Panel.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "Arguments.h"
#include "RigConditions.h"
#include "Snapshot.h"
#include "Text.h"

namespace zorvel48::tool {

namespace {

constexpr char kEnterScreen[] = "\x1b[?1049h\x1b[?25l\x1b[H\x1b[2J";
constexpr char kLeaveScreen[] = "\x1b[?25h\x1b[?1049l";

void WriteAll(const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// Keys without Enter and without echo, the alternate screen and a hidden cursor, for as long as it lives.
class TerminalSession {
public:
    TerminalSession()
    {
        if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_) == 0) {
            termios keys = saved_;
            keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
            keys.c_cc[VMIN] = 0;
            keys.c_cc[VTIME] = 0;
            restore_ = tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0;
        }
        WriteAll(kEnterScreen);
    }
    ~TerminalSession()
    {
        WriteAll(kLeaveScreen);
        if (restore_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    }
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;
    bool ReadsKeys() const { return restore_; }

private:
    termios saved_{};
    bool restore_ = false;
};

// The panel's signals arrive through a descriptor, so a signal never interrupts a half-drawn frame.
class SignalDescriptor {
public:
    SignalDescriptor()
    {
        sigemptyset(&signals_);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGWINCH}) sigaddset(&signals_, s);
        sigprocmask(SIG_BLOCK, &signals_, &previous_);
        fd_ = signalfd(-1, &signals_, SFD_CLOEXEC | SFD_NONBLOCK);
        if (fd_ < 0) {
            sigprocmask(SIG_SETMASK, &previous_, nullptr);
            Failed("signalfd failed");
        }
    }
    ~SignalDescriptor()
    {
        close(fd_);
        sigprocmask(SIG_SETMASK, &previous_, nullptr);
    }
    SignalDescriptor(const SignalDescriptor&) = delete;
    SignalDescriptor& operator=(const SignalDescriptor&) = delete;
    int Fd() const { return fd_; }

private:
    sigset_t signals_{}, previous_{};
    int fd_ = -1;
};

std::string Frame(const RigView& rig, bool clear)
{
    std::string frame = clear ? "\x1b[H\x1b[2J" : "\x1b[H";
    auto line = [&frame](const std::string& text) { frame += text + "\x1b[K\n"; };
    line("Zorvel48 " + RigHeading(rig));
    line("lamps: # on  . off          q or Ctrl-C quits");
    for (const BoardView& b : rig.boards) {
        line("");
        for (const std::string& text : BoardLines(b)) line(text);
    }
    frame += "\x1b[J";
    return frame;
}

enum class Outcome { Quit, RigRemoved };

Outcome Loop(const std::string& name, const RigConditions& conditions, uint32_t intervalMs, bool keys, int signals)
{
    bool clear = false;
    for (;;) {
        if (conditions.Removed()) return Outcome::RigRemoved;
        WriteAll(Frame(LookAtRig(name, conditions), clear));
        clear = false;
        pollfd fds[2] = {{signals, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        int r = poll(fds, keys ? 2 : 1, static_cast<int>(intervalMs));
        if (r < 0 && errno != EINTR) return Outcome::Quit;
        if (r <= 0) continue;
        if ((fds[0].revents & POLLIN) != 0) {
            signalfd_siginfo info{};
            while (read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                if (info.ssi_signo != SIGWINCH) return Outcome::Quit;
                clear = true;
            }
        }
        if (keys && (fds[1].revents & (POLLIN | POLLHUP)) != 0) {
            char key[16];
            ssize_t n = read(STDIN_FILENO, key, sizeof key);
            if (n == 0 && (fds[1].revents & POLLHUP) != 0) return Outcome::Quit;
            for (ssize_t i = 0; i < n; ++i) {
                if (key[i] == 'q' || key[i] == 'Q') return Outcome::Quit;
            }
        }
    }
}

}  // namespace

int RunPanel(const std::string& rig, const RigConditions& conditions, uint32_t intervalMs)
{
    if (!isatty(STDOUT_FILENO)) Failed("panel: standard output is not a terminal (use 'show' instead)");
    Outcome outcome;
    {
        SignalDescriptor signals;
        TerminalSession terminal;
        outcome = Loop(rig, conditions, intervalMs, terminal.ReadsKeys(), signals.Fd());
    }
    if (outcome == Outcome::RigRemoved) Failed("rig '" + rig + "' was removed");
    return kExitOk;
}

}  // namespace zorvel48::tool
