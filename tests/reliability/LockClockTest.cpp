// A lock wait's time-out is measured on the monotonic clock: a step of the wall clock neither
// lengthens nor shortens it. The test binary stands in for the wall clock: while `g_wallClockStep`
// is set, every reading of CLOCK_REALTIME in this process is an hour ahead, as if the wall clock
// had been set back by an hour just after a waiter read it.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "PrivateRig.h"
#include <zorvel48/RtApi.h>

namespace {
std::atomic<bool> g_wallClockStep{false};
}

extern "C" int clock_gettime(clockid_t clock, struct timespec* ts)
{
    const long result = syscall(SYS_clock_gettime, clock, ts);
    if (result == 0 && clock == CLOCK_REALTIME && g_wallClockStep.load(std::memory_order_relaxed)) ts->tv_sec += 3600;
    return static_cast<int>(result);
}

namespace zorvel48::test {
namespace {

constexpr auto kBound = std::chrono::seconds(20);

TEST(LockClock, ATimedWaitEndsAfterItsTimeWhateverTheWallClockDoes)
{
    PrivateRig rig("bridge");
    ASSERT_TRUE(rig.Ok());
    HANDLE lock = RtCreateMutexW(nullptr, FALSE, L"lock clock test");
    ASSERT_NE(lock, nullptr);

    std::mutex m;
    std::condition_variable changed;
    bool held = false, release = false, done = false;
    uint32_t result = 0;
    std::thread holder([&] {
        RtWaitForSingleObject(lock, INFINITE);
        std::unique_lock<std::mutex> l(m);
        held = true;
        changed.notify_all();
        changed.wait(l, [&] { return release; });
        RtReleaseMutex(lock);
    });
    {
        std::unique_lock<std::mutex> l(m);
        ASSERT_TRUE(changed.wait_for(l, kBound, [&] { return held; }));
    }
    g_wallClockStep = true;
    std::thread waiter([&] {
        const uint32_t r = RtWaitForSingleObject(lock, 200);
        std::lock_guard<std::mutex> l(m);
        result = r;
        done = true;
        changed.notify_all();
    });
    bool inTime;
    {
        std::unique_lock<std::mutex> l(m);
        inTime = changed.wait_for(l, kBound, [&] { return done; });
        release = true;
        changed.notify_all();
    }
    g_wallClockStep = false;
    holder.join();
    waiter.join();
    EXPECT_TRUE(inTime) << "a 200 ms wait was still waiting after " << kBound.count() << " s";
    if (inTime) {
        EXPECT_EQ(result, WAIT_TIMEOUT);
    }
    RtCloseHandle(lock);
}

}  // namespace
}  // namespace zorvel48::test
