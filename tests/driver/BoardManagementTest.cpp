// Discovery, open, close, board information and the handle check, against private rigs.
#ifdef _WIN32
#include <future>
#include <thread>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstring>
#include <ostream>
#include <string>

#include "DriverFixture.h"
#include "PortAccesses.h"
#include "BoardCall.h"
#include "Registers.h"

namespace zorvel48::test {
namespace {

// Drives the driver's board calls on simulated machines and compares three things: the returned
// status, the slot in BoardTable and the resources counted by sim::Live. Most open and close tests
// take a snapshot of those resources, arm the failure of a chosen platform call with
// sim::FailCall, make the driver call and then require the snapshot back, or name exactly what may
// remain. Variables handed to the driver are preset to odd values such as 77, so that a write on a
// failing path shows. The last group checks from a second thread or process that the locks can be
// reached by name.
uint8_t Count()
{
    // A count the driver does not write comes back as 170, which no test expects.
    uint8_t count = 0xAA;
    EXPECT_EQ(i_Zorvel48_GetNumberOfBoards(&count), 0);
    return count;
}

// ---- Scan ---------------------------------------------------------------------------------------

struct TopologyCase {
    const char* topology;
    // Expected count, at most 16 because that is where the scan stops recording.
    uint8_t boards;
};

// Runs the scan alone, without opening a board, once for each topology below.
class ScanCount : public ::testing::TestWithParam<TopologyCase> {};

TEST_P(ScanCount, CountsTheBoardsOfTheTopology)
{
    PrivateRig rig(GetParam().topology);
    EXPECT_EQ(Count(), GetParam().boards) << GetParam().topology;
}

// A bridge with no board behind it adds nothing, while a board behind a foreign bridge is counted
// like a direct one: 2*bridge,direct,foreign gives 2 + 1 + 1 = 4.
INSTANTIATE_TEST_SUITE_P(Topologies, ScanCount,
                         ::testing::Values(TopologyCase{"none", 0}, TopologyCase{"bridge", 1},
                                           TopologyCase{"direct", 1}, TopologyCase{"foreign", 1},
                                           TopologyCase{"empty-bridge", 0}, TopologyCase{"bridge:nomsi", 1},
                                           TopologyCase{"empty-bridge,bridge", 1},
                                           TopologyCase{"2*bridge,direct,foreign", 4},
                                           // the scan stops recording at 16 boards
                                           TopologyCase{"20*bridge", 16}, TopologyCase{"10*bridge,10*direct", 16}));

// Has one board of each kind. Rig order and scan order agree for this topology, so slot n can be
// compared with rig position n.
class ScanPositions : public DriverTest {
protected:
    ScanPositions() : DriverTest("bridge,direct,foreign:nomsi") {}
};

TEST_F(ScanPositions, RecordsPositionFieldsAsTheRigPlacedTheBoards)
{
    ASSERT_EQ(Count(), 3);
    // Rig order is bridge, direct, foreign; the scan finds the bridged board first, then the direct
    // pass finds the direct one and the board behind the foreign bridge.
    const sim::BoardPosition bridged = sim::Position(0);
    const sim::BoardPosition direct = sim::Position(1);
    const sim::BoardPosition foreign = sim::Position(2);
    ASSERT_TRUE(bridged.behindBridge);
    ASSERT_FALSE(direct.behindBridge);
    ASSERT_TRUE(foreign.foreignBridge);

    const BoardContext& b0 = BoardTable[0];
    EXPECT_EQ(b0.dw_BehindBridge, 1u);
    // For a board behind its bridge the slot keeps the bridge's bus, not the bus the board itself
    // is on.
    EXPECT_EQ(b0.dw_BusNumber, bridged.bridgeBus);
    EXPECT_EQ(b0.dw_DeviceNumber, bridged.device);
    EXPECT_EQ(b0.dw_ControllerBus, bridged.bridgeBus);
    EXPECT_EQ(b0.dw_ControllerSlot, bridged.bridgeDevice);
    // Bridge bus from bit 21, device from bit 16, the board's own bus from bit 5 and the device
    // once more at the bottom. Bridge bus 0, bus 1 and device 0 would give 1 << 5 = 0x20.
    EXPECT_EQ(b0.dw_UINumber, bridged.bridgeBus << 21 | bridged.device << 16 | bridged.bus << 5 | bridged.device);
    EXPECT_EQ(b0.b_InterruptLine, bridged.interruptLine);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(b0.qw_BaseAddress[k], bridged.bar[k] & 0xFFFFFFFEu) << k;
    // The rig position holds no value to compare this address with, so the test asks only that it
    // was found and that its low four bits are clear.
    EXPECT_NE(b0.qw_ControllerPhysical, 0u);
    EXPECT_EQ(b0.qw_ControllerPhysical & 0xFu, 0u);

    const BoardContext& b1 = BoardTable[1];
    EXPECT_EQ(b1.dw_BehindBridge, 0u);
    EXPECT_EQ(b1.dw_BusNumber, direct.bus);
    EXPECT_EQ(b1.dw_ControllerBus, direct.bus);
    // Device in the low five bits, function above them: device 6 with function 1 would be 6 + 32 =
    // 38.
    EXPECT_EQ(b1.dw_ControllerSlot, direct.device | direct.function << 5);
    // The low four bits of a memory BAR are flags and do not belong to the address.
    EXPECT_EQ(b1.qw_ControllerPhysical, direct.bar[0] & 0xFFFFFFF0u);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(b1.qw_BaseAddress[k], direct.bar[k] & 0xFFFFFFFEu) << k;
    // I/O BARs carry bit 0, which the driver clears.
    EXPECT_EQ(direct.bar[3] & 1u, 1u);

    const BoardContext& b2 = BoardTable[2];
    // Only the driver's own kind of bridge counts as being behind a bridge. A board behind a
    // foreign one is recorded like a direct board, with the bus it is really on.
    EXPECT_EQ(b2.dw_BehindBridge, 0u);
    EXPECT_EQ(b2.dw_BusNumber, foreign.bus);
    EXPECT_EQ(b2.dw_DeviceNumber, foreign.device);
}

TEST_F(ScanPositions, CountLeavesTheBoardCountToTheOpen)
{
    // The count is a global that may hold a value from an earlier test, so it is compared with
    // itself rather than with 0.
    const uint8_t before = b_BoardCount;
    ASSERT_EQ(Count(), 3);
    EXPECT_EQ(b_BoardCount, before);
    // Opening runs its own scan and sets the count to 3. The handle it gives is the slot index.
    const uint64_t h = Open(2);
    EXPECT_EQ(h, 2u);
    EXPECT_EQ(b_BoardCount, 3);
}

TEST(ScanLines, SomeBoardsOfAMultiBoardTopologyShareALine)
{
    PrivateRig rig("6*bridge");
    ASSERT_EQ(Count(), 6);
    // Compares each pair of the six slots, which the count alone has filled; no board is open.
    bool shared = false;
    for (int i = 0; i < 6; ++i)
        for (int j = i + 1; j < 6; ++j) shared = shared || BoardTable[i].b_InterruptLine == BoardTable[j].b_InterruptLine;
    EXPECT_TRUE(shared);
}

// ---- Open and close -----------------------------------------------------------------------------

TEST(OpenWithoutBoards, ReturnsMinusOneAndSetsTheCountToZero)
{
    PrivateRig rig("none");
    // With no board at all the open gives -1. An index beyond the boards found gives -2, as the
    // next test shows.
    uint64_t handle = 77;
    EXPECT_EQ(i_Zorvel48_OpenBoardViaIndex(0, &handle), -1);
    EXPECT_EQ(b_BoardCount, 0);
    EXPECT_EQ(handle, 77u);
}

// The fixture's default rig has one board, so index 1 is the first one outside.
TEST_F(DriverTest, OpenIndexEqualToTheCountLeavesTheHandleUnchanged)
{
    uint64_t handle = 77;
    EXPECT_EQ(i_Zorvel48_OpenBoardViaIndex(1, &handle), -2);
    EXPECT_EQ(handle, 77u);
    EXPECT_EQ(BoardTable[1].dw_Opened, 0u);
}

// The first open takes two memory windows, three port ranges, four locks and a timer. Later opens
// only raise the count, and the close that brings it to 0 gives everything back.
TEST_F(DriverTest, ReferenceCountingKeepsTheFirstOpensResources)
{
    const sim::LiveResources start = sim::Live();
    const uint64_t h = Open();
    const sim::LiveResources once = sim::Live();
    EXPECT_EQ(once.mappings, start.mappings + 2);
    EXPECT_EQ(once.portRanges, start.portRanges + 3);
    EXPECT_EQ(once.mutexHandles, start.mutexHandles + 4);
    EXPECT_EQ(once.timers, start.timers + 1);

    EXPECT_EQ(Open(), h);
    EXPECT_EQ(sim::Live(), once);  // a repeated open acquires nothing
    EXPECT_EQ(BoardTable[0].b_OpenCount, 2);

    EXPECT_EQ(i_Zorvel48_CloseBoard(h), 0);
    EXPECT_EQ(BoardTable[0].b_OpenCount, 1);
    EXPECT_EQ(BoardTable[0].dw_Opened, 1u);
    EXPECT_EQ(i_Zorvel48_CloseBoard(h), 0);
    EXPECT_EQ(sim::Live(), start);
    EXPECT_EQ(BoardTable[0].dw_Opened, 0u);
    // The slot is no longer open, so one close too many is refused instead of taking the count
    // below 0.
    EXPECT_EQ(i_Zorvel48_CloseBoard(h), -1);
}

// The two fields are filled by hand, so that a close which leaves something of the slot behind is
// noticed. The loop looks at each byte of the structure, padding included.
TEST_F(DriverTest, FinalCloseZeroesTheWholeSlot)
{
    const uint64_t h = Open();
    BoardTable[0].dw_OutputShadow = 0x1234;
    BoardTable[0].LastError.pc_FunctionName = "i_Zorvel48_Read32DigitalInputs";
    ASSERT_EQ(i_Zorvel48_CloseBoard(h), 0);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&BoardTable[0]);
    size_t nonzero = 0;
    for (size_t i = 0; i < sizeof(BoardContext); ++i) nonzero += bytes[i] != 0;
    EXPECT_EQ(nonzero, 0u);
}

// The count goes up to 255 and the next open is refused before it touches the handle, the count or
// the resources.
TEST_F(DriverTest, The256thOpenIsRefusedAndChangesNothing)
{
    uint64_t h = 0;
    for (int i = 0; i < 255; ++i) ASSERT_EQ(i_Zorvel48_OpenBoardViaIndex(0, &h), 0) << i;
    const sim::LiveResources live = sim::Live();
    uint64_t untouched = 99;
    EXPECT_EQ(i_Zorvel48_OpenBoardViaIndex(0, &untouched), ZORVEL48_ERR_OPEN_COUNT);
    EXPECT_EQ(untouched, 99u);
    EXPECT_EQ(BoardTable[0].b_OpenCount, 255);
    EXPECT_EQ(sim::Live(), live);
}

struct OpenFault {
    const char* operation;
    // Counted from the moment of arming and starting at 1, so RtMapMemory with 2 fails the second
    // window of the open.
    unsigned nth;
    int16_t status;
};

class OpenFaults : public DriverTest, public ::testing::WithParamInterface<OpenFault> {};

// After the failure the slot must read as never opened, so even a close is refused. The handle is
// written only when the open succeeds.
TEST_P(OpenFaults, FailedOpenReportsItsStepAndReleasesWhatItTook)
{
    const OpenFault fault = GetParam();
    const sim::LiveResources start = sim::Live();
    ASSERT_TRUE(sim::FailCall(fault.operation, fault.nth));
    uint64_t handle = 55;
    EXPECT_EQ(i_Zorvel48_OpenBoardViaIndex(0, &handle), fault.status) << fault.operation << "@" << fault.nth;
    EXPECT_EQ(handle, 55u);
    EXPECT_EQ(BoardTable[0].dw_Opened, 0u);
    EXPECT_EQ(BoardTable[0].b_OpenCount, 0);
    EXPECT_EQ(sim::Live(), start);
    EXPECT_EQ(i_Zorvel48_CloseBoard(0), -1);
    // The fault was one call only: the next open works.
    EXPECT_EQ(i_Zorvel48_OpenBoardViaIndex(0, &handle), 0);
    EXPECT_EQ(handle, 0u);
}

// The status tells the step: -1000 for the first window, -1002 for the second, -1001 for a port
// range and -1003 for a lock. Which of the three ranges or four locks failed is not told.
INSTANTIATE_TEST_SUITE_P(Steps, OpenFaults,
                         ::testing::Values(OpenFault{"RtMapMemory", 1, -1000}, OpenFault{"RtMapMemory", 2, -1002},
                                           OpenFault{"RtEnablePortIo", 1, -1001},
                                           OpenFault{"RtEnablePortIo", 2, -1001},
                                           OpenFault{"RtEnablePortIo", 3, -1001},
                                           OpenFault{"RtCreateMutexW", 1, -1003},
                                           OpenFault{"RtCreateMutexW", 4, -1003}));

// The timer is the one resource an open can do without. Its handle then stays null, and the close
// has to cope with that.
TEST_F(DriverTest, OpenWithoutRearmTimerStillSucceeds)
{
    const sim::LiveResources start = sim::Live();
    ASSERT_TRUE(sim::FailCall("RtCreateTimer"));
    const uint64_t h = Open();
    EXPECT_EQ(BoardTable[0].h_RearmTimer, nullptr);
    EXPECT_EQ(sim::Live().timers, start.timers);
    EXPECT_EQ(i_Zorvel48_CloseBoard(h), 0);
    EXPECT_EQ(sim::Live(), start);
}

// One platform call that refuses to release during a close, and the status the close then returns.
struct CloseFault {
    const char* operation;
    unsigned nth;
    int16_t status;
};

// googletest calls this to print the parameter; without it a failure would show the structure's
// raw bytes.
void PrintTo(const CloseFault& f, std::ostream* os) { *os << f.operation << "@" << f.nth; }

class CloseFaults : public DriverTest, public ::testing::WithParamInterface<CloseFault> {};

// One locked function of each family, each taking its lock once: 0 while the board's locks are held.
struct LockedCall {
    const char* name;
    int16_t (*call)(uint64_t h);
};

// The lambdas supply the output variables each function needs and capture nothing, so that they
// convert to plain function pointers. A function that took its lock twice would break the wait
// count in the test below.
const LockedCall kOneCallPerLock[] = {
    {"digital outputs",
     [](uint64_t h) -> int16_t {
         uint32_t status = 0;
         return i_Zorvel48_Get32DigitalOutputsStatus(h, &status);
     }},
    {"event logic", [](uint64_t h) -> int16_t { return i_Zorvel48_StopDigitalInputEventLogic(h); }},
    {"counters",
     [](uint64_t h) -> int16_t {
         uint8_t bit1 = 0, bit3 = 0;
         uint32_t value = 0;
         return i_Zorvel48_ReadCounterStatusAndValue(h, 0, &bit1, &bit3, &value);
     }},
    {"timers",
     [](uint64_t h) -> int16_t {
         uint8_t status = 0, trigger = 0;
         uint16_t value = 0;
         return i_Zorvel48_ReadTimerStatus(h, 0, &status, &trigger, &value);
     }},
};

// A close deletes the timer before the windows and ranges, and gives the locks back after them. A
// refusal in between therefore leaves a board without its timer but with all its locks, still
// marked open.
TEST_P(CloseFaults, FailedCloseLeavesAUsableBoardAndASecondCloseReleasesTheRest)
{
    const CloseFault fault = GetParam();
    const sim::LiveResources start = sim::Live();
    const uint64_t h = Open();
    const uint64_t deletesBefore = sim::CallCount("RtDeleteTimer");
    ASSERT_TRUE(sim::FailCall(fault.operation, fault.nth));
    EXPECT_EQ(i_Zorvel48_CloseBoard(h), fault.status);
    EXPECT_EQ(BoardTable[0].dw_Opened, 1u);
    // The timer is gone already; the four locks are not, so every family still works.
    EXPECT_EQ(BoardTable[0].h_RearmTimer, nullptr);
    EXPECT_EQ(sim::Live().mutexHandles, start.mutexHandles + 4);
    for (const LockedCall& locked : kOneCallPerLock) {
        const uint64_t waits = LockWaits();
        EXPECT_EQ(locked.call(h), 0) << locked.name;
        // One more wait shows that the call really went through its lock and did not merely return
        // 0.
        EXPECT_EQ(LockWaits(), waits + 1) << locked.name;
    }
    EXPECT_EQ(i_Zorvel48_CloseBoard(h), 0);
    // The handle was cleared by the first close, so the second has no timer left to delete.
    EXPECT_EQ(sim::CallCount("RtDeleteTimer"), deletesBefore + 1);  // never deleted twice
    EXPECT_EQ(sim::Live(), start);
    EXPECT_EQ(BoardTable[0].dw_Opened, 0u);
    EXPECT_EQ(i_Zorvel48_CloseBoard(h), -1);
}

// Here -1001 stands for a window that was not unmapped and -1000 for a port range that was not
// disabled. The same numbers mean other steps when an open returns them.
INSTANTIATE_TEST_SUITE_P(Steps, CloseFaults,
                         ::testing::Values(CloseFault{"RtUnmapMemory", 1, -1001}, CloseFault{"RtUnmapMemory", 2, -1001},
                                           CloseFault{"RtDisablePortIo", 1, -1000},
                                           CloseFault{"RtDisablePortIo", 3, -1000}));

// A failed open whose own rollback is refused too: what could not be given back stays recorded,
// the next open of the board takes it over and the close releases it.
struct RollbackFault {
    const char* openFault;      // the open's failing step
    unsigned openNth;
    int16_t status;
    const char* rollbackFault;  // the rollback's refused release
    unsigned rollbackNth;
    // Windows still held after the failed open, beyond those held before it; keptPortRanges counts
    // the same for port ranges.
    int keptMappings;
    int keptPortRanges;
};

void PrintTo(const RollbackFault& f, std::ostream* os)
{
    *os << f.openFault << "@" << f.openNth << " then " << f.rollbackFault << "@" << f.rollbackNth;
}

class RollbackFaults : public DriverTest, public ::testing::WithParamInterface<RollbackFault> {};

// Both failures are armed before the one open: the first makes it fail, the second hits its
// clean-up. Everything the clean-up can release must be gone, and the remainder must not be taken
// twice later.
TEST_P(RollbackFaults, WhatTheRollbackCouldNotReleaseIsReleasedLater)
{
    const RollbackFault f = GetParam();
    const sim::LiveResources start = sim::Live();
    ASSERT_TRUE(sim::FailCall(f.openFault, f.openNth));
    ASSERT_TRUE(sim::FailCall(f.rollbackFault, f.rollbackNth));
    uint64_t handle = 55;
    EXPECT_EQ(i_Zorvel48_OpenBoardViaIndex(0, &handle), f.status);
    EXPECT_EQ(handle, 55u);
    EXPECT_EQ(BoardTable[0].dw_Opened, 0u);
    sim::LiveResources kept = start;
    kept.mappings += f.keptMappings;
    kept.portRanges += f.keptPortRanges;
    EXPECT_EQ(sim::Live(), kept) << "only the refused release is left";
    // The board never became open, so a close cannot release the remainder; it takes another open.
    EXPECT_EQ(i_Zorvel48_CloseBoard(0), -1);

    // A scan in between keeps the slot's position, which the kept window and ranges belong to.
    uint8_t count = 0;
    EXPECT_EQ(i_Zorvel48_GetNumberOfBoards(&count), 0);
    EXPECT_EQ(i_Zorvel48_OpenBoardViaIndex(0, &handle), 0);
    EXPECT_EQ(handle, 0u);
    // An open board holds two windows and three port ranges, the kept ones among them.
    EXPECT_EQ(sim::Live().mappings, start.mappings + 2) << "the kept window is taken over";
    EXPECT_EQ(sim::Live().portRanges, start.portRanges + 3) << "the kept range is taken over";
    uint32_t inputs = 1;
    EXPECT_EQ(i_Zorvel48_Read32DigitalInputs(handle, &inputs), 0);
    EXPECT_EQ(i_Zorvel48_CloseBoard(handle), 0);
    EXPECT_EQ(sim::Live(), start);
}

// In the row with RtCreateMutexW 4 and RtUnmapMemory 2, the last lock fails, the memory window is
// unmapped and the controller's window is refused, so one mapping and no port range remain.
INSTANTIATE_TEST_SUITE_P(
    Steps, RollbackFaults,
    ::testing::Values(
        // The open failed after both windows: the memory window is unmapped first, then the controller's.
        RollbackFault{"RtCreateMutexW", 1, -1003, "RtUnmapMemory", 1, 1, 0},
        RollbackFault{"RtCreateMutexW", 4, -1003, "RtUnmapMemory", 2, 1, 0},
        RollbackFault{"RtEnablePortIo", 3, -1001, "RtUnmapMemory", 1, 1, 0},
        RollbackFault{"RtMapMemory", 2, -1002, "RtUnmapMemory", 1, 1, 0},
        // A range that will not be disabled; the others and both windows are given back.
        RollbackFault{"RtCreateMutexW", 2, -1003, "RtDisablePortIo", 2, 0, 1},
        RollbackFault{"RtEnablePortIo", 3, -1001, "RtDisablePortIo", 1, 0, 1}));

// The remainder of a failed open is also released when the next open fails too, so repeated
// failures do not pile up windows.
TEST_F(DriverTest, KeptWindowIsReleasedByTheNextFailedOpen)
{
    const sim::LiveResources start = sim::Live();
    ASSERT_TRUE(sim::FailCall("RtCreateMutexW", 1));
    ASSERT_TRUE(sim::FailCall("RtUnmapMemory", 1));
    uint64_t handle = 55;
    EXPECT_EQ(i_Zorvel48_OpenBoardViaIndex(0, &handle), -1003);
    EXPECT_EQ(sim::Live().mappings, start.mappings + 1);
    // This open fails at its first step; its rollback gives the kept window back.
    ASSERT_TRUE(sim::FailCall("RtMapMemory", 1));
    EXPECT_EQ(i_Zorvel48_OpenBoardViaIndex(0, &handle), -1000);
    EXPECT_EQ(sim::Live(), start);
    EXPECT_EQ(handle, 55u);
}

// A scan whose configuration reads fail finds fewer boards than are open; the open that ran it
// fails, and every open board stays reachable, its close included.
class FailedScan : public DriverTest, public ::testing::WithParamInterface<unsigned> {
protected:
    // Two boards, so that a scan cut short can find none, one or both of them.
    FailedScan() : DriverTest("2*bridge") {}
};

TEST_P(FailedScan, KeepsOpenBoardsReachable)
{
    const uint64_t h0 = Open(0);
    const uint64_t h1 = Open(1);
    // Measures how many configuration reads one full scan makes, so that the failures can be
    // placed inside it without a fixed number here.
    const uint64_t before = sim::CallCount("RtGetBusDataByOffset");
    uint8_t count = 0;
    ASSERT_EQ(i_Zorvel48_GetNumberOfBoards(&count), 0);
    ASSERT_EQ(count, 2);
    const auto reads = static_cast<unsigned>(sim::CallCount("RtGetBusDataByOffset") - before);

    // Reads fail from the chosen one of a full scan's reads on (1: every read).
    const unsigned first = GetParam() == 0 ? 1 : reads * GetParam() / 4;
    SCOPED_TRACE("reads failing from " + std::to_string(first) + " of " + std::to_string(reads));
    ASSERT_TRUE(sim::FailCall("RtGetBusDataByOffset", first, 100000));
    uint64_t handle = 77;
    // Index 5 lies beyond both boards, so this open must fail however much the scan finds: -1 when
    // it finds no board, -2 when it finds some.
    const int16_t status = i_Zorvel48_OpenBoardViaIndex(5, &handle);
    // The armed failure covers 100000 calls, so it has to be lifted before the rest of the test.
    sim::ClearFaults();
    EXPECT_TRUE(status == -1 || status == -2) << status;
    EXPECT_EQ(handle, 77u);

    for (const uint64_t h : {h0, h1}) {
        uint32_t inputs = 1;
        EXPECT_EQ(i_Zorvel48_Read32DigitalInputs(h, &inputs), 0) << h;
        // The text is kept for each handle and names the last function called, with its status.
        EXPECT_EQ(std::string(pc_Zorvel48_GetLastError(h)), "i_Zorvel48_Read32DigitalInputs: No error. (0)") << h;
    }
    EXPECT_EQ(i_Zorvel48_CloseBoard(h1), 0);
    EXPECT_EQ(i_Zorvel48_CloseBoard(h0), 0);
    EXPECT_EQ(BoardTable[0].dw_Opened, 0u);
    EXPECT_EQ(BoardTable[1].dw_Opened, 0u);
}

INSTANTIATE_TEST_SUITE_P(ReadsFailingFrom, FailedScan, ::testing::Values(0u, 1u, 2u, 3u));

// One configuration read that fails at the start of a later scan ends its bridge pass at once; its
// direct pass then meets the board behind the bridge and takes it for a board found directly. An
// open board keeps the position it was opened with: still served as a board behind its bridge, its
// close giving back what its open took.
TEST_F(DriverTest, ScanThatMissesTheBridgeLeavesAnOpenBoardWhereItIs)
{
    const sim::LiveResources start = sim::Live();
    const uint64_t h = Open(0);
    // A reference into the live table: the checks after the scan see what the scan wrote, while
    // the values copied below keep what the open had recorded.
    const BoardContext& slot = BoardTable[0];
    ASSERT_EQ(slot.dw_BehindBridge, 1u);
    const uint32_t bus = slot.dw_ControllerBus, controllerSlot = slot.dw_ControllerSlot, ui = slot.dw_UINumber;
    const uint64_t controller = slot.qw_ControllerPhysical;

    // Fails just the first read of the next scan.
    ASSERT_TRUE(sim::FailCall("RtGetBusDataByOffset", 1, 1));
    uint8_t count = 0;
    ASSERT_EQ(i_Zorvel48_GetNumberOfBoards(&count), 0);
    sim::ClearFaults();
    EXPECT_EQ(count, 1);

    EXPECT_EQ(slot.dw_BehindBridge, 1u) << "the open board was taken for one found directly";
    EXPECT_EQ(slot.dw_ControllerBus, bus);
    EXPECT_EQ(slot.dw_ControllerSlot, controllerSlot);
    EXPECT_EQ(slot.qw_ControllerPhysical, controller);
    EXPECT_EQ(slot.dw_UINumber, ui);
    EXPECT_EQ(i_Zorvel48_CloseBoard(h), 0);
    EXPECT_EQ(sim::Live(), start);
}

// A single resource lost in each cycle would add up to 200 by the final comparison. The boards are
// closed in the reverse order of opening.
TEST(OpenCloseCycles, NothingLeaksOverManyCycles)
{
    PrivateRig rig("2*bridge");
    const sim::LiveResources start = sim::Live();
    for (int cycle = 0; cycle < 200; ++cycle) {
        uint64_t h0 = 0, h1 = 0;
        ASSERT_EQ(i_Zorvel48_OpenBoardViaIndex(0, &h0), 0);
        ASSERT_EQ(i_Zorvel48_OpenBoardViaIndex(1, &h1), 0);
        ASSERT_EQ(i_Zorvel48_CloseBoard(h1), 0);
        ASSERT_EQ(i_Zorvel48_CloseBoard(h0), 0);
    }
    EXPECT_EQ(sim::Live(), start);
}

// ---- Board information --------------------------------------------------------------------------

struct Information {
    int16_t status = 0;
    // Not initialised here; Describe fills it before the driver sees it.
    char identifier[64];
    uint32_t ui = 0, device = 0, bus = 0, bar[4] = {};
    uint8_t line = 0;
};

// The '#' fill shows which characters the driver wrote. The 64 bytes are more than the largest
// size the driver accepts, so the tests can pass 50 and even the refused 51.
Information Describe(uint8_t index, uint32_t size)
{
    Information info;
    std::memset(info.identifier, '#', sizeof info.identifier);
    info.status = i_Zorvel48_GetBoardInformation(index, size, info.identifier, &info.ui, &info.device, &info.bus,
                                                 &info.bar[0], &info.bar[1], &info.bar[2], &info.bar[3], &info.line);
    return info;
}

// The size includes the terminator. The text has 43 characters and fits in 50; size 10 gives 9
// characters, size 0 succeeds and writes nothing, and 51 is refused.
TEST_F(DriverTest, InformationIdentifierSizes)
{
    const std::string full = "Zorvel48 identifier not available under RTX";
    Information info = Describe(0, 50);
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(std::string(info.identifier), full);

    info = Describe(0, 10);
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(std::string(info.identifier), full.substr(0, 9));

    info = Describe(0, 0);
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.identifier[0], '#');

