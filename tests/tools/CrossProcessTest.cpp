// What processes on one rig share: a board lock taken by one process holds off another until it is
// released; a holder killed while holding it leaves it to the next waiter as abandoned.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include <zorvel48/RtApi.h>
#include "ToolFixture.h"

namespace zorvel48::test {
namespace {

const wchar_t kOutputLock[] = L"Zorvel48 API DRIVER DigitalOutput MUTEX0";
constexpr int kReportBoundMs = 10000;

// One word at a time from a child process.
class Channel {
public:
    Channel() { ok_ = pipe2(fds_, O_CLOEXEC) == 0; }
    ~Channel()
    {
        if (ok_) {
            close(fds_[0]);
            close(fds_[1]);
        }
    }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    bool Ok() const { return ok_; }
    void Send(uint32_t word) { (void)!write(fds_[1], &word, sizeof word); }
    // The next word, or nullopt when none arrives within the bound.
    std::optional<uint32_t> Receive(int boundMs)
    {
        pollfd p{fds_[0], POLLIN, 0};
        uint32_t word = 0;
        if (poll(&p, 1, boundMs) != 1 || read(fds_[0], &word, sizeof word) != sizeof word) return std::nullopt;
        return word;
    }

private:
    int fds_[2] = {-1, -1};
    bool ok_ = false;
};

// The scheduler state of a process ('S': sleeping in the kernel, e.g. on the lock's futex).
char ProcessState(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

int ExitCode(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class CrossProcess : public ::testing::Test {
protected:
    CrossProcess() : rig_("bridge", sim::ClockKind::Monotonic) {}
    void SetUp() override
    {
        ASSERT_TRUE(rig_.Ok());
        ASSERT_TRUE(channel_.Ok());
    }
    ToolRig rig_;
    Channel channel_;
};

TEST_F(CrossProcess, SecondProcessWaitsForTheBoardLock)
{
    HANDLE lock = RtCreateMutexW(nullptr, FALSE, kOutputLock);
    ASSERT_NE(lock, nullptr);
    ASSERT_EQ(RtWaitForSingleObject(lock, 0), WAIT_OBJECT_0);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HANDLE mine = RtCreateMutexW(nullptr, FALSE, kOutputLock);
        channel_.Send(mine == nullptr ? WAIT_FAILED : RtWaitForSingleObject(mine, 0));
        channel_.Send(mine == nullptr ? WAIT_FAILED : RtWaitForSingleObject(mine, 30000));
        RtReleaseMutex(mine);
        _exit(0);
    }
    EXPECT_EQ(channel_.Receive(kReportBoundMs), std::optional<uint32_t>(WAIT_TIMEOUT)) << "the lock is not shared";
    EXPECT_TRUE(WaitUntil([&] { return ProcessState(child) == 'S'; })) << "the waiter never went to sleep";
    EXPECT_EQ(channel_.Receive(0), std::nullopt) << "the waiter got the lock while it was held";

    ASSERT_TRUE(RtReleaseMutex(lock));
    EXPECT_EQ(channel_.Receive(kReportBoundMs), std::optional<uint32_t>(WAIT_OBJECT_0));
    EXPECT_EQ(ExitCode(child), 0);
    RtCloseHandle(lock);
}

TEST_F(CrossProcess, LockOfAKilledHolderIsAbandonedToTheNextWaiter)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HANDLE mine = RtCreateMutexW(nullptr, FALSE, kOutputLock);
        channel_.Send(mine == nullptr ? WAIT_FAILED : RtWaitForSingleObject(mine, 0));
        for (;;) pause();
    }
    ASSERT_EQ(channel_.Receive(kReportBoundMs), std::optional<uint32_t>(WAIT_OBJECT_0));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    EXPECT_EQ(ExitCode(child), 128 + SIGKILL);

    HANDLE lock = RtCreateMutexW(nullptr, FALSE, kOutputLock);
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(RtWaitForSingleObject(lock, kReportBoundMs), WAIT_ABANDONED);
    ASSERT_TRUE(RtReleaseMutex(lock));
    // Once handed over, the lock works as before: free, and taken normally.
    EXPECT_EQ(RtWaitForSingleObject(lock, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(RtReleaseMutex(lock));
    RtCloseHandle(lock);
}

// The name above is the one the driver locks its outputs with: a driver call of another process
// gives up on it after its bounded wait and leaves the outputs alone.
TEST_F(CrossProcess, DriverOfAnotherProcessRespectsTheLock)
{
    HANDLE lock = RtCreateMutexW(nullptr, FALSE, kOutputLock);
    ASSERT_NE(lock, nullptr);
    ASSERT_EQ(RtWaitForSingleObject(lock, 0), WAIT_OBJECT_0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        uint64_t h = 0;
        if (i_Zorvel48_OpenBoardViaIndex(0, &h) != ZORVEL48_OK) _exit(1);
        channel_.Send(static_cast<uint32_t>(static_cast<int32_t>(i_Zorvel48_Set32DigitalOutputsOn(h, 0x1))));
        i_Zorvel48_CloseBoard(h);
        _exit(0);
    }
    const std::optional<uint32_t> status = channel_.Receive(kReportBoundMs);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(static_cast<int32_t>(*status), ZORVEL48_ERR_LOCK_TIMEOUT);
    EXPECT_EQ(sim::Outputs(0), 0u);
    EXPECT_EQ(ExitCode(child), 0);
    ASSERT_TRUE(RtReleaseMutex(lock));
    RtCloseHandle(lock);
}

}  // namespace
}  // namespace zorvel48::test
