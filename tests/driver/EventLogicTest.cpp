// The input event logic: the register sequences of its four functions, their refusals, and an input
// change that reaches the installed routine.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "DriverFixture.h"
#include "PortAccesses.h"

namespace zorvel48::test {
namespace {

using Call = std::function<int16_t(uint64_t)>;

// The masks differ from each other, so a call that swapped them would show in the register checks.
// Binding the arguments here leaves all four with one signature, which lets the table and the loop
// over handles treat them alike.
const Call kInit = [](uint64_t h) { return i_Zorvel48_InitDigitalInputEventLogic(h, 1, 0x12345678, 0x9ABCDEF0); };
const Call kStart = [](uint64_t h) { return i_Zorvel48_StartDigitalInputEventLogic(h); };
const Call kStop = [](uint64_t h) { return i_Zorvel48_StopDigitalInputEventLogic(h); };
const Call kRelease = [](uint64_t h) { return i_Zorvel48_ReleaseDigitalInputEventLogic(h); };

class EventLogic : public DriverTest {
protected:
    void SetUp() override { handle_ = Open(); }

    // These read the registers through the rig, so a check of the state does not depend on a
    // driver call.
    uint32_t Control() { return rig_.Peek(DI_BLOCK + EVL_CTRL); }
    uint32_t Mask1() { return rig_.Peek(DI_BLOCK + EVL_MASK1); }
    uint32_t Mask2() { return rig_.Peek(DI_BLOCK + EVL_MASK2); }

