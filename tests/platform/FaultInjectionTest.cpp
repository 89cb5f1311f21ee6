// Fault injection: a chosen call of an operation fails the way the platform would, in-process through
// FailCall and, for whole programs, through ZORVEL48_FAULTS read when the library loads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "PrivateRig.h"
#include <zorvel48/RtApi.h>
#include <zorvel48/Zorvel48Sim.h>

namespace zorvel48::test {
namespace {

// Arms fault rules against the platform's operations and checks which calls then fail, with what
// result and error code, and that later calls work again. The fixture tests arm rules in the
// running process against a rig of their own, and TearDown disarms what is left. The two
// environment tests set the rule list first and do their calls in a child process, which reports
// back through its exit code and stderr. Operations are called through their usual entry points,
// so a fault shows up just as a caller would meet it.
void NoOp(void*) {}
// Declines the interrupt. The tests only attach and release with it, and need no interrupt to be
// served.
int NotMine(void*) { return RT_ISR_NOT_MINE; }

// GoogleTest builds a new fixture for each test, so the rig exists before SetUp runs and outlives
// TearDown. A failed assertion in SetUp skips the test body, but TearDown still runs.
class Faults : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rig_.Ok());
        p_ = sim::Position(0);
        // The low four bits of a memory BAR are flags, not address: a BAR of 0xFEB00008 gives the
        // window 0xFEB00000.
        window_ = p_.bar[0] & 0xFFFFFFF0;
    }
    // A rule still armed after an assertion ended a test early would otherwise fail calls of the
    // next test.
    void TearDown() override { sim::ClearFaults(); }
    PrivateRig rig_{"direct"};
    sim::BoardPosition p_;
    uint32_t window_ = 0;
};

// Each operation, called once normally and once with a fault armed: the failed call answers as the
// platform would and leaves the given error code.
struct FaultCase {
    const char* operation;
    // True when the operation worked. Each row runs three times, so it gives back what it acquired
    // or keeps the handle for a later row.
    std::function<bool(const sim::BoardPosition&)> callSucceeds;
};