    info = Describe(0, 51);
    EXPECT_EQ(info.status, -1000);
    EXPECT_EQ(info.identifier[0], '#');
}

// A closed board is opened for the query and closed again; a board already open must keep its
// count of 1, also when the size is refused.
TEST_F(DriverTest, InformationLeavesTheBoardAsItWas)
{
    const sim::LiveResources start = sim::Live();
    EXPECT_EQ(Describe(0, 50).status, 0);
    EXPECT_EQ(BoardTable[0].dw_Opened, 0u);
    EXPECT_EQ(sim::Live(), start);

    const uint64_t h = Open();
    EXPECT_EQ(Describe(0, 50).status, 0);
    EXPECT_EQ(Describe(0, 51).status, -1000);
    EXPECT_EQ(BoardTable[0].dw_Opened, 1u);
    EXPECT_EQ(BoardTable[0].b_OpenCount, 1);
    EXPECT_EQ(i_Zorvel48_CloseBoard(h), 0);
}

// The answer must be the same for a closed and an open board, and give the physical addresses with
// the I/O flag cleared. The bus reported is the bridge's.
TEST_F(DriverTest, InformationReportsThePhysicalPosition)
{
    const sim::BoardPosition p = sim::Position(0);
    const Information closed = Describe(0, 50);
    const uint64_t h = Open();
    const Information open = Describe(0, 50);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(closed.bar[k], p.bar[k] & 0xFFFFFFFEu) << k;
        EXPECT_EQ(open.bar[k], closed.bar[k]) << k;
    }
    EXPECT_EQ(open.line, p.interruptLine);
    EXPECT_EQ(open.device, p.device);
    EXPECT_EQ(open.bus, p.bridgeBus);
    EXPECT_EQ(open.ui, p.bridgeBus << 21 | p.device << 16 | p.bus << 5 | p.device);
    i_Zorvel48_CloseBoard(h);
}

