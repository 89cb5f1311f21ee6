// Once a board is open, nothing on the way from a board interrupt to the caller's routine allocates,
// and neither does any exported call: 100,000 interrupts of each source go through the platform's
// dispatcher and interrupt thread with an allocation hook armed for every thread of the process, and
// the interrupt thread takes no minor page fault of its own once it has been round the queue. The hook counts
// operator new everywhere and, outside the sanitizer builds (which own malloc), every malloc too.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string_view>

#include "PrivateRig.h"
#include <zorvel48/Zorvel48.h>

#include "AllocationHook.h"
#include "SanitizedBuild.h"

namespace zorvel48::test {
namespace {

constexpr uint32_t kInterruptsPerSource = 100000;
constexpr uint32_t kWarmUpEvents = 2 * 1024;  // twice round the queue: every entry's page touched
constexpr int kSources = 4;
constexpr uint32_t kSourceBits[kSources] = {INT_SRC_EVENT_LOGIC, INT_SRC_DIGITAL_OUTPUT, INT_SRC_TIMER, INT_SRC_COUNTER};
const char* const kSourceNames[kSources] = {"event logic", "output fault", "timer", "counter"};

// What the routine saw, written only by the interrupt thread.
struct Seen {
    std::atomic<uint32_t> events{0};
    std::atomic<uint32_t> bySource[kSources] = {};
    std::atomic<bool> allocateOnce{false};   // positive control: the next event allocates
    std::atomic<long> faultsAtWarmUp{-1};
    std::atomic<long> faultsNow{-1};      // of the thread that warmed up: a later one counts from 0
    std::atomic<pid_t> warmedThread{0};
};
Seen g_seen;

long MinorFaultsOfThisThread()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

void Routine(uint64_t, uint8_t, uint32_t source, uint32_t, uint32_t*, uint32_t)
{
    for (int s = 0; s < kSources; ++s)
        if ((source & kSourceBits[s]) != 0) g_seen.bySource[s].fetch_add(1, std::memory_order_relaxed);
    if (g_seen.allocateOnce.exchange(false)) {
        int* volatile p = new int(7);
        delete p;
    }
    const uint32_t events = g_seen.events.fetch_add(1, std::memory_order_relaxed) + 1;
    if (events == kWarmUpEvents) {
        g_seen.warmedThread.store(gettid());
        g_seen.faultsAtWarmUp.store(MinorFaultsOfThisThread());
    }
    if (events > kWarmUpEvents && gettid() == g_seen.warmedThread.load()) g_seen.faultsNow.store(MinorFaultsOfThisThread());
}

// Pages the kernel moved or reclaimed machine-wide (compaction, kswapd, direct reclaim): a page of
// the interrupt thread's moved under it is a minor fault that is the kernel's, not the path's. Read
// without allocating, as the hook is armed.
uint64_t PagesMovedByTheKernel()
{
    static char text[32768];
    const int fd = open("/proc/vmstat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    size_t length = 0;
    for (ssize_t n; length < sizeof text && (n = read(fd, text + length, sizeof text - length)) > 0;)
        length += static_cast<size_t>(n);
    close(fd);
    const std::string_view all(text, length);
    uint64_t moved = 0;
    for (const std::string_view key : {"\npgmigrate_success ", "\npgsteal_kswapd ", "\npgsteal_direct "}) {
        const size_t at = all.find(key);
        if (at == std::string_view::npos) continue;
        uint64_t count = 0;
        for (size_t i = at + key.size(); i < all.size() && all[i] >= '0' && all[i] <= '9'; ++i)
            count = count * 10 + static_cast<uint64_t>(all[i] - '0');
        moved += count;
    }
    return moved;
}

// The interrupt thread's minor faults by windows of interrupts: a fault in a window where the
// kernel moved no page is the path's own.
struct FaultWindows {
    long faults = -1;
    uint64_t moved = 0;
    uint32_t unexplained = 0, setAside = 0;
    void Start()
    {
        faults = g_seen.faultsAtWarmUp.load();
        moved = PagesMovedByTheKernel();
    }
    void Close()
    {
        const long nowFaults = std::max(g_seen.faultsNow.load(), faults);
        const uint64_t nowMoved = PagesMovedByTheKernel();
        if (nowFaults != faults) ++(nowMoved == moved ? unexplained : setAside);
        faults = nowFaults;
        moved = nowMoved;
    }
};

class InterruptPathGuard : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rig_.Ok());
        g_seen.events = 0;
        for (auto& s : g_seen.bySource) s = 0;
        g_seen.faultsAtWarmUp = -1;
        g_seen.faultsNow = -1;
        ASSERT_EQ(i_Zorvel48_OpenBoardViaIndex(0, &handle_), 0);
        // The first attachment lets the C library build the stacks of the platform's interrupt
        // threads; later ones reuse them.
        ASSERT_EQ(i_Zorvel48_SetBoardIntRoutine(handle_, Routine), 0);
        ASSERT_EQ(i_Zorvel48_ResetBoardIntRoutine(handle_), 0);
        ASSERT_EQ(i_Zorvel48_SetBoardIntRoutine(handle_, Routine), 0);
        ASSERT_EQ(i_Zorvel48_InitDigitalInputEventLogic(handle_, 0, 0x1, 0x1), 0);
        ASSERT_EQ(i_Zorvel48_StartDigitalInputEventLogic(handle_), 0);
        ASSERT_EQ(i_Zorvel48_EnableDisableOutputInterrupts(handle_, 0x2), 0);   // low supply only
        ASSERT_EQ(i_Zorvel48_InitAndStartCounter(handle_, 0, 1, 1, 1, 1), 0);  // up to 1, rising edges
        ASSERT_TRUE(sim::WaitIdle());
    }
    void TearDown() override
    {
        allocation_hook::everywhere = false;
        i_Zorvel48_StopAndReleaseCounter(handle_, 0);
        i_Zorvel48_StopAndReleaseTimer(handle_, 0);
        i_Zorvel48_EnableDisableOutputInterrupts(handle_, 0);
        i_Zorvel48_StopDigitalInputEventLogic(handle_);
        i_Zorvel48_ReleaseDigitalInputEventLogic(handle_);
        i_Zorvel48_ResetBoardIntRoutine(handle_);
        i_Zorvel48_CloseBoard(handle_);
    }