    uint64_t handle_ = 0;
};

// The state before the call, the call and the accesses it makes.
struct SequenceCase {
    const char* what;
    // Runs before recording starts, so its own register accesses are not part of `accesses`.
    std::function<void(uint64_t)> before;
    // The name expected at the front of the board's last error text.
    const char* function;
    Call call;
    std::vector<sim::PortAccess> accesses;   // ports as offsets in the register range
};

// The table is built before any rig exists, so its ports are offsets until the test places them.
sim::PortAccess Reg(uint32_t reg, uint32_t value, bool write) { return {DI_BLOCK + reg, value, write, 0}; }

// Takes the list by value, so the shared test parameter keeps its offsets while the copy gets real
// ports.
std::vector<sim::PortAccess> OnBoard(std::vector<sim::PortAccess> accesses)
{
    for (sim::PortAccess& a : accesses) a.port = RegisterPort(static_cast<uint32_t>(a.port));
    return accesses;
}

// GoogleTest finds this by argument lookup and prints the case's name in place of its raw bytes.
void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.what; }

// WithParamInterface adds the parameter without a second Test base, which EventLogic already
// brings.
class RegisterSequence : public EventLogic, public ::testing::WithParamInterface<SequenceCase> {};

// Logic 1 programmed and an event pending: EVL_CTRL reads 0x3 (stopped) or 0x7 (running).
void Pending(uint64_t h, bool running)
{
    // Init with logic 1 leaves 0x2 in EVL_CTRL and a start adds 0x4. The event raised last adds
    // bit 0, giving 0x3 or 0x7.
    ASSERT_EQ(i_Zorvel48_InitDigitalInputEventLogic(h, 1, 0x1, 0x0), 0);
    if (running) {
        ASSERT_EQ(i_Zorvel48_StartDigitalInputEventLogic(h), 0);
    }
    sim::SetPending(0, 0, 4);
}

TEST_P(RegisterSequence, WritesTheRegistersInOrderUnderTheLock)
{
    const SequenceCase& c = GetParam();
    c.before(handle_);
    // Sampled after `before`, whose init and start calls can take the lock themselves.
    const uint64_t waits = LockWaits();

    // No expected status has this value, so a result that was never stored cannot pass for
    // success.
    int16_t status = -99;
    EXPECT_EQ(Recorded([&] { status = c.call(handle_); }), OnBoard(c.accesses));

    EXPECT_EQ(status, 0);
    // Exactly one wait for the whole call: the read and write back in start and stop are not split
    // over two acquisitions.
    EXPECT_EQ(LockWaits(), waits + 1);
    // Where `before` made driver calls, the last was a different function, so the name shows that
    // this call set the text.
    EXPECT_EQ(std::string(pc_Zorvel48_GetLastError(handle_)), std::string(c.function) + ": No error. (0)");
}

// Init and release write EVL_CTRL without reading it, after both masks. Init puts the logic in bit
// 1, so logic 1 gives 0x2, and logic 0 gives 0x0, which also drops the run bit of a control value
// of 0x7.
INSTANTIATE_TEST_SUITE_P(
    FourFunctions, RegisterSequence,
    ::testing::Values(
        SequenceCase{"init logic 1", [](uint64_t) {}, "i_Zorvel48_InitDigitalInputEventLogic", kInit,
                     {Reg(EVL_MASK1, 0x12345678, true), Reg(EVL_MASK2, 0x9ABCDEF0, true), Reg(EVL_CTRL, 0x2, true)}},
        SequenceCase{"init logic 0 stops a running logic", [](uint64_t h) { Pending(h, true); },
                     "i_Zorvel48_InitDigitalInputEventLogic",
                     [](uint64_t h) { return i_Zorvel48_InitDigitalInputEventLogic(h, 0, 0xFFFFFFFF, 0); },
                     {Reg(EVL_MASK1, 0xFFFFFFFF, true), Reg(EVL_MASK2, 0, true), Reg(EVL_CTRL, 0x0, true)}},
        // Start and stop change bit 2 alone and write the logic and pending bits back as read.
        SequenceCase{"start with logic 1 and an event pending", [](uint64_t h) { Pending(h, false); },
                     "i_Zorvel48_StartDigitalInputEventLogic", kStart, {Reg(EVL_CTRL, 0x3, false), Reg(EVL_CTRL, 0x7, true)}},
        SequenceCase{"start unprogrammed", [](uint64_t) {}, "i_Zorvel48_StartDigitalInputEventLogic", kStart,
                     {Reg(EVL_CTRL, 0x0, false), Reg(EVL_CTRL, 0x4, true)}},
        SequenceCase{"stop with logic 1 and an event pending", [](uint64_t h) { Pending(h, true); },
                     "i_Zorvel48_StopDigitalInputEventLogic", kStop, {Reg(EVL_CTRL, 0x7, false), Reg(EVL_CTRL, 0x3, true)}},
        SequenceCase{"release after start", [](uint64_t h) { Pending(h, true); },
                     "i_Zorvel48_ReleaseDigitalInputEventLogic", kRelease,
                     {Reg(EVL_MASK1, 0, true), Reg(EVL_MASK2, 0, true), Reg(EVL_CTRL, 0, true)}}));

TEST_F(EventLogic, ReleaseLeavesTheLogicUnprogrammed)
{
    ASSERT_EQ(kInit(handle_), 0);
    ASSERT_EQ(kStart(handle_), 0);
    // 0x2 from init plus 0x4 from start, with no event pending. Checking it first proves that the
    // zeros below come from the release.
    ASSERT_EQ(Control(), 0x6u);
    ASSERT_EQ(kRelease(handle_), 0);
    EXPECT_EQ(Mask1(), 0u);
    EXPECT_EQ(Mask2(), 0u);
    EXPECT_EQ(Control(), 0u);
}

TEST_F(EventLogic, LogicAboveOneIsRefusedBeforeTheLock)
{
    // Programs nonzero values first, so that the refused call, which passes other masks, would be
    // seen if it changed anything.
    ASSERT_EQ(kInit(handle_), 0);
    const uint64_t waits = LockWaits();

    int16_t status = 0;
    EXPECT_TRUE(Recorded([&] { status = i_Zorvel48_InitDigitalInputEventLogic(handle_, 2, 0x1, 0x2); }).empty());

    EXPECT_EQ(status, -2);
    EXPECT_EQ(LockWaits(), waits);
    EXPECT_EQ(Mask1(), 0x12345678u);
    EXPECT_EQ(Mask2(), 0x9ABCDEF0u);
    EXPECT_EQ(Control(), 0x2u);
    EXPECT_EQ(std::string(pc_Zorvel48_GetLastError(handle_)),
              "i_Zorvel48_InitDigitalInputEventLogic: The b_InterruptLogic parameter is wrong (value should be "
              "between 0 and 1) (-2)");
}

TEST_F(EventLogic, InvalidHandleTouchesNoRegister)
{
    for (const Call& call : {kInit, kStart, kStop, kRelease}) {
        int16_t status = 0;
        // Only the board behind handle_ was opened, so the next handle is refused by each function
        // before any register access.
        EXPECT_TRUE(Recorded([&] { status = call(handle_ + 1); }).empty());
        EXPECT_EQ(status, -1);
    }
    // Asked through the valid handle, which has had no call since it was opened: the refusals left
    // no error text on this board.
    EXPECT_EQ(std::string(pc_Zorvel48_GetLastError(handle_)), "No error information is available for this board.");
}

// ---- End to end: an input change through the platform's interrupt dispatch ----

struct Delivery {
    uint32_t source;
    uint32_t mask;
    std::vector<uint32_t> values;
};

// The routine's signature has no user pointer, so its results go through globals, guarded because
// the delivery may run on another thread than the test.
std::mutex g_mutex;
std::vector<Delivery> g_deliveries;

void Routine(uint64_t, uint8_t, uint32_t source, uint32_t mask, uint32_t* values, uint32_t count)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Copies the values during the call, so no later check reads the caller's array after the
    // routine has returned.
    g_deliveries.push_back({source, mask, std::vector<uint32_t>(values, values + count)});
}

