// Values in a rig's shared memory that the platform divides by or waits on, damaged from outside: a
// running timer without a time unit the board knows, lock words that name a thread of no process on
// the rig. The invariant check names each, attaching refuses the rig with that line, a process
// started on it says so and sees no board, and a process already on the rig does not crash.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "PrivateRig.h"
#include "RigLayout.h"
#include <zorvel48/RtApi.h>
#include "RunRigProcess.h"
#include <zorvel48/Zorvel48Sim.h>

namespace zorvel48::test {
namespace {

constexpr uint32_t kRange3Ports = 256;
constexpr uint32_t kTimer0Value = 0x40;   // range 3: timer 0 block 0x40, TIM_VALUE 0x00

// A process that is on no rig: it only waits to be ended.
pid_t g_stranger = 0;
// A process id that no process has now.
pid_t g_gone = 0;

template <class Change>
bool Damage(const std::string& rig, Change&& change)
{
    const int fd = shm_open(("/" + rig).c_str(), O_RDWR, 0);
    if (fd < 0) return false;
    void* p = mmap(nullptr, sizeof(rig::RigShared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) return false;
    change(*static_cast<rig::RigShared*>(p));
    munmap(p, sizeof(rig::RigShared));
    return true;
}

void SetLockWord(pthread_mutex_t& mutex, pid_t holder) { mutex.__data.__lock = static_cast<int>(holder); }

void RunningTimer(rig::RigShared& r, uint64_t unitNs)
{
    rig::TimerState& t = r.boards[0].state.timers[0];
    t.running = 1;
    t.loadedReload = 100;
    t.unitNs = unitNs;
}

struct DamageCase {
    const char* name;
    void (*change)(rig::RigShared&);
    std::string (*reason)();   // what the invariant check says
};

std::string HeldBy(const std::string& lock, pid_t thread)
{
    return lock + " is held by thread " + std::to_string(thread) + ", which is no process on this rig";
}

const DamageCase kCases[] = {
    {"RunningTimerWithoutTimeUnit", [](rig::RigShared& r) { RunningTimer(r, 0); },
     [] { return std::string("board 0: timer 0 runs with a time unit of 0 ns"); }},
    {"RunningTimerWithAnUnknownUnit", [](rig::RigShared& r) { RunningTimer(r, 7); },
     [] { return std::string("board 0: timer 0 runs with a time unit of 7 ns"); }},
    {"BoardLockOfAStranger", [](rig::RigShared& r) { SetLockWord(r.boards[0].lock.mutex, g_stranger); },
     [] { return HeldBy("the lock of board 0", g_stranger); }},
    {"BoardLockOfNoProcess", [](rig::RigShared& r) { SetLockWord(r.boards[0].lock.mutex, g_gone); },
     [] { return HeldBy("the lock of board 0", g_gone); }},
    {"NamesLockOfAStranger", [](rig::RigShared& r) { SetLockWord(r.namesLock.mutex, g_stranger); },
     [] { return HeldBy("the lock of the named mutexes", g_stranger); }},
    {"NamedMutexOfAStranger",
     [](rig::RigShared& r) {
         r.mutexes[0].state = rig::kMutexReady;
         r.mutexes[0].length = 1;
         r.mutexes[0].name[0] = 'x';
         SetLockWord(r.mutexes[0].mutex, g_stranger);
     },
     [] { return HeldBy("mutex 0", g_stranger); }},
};

std::string CaseName(const ::testing::TestParamInfo<DamageCase>& info) { return info.param.name; }

class DamagedSharedValue : public ::testing::TestWithParam<DamageCase> {
protected:
    static void SetUpTestSuite()
    {
        g_stranger = fork();
        if (g_stranger == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);   // not left behind by a test that crashed
            for (;;) pause();
        }
        g_gone = fork();
        if (g_gone == 0) _exit(0);
        waitpid(g_gone, nullptr, 0);
    }
    static void TearDownTestSuite()
    {
        kill(g_stranger, SIGKILL);
        waitpid(g_stranger, nullptr, 0);
    }
    void SetUp() override
    {
        ASSERT_GT(g_stranger, 0);
        ASSERT_TRUE(ours_.Ok());
        ASSERT_TRUE(sim::CreateRig(damaged_, "2*bridge", sim::ClockKind::Virtual, nullptr));
    }
    void TearDown() override { sim::RemoveRig(damaged_, nullptr); }

    PrivateRig ours_{"bridge"};
    std::string damaged_ = ours_.Name() + "-damaged";
};

// Damaged before anyone attaches: refused with the check's line, by this process and by a new one.
TEST_P(DamagedSharedValue, AttachingRefusesTheRig)
{
    ASSERT_TRUE(Damage(damaged_, GetParam().change));
    const std::string line = "rig '" + damaged_ + "' cannot be used: " + GetParam().reason();
    std::string error;
    EXPECT_FALSE(sim::UseRig(damaged_, &error));
    EXPECT_EQ(error, line);
    EXPECT_EQ(sim::CurrentRigName(), ours_.Name());

    RigProcess counter(damaged_, "count", RigProcess::Errors::WithOutput);
    ASSERT_TRUE(counter.Started());
    int status = -1;
    EXPECT_EQ(counter.Rest(&status), "zorvel48: " + line + "\nboards 0 status 0\n");
    EXPECT_EQ(status, 0);
}

// Damaged under a process that is on the rig: the check names it.
TEST_P(DamagedSharedValue, TheInvariantCheckNamesIt)
{
    ASSERT_TRUE(sim::UseRig(damaged_, nullptr));
    EXPECT_EQ(sim::CheckRigInvariants(), "");
    ASSERT_TRUE(Damage(damaged_, GetParam().change));
    EXPECT_EQ(sim::CheckRigInvariants(), GetParam().reason());
    ASSERT_TRUE(sim::UseRig(ours_.Name(), nullptr));
}

INSTANTIATE_TEST_SUITE_P(Values, DamagedSharedValue, ::testing::ValuesIn(kCases), CaseName);

// A timer without a time unit, under a process that uses the board: its count stands still, no
// division by zero.
TEST_F(DamagedSharedValue, ATimerWithoutTimeUnitCrashesNobody)
{
    ASSERT_TRUE(sim::UseRig(damaged_, nullptr));
    const uint64_t range3 = sim::Position(0).bar[3] & ~uint64_t{3};
    ASSERT_TRUE(RtEnablePortIo(range3, kRange3Ports));
    ASSERT_TRUE(Damage(damaged_, [](rig::RigShared& r) { RunningTimer(r, 0); }));
    sim::Step(1000000000);
    EXPECT_EQ(RtReadPortUlong(range3 + kTimer0Value), 100u);
    EXPECT_TRUE(RtDisablePortIo(range3, kRange3Ports));
    ASSERT_TRUE(sim::UseRig(ours_.Name(), nullptr));
}

}  // namespace
}  // namespace zorvel48::test
