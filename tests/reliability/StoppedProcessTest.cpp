// A process stopped (SIGSTOP, Ctrl-Z, a debugger) inside a port access holds the lock of the board it
// was touching, as a hung bus transaction would hold that board: the other boards of the rig go on,
// and a process waiting for that board is told once who holds it and that it is stopped, then gets
// the board when the stopped process continues.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BoundedProcess.h"
#include "PrivateRig.h"
#include <zorvel48/RtApi.h>
#include "RunRigProcess.h"

namespace zorvel48::test {
namespace {

constexpr int kBoards = 8;
constexpr int kRoundTrips = 2000;
constexpr auto kWorkBound = std::chrono::seconds(20);

// Port of DI_VALUE (range offset 0x00) of I/O range 3, enabled for this process.
uint64_t EnabledInputPort(int board)
{
    const uint64_t range = sim::Position(board).bar[3] & ~0x1ull;
    EXPECT_TRUE(RtEnablePortIo(range, 256)) << "board " << board;
    return range;
}

TEST(StoppedProcess, HoldsUpOnlyTheBoardItWasTouching)
{
    PrivateRig rig(std::to_string(kBoards) + "*bridge", sim::ClockKind::Monotonic);
    ASSERT_TRUE(rig.Ok());
    uint64_t ports[kBoards];
    for (int b = 1; b < kBoards; ++b) ports[b] = EnabledInputPort(b);

    RigProcess stopper(rig.Name(), "stop-in-access");
    ASSERT_TRUE(stopper.Started());
    ASSERT_EQ(stopper.Line(), "stopping");
    int status = 0;
    // It either stops inside the access or, without the seam, runs on to its end: no hang either way.
    ASSERT_EQ(waitpid(stopper.Pid(), &status, WUNTRACED), stopper.Pid());
    ASSERT_TRUE(WIFSTOPPED(status)) << "the process did not stop inside its port access";

    RigProcess waiter(rig.Name(), "read-board", RigProcess::Errors::WithOutput);
    ASSERT_TRUE(waiter.Started());
    ASSERT_EQ(waiter.Line(), "reading");

    // The other boards, through the rig tool's actions and raw port reads, one thread per board.
    std::mutex mutex;
    std::condition_variable cv;
    int finished = 0;
    std::vector<std::string> wrong(kBoards);
    std::vector<std::thread> workers;
    for (int b = 1; b < kBoards; ++b)
        workers.emplace_back([&, b] {
            for (uint32_t i = 1; i <= kRoundTrips && wrong[b].empty(); ++i) {
                const uint32_t value = i * 0x9E3779B1u + static_cast<uint32_t>(b);
                sim::SetInputs(b, value);
                const uint32_t read = RtReadPortUlong(ports[b]);
                if (read != value || sim::Inputs(b) != value) wrong[b] = "round trip " + std::to_string(i) + " read " + std::to_string(read);
            }
            std::lock_guard<std::mutex> lock(mutex);
            ++finished;
            cv.notify_all();
        });
    bool othersWentOn = false;
    {
        std::unique_lock<std::mutex> lock(mutex);
        othersWentOn = cv.wait_for(lock, kWorkBound, [&] { return finished == kBoards - 1; });
    }
    EXPECT_TRUE(othersWentOn) << finished << " of " << kBoards - 1 << " boards finished while board 0's holder was stopped";

    // The waiter on board 0 says once who holds it, and that it is stopped.
    const std::string report = othersWentOn ? waiter.Line() : "";
    if (!othersWentOn) kill(stopper.Pid(), SIGCONT);  // lets the blocked workers end
    for (std::thread& t : workers) t.join();
    for (int b = 1; b < kBoards; ++b) EXPECT_EQ(wrong[b], "") << "board " << b;
    EXPECT_NE(report.find("held by process " + std::to_string(stopper.Pid()) + ","), std::string::npos) << report;
    EXPECT_NE(report.find("board 0"), std::string::npos) << report;
    EXPECT_NE(report.find("stopped"), std::string::npos) << report;

    // Once it continues, its access ends and the waiter has the board, without a second report.
    kill(stopper.Pid(), SIGCONT);
    int stopperExit = -1;
    EXPECT_EQ(stopper.Rest(&stopperExit), "continued\n");
    EXPECT_EQ(stopperExit, 0);
    int waiterExit = -1;
    const std::string rest = waiter.Rest(&waiterExit);
    EXPECT_EQ(rest.rfind("read ", 0), 0u) << rest;
    EXPECT_EQ(rest.find('\n'), rest.size() - 1) << "more than the read after the report:\n" << rest;
    EXPECT_EQ(waiterExit, 0);
    EXPECT_EQ(sim::CheckRigInvariants(), "");
}

// The rig tool is how a user finds out what holds a board up: it must not hang with the board. Each
// command answers within 3 s, with board 0 named as locked by the stopped process and board 1 in full.
TEST(StoppedProcess, TheRigToolShowsWhatItCanBesideIt)
{
    PrivateRig rig("2*bridge", sim::ClockKind::Monotonic);
    ASSERT_TRUE(rig.Ok());
    sim::SetInputs(1, 0xA5);
    const uint64_t fromSequence = sim::NextEventSequence();
    sim::SetInputs(1, 0x5A);
    RigProcess stopper(rig.Name(), "stop-in-access");
    ASSERT_TRUE(stopper.Started());
    ASSERT_EQ(stopper.Line(), "stopping");
    int status = 0;
    ASSERT_EQ(waitpid(stopper.Pid(), &status, WUNTRACED), stopper.Pid());
    ASSERT_TRUE(WIFSTOPPED(status)) << "the process did not stop inside its port access";
    const std::string locked = "locked by process " + std::to_string(stopper.Pid()) + " (stopped)";
    const std::map<std::string, std::string> env = {{"ZORVEL48_RIG", rig.Name()}};
    const std::string tool = BinaryPath("zorvel48-sim");

    const BoundedResult text = RunBounded({tool, "show"}, env, 3000);
    EXPECT_FALSE(text.hung) << text;
    EXPECT_EQ(text.code, 0) << text;
    EXPECT_NE(text.out.find("  " + locked + ": its registers cannot be read until it goes on\n"), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("  inputs   31-24 ........ 23-16 ........ 15-8 ........ 7-0 .#.##.#.  0x0000005A"),
              std::string::npos)
        << text.out;

    const BoundedResult json = RunBounded({tool, "show", "--json", "0"}, env, 3000);
    EXPECT_FALSE(json.hung) << json;
    EXPECT_EQ(json.code, 0) << json;
    EXPECT_NE(json.out.find("\"locked_by\":{\"pid\":" + std::to_string(stopper.Pid()) + ",\"stopped\":true}"),
              std::string::npos)
        << json.out;
    EXPECT_EQ(json.out.find("\"inputs\""), std::string::npos) << "nothing of the board's state is known: " << json.out;

    // The ring needs no board's lock: board 1's change is shown beside the stuck board 0.
    const BoundedResult monitor =
        RunBounded({tool, "monitor", "--from", std::to_string(fromSequence), "-n", "1"}, env, 3000);
    EXPECT_FALSE(monitor.hung) << monitor;
    EXPECT_NE(monitor.out.find("board 1 input"), std::string::npos) << monitor;

    kill(stopper.Pid(), SIGCONT);
    int stopperExit = -1;
    EXPECT_EQ(stopper.Rest(&stopperExit), "continued\n");
    // Once it goes on, the board is shown in full again.
    const BoundedResult after = RunBounded({tool, "show", "0"}, env, 3000);
    EXPECT_EQ(after.code, 0) << after;
    EXPECT_EQ(after.out.find("locked by"), std::string::npos) << after.out;
    EXPECT_NE(after.out.find("  inputs   "), std::string::npos) << after.out;
}

}  // namespace
}  // namespace zorvel48::test