TEST_F(Faults, EveryOperationFailsItsOwnWay)
{
    // Static, so that the captureless lambdas can reach them. The order of the rows matters: the
    // wait row uses the mutex of the row before it, and the set-timer row the timer of the row
    // before it.
    static HANDLE mutex = nullptr;
    static HANDLE timer = nullptr;
    const FaultCase cases[] = {
        {"RtGetBusDataByOffset",
         [](const sim::BoardPosition& p) {
             uint8_t h[64];
             return RtGetBusDataByOffset(PCIConfiguration, p.bus, p.device, h, 0, 64) == 64;
         }},
        {"RtMapMemory",
         [](const sim::BoardPosition& p) {
             void* m = RtMapMemory(p.bar[0] & 0xFFFFFFF0, 0xFFFF, 0);
             if (m != nullptr) RtUnmapMemory(m);
             return m != nullptr;
         }},
        {"RtEnablePortIo",
         [](const sim::BoardPosition& p) {
             const bool ok = RtEnablePortIo(p.bar[3] & 0xFFFFFFFE, 256) == TRUE;
             if (ok) RtDisablePortIo(p.bar[3] & 0xFFFFFFFE, 256);
             return ok;
         }},
        {"RtCreateMutexW",
         [](const sim::BoardPosition&) {
             HANDLE h = RtCreateMutexW(nullptr, FALSE, L"fault");
             // The call made to fail returns null; the handle from the call before it must survive
             // that.
             if (h != nullptr) mutex = h;
             return h != nullptr;
         }},
        {"RtWaitForSingleObject",
         [](const sim::BoardPosition&) {
             const bool ok = RtWaitForSingleObject(mutex, 1000) == WAIT_OBJECT_0;
             // Balances the wait, so that the mutex is not owned when it is closed at the end.
             if (ok) RtReleaseMutex(mutex);
             return ok;
         }},
        {"RtCreateTimer",
         [](const sim::BoardPosition&) {
             HANDLE h = RtCreateTimer(nullptr, 0, NoOp, nullptr, 127, CLOCK_FASTEST);
             if (h != nullptr) timer = h;
             return h != nullptr;
         }},
        {"RtSetTimerRelative",
         [](const sim::BoardPosition&) {
             const int64_t due = 100000;
             // The cancel runs only if the timer was set, and keeps it from staying armed. The row
             // counts as a success only if both work.
             return RtSetTimerRelative(timer, &due, nullptr) != FALSE && RtCancelTimer(timer, nullptr);
         }},
        {"RtQueryPciMsiCapability",
         [](const sim::BoardPosition& p) { return RtQueryPciMsiCapability(p.bus, p.device) != FALSE; }},
        {"RtAttachInterrupt",
         [](const sim::BoardPosition& p) {
             RT_ATTACH_PARAMETERS a{};
             a.kind = RT_ATTACH_MESSAGE_SIGNALLED;
             a.u.message.busNumber = p.bus;
             a.u.message.slotNumber = p.device;
             a.u.message.serviceRoutine = NotMine;
             a.u.message.processorMask = 1;
             HANDLE h = RtAttachInterrupt(&a);
             if (h != nullptr) RtReleaseInterrupt(h);
             return h != nullptr;
         }},
        {"RtGetRuntimeVersionEx",
         [](const sim::BoardPosition&) {
             uint32_t v[4];
             return RtGetRuntimeVersionEx(&v[0], &v[1], &v[2], &v[3]) == TRUE;
         }},
    };
    for (const FaultCase& c : cases) {
        EXPECT_TRUE(c.callSucceeds(p_)) << c.operation << " without a fault";
        // Read after the normal call, so that only the failing call can account for the rise
        // checked below.
        const uint64_t calls = sim::CallCount(c.operation);
        // Call 1 is the next one, although the operation has been called before: a rule counts
        // from when it is armed.
        ASSERT_TRUE(sim::FailCall(c.operation, 1, 1, 0xBEEF)) << c.operation;
        // Clears any earlier code, so that 0xBEEF can only come from the failed call. The lambdas
        // release nothing after a failure, so no later call overwrites it.
        SetLastError(0);
        EXPECT_FALSE(c.callSucceeds(p_)) << c.operation << " with a fault";
        if (std::string(c.operation) != "RtQueryPciMsiCapability") {
            EXPECT_EQ(GetLastError(), 0xBEEFu) << c.operation;
        }
        // A call that was made to fail is still counted.
        EXPECT_GT(sim::CallCount(c.operation), calls) << c.operation;
        // The rule covered one call and is used up, so this one goes through without ClearFaults.
        EXPECT_TRUE(c.callSucceeds(p_)) << c.operation << " after the failed call";
    }
    RtDeleteTimer(timer);
    RtCloseHandle(mutex);
}

TEST_F(Faults, NthCallAndCountSelectWhichCallsFail)
{
    // Starting at the second call, two calls fail: 2 and 3 return null, while 1, 4 and 5 map.
    ASSERT_TRUE(sim::FailCall("RtMapMemory", 2, 2));
    bool mapped[5];
    for (bool& m : mapped) {
        void* p = RtMapMemory(window_, 0x200, 0);
        m = p != nullptr;
        if (p != nullptr) RtUnmapMemory(p);
    }
    const bool expected[5] = {true, false, false, true, true};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(mapped[i], expected[i]) << "call " << i + 1;
    // An unknown operation is refused when the rule is armed, and its count reads 0.
    EXPECT_FALSE(sim::FailCall("RtNoSuchCall"));
    EXPECT_EQ(sim::CallCount("RtNoSuchCall"), 0u);
}

