// Named mutexes: one name is one lock for every process on the rig, recursive for its holder, left
// to the next waiter as abandoned when the holder dies.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "PrivateRig.h"
#include <zorvel48/RtApi.h>
#include <zorvel48/Zorvel48Sim.h>

namespace zorvel48::test {
namespace {

// A child process that reports through its exit status.
template <class Body>
int InChild(Body&& body)
{
    // The child inherits a copy of any unwritten output, which could then be printed twice.
    std::fflush(stdout);
    const pid_t pid = fork();
    // _exit skips exit handlers, static destructors and the fixture's teardown, all of which
    // belong to the parent. The exit status keeps the low 8 bits of the result, so bodies return
    // small codes.
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal gives 128 plus its number, such as 139 for signal 11, which stays
    // apart from the small codes the bodies return.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits for a byte from the other process, at most `ms`.
bool AwaitByte(int fd, int ms)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us.
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    char c;
    // End of file also makes a descriptor readable, so the read must deliver a byte as well.
    return select(fd + 1, &set, nullptr, nullptr, &tv) == 1 && read(fd, &c, 1) == 1;
}

// Fixture that keeps the handles made through Create and closes them in TearDown, while rig_ still
// exists. Handles created directly with RtCreateMutexW are left to the test.
class NamedMutex : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(rig_.Ok()); }
    void TearDown() override
    {
        for (HANDLE h : handles_) RtCloseHandle(h);
    }
    HANDLE Create(const wchar_t* name)
    {
        HANDLE h = RtCreateMutexW(nullptr, FALSE, name);
        // A refused create leaves nothing to close, so null stays out of the list.
        if (h != nullptr) handles_.push_back(h);
        return h;
    }
    PrivateRig rig_{"bridge"};
    std::vector<HANDLE> handles_;
};

TEST_F(NamedMutex, SameNameIsTheSameLockInAnotherProcess)
{
    HANDLE mine = Create(L"Zorvel48 API DRIVER Timer MUTEX0");
    ASSERT_NE(mine, nullptr);
    ASSERT_EQ(RtWaitForSingleObject(mine, 1000), WAIT_OBJECT_0);
    // The child opens the lock by name instead of using the inherited handle, so the name alone
    // must lead to it. Each failing step returns its own code, which shows up in the comparison
    // with 0.
    const int whileHeld = InChild([] {
        HANDLE same = RtCreateMutexW(nullptr, FALSE, L"Zorvel48 API DRIVER Timer MUTEX0");
        HANDLE other = RtCreateMutexW(nullptr, FALSE, L"Zorvel48 API DRIVER Timer MUTEX1");
        if (same == nullptr || other == nullptr) return 10;
        if (RtWaitForSingleObject(other, 100) != WAIT_OBJECT_0) return 11;  // another name: free
        return RtWaitForSingleObject(same, 50) == WAIT_TIMEOUT ? 0 : 12;
    });
    EXPECT_EQ(whileHeld, 0);
    ASSERT_EQ(RtReleaseMutex(mine), TRUE);
    const int afterRelease = InChild([] {
        HANDLE same = RtCreateMutexW(nullptr, FALSE, L"Zorvel48 API DRIVER Timer MUTEX0");
        if (same == nullptr || RtWaitForSingleObject(same, 1000) != WAIT_OBJECT_0) return 1;
        return RtReleaseMutex(same) == TRUE ? 0 : 2;  // a child releases what it holds
    });
    EXPECT_EQ(afterRelease, 0);
    EXPECT_EQ(RtWaitForSingleObject(mine, 1000), WAIT_OBJECT_0) << "the child released it, it did not die with it";
    EXPECT_EQ(RtReleaseMutex(mine), TRUE);
    EXPECT_EQ(sim::CheckRigInvariants(), "");
}

TEST_F(NamedMutex, HolderMayTakeItAgainAndMustReleaseAsOften)
{
    HANDLE h = Create(L"recursive");
    ASSERT_EQ(RtWaitForSingleObject(h, 1000), WAIT_OBJECT_0);
    ASSERT_EQ(RtWaitForSingleObject(h, 1000), WAIT_OBJECT_0);
    EXPECT_EQ(RtReleaseMutex(h), TRUE);
    std::atomic<uint32_t> result{0};
    // A second thread has to try, because this one is the holder and would simply get the lock
    // again.
    std::thread([&] { result = RtWaitForSingleObject(h, 20); }).join();
    EXPECT_EQ(result.load(), WAIT_TIMEOUT) << "one release of two acquisitions still holds it";
    EXPECT_EQ(RtReleaseMutex(h), TRUE);
    std::thread([&] {
        result = RtWaitForSingleObject(h, 1000);
        // Without this release the thread would end as holder, leaving the mutex locked behind it.
        RtReleaseMutex(h);
    }).join();
    EXPECT_EQ(result.load(), WAIT_OBJECT_0);
}

