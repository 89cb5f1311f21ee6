/*
 * Runs processes that flip board inputs on a period, and finds and stops them through files in a
 * private directory. Each toggler registers a "<rig>.<pid>.toggler" file and holds an flock on it
 * while it runs; that lock, not the presence of the file, tells whether it is alive. RunToggler
 * does the work in the calling process and StartBackgroundToggler in a forked one. RunningTogglers
 * and StopTogglers scan the directory and test the locks from other processes.
 */
#include "Togglers.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <ctime>

#include "Arguments.h"
#include <zorvel48/Zorvel48Sim.h>

namespace zorvel48::tool {

namespace {

constexpr char kSuffix[] = ".toggler";
constexpr int kStopWaitMs = 5000;

// Set by the signal handler and read by the loop in RunToggler; volatile sig_atomic_t is a type a
// handler may write.
volatile std::sig_atomic_t gStopRequested = 0;

void RequestStop(int) { gStopRequested = 1; }

std::string ErrnoText() { return std::strerror(errno); }

// Made when missing unless `create` is false (a look makes nothing).
std::string PrivateDirectory(bool create = true)
{
    std::string dir;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') dir = std::string(runtime) + "/zorvel48-sim";
    else dir = "/tmp/zorvel48-sim-" + std::to_string(getuid());
    if (create && mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) Failed("cannot create " + dir + ": " + ErrnoText());
    struct stat st {};
    // lstat reports a symbolic link as a link, so one standing in for the directory fails the
    // S_ISDIR test below; stat would follow it.
    if (lstat(dir.c_str(), &st) != 0) Failed("cannot use " + dir + ": " + ErrnoText());
    // Another user's directory (or a link planted in /tmp) must not receive our pid files.
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
        Failed(dir + " is not a private directory of this user");
    }
    return dir;
}

std::string EntryPath(const std::string& dir, const std::string& rig, pid_t pid)
{
    return dir + "/" + rig + "." + std::to_string(pid) + kSuffix;
}

// The pid in "<rig>.<pid>.toggler", or nullopt when the entry belongs to no toggler of this rig.
std::optional<pid_t> EntryPid(const std::string& entry, const std::string& rig)
{
    const std::string prefix = rig + ".";
    const size_t suffix = sizeof kSuffix - 1;
    if (entry.size() <= prefix.size() + suffix || entry.compare(0, prefix.size(), prefix) != 0 ||
        entry.compare(entry.size() - suffix, suffix, kSuffix) != 0) {
        return std::nullopt;
    }
    // For rig "a", the entry "a.b.12.toggler" passes the prefix and suffix tests but leaves "b.12"
    // here, which the digit check refuses, so it stays with rig "a.b".
    const std::string digits = entry.substr(prefix.size(), entry.size() - prefix.size() - suffix);
    if (digits.empty() || digits.size() > 9) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    return static_cast<pid_t>(std::stol(digits));
}

// This process's entry, created already locked: it is written under a temporary name and renamed, so
// `stop` never sees it unlocked.
class Registration {
public:
    Registration(const std::string& rig, const Toggling& toggling)
    {
        const std::string dir = PrivateDirectory();
        path_ = EntryPath(dir, rig, getpid());
        // This name lacks the suffix, so EntryPid passes over it. The lock belongs to the open
        // file and not to its name, so it is still held after the rename.
        const std::string temporary = dir + "/.new." + std::to_string(getpid());
        fd_ = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) Failed("cannot create " + temporary + ": " + ErrnoText());
        if (flock(fd_, LOCK_EX) != 0) Failed("cannot lock " + temporary + ": " + ErrnoText());
        const std::string text = std::to_string(getpid()) + " board " + std::to_string(toggling.board) + " mask " +
                                 std::to_string(toggling.mask) + " period " + std::to_string(toggling.periodMs) + "\n";
        if (write(fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
            rename(temporary.c_str(), path_.c_str()) != 0) {
            unlink(temporary.c_str());
            Failed("cannot register in " + dir + ": " + ErrnoText());
        }
    }
    ~Registration()
    {
        // The name goes while the lock is still held. If the process dies without getting here,
        // the kernel releases the lock and the file left behind is recognised by Abandoned.
        unlink(path_.c_str());
        close(fd_);
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

private:
    std::string path_;
    int fd_ = -1;
};

uint64_t MonotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

bool PidfdSignal(int pidfd, int signal)
{
    return syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
}

// True when the entry's lock is free: its toggler has ended.
bool Abandoned(int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0; }

// Ends the toggler registered in `path`; false when it was not running.
bool StopOne(const std::string& path, pid_t pid)
{
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    bool stopped = false;
    if (!Abandoned(fd)) {
        // A pid can be given to a new process once the old one is gone, but a pidfd keeps meaning
        // the process it was opened for, so a signal sent through it cannot reach another.
        int pidfd = PidfdOpen(pid);
        // Checked again with the pidfd held: while the lock is taken, the pid is still that toggler's.
        if (pidfd >= 0 && !Abandoned(fd) && PidfdSignal(pidfd, SIGTERM)) {
            pollfd p{pidfd, POLLIN, 0};
            int r;
            do r = poll(&p, 1, kStopWaitMs);
            while (r < 0 && errno == EINTR);
            // A pidfd turns readable when its process ends, so 0 means the toggler is still there
            // after kStopWaitMs and has to be killed outright.
            if (r == 0) {
                PidfdSignal(pidfd, SIGKILL);
                poll(&p, 1, kStopWaitMs);
            }
            stopped = true;
        } else if (pidfd < 0 && errno == ENOSYS && kill(pid, SIGTERM) == 0) {
            flock(fd, LOCK_EX);   // released when the toggler's process ends
            stopped = true;
        }
        if (pidfd >= 0) close(pidfd);
    }
    // Needed here too, because a toggler that was killed never runs ~Registration. An abandoned
    // entry is cleared away the same way, though the result is then false.
    unlink(path.c_str());
    close(fd);
    return stopped;
}

}  // namespace

std::string TogglerDirectory() { return PrivateDirectory(); }

int RunToggler(const std::string& rig, const Toggling& toggling, const std::function<void()>& registered)
{
    gStopRequested = 0;
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    sigset_t stops, previous;
    sigemptyset(&stops);
    // Handlers and mask are set before the registration: a stop may arrive as soon as the entry
    // can be seen, and SIGTERM by default would end the process without running ~Registration.
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(s, &action, nullptr);
        sigaddset(&stops, s);
    }
    // Blocked except inside ppoll, so a stop request cannot slip in between the check and the wait.
    sigprocmask(SIG_BLOCK, &stops, &previous);
    // ppoll waits with the caller's mask less the three stop signals, so they get through even if
    // the caller had them blocked.
    sigset_t waitMask = previous;
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigdelset(&waitMask, s);