// The query opens and closes the board itself. Any failure of its open becomes -1, so the open's
// own -1000 is hidden, while the status of a failed close is passed on and the board stays open.
TEST(InformationFaults, FailedOpenGivesMinusOneAndFailedCloseItsStatus)
{
    PrivateRig rig;
    const sim::LiveResources start = sim::Live();
    Information info;
    sim::FailCall("RtMapMemory");
    EXPECT_EQ(Describe(0, 50).status, -1);
    sim::FailCall("RtUnmapMemory");
    info = Describe(0, 50);
    EXPECT_EQ(info.status, -1001);
    EXPECT_EQ(i_Zorvel48_CloseBoard(0), 0);  // the rest is released by a second close
    EXPECT_EQ(sim::Live(), start);
}

TEST(Versions, BothQueriesGiveTheVersionWord)
{
    uint32_t dll = 0, device = 0;
    EXPECT_EQ(i_Zorvel48_GetDLLVersion(&dll), 0);
    // The handle 12345 belongs to no open board, and the query answers all the same.
    EXPECT_EQ(i_Zorvel48_GetDeviceDriverVersion(12345, &device), 0);
    EXPECT_EQ(dll, 0x01000613u);
    // The same word in decimal: 0x01000000 is 16777216 and 0x613 is 1555, together 16778771.
    EXPECT_EQ(device, 16778771u);
    EXPECT_EQ(i_Zorvel48_OpenBoardViaIdentifier("anything", nullptr), -1000);
}

