// Installing and removing the interrupt routine: the attachment kinds and the register writes that
// open and close the interrupt path, and the refusals.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "DriverFixture.h"
#include "PortAccesses.h"

namespace zorvel48::test {
namespace {

// Exercises installing and removing a board's interrupt routine through the driver's public calls,
// checking return codes, last-error texts, BoardTable fields, recorded port accesses and the
// bridge's controller words. SetUp opens the board and empties the delivery lists; a test then
// installs a routine, makes a source pending on the simulated board and waits for idle before it
// counts. The routines run on the board's interrupt thread and append to lists shared with the
// test thread under one mutex, so counting before the wait could miss a delivery.
struct Delivery {
    uint64_t handle;
    uint32_t source;
    uint32_t mask;
};

// The routine runs in the board's interrupt thread.
std::mutex g_mutex;
// One list per routine, so a test can tell which of the two was called: after a refused second
// installation g_second must stay empty.
std::vector<Delivery> g_first;
std::vector<Delivery> g_second;

void Remember(std::vector<Delivery>& list, uint64_t h, uint32_t source, uint32_t mask)
{
    // Held across the push_back, which may reallocate the list while the test thread asks for its
    // size.
    std::lock_guard<std::mutex> lock(g_mutex);
    list.push_back({h, source, mask});
}
void FirstRoutine(uint64_t h, uint8_t, uint32_t source, uint32_t mask, uint32_t*, uint32_t) { Remember(g_first, h, source, mask); }
void SecondRoutine(uint64_t h, uint8_t, uint32_t source, uint32_t mask, uint32_t*, uint32_t) { Remember(g_second, h, source, mask); }

// Only the size is read under the lock. Tests go on to read g_first[0] without it, so they do that
// only after sim::WaitIdle() has returned.
size_t Count(const std::vector<Delivery>& list)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return list.size();
}

// The bridge's interrupt state as one value; the defaulted comparison lets a test show with a
// single check that a call left all four words alone.
struct ControllerWords {
    uint32_t irqEnable, irqStatus, boardControl, boardStatus;
    bool operator==(const ControllerWords&) const = default;
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails. Stream manipulators
// stick, so std::dec puts the stream back for whatever is printed next.
void PrintTo(const ControllerWords& w, std::ostream* os)
{
    *os << std::hex << "{enable 0x" << w.irqEnable << ", status 0x" << w.irqStatus << ", board control 0x"
        << w.boardControl << ", board status 0x" << w.boardStatus << "}" << std::dec;
}

uint32_t ControllerWord(uint32_t offset)
{
    // The offset is in bytes, so it is added to a uint8_t pointer before the cast to a word. The
    // atomic load keeps the read well defined if another thread accesses the same word atomically.
    return std::atomic_ref<uint32_t>(
               *reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(BoardTable[0].p_ControllerRegisters) + offset))
        .load();
}

ControllerWords Controller()
{
    // Four separate loads, not one atomic snapshot: compare two results only when nothing is
    // changing the words in between.
    return {ControllerWord(CTRL_IRQ_ENABLE), ControllerWord(CTRL_IRQ_STATUS), ControllerWord(CTRL_BOARD_IRQ_CONTROL),
            ControllerWord(CTRL_BOARD_IRQ_STATUS)};
}

class InterruptRoutineTest : public DriverTest {
protected:
    // The default lets TEST_F construct the fixture without arguments, while Attachment passes the
    // topology of its row.
    explicit InterruptRoutineTest(const std::string& topology = "bridge") : DriverTest(topology) {}

    void SetUp() override
    {
        {
            // The inner block releases the mutex before Open() runs.
            std::lock_guard<std::mutex> lock(g_mutex);
            g_first.clear();
            g_second.clear();
        }
        handle_ = Open();
    }

    // One timer interrupt, serviced and delivered before this returns.
    static void RaiseTimerInterrupt()
    {
        // Source 2, unit 0 is timer 0, which a routine sees as INT_SRC_TIMER with mask 0x1. A
        // failed ASSERT below leaves only this helper, so the calling test carries on to its own
        // checks.
        sim::SetPending(0, 2, 0);
        ASSERT_TRUE(sim::WaitIdle());
    }

