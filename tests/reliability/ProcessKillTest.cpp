// Processes killed (SIGKILL) at the worst moments: while they hold the board's locks, while their
// interrupt routine runs, in the middle of opening and closing the board. The next process on the
// rig must open the board, get the locks past the abandoned waits and work through every function
// family, and the rig's shared memory must stay consistent.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "PrivateRig.h"
#include "RunRigProcess.h"
#include "SanitizedBuild.h"
#include <zorvel48/RtApi.h>

namespace zorvel48::test {
namespace {

// Each kill is followed by a whole next process; processes start slowly under a sanitizer.
constexpr int kOpenKills = kThreadSanitizer || kAddressSanitizer ? 6 : 12;

const wchar_t* const kLockNames[] = {
    L"Zorvel48 API DRIVER DigitalOutput MUTEX0",
    L"Zorvel48 API DRIVER EventLogic MUTEX0",
    L"Zorvel48 API DRIVER Counter MUTEX0",
    L"Zorvel48 API DRIVER Timer MUTEX0",
};

// What the next process prints when everything works: each family's status, its record, what the
// board drives, one timer-1 event through the interrupt path, and nothing left behind.
constexpr char kNextTranscript[] =
    "open 0\n"
    "timer 0\n"
    "counter 0\n"
    "outputs 0\n"
    "event logic 0\n"
    "i_Zorvel48_InitDigitalInputEventLogic: No error. (0)\n"
    "outputs driven 5\n"
    "install 0\n"
    "event 4 2\n"
    "remove 0\n"
    "stop 0 0 0\n"
    "close 0\n"
    "nothing left\n";

// Another thread of this process takes the named lock at once, or someone still holds it.
bool LockIsFree(const wchar_t* name)
{
    bool free = false;
    std::thread([&] {
        HANDLE lock = RtCreateMutexW(nullptr, FALSE, name);
        if (lock == nullptr) return;
        const uint32_t result = RtWaitForSingleObject(lock, 0);
        free = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
        if (free) RtReleaseMutex(lock);
        RtCloseHandle(lock);
    }).join();
    return free;
}

int g_killsSurvived = 0;

class ProcessKill : public ::testing::Test {
protected:
    ProcessKill() : rig_("bridge") {}

    static void TearDownTestSuite() { std::printf("process faults: %d kills survived\n", g_killsSurvived); }

    // The next process works normally, the locks are free after it, the rig is consistent.
    void ExpectTheNextProcessWorks()
    {
        RigProcess next(rig_.Name(), "next");
        ASSERT_TRUE(next.Started());
        int status = -1;
        EXPECT_EQ(next.Rest(&status), kNextTranscript);
        EXPECT_EQ(status, 0);
        for (const wchar_t* name : kLockNames) EXPECT_TRUE(LockIsFree(name)) << "a lock stayed held";
        EXPECT_EQ(sim::CheckRigInvariants(), "");
    }

    PrivateRig rig_;
};

TEST_F(ProcessKill, WhileHoldingTheBoardLocks)
{
    {
        RigProcess holder(rig_.Name(), "hold-locks");
        ASSERT_TRUE(holder.Started());
        ASSERT_EQ(holder.Line(), "open 0");
        ASSERT_EQ(holder.Line(), "holding");
        for (const wchar_t* name : kLockNames) ASSERT_FALSE(LockIsFree(name)) << "the holder should hold every lock";
        ASSERT_TRUE(holder.Kill());
    }
    ExpectTheNextProcessWorks();
    ++g_killsSurvived;
}

TEST_F(ProcessKill, WhileItsInterruptRoutineRuns)
{
    {
        RigProcess installer(rig_.Name(), "routine");
        ASSERT_TRUE(installer.Started());
        ASSERT_EQ(installer.Line(), "open 0");
        ASSERT_EQ(installer.Line(), "install 0");
        sim::SetPending(0, 2, 0);
        ASSERT_EQ(installer.Line(), "in routine 0x4 0x1");
        ASSERT_TRUE(installer.Kill());
    }
    ExpectTheNextProcessWorks();
    ++g_killsSurvived;
}

TEST_F(ProcessKill, InTheMiddleOfAnOpen)
{
    for (int kill = 0; kill < kOpenKills; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        {
            RigProcess opener(rig_.Name(), "open-loop");
            ASSERT_TRUE(opener.Started());
            ASSERT_EQ(opener.Line(), "looping");
            // A different number of cycles each time, so that the kill lands at another point of them.
            for (int cycle = 0; cycle <= kill % 4; ++cycle) ASSERT_EQ(opener.Line(), "cycle");
            ASSERT_TRUE(opener.Kill());
        }
        ExpectTheNextProcessWorks();
        ++g_killsSurvived;
    }
}

}  // namespace
}  // namespace zorvel48::test
