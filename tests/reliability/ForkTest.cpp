// Processes forked while the parent's platform is busy: its dispatcher serving a level line, other
// threads attaching and releasing a message-signalled interrupt, creating and closing locks and
// timers. A child has only the forking thread, so a platform lock that another thread held at the
// fork would stay held in it for ever. Every child must attach both kinds of interrupt, use a lock
// and a timer, release everything and end within the bound.
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "PrivateRig.h"
#include <zorvel48/RtApi.h>
#include "SanitizedBuild.h"
#include <zorvel48/Zorvel48Sim.h>

namespace zorvel48::test {
namespace {

constexpr int kForks = kThreadSanitizer ? 1000 : kAddressSanitizer ? 800 : 2000;
constexpr int kChildBoundMs = 20000;
constexpr uint32_t kSlotFunctionShift = 5;   // slot word: device bits 0-4, function bits 5-7

constexpr uint32_t kTimer0IrqStatus = 0x54;          // range 3: timer 0 block 0x40, TIM_IRQ_STATUS 0x14
constexpr uint32_t kRange3Ports = 256;

std::atomic<uint64_t> g_calls{0};

// Claims the timer's interrupt: reading its status clears it, and the line falls.
int ClearTimer(void* context)
{
    g_calls.fetch_add(1);
    RtReadPortUlong(*static_cast<uint64_t*>(context) + kTimer0IrqStatus);
    return RT_ISR_HANDLED;
}

uint64_t Range3(int board) { return sim::Position(board).bar[3] & ~uint64_t{3}; }

BOOL NoThread(void*) { return TRUE; }

void NoTimer(void*) {}

RT_ATTACH_PARAMETERS Record(int board, bool message, uint64_t* port)
{
    const sim::BoardPosition p = sim::Position(board);
    const uint32_t bus = p.behindBridge ? p.bridgeBus : p.bus;
    const uint32_t slot = p.behindBridge ? p.bridgeDevice : (p.device | p.function << kSlotFunctionShift);
    RT_ATTACH_PARAMETERS a{};
    a.threadRoutine = NoThread;
    a.context = port;
    a.threadPriority = 126;
    if (message) {
        a.kind = RT_ATTACH_MESSAGE_SIGNALLED;
        a.u.message.busNumber = bus;
        a.u.message.slotNumber = slot;
        a.u.message.serviceRoutine = ClearTimer;
        a.u.message.processorMask = 1;
    } else {
        a.kind = RT_ATTACH_LINE_BASED;
        a.u.line.busType = RT_BUS_TYPE_PCI;
        a.u.line.busNumber = bus;
        a.u.line.slotNumber = slot;
        a.u.line.interruptLevel = p.interruptLine;
        a.u.line.interruptVector = p.interruptLine;
        a.u.line.interruptMode = RT_INTERRUPT_LEVEL_SENSITIVE;
        a.u.line.serviceRoutine = ClearTimer;
        a.u.line.processorMask = 1;
    }
    return a;
}

// What a child does with the platform it inherited; its exit status says which step failed.
int ChildWork(uint64_t* ports)
{
    // The sanitizers' own run-time is not made for threads started in a forked child: the thread
    // sanitizer keeps the parent's threads as live and ends the child when a new thread reuses
    // one's id, and the address sanitizer's allocator can be left locked by a parent's thread.
    // There the child takes only the locks that need no thread of its own.
    if (kThreadSanitizer || kAddressSanitizer) {
        HANDLE mutex = RtCreateMutexW(nullptr, FALSE, L"fork test lock");
        if (mutex == nullptr || RtWaitForSingleObject(mutex, 1000) != WAIT_OBJECT_0) return 12;
        if (!RtReleaseMutex(mutex) || !RtCloseHandle(mutex)) return 13;
        RtReadPortUlong(ports[0] + kTimer0IrqStatus);
        return 0;
    }
    const RT_ATTACH_PARAMETERS line = Record(0, false, &ports[0]);
    const RT_ATTACH_PARAMETERS message = Record(1, true, &ports[1]);
    HANDLE lineHandle = RtAttachInterrupt(&line);
    if (lineHandle == nullptr) return 10;
    HANDLE messageHandle = RtAttachInterrupt(&message);
    if (messageHandle == nullptr) return 11;
    HANDLE mutex = RtCreateMutexW(nullptr, FALSE, L"fork test lock");
    if (mutex == nullptr || RtWaitForSingleObject(mutex, 1000) != WAIT_OBJECT_0) return 12;
    if (!RtReleaseMutex(mutex) || !RtCloseHandle(mutex)) return 13;
    HANDLE timer = RtCreateTimer(nullptr, 0, NoTimer, nullptr, 127, 0);
    const int64_t due = 10000;
    if (timer == nullptr || !RtSetTimerRelative(timer, &due, nullptr) || !RtDeleteTimer(timer)) return 14;
    if (!RtReleaseInterrupt(messageHandle)) return 15;
    if (!RtReleaseInterrupt(lineHandle)) return 16;
    return 0;
}

// What a hung child's threads were doing, for the failure message: per thread its state and its
// system call with arguments (a futex wait names its word).
std::string DescribeThreads(pid_t pid)
{
    std::string text;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) return "(no threads to read)";
    auto read = [](const std::string& path) {
        std::ifstream in(path);
        std::string line;
        std::getline(in, line);
        return line;
    };
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string task = tasks + "/" + entry->d_name;
        const std::string stat = read(task + "/stat");
        const size_t close = stat.rfind(')');
        const std::string state = close != std::string::npos && close + 2 < stat.size() ? stat.substr(close + 2, 1) : "?";
        text += std::string("\n  thread ") + entry->d_name + " " + state + ", system call " + read(task + "/syscall");
    }
    closedir(dir);
    return text;
}