    // One interrupt of source s, waited for until the routine has run for it. False when the
    // platform did not settle in time.
    bool Raise(int s)
    {
        switch (s) {
        case 0:
            inputs_ ^= 1u;
            rig_.SetInputs(inputs_);
            break;
        case 1:
            rig_.SetSupplyMillivolts(2500);   // the supply falls below 3 V: one latch
            rig_.SetSupplyMillivolts(24000);
            break;
        case 2:
            rig_.StepNs(1000);               // timer 0 runs at 1 us: one expiry
            break;
        default:
            sim::FeedCounterPulses(0, 0, 1);  // counter 0 reaches its reload of 1
            break;
        }
        return sim::WaitIdle();
    }

    PrivateRig rig_{"bridge", sim::ClockKind::Virtual};
    uint64_t handle_ = 0;
    uint32_t inputs_ = 0;
};

TEST_F(InterruptPathGuard, HookSeesOneAllocationInTheInterruptThread)
{
    allocation_hook::count = 0;
    g_seen.allocateOnce = true;
    allocation_hook::everywhere = true;
    const bool settled = Raise(0);
    allocation_hook::everywhere = false;
    ASSERT_TRUE(settled);
    EXPECT_EQ(g_seen.bySource[0].load(), 1u);
    EXPECT_EQ(allocation_hook::count.load(), 1u) << "a hook that misses the interrupt thread would pass anything";
}