TEST_F(NamedMutex, ReleaseByAThreadThatDoesNotHoldItFails)
{
    HANDLE h = Create(L"owned");
    // Cleared so that the error checked below must come from this release and not from an earlier
    // call.
    SetLastError(0);
    EXPECT_EQ(RtReleaseMutex(h), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    ASSERT_EQ(RtWaitForSingleObject(h, 1000), WAIT_OBJECT_0);
    // Both results start at values the checks reject, so a thread that stored nothing could not
    // pass.
    std::atomic<BOOL> released{TRUE};
    std::atomic<uint32_t> error{0};
    std::thread([&] {
        released = RtReleaseMutex(h);
        // Read on the thread that made the failing call, because the last error belongs to a
        // thread.
        error = GetLastError();
    }).join();
    EXPECT_EQ(released.load(), FALSE);
    EXPECT_EQ(error.load(), ERROR_NOT_OWNER);
    // Succeeds only if the other thread's failed attempt left ownership here.
    EXPECT_EQ(RtReleaseMutex(h), TRUE);
}

TEST_F(NamedMutex, HolderThatDiesLeavesItAbandonedToTheNextWaiter)
{
    HANDLE h = Create(L"abandoned");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        HANDLE child = RtCreateMutexW(nullptr, FALSE, L"abandoned");
        if (child == nullptr || RtWaitForSingleObject(child, 1000) != WAIT_OBJECT_0) _exit(1);
        (void)!write(ready[1], "x", 1);
        _exit(0);  // still holding it
    }
    // The child writes its byte only after acquiring the mutex, so a byte received means the lock
    // was held.
    ASSERT_TRUE(AwaitByte(ready[0], 5000));
    int status = 0;
    // Waiting for the child to end first makes sure the holder is dead before the parent tries the
    // lock; its status 0 confirms that it got as far as holding it.
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(RtWaitForSingleObject(h, 1000), WAIT_ABANDONED);
    EXPECT_EQ(RtReleaseMutex(h), TRUE) << "the abandoned wait made us the holder";
    EXPECT_EQ(RtWaitForSingleObject(h, 1000), WAIT_OBJECT_0) << "consistent again after recovery";
    EXPECT_EQ(RtReleaseMutex(h), TRUE);
    close(ready[0]);
    close(ready[1]);
}

TEST_F(NamedMutex, WaitTimesOutWhileAnotherThreadHoldsIt)
{
    HANDLE h = Create(L"busy");
    // held tells the test that the thread has the lock, and done tells the thread to let go, so no
    // sleep is needed to order the two.
    std::promise<void> held, done;
    std::thread holder([&] {
        RtWaitForSingleObject(h, 1000);
        held.set_value();
        done.get_future().wait_for(std::chrono::seconds(10));
        RtReleaseMutex(h);
    });
    ASSERT_EQ(held.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // A zero timeout tries once without waiting; the next call takes the path that really waits.
    EXPECT_EQ(RtWaitForSingleObject(h, 0), WAIT_TIMEOUT);
    EXPECT_EQ(RtWaitForSingleObject(h, 30), WAIT_TIMEOUT);
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
    // Must come before the join, or the holder would sit out its 10 s limit first.
    done.set_value();
    holder.join();
    EXPECT_EQ(RtWaitForSingleObject(h, 1000), WAIT_OBJECT_0);
    RtReleaseMutex(h);
}

TEST_F(NamedMutex, HandlesAreCountedUntilClosedAndCheckedForKind)
{
    const int before = sim::Live().mutexHandles;
    // Created without the fixture's Create because this test closes the handles itself, and
    // TearDown would close them a second time.
    HANDLE a = RtCreateMutexW(nullptr, FALSE, L"counted");
    HANDLE b = RtCreateMutexW(nullptr, FALSE, L"counted");
    ASSERT_NE(a, nullptr);
    // The second create still succeeds; this error only reports that the name was already there.
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_NE(a, b) << "each create gives its own handle to the one lock";
    EXPECT_EQ(sim::Live().mutexHandles, before + 2);
    EXPECT_EQ(RtCloseHandle(a), TRUE);
    EXPECT_EQ(RtCloseHandle(a), FALSE);
    EXPECT_EQ(RtWaitForSingleObject(a, 10), WAIT_FAILED) << "a closed handle";
    EXPECT_EQ(RtCloseHandle(b), TRUE);
    EXPECT_EQ(sim::Live().mutexHandles, before);
    int local = 0;
    EXPECT_EQ(RtWaitForSingleObject(&local, 10), WAIT_FAILED) << "not a handle";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RtReleaseMutex(nullptr), FALSE);
}

TEST_F(NamedMutex, NamesLongerThanAHundredCharactersAreRefused)
{
    // Exactly 100 characters is the longest accepted name; the one appended below makes 101.
    std::wstring name(100, L'n');
    EXPECT_NE(Create(name.c_str()), nullptr);
    name.push_back(L'n');
    EXPECT_EQ(Create(name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace zorvel48::test