std::string g_hungThreads;

// Forks one child and waits for it with a bound: its end of a pipe closes when it ends. The exit
// status, or -1 when it hung and was killed (what its threads were doing then in g_hungThreads).
int ForkAndWait(uint64_t* ports)
{
    int fds[2];
    if (pipe(fds) != 0) return -2;
    const pid_t child = fork();
    if (child < 0) return -2;
    if (child == 0) {
        close(fds[0]);
        _exit(ChildWork(ports));
    }
    close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    const bool ended = poll(&p, 1, kChildBoundMs) > 0;
    close(fds[0]);
    if (!ended) {
        g_hungThreads = DescribeThreads(child);
        kill(child, SIGKILL);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!ended) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

TEST(Fork, ChildrenOfABusyPlatformNeverHang)
{
    // Board 0 line-based only, board 1 message-signalled behind a bridge.
    PrivateRig rig("direct:nomsi,bridge");
    ASSERT_TRUE(rig.Ok());
    uint64_t ports[2] = {Range3(0), Range3(1)};
    ASSERT_TRUE(RtEnablePortIo(ports[0], kRange3Ports));
    ASSERT_TRUE(RtEnablePortIo(ports[1], kRange3Ports));
    const RT_ATTACH_PARAMETERS line = Record(0, false, &ports[0]);
    HANDLE lineHandle = RtAttachInterrupt(&line);
    ASSERT_NE(lineHandle, nullptr) << GetLastError();

    std::atomic<bool> stop{false};
    std::atomic<int> churnFailures{0};
    // Timer 0 of both boards becomes pending again as soon as the last one was served: the parent's
    // dispatcher serves the line most of the time, its line lock held. Not faster, or the raiser
    // would keep the rig lock from the routine.
    // A child's own line routine may take a timer interrupt on the shared rig, which this process's
    // count never sees: after a while without a call the raiser raises again.
    std::thread raiser([&] {
        uint64_t served = ~uint64_t{0};
        auto raisedAt = std::chrono::steady_clock::now();
        while (!stop.load()) {
            if (g_calls.load() == served && std::chrono::steady_clock::now() - raisedAt < std::chrono::milliseconds(5)) {
                std::this_thread::yield();
                continue;
            }
            served = g_calls.load();
            raisedAt = std::chrono::steady_clock::now();
            sim::SetPending(0, 2, 0);
            sim::SetPending(1, 2, 0);
        }
    });
    // Other threads hold the interrupt table, the handle tables and the timer table now and then.
    std::thread attacher([&] {
        const RT_ATTACH_PARAMETERS message = Record(1, true, &ports[1]);
        while (!stop.load()) {
            HANDLE h = RtAttachInterrupt(&message);
            if (h == nullptr || !RtReleaseInterrupt(h)) churnFailures.fetch_add(1);
        }
    });
    std::thread locker([&] {
        while (!stop.load()) {
            HANDLE m = RtCreateMutexW(nullptr, FALSE, L"fork test churn");
            HANDLE t = RtCreateTimer(nullptr, 0, NoTimer, nullptr, 127, 0);
            if (m == nullptr || t == nullptr || !RtCloseHandle(m) || !RtDeleteTimer(t)) churnFailures.fetch_add(1);
        }
    });

    int hung = 0, failed = 0, lastFailure = 0, forks = 0;
    for (; forks < kForks && hung == 0; ++forks) {
        const int result = ForkAndWait(ports);
        if (result == -1) ++hung;
        else if (result != 0) ++failed, lastFailure = result;
    }
    stop.store(true);
    raiser.join();
    attacher.join();
    locker.join();
    EXPECT_GT(g_calls.load(), 0u) << "no interrupt was served";
    EXPECT_TRUE(RtReleaseInterrupt(lineHandle));
    EXPECT_TRUE(RtDisablePortIo(ports[0], kRange3Ports));
    EXPECT_TRUE(RtDisablePortIo(ports[1], kRange3Ports));
    EXPECT_EQ(hung, 0) << "child " << forks << " of " << kForks << " hung; its threads:" << g_hungThreads;
    EXPECT_EQ(failed, 0) << "children failed, the last with status " << lastFailure;
    EXPECT_EQ(churnFailures.load(), 0);
    EXPECT_EQ(sim::Live().attachments, 0);
}

}  // namespace
}  // namespace zorvel48::test