    uint64_t handle_ = 0;
};

// ---- Attachment kinds ----

struct AttachCase {
    const char* topology;
    uint8_t msiMode;
    std::vector<uint32_t> irqEnableOnInstall;  // values written to IRQ_ENABLE, in order
    // An empty list means that no port access at all is expected, because the whole recording is
    // compared and not just the writes to IRQ_ENABLE.
    std::vector<uint32_t> irqEnableOnRemoval;
    bool bridgeGates;  // CTRL_IRQ_ENABLE and CTRL_BOARD_IRQ_CONTROL opened and closed
};

void PrintTo(const AttachCase& c, std::ostream* os) { *os << c.topology; }

class Attachment : public InterruptRoutineTest, public ::testing::WithParamInterface<AttachCase> {
protected:
    // GetParam() can be used this early because GoogleTest sets the parameter before it constructs
    // the fixture.
    Attachment() : InterruptRoutineTest(GetParam().topology) {}
};

// Builds the complete expected recording, so an extra read or a write to another register fails
// the comparison as well as a wrong value.
std::vector<sim::PortAccess> IrqEnableWrites(const std::vector<uint32_t>& values)
{
    std::vector<sim::PortAccess> accesses;
    for (uint32_t v : values) accesses.push_back(Write(IRQ_BLOCK + IRQ_ENABLE, v));
    return accesses;
}

TEST_P(Attachment, OpensAndClosesTheInterruptPathOfItsKind)
{
    const AttachCase& c = GetParam();
    const ControllerWords before = Controller();

    EXPECT_EQ(Recorded([&] { EXPECT_EQ(i_Zorvel48_SetBoardIntRoutine(handle_, FirstRoutine), 0); }),
              IrqEnableWrites(c.irqEnableOnInstall));
    EXPECT_EQ(BoardTable[0].b_MsiMode, c.msiMode);
    EXPECT_EQ(BoardTable[0].b_IntRoutineInstalled, 1);
    EXPECT_EQ(BoardTable[0].dw_OwnerProcessId, static_cast<uint32_t>(getpid()));
    EXPECT_EQ(sim::Live().attachments, 1);
    if (c.bridgeGates) {
        // Bit 31 and bit 1. Removal is expected to leave 0x80000000, so bit 1 is the gate that
        // opens and closes while bit 31 stays set.
        EXPECT_EQ(Controller().irqEnable, 0x80000002u);
        // The shift binds tighter than the OR: bit 9 (0x200) is added and every other bit must
        // keep its earlier value.
        EXPECT_EQ(Controller().boardControl, before.boardControl | 1u << 9);
    } else {
        EXPECT_EQ(Controller(), before) << "no controller register is written";
    }

    EXPECT_EQ(Recorded([&] { EXPECT_EQ(i_Zorvel48_ResetBoardIntRoutine(handle_), 0); }),
              IrqEnableWrites(c.irqEnableOnRemoval));
    EXPECT_EQ(BoardTable[0].b_IntRoutineInstalled, 0);
    EXPECT_EQ(BoardTable[0].p_InterruptRoutine, nullptr);
    EXPECT_EQ(BoardTable[0].h_Interrupt, nullptr);
    EXPECT_EQ(sim::Live().attachments, 0);
    if (c.bridgeGates) {
        EXPECT_EQ(Controller().irqEnable, 0x80000000u);
        EXPECT_EQ(Controller().boardControl, before.boardControl);
    } else {
        EXPECT_EQ(Controller(), before);
    }
    EXPECT_EQ(std::string(pc_Zorvel48_GetLastError(handle_)), "i_Zorvel48_ResetBoardIntRoutine: No error. (0)");
}

// The rows separate the two mechanisms: the bridge with messages uses IRQ_ENABLE and the
// controller gates, the direct board uses IRQ_ENABLE alone, and the bridge without messages
// touches neither.
INSTANTIATE_TEST_SUITE_P(Kinds, Attachment,
                         ::testing::Values(AttachCase{"bridge", 1, {1}, {0}, true},
                                           AttachCase{"direct", 1, {1}, {0}, false},
                                           AttachCase{"bridge:nomsi", 0, {}, {}, false}));

TEST_F(InterruptRoutineTest, InstalledRoutineHearsTheBoard)
{
    ASSERT_EQ(i_Zorvel48_SetBoardIntRoutine(handle_, FirstRoutine), 0);
    RaiseTimerInterrupt();
    // Fatal on purpose: with an empty list the g_first[0] reads below would be out of range.
    ASSERT_EQ(Count(g_first), 1u);
    EXPECT_EQ(g_first[0].handle, handle_);
    EXPECT_EQ(g_first[0].source, INT_SRC_TIMER);
    EXPECT_EQ(g_first[0].mask, 0x1u);
    EXPECT_EQ(std::string(pc_Zorvel48_GetLastError(handle_)), "i_Zorvel48_SetBoardIntRoutine: No error. (0)");
}

// A routine's dispatcher sleeps on the board's change word: driving the outputs must not wake it,
// a write that can start something it waits for must, and a fault the outputs latch still reaches
// the routine.
TEST_F(InterruptRoutineTest, DrivingTheOutputsWakesNobodyButAFaultStillArrives)
{
    ASSERT_EQ(i_Zorvel48_SetBoardIntRoutine(handle_, FirstRoutine), 0);
    ASSERT_TRUE(sim::WaitIdle());
    // Taken only after the board is idle, so wake-ups caused by the installation are not counted
    // against the output writes.
    const uint64_t before = sim::RigWakeCalls();
    for (uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(i_Zorvel48_Set32DigitalOutputsOn(handle_, i), 0);
    EXPECT_EQ(sim::RigWakeCalls() - before, 0u) << "output writes woke the dispatcher";

    // The loop ends with 999, which is 0x3E7 and includes bit 2, the output shorted below. Writing
    // 0 first lets the test show that a short on an output not driven delivers nothing.
    ASSERT_EQ(i_Zorvel48_Set32DigitalOutputsOn(handle_, 0), 0);
    ASSERT_EQ(i_Zorvel48_EnableDisableOutputInterrupts(handle_, 1), 0);
    ASSERT_TRUE(sim::WaitIdle());
    sim::ShortOutputs(0, 0x4);
    ASSERT_TRUE(sim::WaitIdle());
    ASSERT_EQ(Count(g_first), 0u);
    // Drives output 2 (0x4) into the short already in place; this write, not ShortOutputs, is what
    // must produce the event.
    ASSERT_EQ(i_Zorvel48_Set32DigitalOutputsOn(handle_, 0x4), 0);
    ASSERT_TRUE(sim::WaitIdle());
    ASSERT_EQ(Count(g_first), 1u) << "the short latched by driving the output was not delivered";
    // An output fault with mask 0x1 is the short circuit; a low supply would give mask 0x2.
    EXPECT_EQ(g_first[0].source, 0x2u);
    EXPECT_EQ(g_first[0].mask, 0x1u);
    ASSERT_EQ(i_Zorvel48_EnableDisableOutputInterrupts(handle_, 0), 0);
    sim::ShortOutputs(0, 0);
    ASSERT_EQ(i_Zorvel48_ResetBoardIntRoutine(handle_), 0);
}

// ---- Refusals ----

TEST_F(InterruptRoutineTest, RefusedAttachmentPrintsOneLineAndTouchesNothing)
{
    const ControllerWords before = Controller();
    // The 0x1F given here is the code that must reappear in the printed line.
    ASSERT_TRUE(sim::FailCall("RtAttachInterrupt", 1, 1, 0x1F));

    testing::internal::CaptureStdout();
    // Declared outside the lambda because Recorded returns the port accesses, not the result of
    // the call.
    int16_t status = 0;
    const std::vector<sim::PortAccess> accesses =
        Recorded([&] { status = i_Zorvel48_SetBoardIntRoutine(handle_, FirstRoutine); });
    // The capture ends before the checks on the result, since GoogleTest prints failures to stdout
    // and they would be captured too.
    const std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_EQ(status, -1005);
    EXPECT_EQ(printed, "Error: Could not attach to the interrupt for this device. (0x1F)\n");
    EXPECT_TRUE(accesses.empty());
    EXPECT_EQ(Controller(), before);
    EXPECT_EQ(BoardTable[0].b_IntRoutineInstalled, 0);
    EXPECT_EQ(BoardTable[0].p_InterruptRoutine, nullptr);
    EXPECT_EQ(sim::Live().attachments, 0);
    EXPECT_EQ(std::string(pc_Zorvel48_GetLastError(handle_)),
              "i_Zorvel48_SetBoardIntRoutine: Error when building interrupt (-1005)");

    EXPECT_EQ(i_Zorvel48_SetBoardIntRoutine(handle_, FirstRoutine), 0) << "a refusal leaves nothing installed";
}

TEST_F(InterruptRoutineTest, RefusedReleaseKeepsTheRoutineInstalled)
{
    ASSERT_EQ(i_Zorvel48_SetBoardIntRoutine(handle_, FirstRoutine), 0);
    ASSERT_TRUE(sim::FailCall("RtReleaseInterrupt"));

    EXPECT_EQ(i_Zorvel48_ResetBoardIntRoutine(handle_), -3);
    EXPECT_EQ(std::string(pc_Zorvel48_GetLastError(handle_)), "i_Zorvel48_ResetBoardIntRoutine: Fail to detach interrupt (-3)");
    EXPECT_EQ(BoardTable[0].b_IntRoutineInstalled, 1);
    EXPECT_EQ(BoardTable[0].p_InterruptRoutine, FirstRoutine);
    // Still refused with -2: after a failed release the board counts as occupied, so the first
    // routine cannot be silently replaced.
    EXPECT_EQ(i_Zorvel48_SetBoardIntRoutine(handle_, SecondRoutine), -2);

    // The armed failure was used up by the first attempt, so the same call can now succeed; a
    // refused removal can be retried.
    EXPECT_EQ(i_Zorvel48_ResetBoardIntRoutine(handle_), 0);
    EXPECT_EQ(sim::Live().attachments, 0);
}

TEST_F(InterruptRoutineTest, SecondInstallationAndSecondRemovalAreRefused)
{
    ASSERT_EQ(i_Zorvel48_SetBoardIntRoutine(handle_, FirstRoutine), 0);
    EXPECT_EQ(i_Zorvel48_SetBoardIntRoutine(handle_, SecondRoutine), -2);
    EXPECT_EQ(std::string(pc_Zorvel48_GetLastError(handle_)),
              "i_Zorvel48_SetBoardIntRoutine: An interrupt routine is already installed. Remove it with "
              "ResetBoardIntRoutine and retry (-2)");

    // Delivery shows what the return code cannot: the refused call did not swap the routine.
    RaiseTimerInterrupt();
    EXPECT_EQ(Count(g_first), 1u) << "the first routine keeps working";
    EXPECT_EQ(Count(g_second), 0u);

    EXPECT_EQ(i_Zorvel48_ResetBoardIntRoutine(handle_), 0);
    // The same -2 has opposite meanings: already installed from SetBoardIntRoutine, nothing
    // installed from ResetBoardIntRoutine. The error text tells them apart.
    EXPECT_EQ(i_Zorvel48_ResetBoardIntRoutine(handle_), -2);
    EXPECT_EQ(std::string(pc_Zorvel48_GetLastError(handle_)),
              "i_Zorvel48_ResetBoardIntRoutine: No interrupt routine was installed (-2)");
}

// Another process on the same board: a Linux host feature (fork); a Windows process holds its machine
// alone.
#ifndef _WIN32
TEST_F(InterruptRoutineTest, AnotherProcessCannotRemoveTheRoutine)
{
    ASSERT_EQ(i_Zorvel48_SetBoardIntRoutine(handle_, FirstRoutine), 0);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit code, since a failed EXPECT there would not reach the
    // parent's results. _exit skips the exit handlers and stdio flushing inherited from the
    // parent's test run.
    if (child == 0) _exit(i_Zorvel48_ResetBoardIntRoutine(handle_) == -4 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // WEXITSTATUS means something only after a normal exit, so a child killed by a signal must
    // fail here first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's removal should give -4";

    EXPECT_EQ(BoardTable[0].b_IntRoutineInstalled, 1);
    RaiseTimerInterrupt();
    EXPECT_EQ(Count(g_first), 1u) << "the routine keeps running";
    EXPECT_EQ(i_Zorvel48_ResetBoardIntRoutine(handle_), 0);
}

// A child that inherited the board and closes it must leave the parent's interrupt path alone.
TEST_F(InterruptRoutineTest, ChildClosingTheBoardKeepsTheParentsRoutine)
{
    ASSERT_EQ(i_Zorvel48_SetBoardIntRoutine(handle_, FirstRoutine), 0);
    const uint32_t enabledBefore = rig_.Peek(IRQ_BLOCK + IRQ_ENABLE);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(i_Zorvel48_CloseBoard(handle_) == 0 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // waitpid has returned, so the child's close is complete and any change it made to the
    // register would show in this comparison.
    EXPECT_EQ(rig_.Peek(IRQ_BLOCK + IRQ_ENABLE), enabledBefore);
    RaiseTimerInterrupt();
    EXPECT_EQ(Count(g_first), 1u) << "the parent's routine keeps running";
    EXPECT_EQ(i_Zorvel48_ResetBoardIntRoutine(handle_), 0);
}
#endif

TEST_F(InterruptRoutineTest, NewInstallationStartsWithAnEmptyQueue)
{
    // A null routine is accepted; its events stay queued.
    ASSERT_EQ(i_Zorvel48_SetBoardIntRoutine(handle_, nullptr), 0);
    RaiseTimerInterrupt();
    // Unequal indices mean that an event is waiting; without this the test could pass with nothing
    // stale in the queue.
    ASSERT_NE(BoardTable[0].dw_FifoWriteIndex, BoardTable[0].dw_FifoReadIndex);
    ASSERT_EQ(i_Zorvel48_ResetBoardIntRoutine(handle_), 0);

    ASSERT_EQ(i_Zorvel48_SetBoardIntRoutine(handle_, FirstRoutine), 0);
    EXPECT_EQ(BoardTable[0].dw_FifoWriteIndex, 0u);
    EXPECT_EQ(BoardTable[0].dw_FifoReadIndex, 0u);
    EXPECT_EQ(BoardTable[0].dw_FifoSize, INTERRUPT_FIFO_SIZE);
    // Counter 1 rather than the timer, so a leftover event is recognisable: it would make the
    // count 2 and put INT_SRC_TIMER first.
    sim::SetPending(0, 3, 1);
    ASSERT_TRUE(sim::WaitIdle());
    ASSERT_EQ(Count(g_first), 1u) << "the stale timer event is not delivered";
    EXPECT_EQ(g_first[0].source, INT_SRC_COUNTER);
}

TEST_F(InterruptRoutineTest, InvalidHandleIsRefusedWithoutARecord)
{
    const uint64_t closed = 1;  // not below the board count of 1
    EXPECT_EQ(i_Zorvel48_SetBoardIntRoutine(closed, FirstRoutine), -1);
    EXPECT_EQ(i_Zorvel48_ResetBoardIntRoutine(closed), -1);
    // Asked through the valid handle: the refused calls must not have left their error on board 0.
    EXPECT_EQ(std::string(pc_Zorvel48_GetLastError(handle_)), "No error information is available for this board.");
    EXPECT_EQ(sim::Live().attachments, 0);
}

}  // namespace
}  // namespace zorvel48::test