// Calls are numbered across the process's threads: every call of every thread is counted, and a rule
// fails exactly as many calls as it names, whichever threads make them. Rows: threads, calls each,
// the first failing call, how many fail.
TEST_F(Faults, CallsOfSeveralThreadsAreCountedAndFailedOnce)
{
    struct Row {
        int threads;
        int callsEach;
        unsigned nth, count;
    };
    // Each row makes more calls than its rule reaches, or fewer than the full count would fail.
    // The last makes 70 * 300 = 21000 calls, of which 500 to 3499 fail.
    const Row rows[] = {{1, 2000, 10, 5}, {8, 2000, 1, 100}, {70, 300, 500, 3000}};
    for (const Row& row : rows) {
        // The count carries on from row to row, so each row compares the difference.
        const uint64_t before = sim::CallCount("RtGetRuntimeVersionEx");
        ASSERT_TRUE(sim::FailCall("RtGetRuntimeVersionEx", row.nth, row.count, 0xBEEF));
        std::atomic<int> failed{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < row.threads; ++t)
            threads.emplace_back([&] {
                // Local to each thread, so the threads share only the failure counter.
                uint32_t v[4];
                for (int k = 0; k < row.callsEach; ++k)
                    if (RtGetRuntimeVersionEx(&v[0], &v[1], &v[2], &v[3]) != TRUE) failed.fetch_add(1);
            });
        for (std::thread& t : threads) t.join();
        sim::ClearFaults();
        const uint64_t calls = static_cast<uint64_t>(row.threads) * row.callsEach;
        EXPECT_EQ(sim::CallCount("RtGetRuntimeVersionEx") - before, calls) << row.threads << " threads";
        EXPECT_EQ(failed.load(), static_cast<int>(row.count)) << row.threads << " threads";
    }
}

TEST_F(Faults, FailedReleasesLeaveTheResourceLive)
{
    void* p = RtMapMemory(window_, 0x200, 0);
    const uint32_t io = p_.bar[3] & 0xFFFFFFFE;
    ASSERT_EQ(RtEnablePortIo(io, 256), TRUE);
    HANDLE timer = RtCreateTimer(nullptr, 0, NoOp, nullptr, 127, CLOCK_FASTEST);
    HANDLE mutex = RtCreateMutexW(nullptr, FALSE, L"release fault");
    RT_ATTACH_PARAMETERS a{};
    a.kind = RT_ATTACH_MESSAGE_SIGNALLED;
    a.u.message.busNumber = p_.bus;
    a.u.message.slotNumber = p_.device;
    a.u.message.serviceRoutine = NotMine;
    a.u.message.processorMask = 1;
    HANDLE interrupt = RtAttachInterrupt(&a);
    ASSERT_NE(interrupt, nullptr);
    // The mutex has to be owned here, or its release would fail even without a rule.
    ASSERT_EQ(RtWaitForSingleObject(mutex, 1000), WAIT_OBJECT_0);
    // Taken once everything is held, so a failed release that still let something go would show as
    // a difference.
    const sim::LiveResources held = sim::Live();
    // With the default arguments a rule fails just the next call; the second round of releases
    // relies on that.
    for (const char* op : {"RtUnmapMemory", "RtDisablePortIo", "RtDeleteTimer", "RtReleaseInterrupt", "RtReleaseMutex"})
        sim::FailCall(op);
    EXPECT_EQ(RtUnmapMemory(p), FALSE);
    EXPECT_EQ(RtDisablePortIo(io, 256), FALSE);
    EXPECT_EQ(RtDeleteTimer(timer), FALSE);
    EXPECT_EQ(RtReleaseInterrupt(interrupt), FALSE);
    EXPECT_EQ(RtReleaseMutex(mutex), FALSE);
    EXPECT_EQ(sim::Live(), held);
    // The same releases again: success now shows that each resource was still there to be
    // released.
    EXPECT_EQ(RtUnmapMemory(p), TRUE);
    EXPECT_EQ(RtDisablePortIo(io, 256), TRUE);
    EXPECT_EQ(RtDeleteTimer(timer), TRUE);
    EXPECT_EQ(RtReleaseInterrupt(interrupt), TRUE);
    EXPECT_EQ(RtReleaseMutex(mutex), TRUE) << "the failed release left it held";
    EXPECT_EQ(RtCloseHandle(mutex), TRUE);
}

