// A fixed rig-time cost per port access (ZORVEL48_RIG_PORT_COST_NS, read when the library loads), so
// that a program polling a register on a virtual clock sees time pass. A fresh process is needed for
// the variable: the threadsafe death test style runs the test again in a new one.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <cstdlib>

#include "PrivateRig.h"
#include "Registers.h"
#include <zorvel48/RtApi.h>
#include <zorvel48/Zorvel48Sim.h>

namespace zorvel48::test {
namespace {

std::atomic<int> g_calls{0};
std::atomic<uint64_t> g_calledAt{0};
uint32_t g_io3 = 0;

int Service(void*)
{
    g_calledAt = sim::NowNs();
    ++g_calls;
    RtReadPortUlong(g_io3 + TimerBlock(0) + TIM_IRQ_STATUS);  // a platform thread: costs no rig time
    return RT_ISR_HANDLED;
}

int PollUntilServed()
{
    PrivateRig rig("direct");
    const sim::BoardPosition p = sim::Position(0);
    g_io3 = p.bar[3] & 0xFFFFFFFE;
    if (RtEnablePortIo(g_io3, 256) != TRUE) return 10;
    uint64_t start = sim::NowNs();
    for (int i = 0; i < 10; ++i) RtReadPortUlong(g_io3 + DI_VALUE);
    if (sim::NowNs() - start != 10 * 1000) return 11;

    RT_ATTACH_PARAMETERS a{};
    a.kind = RT_ATTACH_MESSAGE_SIGNALLED;
    a.u.message.busNumber = p.bus;
    a.u.message.slotNumber = p.device;
    a.u.message.serviceRoutine = Service;
    a.u.message.processorMask = 1;
    HANDLE h = RtAttachInterrupt(&a);
    if (h == nullptr) return 12;
    RtWritePortUlong(g_io3 + IRQ_BLOCK + IRQ_ENABLE, IRQ_ENABLE_ON);
    RtWritePortUlong(g_io3 + TimerBlock(0) + TIM_RELOAD, 5);
    RtWritePortUlong(g_io3 + TimerBlock(0) + TIM_TIMEBASE, TIM_TIMEBASE_US);
    start = sim::NowNs();
    RtWritePortUlong(g_io3 + TimerBlock(0) + TIM_CTRL, TIM_CTRL_RUN | TIM_CTRL_IRQ_ENABLE | TIM_CTRL_TIMER_MODE);
    int polls = 0;
    while (g_calls.load() == 0 && polls < 1000) {
        RtReadPortUlong(g_io3 + TimerBlock(0) + TIM_STATUS);
        ++polls;
    }
    // Each access costs 1 us: the start write and four polls reach the 5 us expiry, which is served
    // before the fourth poll returns.
    const bool served = polls == 4 && g_calledAt.load() - start == 5000 && sim::NowNs() - start == 5000;
    RtReleaseInterrupt(h);
    RtDisablePortIo(g_io3, 256);
    return served ? 0 : 13;
}

TEST(PortCost, EachAccessOfAProgramThreadMovesTheVirtualClockAsAStep)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("ZORVEL48_RIG_PORT_COST_NS", "1000", 1);
    EXPECT_EXIT(std::exit(PollUntilServed()), ::testing::ExitedWithCode(0), "");
    unsetenv("ZORVEL48_RIG_PORT_COST_NS");
}

// Where the clock stops a port access can cost no more time: the watchdog demonstration, which polls
// until the watchdog runs down, would never see time pass again, so it ends with one line.
TEST(PortCost, AtTheClocksEndThePollingProgramEndsWithOneLine)
{
    PrivateRig rig("direct");
    ASSERT_TRUE(rig.Ok());
    sim::Step(UINT64_MAX);
    ASSERT_EQ(sim::NowNs(), 1ull << 63);
    const std::string command = "ZORVEL48_RIG=" + rig.Name() + " ZORVEL48_RIG_PORT_COST_NS=1000 timeout 30 " +
                                std::getenv("ZORVEL48_BIN_DIR") + "/demo-watchdog 2>&1 >/dev/null";
    std::FILE* out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char buffer[512];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
    const int status = pclose(out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(text, "zorvel48: rig time is where the virtual clock stops (2^63 ns): a port access can cost no more time "
                    "(ZORVEL48_RIG_PORT_COST_NS), so the program ends\n");
}

TEST(PortCost, WithoutTheVariableAccessesTakeNoRigTime)
{
    PrivateRig rig("direct");
    const uint32_t io3 = sim::Position(0).bar[3] & 0xFFFFFFFE;
    ASSERT_EQ(RtEnablePortIo(io3, 256), TRUE);
    const uint64_t start = sim::NowNs();
    for (int i = 0; i < 10; ++i) RtReadPortUlong(io3 + DI_VALUE);
    EXPECT_EQ(sim::NowNs(), start);
    RtDisablePortIo(io3, 256);
}

}  // namespace
}  // namespace zorvel48::test