TEST_F(InterruptPathGuard, HundredThousandInterruptsOfEverySourceAndEveryCallAllocateNothing)
{
    ASSERT_EQ(i_Zorvel48_InitAndStartTimer(handle_, 0, 0, 1, 1), 0);  // 1 us, interrupt on
    // Warm-up, unarmed: every source once, then round the queue twice.
    for (uint32_t i = 0; i < kWarmUpEvents; ++i) ASSERT_TRUE(Raise(static_cast<int>(i % kSources)));
    ASSERT_GE(g_seen.faultsAtWarmUp.load(), 0);

    allocation_hook::count = 0;
    bool settled = true;
    int status[64] = {};
    int n = 0;
    uint8_t b = 0, b2 = 0;
    uint16_t w = 0;
    uint32_t dw = 0, info[7] = {};
    uint64_t second = 0;
    char identifier[32];
    const uint32_t before[kSources] = {g_seen.bySource[0], g_seen.bySource[1], g_seen.bySource[2], g_seen.bySource[3]};

    FaultWindows windows;
    windows.Start();
    allocation_hook::everywhere = true;
    for (uint32_t i = 0; i < kInterruptsPerSource && settled; ++i) {
        for (int s = 0; s < kSources && settled; ++s) settled = Raise(s);
        if (i % 1000 == 999) windows.Close();
    }

    status[n++] = i_Zorvel48_GetNumberOfBoards(&b);
    status[n++] = i_Zorvel48_OpenBoardViaIndex(0, &second);   // a second reference
    status[n++] = i_Zorvel48_CloseBoard(second);              // not the final close
    status[n++] = i_Zorvel48_GetBoardInformation(0, sizeof identifier, identifier, &info[0], &info[1], &info[2],
                                                 &info[3], &info[4], &info[5], &info[6], &b);
    status[n++] = i_Zorvel48_GetDeviceDriverVersion(handle_, &dw);
    status[n++] = i_Zorvel48_GetDLLVersion(&dw);
    status[n++] = pc_Zorvel48_GetLastError(handle_)[0] == '\0';
    status[n++] = i_Zorvel48_StopDigitalInputEventLogic(handle_);
    status[n++] = i_Zorvel48_StartDigitalInputEventLogic(handle_);
    status[n++] = i_Zorvel48_EnableDisableOutputInterrupts(handle_, 0x2);
    status[n++] = i_Zorvel48_Read1DigitalInput(handle_, 3, &b);
    status[n++] = i_Zorvel48_Read4DigitalInputs(handle_, 1, &b);
    status[n++] = i_Zorvel48_Read8DigitalInputs(handle_, 2, &b);
    status[n++] = i_Zorvel48_Read16DigitalInputs(handle_, 1, &w);
    status[n++] = i_Zorvel48_Read32DigitalInputs(handle_, &dw);
    status[n++] = i_Zorvel48_Set1DigitalOutputOn(handle_, 1);
    status[n++] = i_Zorvel48_SetDigitalOutputMemoryOn(handle_);
    status[n++] = i_Zorvel48_Set1DigitalOutputOff(handle_, 1);
    status[n++] = i_Zorvel48_Set4DigitalOutputsOn(handle_, 1, 0xF);
    status[n++] = i_Zorvel48_Set4DigitalOutputsOff(handle_, 1, 0x3);
    status[n++] = i_Zorvel48_Set8DigitalOutputsOn(handle_, 2, 0xFF);
    status[n++] = i_Zorvel48_Set8DigitalOutputsOff(handle_, 2, 0x0F);
    status[n++] = i_Zorvel48_Set16DigitalOutputsOn(handle_, 1, 0xFFFF);
    status[n++] = i_Zorvel48_Set16DigitalOutputsOff(handle_, 1, 0x00FF);
    status[n++] = i_Zorvel48_Set32DigitalOutputsOn(handle_, 0x80000000);
    status[n++] = i_Zorvel48_Set32DigitalOutputsOff(handle_, 0x80000000);
    status[n++] = i_Zorvel48_SetAllDigitalOutputs(handle_, 0);
    status[n++] = i_Zorvel48_Get32DigitalOutputsStatus(handle_, &dw);
    status[n++] = i_Zorvel48_Get1DigitalOutputStatus(handle_, 0, &b);
    status[n++] = i_Zorvel48_SetDigitalOutputMemoryOff(handle_);
    status[n++] = i_Zorvel48_ReadTimerValue(handle_, 0, &w);
    status[n++] = i_Zorvel48_ReadTimerStatus(handle_, 0, &b, &b2, &w);
    status[n++] = i_Zorvel48_TriggerTimer(handle_, 0);
    status[n++] = i_Zorvel48_StopAndReleaseTimer(handle_, 0);
    status[n++] = i_Zorvel48_ReadCounterStatusAndValue(handle_, 0, &b, &b2, &dw);
    status[n++] = i_Zorvel48_ClearCounter(handle_, 0);
    status[n++] = i_Zorvel48_TriggerCounter(handle_, 0);
    status[n++] = i_Zorvel48_InitAndStartWatchdog(handle_, 2, 10, 0);
    status[n++] = i_Zorvel48_TriggerWatchdog(handle_);
    status[n++] = i_Zorvel48_ReadWatchdogValue(handle_, &w);
    status[n++] = i_Zorvel48_ReadWatchdogStatus(handle_, &b);
    status[n++] = i_Zorvel48_ReadWatchdogInformations(handle_, &b, &b2, &w);
    status[n++] = i_Zorvel48_StopAndReleaseWatchdog(handle_);
    status[n++] = i_Zorvel48_InitAndStartTimer(handle_, 0, 0, 1, 1);
    status[n++] = i_Zorvel48_ResetBoardIntRoutine(handle_);
    status[n++] = i_Zorvel48_SetBoardIntRoutine(handle_, Routine);
    settled = sim::WaitIdle() && settled;
    windows.Close();
    allocation_hook::everywhere = false;

    ASSERT_TRUE(settled) << "the platform did not settle after an interrupt";
    EXPECT_EQ(allocation_hook::count.load(), 0u);
    for (int s = 0; s < kSources; ++s)
        EXPECT_GE(g_seen.bySource[s].load() - before[s], kInterruptsPerSource) << kSourceNames[s];
    for (int i = 0; i < n; ++i) EXPECT_EQ(status[i], 0) << "call " << i;
    // A sanitizer maps its shadow of the memory a thread touches for the first time, so a sanitized
    // build faults where the path does not: its faults are told, not held against the path.
    if (kThreadSanitizer || kAddressSanitizer) {
        std::printf("sanitized build: %u windows with a minor fault, %u of them while the kernel moved pages\n",
                    windows.unexplained + windows.setAside, windows.setAside);
        return;
    }
    EXPECT_EQ(windows.unexplained, 0u) << "windows of 4,000 interrupts with a minor page fault after warm-up";
    // The kernel's moves are rare for one thread's few pages: a fault of the path's own in every
    // window would not hide behind them.
    EXPECT_LE(windows.setAside, 2u) << "windows with a minor fault while the kernel moved pages";
    if (windows.setAside != 0)
        std::printf("%u windows with a minor fault while the kernel moved pages, set aside\n", windows.setAside);
}

}  // namespace
}  // namespace zorvel48::test
