// Every environment setting is read strictly: decimal digits within a documented range, or one of
// the documented words. A bad one is refused with one line naming the variable, the value and what
// it may be; a program then sees a machine without boards (a bad fault rule is left out and the rest
// apply), and nothing is created under the rig's name. The virtual clock never wraps, whatever a
// step or a timer asks of it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "BoundedProcess.h"
#include "PrivateRig.h"
#include <zorvel48/RtApi.h>
#include <zorvel48/Zorvel48Sim.h>

namespace zorvel48::test {
namespace {

const std::string kCost = " (nanoseconds, decimal 0 to 1000000000)";
const std::string kFaults =
    " (Op@N or Op@N*K, either followed by =CODE; N and K decimal 1 to 1000000000, CODE decimal 0 to 4294967295)";
const std::string kOperations =
    " (Op is one of RtGetBusDataByOffset, RtMapMemory, RtUnmapMemory, RtEnablePortIo, RtDisablePortIo, "
    "RtCreateMutexW, RtWaitForSingleObject, RtReleaseMutex, RtCreateTimer, RtSetTimerRelative, RtDeleteTimer, "
    "RtAttachInterrupt, RtReleaseInterrupt, RtQueryPciMsiCapability, RtGetRuntimeVersionEx)";
const std::string kCount = ", expected decimal 1 to 64)";
const std::string kNames = " (1 to 100 characters of A-Z a-z 0-9 . _ -)";

struct BadSetting {
    const char* variable;
    const char* value;
    std::string reason;   // what the line says after "cannot use '<value>'"
    int boards;           // what the program then finds
};

const BadSetting kSettings[] = {
    {"ZORVEL48_RIG_PORT_COST_NS", "-1", kCost, 0},
    {"ZORVEL48_RIG_PORT_COST_NS", "abc", kCost, 0},
    {"ZORVEL48_RIG_PORT_COST_NS", "18446744073709551615", kCost, 0},
    {"ZORVEL48_RIG_PORT_COST_NS", "18446744073709551616", kCost, 0},
    {"ZORVEL48_RIG_PORT_COST_NS", "1000000001", kCost, 0},
    {"ZORVEL48_RIG_PORT_COST_NS", "010", kCost, 0},
    {"ZORVEL48_RIG_PORT_COST_NS", "0x10", kCost, 0},
    {"ZORVEL48_RIG_PORT_COST_NS", "+5", kCost, 0},
    {"ZORVEL48_RIG_PORT_COST_NS", " 5", kCost, 0},
    {"ZORVEL48_RIG_PORT_COST_NS", "5 ", kCost, 0},
    {"ZORVEL48_RIG_PORT_COST_NS", "", kCost, 0},
    {"ZORVEL48_FAULTS", "RtMapMemory@-1", kFaults, 1},
    {"ZORVEL48_FAULTS", "RtMapMemory@1*-1", kFaults, 1},
    {"ZORVEL48_FAULTS", "RtMapMemory@010", kFaults, 1},
    {"ZORVEL48_FAULTS", "RtMapMemory@0x2", kFaults, 1},
    {"ZORVEL48_FAULTS", "RtMapMemory@+2", kFaults, 1},
    {"ZORVEL48_FAULTS", "RtMapMemory@0", kFaults, 1},
    {"ZORVEL48_FAULTS", "RtMapMemory@1*0", kFaults, 1},
    {"ZORVEL48_FAULTS", "RtMapMemory@1000000001", kFaults, 1},
    {"ZORVEL48_FAULTS", "RtMapMemory@1*1000000001", kFaults, 1},
    {"ZORVEL48_FAULTS", "RtMapMemory@1=-1", kFaults, 1},
    {"ZORVEL48_FAULTS", "RtMapMemory@1=4294967296", kFaults, 1},
    {"ZORVEL48_FAULTS", "RtMapMemory@1=0x5", kFaults, 1},
    {"ZORVEL48_FAULTS", "RtMapMemroy@1", kOperations, 1},
    {"ZORVEL48_FAULTS", "@1", kOperations, 1},
    {"ZORVEL48_RIG_TOPOLOGY", "-5*bridge", " (bad count in topology item '-5*bridge'" + kCount, 0},
    {"ZORVEL48_RIG_TOPOLOGY", "a5*bridge", " (bad count in topology item 'a5*bridge'" + kCount, 0},
    {"ZORVEL48_RIG_TOPOLOGY", "1x2*bridge", " (bad count in topology item '1x2*bridge'" + kCount, 0},
    {"ZORVEL48_RIG_TOPOLOGY", "05*bridge", " (bad count in topology item '05*bridge'" + kCount, 0},
    {"ZORVEL48_RIG_TOPOLOGY", "65*bridge", " (bad count in topology item '65*bridge'" + kCount, 0},
    {"ZORVEL48_RIG_TOPOLOGY", "0*bridge", " (bad count in topology item '0*bridge'" + kCount, 0},
    {"ZORVEL48_RIG_TOPOLOGY", "bridge:msi", " (unknown suffix in topology item 'bridge:msi')", 0},
    {"ZORVEL48_RIG_TOPOLOGY", "", " (empty topology)", 0},
    {"ZORVEL48_RIG_CLOCK", "fast", " (monotonic or virtual)", 0},
    {"ZORVEL48_RIG_CLOCK", "", " (monotonic or virtual)", 0},
    {"ZORVEL48_RIG", "a/b", kNames, 0},
    {"ZORVEL48_RIG", "", kNames, 0},
};

bool Exists(const std::string& rig)
{
    struct stat st {};
    return lstat(("/dev/shm/" + rig).c_str(), &st) == 0;
}

std::string FreshName(int row) { return "z48test-setting-" + std::to_string(getpid()) + "-" + std::to_string(row); }

// A program started with the setting on a rig that does not exist yet: one line, then what it finds.
TEST(BadSettings, AProgramGetsOneLineAndNoRigIsCreated)
{
    int row = 0;
    for (const BadSetting& s : kSettings) {
        const std::string rig = FreshName(row++);
        std::map<std::string, std::string> env{{"ZORVEL48_RIG", rig}};
        env[s.variable] = s.value;
        const BoundedResult r = RunBounded({BinaryPath("reliability_RigProcess"), "count"}, env);
        const std::string line = std::string("zorvel48: ") + s.variable + ": cannot use '" + s.value + "'" + s.reason + "\n";
        const std::string what = std::string(s.variable) + "='" + s.value + "'";
        EXPECT_EQ(r.err, line) << what;
        EXPECT_EQ(r.out, "boards " + std::to_string(s.boards) + " status 0\n") << what;
        EXPECT_EQ(r.code, 0) << what << ": " << r;
        const std::string used = std::string(s.variable) == "ZORVEL48_RIG" ? std::string(s.value) : rig;
        EXPECT_EQ(Exists(rig), s.boards > 0) << what << ": a refused setting must not create the rig";
        std::string error;
        if (!used.empty() && used.find('/') == std::string::npos) sim::RemoveRig(used, &error);
        sim::RemoveRig(rig, &error);
    }
}

// The rig tool refuses to work under a bad platform setting, with the same line.
TEST(BadSettings, TheToolSaysWhichSettingItCannotUse)
{
    PrivateRig rig("bridge");
    for (const char* value : {"-1", "abc", "18446744073709551615"}) {
        const BoundedResult r = RunBounded({BinaryPath("zorvel48-sim"), "show"},
                                           {{"ZORVEL48_RIG", rig.Name()}, {"ZORVEL48_RIG_PORT_COST_NS", value}});
        EXPECT_EQ(r.code, 1) << value << ": " << r;
        EXPECT_NE(r.err.find(std::string("ZORVEL48_RIG_PORT_COST_NS: cannot use '") + value + "'" + kCost),
                  std::string::npos)
            << value << ": " << r;
    }
    const std::string fresh = FreshName(1000);
    const BoundedResult r = RunBounded({BinaryPath("zorvel48-sim"), "create"},
                                       {{"ZORVEL48_RIG", fresh}, {"ZORVEL48_RIG_TOPOLOGY", "1x2*bridge"}});
    EXPECT_EQ(r.code, 2) << r;
    EXPECT_NE(r.err.find("ZORVEL48_RIG_TOPOLOGY: cannot use '1x2*bridge' (bad count in topology item '1x2*bridge'" + kCount),
              std::string::npos)
        << r;
    EXPECT_FALSE(Exists(fresh));
    std::string error;
    sim::RemoveRig(fresh, &error);
}

// Good values at the ends of the ranges are taken.
TEST(BadSettings, TheEndsOfTheRangesAreTaken)
{
    struct Good {
        const char* variable;
        const char* value;
        int boards;
    };
    const Good good[] = {{"ZORVEL48_RIG_PORT_COST_NS", "0", 1},
                         {"ZORVEL48_RIG_PORT_COST_NS", "1000000000", 1},
                         {"ZORVEL48_FAULTS", "RtMapMemory@1000000000*1000000000=4294967295", 1},
                         {"ZORVEL48_RIG_TOPOLOGY", "64*none,16*direct", 16},
                         {"ZORVEL48_RIG_TOPOLOGY", "64*none,1*direct", 1}};
    int row = 2000;
    for (const Good& g : good) {
        const std::string rig = FreshName(row++);
        const BoundedResult r = RunBounded({BinaryPath("reliability_RigProcess"), "count"},
                                           {{"ZORVEL48_RIG", rig}, {g.variable, g.value}});
        EXPECT_EQ(r.err, "") << g.variable << "=" << g.value;
        EXPECT_EQ(r.out, "boards " + std::to_string(g.boards) + " status 0\n") << g.variable << "=" << g.value << ": " << r;
        std::string error;
        sim::RemoveRig(rig, &error);
    }
}

constexpr uint64_t kClockLimitNs = 1ull << 63;

// A step as long as the clock can hold ends at the clock's limit, and a later one stays there.
TEST(ClockLimit, TheVirtualClockStopsAtItsLimitInsteadOfWrapping)
{
    PrivateRig rig("bridge");
    ASSERT_TRUE(rig.Ok());
    sim::Step(UINT64_MAX - sim::NowNs());
    EXPECT_EQ(sim::NowNs(), kClockLimitNs);
    sim::Step(UINT64_MAX);
    EXPECT_EQ(sim::NowNs(), kClockLimitNs);
    sim::Step(1000);
    EXPECT_EQ(sim::NowNs(), kClockLimitNs);
}

std::atomic<int> g_fired{0};
void Fired(void*) { g_fired.fetch_add(1); }

// A due time too far to be held in rig time is never, not a time in the past.
TEST(ClockLimit, ATimerDueBeyondTheClockNeverFires)
{
    PrivateRig rig("bridge");
    ASSERT_TRUE(rig.Ok());
    g_fired = 0;
    HANDLE timer = RtCreateTimer(nullptr, 0, Fired, nullptr, 127, CLOCK_FASTEST);
    ASSERT_NE(timer, nullptr);
    const int64_t due = INT64_MAX;
    ASSERT_EQ(RtSetTimerRelative(timer, &due, nullptr), TRUE);
    sim::Step(1000000000ull);
    EXPECT_EQ(g_fired.load(), 0);
    ASSERT_EQ(RtDeleteTimer(timer), TRUE);
}

}  // namespace
}  // namespace zorvel48::test