// ---- Handle check -------------------------------------------------------------------------------

class TwoBoards : public DriverTest {
protected:
    TwoBoards() : DriverTest("2*bridge") {}
};

TEST_F(TwoBoards, HandleCheck)
{
    const uint64_t h0 = Open(0);
    const uint64_t h1 = Open(1);
    EXPECT_NE(BoardFromHandle(h0), nullptr);
    EXPECT_NE(BoardFromHandle(h1), nullptr);
    // No board was opened in slot 2, so the handle gives no board although the number is within
    // the table.
    EXPECT_EQ(BoardFromHandle(2), nullptr);
    EXPECT_EQ(BoardFromHandle(0x100), BoardFromHandle(0));  // only the low byte counts
    // The low byte is 1 and the bits above it are ignored, so this is the board in slot 1.
    EXPECT_EQ(BoardFromHandle(0xFFFFFFFF00000001ull), &BoardTable[1]);
    EXPECT_EQ(i_Zorvel48_CloseBoard(h1), 0);
    // A handle becomes invalid with the close and valid again when the same slot is reopened,
    // because it is nothing more than the index.
    EXPECT_EQ(BoardFromHandle(h1), nullptr);
    EXPECT_EQ(Open(1), 1u);
    EXPECT_NE(BoardFromHandle(h1), nullptr);
}