    Registration registration(rig, toggling);
    if (registered) registered();
    uint64_t deadline = MonotonicMs() + toggling.periodMs;
    while (gStopRequested == 0) {
        uint64_t now = MonotonicMs();
        if (now < deadline) {
            uint64_t left = deadline - now;
            timespec wait{static_cast<time_t>(left / 1000), static_cast<long>((left % 1000) * 1000000)};
            ppoll(nullptr, 0, &wait, &waitMask);
            continue;
        }
        if (sim::RigRemoved()) break;
        // XOR flips just the masked lines: inputs 0x5 with mask 0x3 become 0x6, and the next round
        // gives 0x5 again if nothing else changed them.
        sim::SetInputs(toggling.board, sim::Inputs(toggling.board) ^ toggling.mask);
        // With period 100 and deadline 1000, a round at 1030 sets 1100, so small delays do not add
        // up. A round at 1350 also gets 1100, which is past, and is moved to 1450.
        deadline += toggling.periodMs;
        if (deadline <= now) deadline = now + toggling.periodMs;   // fell behind: keep the period, drop the backlog
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return kExitOk;
}

pid_t StartBackgroundToggler(const std::string& rig, const Toggling& toggling)
{
    PrivateDirectory();
    int report[2];
    // The child answers over this pipe: a single zero byte means registered, other text is the
    // failure message, and end of file with nothing read means it ended before either.
    if (pipe2(report, O_CLOEXEC) != 0) Failed("pipe: " + ErrnoText());
    pid_t child = fork();
    if (child < 0) Failed("fork: " + ErrnoText());
    if (child == 0) {
        close(report[0]);
        setsid();
        int null = open("/dev/null", O_RDWR);
        if (chdir("/") != 0 || null < 0) _exit(kExitFailed);
        for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
        if (null > 2) close(null);
        int status = kExitFailed;
        try {
            // The parent reports the pid once the registration exists, so an immediate `stop` finds it.
            status = RunToggler(rig, toggling, [&report] {
                (void)!write(report[1], "", 1);
                // The parent reads until end of file, so this end must be closed while the toggler
                // runs on, or the parent would wait for as long as it lives.
                close(report[1]);
            });
        } catch (const Failure& f) {
            const std::string text = f.what();
            (void)!write(report[1], text.data(), text.size());
            _exit(f.ExitCode());
        }
        // _exit skips the exit handlers and the stdio buffers that fork copied from the parent,
        // which would otherwise run or be written twice.
        _exit(status);
    }
    // Closed for the same end of file: the parent's own copy would keep read waiting for ever.
    close(report[1]);
    std::string reply;
    char buffer[256];
    for (;;) {
        ssize_t n = read(report[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        reply.append(buffer, static_cast<size_t>(n));
    }
    close(report[0]);
    if (reply.size() != 1 || reply[0] != '\0') Failed(reply.empty() ? "the toggler did not start" : reply);
    return child;
}

std::vector<RunningToggler> RunningTogglers(const std::string& rig)
{
    std::vector<RunningToggler> running;
    std::string dir;
    try {
        dir = PrivateDirectory(false);
    } catch (const Failure&) {
        return running;   // no directory of ours: no toggler of ours
    }
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return running;
    while (dirent* e = readdir(d)) {
        const auto pid = EntryPid(e->d_name, rig);
        if (!pid) continue;
        const int fd = open((dir + "/" + e->d_name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        char text[128] = {};
        // One byte is kept back, so the zero-filled buffer stays terminated for sscanf.
        const ssize_t n = read(fd, text, sizeof text - 1);
        // A lock that can be taken was left by a toggler that ended; it is given back at once.
        const bool ended = Abandoned(fd);
        close(fd);
        RunningToggler t;
        int entryPid = 0;
        unsigned board = 0, mask = 0, period = 0;
        if (ended || n <= 0 || std::sscanf(text, "%d board %u mask %u period %u", &entryPid, &board, &mask, &period) != 4 ||
            entryPid != *pid)
            continue;
        t.pid = *pid;
        t.toggling = {static_cast<int>(board), mask, period};
        running.push_back(t);
    }
    closedir(d);
    std::sort(running.begin(), running.end(), [](const RunningToggler& a, const RunningToggler& b) { return a.pid < b.pid; });
    return running;
}

std::vector<pid_t> StopTogglers(const std::string& rig, std::optional<pid_t> only)
{
    const std::string dir = PrivateDirectory();
    std::vector<pid_t> stopped;
    if (only) {
        const std::string path = EntryPath(dir, rig, *only);
        if (!StopOne(path, *only)) {
            Failed("PID '" + std::to_string(*only) + "' is not a running toggler of rig '" + rig + "'");
        }
        stopped.push_back(*only);
        return stopped;
    }
    // The entries are collected before the first stop, because StopOne deletes files and may wait
    // for seconds, and readdir does not promise what it returns for a directory that changes
    // during the scan.
    std::vector<std::pair<std::string, pid_t>> entries;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (auto pid = EntryPid(e->d_name, rig)) entries.emplace_back(dir + "/" + e->d_name, *pid);
        }
        closedir(d);
    }
    for (const auto& [path, pid] : entries) {
        // Entries of togglers that had already ended are removed by StopOne but not listed in the
        // result.
        if (StopOne(path, pid)) stopped.push_back(pid);
    }
    return stopped;
}

}  // namespace zorvel48::tool