TEST_F(Faults, ClearFaultsDisarmsPendingRules)
{
    // Reaches far past the one call made below, so only ClearFaults can explain that call
    // succeeding.
    sim::FailCall("RtMapMemory", 1, 100);
    sim::ClearFaults();
    void* p = RtMapMemory(window_, 0x200, 0);
    EXPECT_NE(p, nullptr);
    RtUnmapMemory(p);
}

// The rule list of the environment is read once when the library loads: a fresh process is needed,
// which the threadsafe death test style gives (it runs the test again in a new process).
TEST(FaultEnvironment, ListFromTheEnvironmentFailsTheNamedCalls)
{
    // GoogleTest restores its flags after each test, so each death test sets the style itself.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Set before the child starts, as it inherits the environment; this process loaded the library
    // earlier and is not affected. The second mapping fails, then the first two timer creations.
    // The last entry cannot be parsed and is reported, while the two before it still apply.
    setenv("ZORVEL48_FAULTS", "RtMapMemory@2,RtCreateTimer@1*2,RtMapMemory@bad", 1);
    EXPECT_EXIT(
        {
            bool asListed = false;
            {
                // Its own scope: the rig is removed before the exit, which runs no destructor of a local.
                PrivateRig rig("direct");
                const uint32_t window = sim::Position(0).bar[0] & 0xFFFFFFF0;
                void* first = RtMapMemory(window, 0x200, 0);
                void* second = RtMapMemory(window, 0x200, 0);
                void* third = RtMapMemory(window, 0x200, 0);
                HANDLE t1 = RtCreateTimer(nullptr, 0, NoOp, nullptr, 127, 1);
                HANDLE t2 = RtCreateTimer(nullptr, 0, NoOp, nullptr, 127, 1);
                HANDLE t3 = RtCreateTimer(nullptr, 0, NoOp, nullptr, 127, 1);
                asListed = first != nullptr && second == nullptr && third != nullptr && t1 == nullptr &&
                           t2 == nullptr && t3 != nullptr;
            }
            std::exit(asListed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "ZORVEL48_FAULTS: cannot use 'RtMapMemory@bad'");
    // Keeps the list from processes started by later tests.
    unsetenv("ZORVEL48_FAULTS");
}

// The first 64 calls fail and the 65th does not: one rule for each call, the 65th left out.
bool FirstSixtyFourVersionQueriesFail()
{
    uint32_t v[4] = {};
    int failed = 0;
    for (int n = 1; n <= 64; ++n) failed += RtGetRuntimeVersionEx(&v[0], &v[1], &v[2], &v[3]) ? 0 : 1;
    // The 65th call is made only if all 64 failed. It must succeed: had the 65th rule been applied
    // too, it would fail and the result would be false.
    return failed == 64 && RtGetRuntimeVersionEx(&v[0], &v[1], &v[2], &v[3]);
}

// A list longer than the table is no syntax error: the 64 rules that fit apply, and the line says why
// the rest do not.
TEST(FaultEnvironment, ListLongerThanTheTableSaysSo)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string list;
    // Builds "RtGetRuntimeVersionEx@1,RtGetRuntimeVersionEx@2" and so on up to @65, one rule more
    // than fits.
    for (int n = 1; n <= 65; ++n) list += (n > 1 ? "," : "") + std::string("RtGetRuntimeVersionEx@") + std::to_string(n);
    setenv("ZORVEL48_FAULTS", list.c_str(), 1);
    // Both parts are checked on the child: the exit code shows which rules applied, and stderr
    // must name the first rule left out without calling it unusable.
    EXPECT_EXIT(std::exit(FirstSixtyFourVersionQueriesFail() ? 0 : 1), ::testing::ExitedWithCode(0),
                ::testing::AllOf(::testing::HasSubstr("ZORVEL48_FAULTS: more than 64 rules; 'RtGetRuntimeVersionEx@65'"),
                                 ::testing::Not(::testing::HasSubstr("cannot use"))));
    unsetenv("ZORVEL48_FAULTS");
}

}  // namespace
}  // namespace zorvel48::test