// Fills the table completely. 15 is the last slot, and 16 must be refused before it is used as an
// index beyond the end.
TEST(HandleCheckSixteen, LastSlotValidAndSixteenInvalid)
{
    PrivateRig rig("16*bridge");
    uint64_t h = 0;
    for (uint8_t i = 0; i < 16; ++i) ASSERT_EQ(i_Zorvel48_OpenBoardViaIndex(i, &h), 0);
    EXPECT_NE(BoardFromHandle(15), nullptr);
    EXPECT_EQ(BoardFromHandle(16), nullptr);
    for (uint8_t i = 0; i < 16; ++i) EXPECT_EQ(i_Zorvel48_CloseBoard(i), 0);
}

// ---- Named locks --------------------------------------------------------------------------------

class ThirteenBoards : public DriverTest {
protected:
    // Thirteen boards give an index of 12, so the names are tried with two digits as well as with
    // one.
    ThirteenBoards() : DriverTest("13*bridge") {}
};

#ifdef _WIN32
// One process holds the machine on Windows: another thread holds the lock by its documented name;
// the board's own handle must then be the same lock, so this thread's wait times out.
void ExpectNamedLockIsTheBoardsLock(const wchar_t* name, HANDLE boardLock)
{
    // held tells this thread whether the holder got the lock, and go tells the holder to let go. A
    // second thread is needed because a mutex lets its owner wait again without blocking.
    std::promise<bool> held;
    std::promise<void> go;
    std::future<bool> heldNow = held.get_future();
    std::future<void> goNow = go.get_future();
    // Written by the holder and read only after join, which orders the two accesses.
    bool released = false;
    std::thread holder([&] {
        HANDLE mine = RtCreateMutexW(nullptr, FALSE, name);
        held.set_value(mine != nullptr && RtWaitForSingleObject(mine, 1000) == WAIT_OBJECT_0);
        goNow.wait();
        released = mine != nullptr && RtReleaseMutex(mine);
        if (mine != nullptr) RtCloseHandle(mine);
    });
    const bool holds = heldNow.get();
    EXPECT_TRUE(holds);
    // Without the lock held elsewhere the wait would prove nothing. The test still goes on to set
    // go, since the holder would otherwise wait for ever and join with it.
    if (holds) {
        EXPECT_EQ(RtWaitForSingleObject(boardLock, 0), WAIT_TIMEOUT);
    }
    go.set_value();
    holder.join();
    EXPECT_TRUE(released);
    // Once the holder has released the lock, the board's handle must be able to take it; it is
    // then given back for the driver.
    EXPECT_EQ(RtWaitForSingleObject(boardLock, 1000), WAIT_OBJECT_0);
    RtReleaseMutex(boardLock);
}
#else
// A child process holds the lock by its documented name; the board's own handle must then be the
// same lock, so the parent's wait times out.
void ExpectNamedLockIsTheBoardsLock(const wchar_t* name, HANDLE boardLock)
{
    // One pipe for each direction: the child reports on toParent whether it holds the lock, then
    // keeps it until a byte arrives on toChild.
    int toChild[2], toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    const pid_t child = fork();
    if (child == 0) {
        HANDLE mine = RtCreateMutexW(nullptr, FALSE, name);
        char byte = mine != nullptr && RtWaitForSingleObject(mine, 1000) == WAIT_OBJECT_0 ? 'y' : 'n';
        if (write(toParent[1], &byte, 1) != 1) _exit(2);
        if (read(toChild[0], &byte, 1) != 1) _exit(3);
        // The exit codes tell the failing step: 2 for the report, 3 for the wait on the parent, 4
        // for the release.
        _exit(RtReleaseMutex(mine) ? 0 : 4);
    }
    char answer = 0;
    ASSERT_EQ(read(toParent[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');
    EXPECT_EQ(RtWaitForSingleObject(boardLock, 0), WAIT_TIMEOUT);
    const char go = 'g';
    ASSERT_EQ(write(toChild[1], &go, 1), 1);
    int status = 0;
    // Waiting for the child first makes sure the lock has been released before the parent tries to
    // take it.
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(RtWaitForSingleObject(boardLock, 1000), WAIT_OBJECT_0);
    RtReleaseMutex(boardLock);
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}
#endif

// Covers each of the four lock families once, with the index written in decimal at the end of the
// name. Boards 0 and 12 have to be open, since their handles are read from the table.
TEST_F(ThirteenBoards, LockNamesCarryTheBoardIndex)
{
    Open(0);
    Open(12);
    ExpectNamedLockIsTheBoardsLock(L"Zorvel48 API DRIVER DigitalOutput MUTEX0", BoardTable[0].h_DigitalOutputMutex);
    ExpectNamedLockIsTheBoardsLock(L"Zorvel48 API DRIVER EventLogic MUTEX12", BoardTable[12].h_EventLogicMutex);
    ExpectNamedLockIsTheBoardsLock(L"Zorvel48 API DRIVER Counter MUTEX12", BoardTable[12].h_CounterMutex);
    ExpectNamedLockIsTheBoardsLock(L"Zorvel48 API DRIVER Timer MUTEX12", BoardTable[12].h_TimerMutex);
}

}  // namespace
}  // namespace zorvel48::test