// Returns a copy made under the lock, so the test can inspect it without holding the mutex.
std::vector<Delivery> Deliveries()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_deliveries;
}

struct InputCase {
    const char* what;
    uint8_t logic;
    uint32_t mask1, mask2;
    uint32_t before, after;
    // In both cases this is mask1 | mask2, for example 0x10 | 0x20 = 0x30.
    uint32_t eventMask;
    uint32_t value;  // inputs 0 to 15 of `after`
};

void PrintTo(const InputCase& c, std::ostream* os) { *os << c.what; }

class InputChange : public EventLogic, public ::testing::WithParamInterface<InputCase> {
protected:
    void SetUp() override
    {
        // Opens the board and sets handle_. The list is then emptied because the global outlives
        // each test.
        EventLogic::SetUp();
        std::lock_guard<std::mutex> lock(g_mutex);
        g_deliveries.clear();
    }
};

TEST_P(InputChange, ReachesTheRoutineWithTheLowInputs)
{
    const InputCase& c = GetParam();
    // Sets the starting levels before the logic runs, so the later change is the only one it sees
    // while running.
    rig_.SetInputs(c.before);
    ASSERT_EQ(i_Zorvel48_SetBoardIntRoutine(handle_, Routine), 0);
    ASSERT_EQ(i_Zorvel48_InitDigitalInputEventLogic(handle_, c.logic, c.mask1, c.mask2), 0);
    ASSERT_EQ(i_Zorvel48_StartDigitalInputEventLogic(handle_), 0);

    rig_.SetInputs(c.after);
    // Lets the delivery finish first; otherwise the list could be read while still empty.
    ASSERT_TRUE(sim::WaitIdle());

    const std::vector<Delivery> got = Deliveries();
    // Fatal, since got[0] is read next. One delivery is expected even when two watched inputs
    // change together.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].source, INT_SRC_EVENT_LOGIC);
    EXPECT_EQ(got[0].mask, c.eventMask);
    EXPECT_EQ(got[0].values, std::vector<uint32_t>{c.value});

    // Stopped, the same change back and forth is not an event.
    ASSERT_EQ(i_Zorvel48_StopDigitalInputEventLogic(handle_), 0);
    rig_.SetInputs(c.before);
    rig_.SetInputs(c.after);
    ASSERT_TRUE(sim::WaitIdle());
    EXPECT_EQ(Deliveries().size(), 1u);

    ASSERT_EQ(i_Zorvel48_ReleaseDigitalInputEventLogic(handle_), 0);
    // Status 0 also shows that the routine was still installed, as removing an absent one gives
    // -2.
    ASSERT_EQ(i_Zorvel48_ResetBoardIntRoutine(handle_), 0);
}

// In the first case input 5 starts high (0x20) and input 4 ends high (0x10), and the upper half
// 0xABC0 is absent from the delivered 0x0010. In the second, 0x4 meets none of the three
// conditions and 0x0003 meets all of them at once.
INSTANTIATE_TEST_SUITE_P(
    Logics, InputChange,
    ::testing::Values(InputCase{"or: input 4 rises, input 5 falls", 0, 0x10, 0x20, 0x20, 0xABC00010, 0x30, 0x0010},
                      InputCase{"and: inputs 0 and 1 set, input 2 clear", 1, 0x3, 0x4, 0x4, 0xFFFF0003, 0x7, 0x0003}));

}  // namespace
}  // namespace zorvel48::test
