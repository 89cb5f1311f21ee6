// Every failure path of the exported functions. For each function, a successful run counts the calls
// it makes of each platform operation; then each of those calls is made to fail in turn, and the run
// must end with the documented status and last-error text, make no port access beyond what its
// failure handling allows, print nothing but the documented console line, and leave no platform
// resource and no lock behind once the board is closed. Then one table of every invalid parameter of
// every function: its status, no port access, no lock, out-parameters untouched.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BoardTable.h"
#include "PrivateRig.h"
#include "Registers.h"
#include <zorvel48/Zorvel48.h>
#include <zorvel48/Zorvel48Sim.h>

namespace zorvel48::test {
namespace {

const char* const kOperations[] = {
    "RtGetBusDataByOffset", "RtMapMemory",       "RtUnmapMemory",      "RtEnablePortIo",
    "RtDisablePortIo",      "RtCreateMutexW",    "RtWaitForSingleObject", "RtReleaseMutex",
    "RtCreateTimer",        "RtSetTimerRelative", "RtDeleteTimer",     "RtAttachInterrupt",
    "RtReleaseInterrupt",   "RtQueryPciMsiCapability", "RtGetRuntimeVersionEx",
};

const char* const kLockNames[] = {
    "Zorvel48 API DRIVER DigitalOutput MUTEX0",
    "Zorvel48 API DRIVER EventLogic MUTEX0",
    "Zorvel48 API DRIVER Counter MUTEX0",
    "Zorvel48 API DRIVER Timer MUTEX0",
};

constexpr char kNotOpenText[] = "pc_Zorvel48_GetLastError failed: The h_DeviceHandle parameter is wrong (-1)";
constexpr char kNothingRecordedText[] = "No error information is available for this board.";
constexpr char kNoError[] = "No error.";
constexpr char kLockTimeout[] = "Timeout while waiting for the board lock";
constexpr char kAttachLine[] = "Error: Could not attach to the interrupt for this device. (0x10DF)\n";
constexpr uint8_t kUntouched = 0xA5;

// Out-parameters of every shape, filled with a pattern before each call.
struct Outs {
    uint8_t b[3];
    uint16_t w;
    uint32_t dw[8];
    uint64_t handle;
    char text[64];

    void Fill() { std::memset(static_cast<void*>(this), kUntouched, sizeof *this); }
    bool Untouched() const
    {
        const auto* bytes = reinterpret_cast<const uint8_t*>(this);
        for (size_t i = 0; i < sizeof *this; ++i)
            if (bytes[i] != kUntouched) return false;
        return true;
    }
};

void NoRoutine(uint64_t, uint8_t, uint32_t, uint32_t, uint32_t*, uint32_t) {}

// ---- The sweep ----------------------------------------------------------------------------------

// What a run may do on the board's ports: nothing, or exactly what the successful run did (the
// failing step comes after the register work, or its failure is not examined).
enum class Ports { None, AsSuccess };

// The documented outcome of a run whose `call`-th call of `operation` fails. Board functions give
// `message` (their recorded text is "name: message (status)"); board management records nothing,
// and `text` is then what pc_Zorvel48_GetLastError(0) must give afterwards (null: as before).
struct Outcome {
    int16_t status;
    const char* message = nullptr;
    const char* text = nullptr;
    Ports ports = Ports::None;
    const char* console = "";
    bool stillOpen = false;        // a failed close: the board stays open
    bool stillInstalled = false;   // a failed removal: the routine stays installed
    bool timerLeft = false;        // the platform refused to delete the re-arm timer
    bool known = true;
};

Outcome Unknown() { return Outcome{.status = 0, .known = false}; }

using Expect = Outcome (*)(const std::string& operation, unsigned call);

// The family lock: a wait that times out gives -1006 and touches nothing; a refused release is not
// examined.
Outcome Locked(const std::string& op, unsigned)
{
    if (op == "RtWaitForSingleObject") return {.status = ZORVEL48_ERR_LOCK_TIMEOUT, .message = kLockTimeout};
    if (op == "RtReleaseMutex") return {.status = 0, .message = kNoError, .ports = Ports::AsSuccess};
    return Unknown();
}

Outcome Install(const std::string& op, unsigned)
{
    // No message-signalled interrupts: a line-based attachment, which writes no enable.
    if (op == "RtQueryPciMsiCapability") return {.status = 0, .message = kNoError};
    if (op == "RtAttachInterrupt")
        return {.status = ZORVEL48_ERR_INTERRUPT, .message = "Error when building interrupt", .console = kAttachLine};
    return Unknown();
}

Outcome Remove(const std::string& op, unsigned)
{
    // The interrupt path is switched off before the release is asked for.
    if (op == "RtReleaseInterrupt")
        return {.status = -3, .message = "Fail to detach interrupt", .ports = Ports::AsSuccess, .stillInstalled = true};
    return Unknown();
}

// A configuration read that fails reads as a missing bus. With every board behind a bridge the
// direct pass finds what the bridge pass missed, so the scan still counts both boards.
Outcome Scan(const std::string& op, unsigned)
{
    if (op == "RtGetBusDataByOffset") return {.status = 0};
    return Unknown();
}

// The final close, in its order: timer, windows, port ranges, locks.
Outcome Close(const std::string& op, unsigned)
{
    if (op == "RtReleaseMutex") return {.status = 0, .text = kNotOpenText};
    if (op == "RtDeleteTimer") return {.status = 0, .text = kNotOpenText, .timerLeft = true};
    if (op == "RtUnmapMemory") return {.status = ZORVEL48_CLOSE_ERR_UNMAP, .stillOpen = true};
    if (op == "RtDisablePortIo") return {.status = ZORVEL48_CLOSE_ERR_PORT_DISABLE, .stillOpen = true};
    return Unknown();
}

// The close removes a routine still installed first, switching the path off before the release.
Outcome CloseInstalled(const std::string& op, unsigned call)
{
    if (op == "RtReleaseInterrupt")
        return {.status = ZORVEL48_ERR_INTERRUPT, .ports = Ports::AsSuccess, .stillOpen = true, .stillInstalled = true};
    Outcome o = Close(op, call);
    o.ports = Ports::AsSuccess;
    return o;
}

Outcome Open(const std::string& op, unsigned call)
{
    if (op == "RtGetBusDataByOffset") return {.status = 0, .text = kNothingRecordedText};
    if (op == "RtMapMemory")
        return {.status = static_cast<int16_t>(call == 1 ? ZORVEL48_ERR_CONTROLLER_MAP : ZORVEL48_ERR_MEMORY_MAP),
                .text = kNotOpenText};
    if (op == "RtEnablePortIo") return {.status = ZORVEL48_ERR_PORT_ENABLE, .text = kNotOpenText};
    if (op == "RtCreateMutexW") return {.status = ZORVEL48_ERR_LOCK_CREATE, .text = kNotOpenText};
    // A board without a re-arm timer still opens.
    if (op == "RtCreateTimer") return {.status = 0, .text = kNothingRecordedText};
    return Unknown();
}

// Information on a board nobody has open: an open, the read, a final close.
Outcome Information(const std::string& op, unsigned call)
{
    if (op == "RtGetBusDataByOffset") return {.status = 0, .text = kNotOpenText};
    if (op == "RtCreateTimer") return {.status = 0, .text = kNotOpenText};
    if (op == "RtMapMemory" || op == "RtEnablePortIo" || op == "RtCreateMutexW")
        return {.status = ZORVEL48_INVALID_HANDLE, .text = kNotOpenText};
    Outcome o = Close(op, call);
    if (o.stillOpen) o.text = kNothingRecordedText;
    return o;
}

// A switch-off while the output memory is off is refused under the lock, whose release is not
// examined either.
template <int16_t Refusal, bool Plural>
Outcome RefusedSwitchOff(const std::string& op, unsigned call)
{
    if (op == "RtReleaseMutex")
        return {.status = Refusal,
                .message = Plural ? "Can't set off digital outputs while the output memory is off"
                                  : "Can't set off a digital output while the output memory is off"};
    return Locked(op, call);
}

Outcome Nothing(const std::string&, unsigned) { return Unknown(); }

enum class Start { Nothing, Open, OpenTwice, OpenMemoryOn, OpenWithRoutine };

struct SweepCase {
    const char* name;       // test name: the exported function and, after it, the state it is called in
    const char* function;   // the exported name, as recorded
    Start start;
    int16_t (*call)(Outs&);
    Expect expect;
    int16_t succeeds = 0;   // the status of a run without a fault
};

std::string CaseName(const ::testing::TestParamInfo<SweepCase>& info) { return info.param.name; }

#define BOARD_CALL(name, ...) #name, "i_Zorvel48_" #name, Start::Open, [](Outs & o) -> int16_t { \
    (void)o;                                                                                     \
    return i_Zorvel48_##name(0 __VA_OPT__(, ) __VA_ARGS__);                                      \
}

const SweepCase kSweep[] = {
    // Board management and last error
    {"GetNumberOfBoards", "i_Zorvel48_GetNumberOfBoards", Start::Nothing,
     [](Outs& o) { return i_Zorvel48_GetNumberOfBoards(&o.b[0]); }, Scan},
    {"OpenBoardViaIndex", "i_Zorvel48_OpenBoardViaIndex", Start::Nothing,
     [](Outs& o) { return i_Zorvel48_OpenBoardViaIndex(0, &o.handle); }, Open},
    {"OpenBoardViaIndex_AlreadyOpen", "i_Zorvel48_OpenBoardViaIndex", Start::Open,
     [](Outs& o) { return i_Zorvel48_OpenBoardViaIndex(0, &o.handle); }, Scan},
    {"OpenBoardViaIdentifier", "i_Zorvel48_OpenBoardViaIdentifier", Start::Nothing,
     [](Outs& o) { return i_Zorvel48_OpenBoardViaIdentifier("id", &o.handle); }, Nothing, -1000},
    {"CloseBoard", "i_Zorvel48_CloseBoard", Start::Open, [](Outs&) { return i_Zorvel48_CloseBoard(0); }, Close},
    {"CloseBoard_NotTheLastReference", "i_Zorvel48_CloseBoard", Start::OpenTwice,
     [](Outs&) { return i_Zorvel48_CloseBoard(0); }, Nothing},
    {"CloseBoard_RoutineInstalled", "i_Zorvel48_CloseBoard", Start::OpenWithRoutine,
     [](Outs&) { return i_Zorvel48_CloseBoard(0); }, CloseInstalled},
    {"GetBoardInformation", "i_Zorvel48_GetBoardInformation", Start::Nothing,
     [](Outs& o) {
         return i_Zorvel48_GetBoardInformation(0, 50, o.text, &o.dw[0], &o.dw[1], &o.dw[2], &o.dw[3], &o.dw[4], &o.dw[5],
                                               &o.dw[6], &o.b[0]);
     },
     Information},
    {"GetBoardInformation_BoardOpen", "i_Zorvel48_GetBoardInformation", Start::Open,
     [](Outs& o) {
         return i_Zorvel48_GetBoardInformation(0, 50, o.text, &o.dw[0], &o.dw[1], &o.dw[2], &o.dw[3], &o.dw[4], &o.dw[5],
                                               &o.dw[6], &o.b[0]);
     },
     Scan},
    {"GetDeviceDriverVersion", "i_Zorvel48_GetDeviceDriverVersion", Start::Nothing,
     [](Outs& o) { return i_Zorvel48_GetDeviceDriverVersion(0, &o.dw[0]); }, Nothing},
    {"GetDLLVersion", "i_Zorvel48_GetDLLVersion", Start::Nothing,
     [](Outs& o) { return i_Zorvel48_GetDLLVersion(&o.dw[0]); }, Nothing},
    {"GetLastError", "pc_Zorvel48_GetLastError", Start::Open,
     [](Outs&) -> int16_t { return pc_Zorvel48_GetLastError(0) != nullptr ? 0 : -1; }, Nothing},
    // Interrupt routine
    {"SetBoardIntRoutine", "i_Zorvel48_SetBoardIntRoutine", Start::Open,
     [](Outs&) { return i_Zorvel48_SetBoardIntRoutine(0, NoRoutine); }, Install},
    {"ResetBoardIntRoutine", "i_Zorvel48_ResetBoardIntRoutine", Start::OpenWithRoutine,
     [](Outs&) { return i_Zorvel48_ResetBoardIntRoutine(0); }, Remove},
    // Event logic and output fault interrupts
    {BOARD_CALL(InitDigitalInputEventLogic, 1, 0x3, 0xC), Locked},
    {BOARD_CALL(StartDigitalInputEventLogic), Locked},
    {BOARD_CALL(StopDigitalInputEventLogic), Locked},
    {BOARD_CALL(ReleaseDigitalInputEventLogic), Locked},
    {BOARD_CALL(EnableDisableOutputInterrupts, 3), Locked},
    // Digital inputs
    {BOARD_CALL(Read1DigitalInput, 5, &o.b[0]), Nothing},
    {BOARD_CALL(Read4DigitalInputs, 7, &o.b[0]), Nothing},
    {BOARD_CALL(Read8DigitalInputs, 3, &o.b[0]), Nothing},
    {BOARD_CALL(Read16DigitalInputs, 1, &o.w), Nothing},
    {BOARD_CALL(Read32DigitalInputs, &o.dw[0]), Nothing},
    // Digital outputs
    {BOARD_CALL(SetDigitalOutputMemoryOn), Locked},
    {BOARD_CALL(SetDigitalOutputMemoryOff), Locked},
    {BOARD_CALL(Set1DigitalOutputOn, 5), Locked},
    {BOARD_CALL(Set4DigitalOutputsOn, 1, 0xF), Locked},
    {BOARD_CALL(Set8DigitalOutputsOn, 2, 0x81), Locked},
    {BOARD_CALL(Set16DigitalOutputsOn, 1, 0x8001), Locked},
    {BOARD_CALL(Set32DigitalOutputsOn, 0xF00F), Locked},
    {BOARD_CALL(SetAllDigitalOutputs, 0x5A5A), Locked},
    {BOARD_CALL(Get32DigitalOutputsStatus, &o.dw[0]), Locked},
    {BOARD_CALL(Get1DigitalOutputStatus, 31, &o.b[0]), Locked},
    // Timers, counters, watchdog
    {BOARD_CALL(InitAndStartTimer, 1, 2, 4, 1), Locked},
    {BOARD_CALL(ReadTimerValue, 1, &o.w), Locked},
    {BOARD_CALL(ReadTimerStatus, 0, &o.b[0], &o.b[1], &o.w), Locked},
    {BOARD_CALL(StopAndReleaseTimer, 1), Locked},
    {BOARD_CALL(TriggerTimer, 0), Locked},
    {BOARD_CALL(InitAndStartCounter, 0, 1, 2, 10, 1), Locked},
    {BOARD_CALL(ReadCounterStatusAndValue, 3, &o.b[0], &o.b[1], &o.dw[0]), Locked},
    {BOARD_CALL(StopAndReleaseCounter, 2), Locked},
    {BOARD_CALL(ClearCounter, 1), Locked},
    {BOARD_CALL(TriggerCounter, 0), Locked},
    {BOARD_CALL(InitAndStartWatchdog, 2, 10, 1), Locked},
    {BOARD_CALL(TriggerWatchdog), Locked},
    {BOARD_CALL(ReadWatchdogValue, &o.w), Locked},
    {BOARD_CALL(ReadWatchdogStatus, &o.b[0]), Locked},
    {BOARD_CALL(ReadWatchdogInformations, &o.b[0], &o.b[1], &o.w), Locked},
    {BOARD_CALL(StopAndReleaseWatchdog), Locked},
};

// Switch-offs refuse while the output memory is off: they are swept with it on.
const SweepCase kSweepMemoryOn[] = {
    {"Set1DigitalOutputOff", "i_Zorvel48_Set1DigitalOutputOff", Start::OpenMemoryOn,
     [](Outs&) { return i_Zorvel48_Set1DigitalOutputOff(0, 5); }, Locked},
    {"Set4DigitalOutputsOff", "i_Zorvel48_Set4DigitalOutputsOff", Start::OpenMemoryOn,
     [](Outs&) { return i_Zorvel48_Set4DigitalOutputsOff(0, 1, 0x3); }, Locked},
    {"Set8DigitalOutputsOff", "i_Zorvel48_Set8DigitalOutputsOff", Start::OpenMemoryOn,
     [](Outs&) { return i_Zorvel48_Set8DigitalOutputsOff(0, 0, 0x81); }, Locked},
    {"Set16DigitalOutputsOff", "i_Zorvel48_Set16DigitalOutputsOff", Start::OpenMemoryOn,
     [](Outs&) { return i_Zorvel48_Set16DigitalOutputsOff(0, 0, 0x00FF); }, Locked},
    {"Set32DigitalOutputsOff", "i_Zorvel48_Set32DigitalOutputsOff", Start::OpenMemoryOn,
     [](Outs&) { return i_Zorvel48_Set32DigitalOutputsOff(0, 0xFFFFFFFF); }, Locked},
};

bool Is(const SweepCase& c, const char* function) { return std::strcmp(c.function, function) == 0; }

// Whether board 0 is open after the run: only a successful open opens it, only a final close that
// got through closes it.
bool OpenAfter(const SweepCase& c, const Outcome& o, int16_t status)
{
    if (o.stillOpen) return true;
    if (Is(c, "i_Zorvel48_CloseBoard")) return c.start == Start::OpenTwice;
    if (Is(c, "i_Zorvel48_OpenBoardViaIndex")) return status == 0 || c.start != Start::Nothing;
    return c.start != Start::Nothing;
}

bool InstalledAfter(const SweepCase& c, const Outcome& o, int16_t status)
{
    if (o.stillInstalled) return true;
    if (Is(c, "i_Zorvel48_SetBoardIntRoutine")) return status == 0;
    if (Is(c, "i_Zorvel48_ResetBoardIntRoutine") || Is(c, "i_Zorvel48_CloseBoard")) return false;
    return c.start == Start::OpenWithRoutine;
}

// The same switch-offs refused because the output memory is off.
const SweepCase kSweepMemoryOff[] = {
    {"Set1DigitalOutputOff_MemoryOff", "i_Zorvel48_Set1DigitalOutputOff", Start::Open,
     [](Outs&) { return i_Zorvel48_Set1DigitalOutputOff(0, 5); }, RefusedSwitchOff<-3, false>, -3},
    {"Set4DigitalOutputsOff_MemoryOff", "i_Zorvel48_Set4DigitalOutputsOff", Start::Open,
     [](Outs&) { return i_Zorvel48_Set4DigitalOutputsOff(0, 1, 0x3); }, RefusedSwitchOff<-4, true>, -4},
    {"Set8DigitalOutputsOff_MemoryOff", "i_Zorvel48_Set8DigitalOutputsOff", Start::Open,
     [](Outs&) { return i_Zorvel48_Set8DigitalOutputsOff(0, 0, 0x81); }, RefusedSwitchOff<-3, true>, -3},
    {"Set16DigitalOutputsOff_MemoryOff", "i_Zorvel48_Set16DigitalOutputsOff", Start::Open,
     [](Outs&) { return i_Zorvel48_Set16DigitalOutputsOff(0, 0, 0x00FF); }, RefusedSwitchOff<-3, true>, -3},
    {"Set32DigitalOutputsOff_MemoryOff", "i_Zorvel48_Set32DigitalOutputsOff", Start::Open,
     [](Outs&) { return i_Zorvel48_Set32DigitalOutputsOff(0, 0xFFFFFFFF); }, RefusedSwitchOff<-2, true>, -2},
};

std::map<std::string, uint64_t> CallCounts()
{
    std::map<std::string, uint64_t> counts;
    for (const char* op : kOperations) counts[op] = sim::CallCount(op);
    return counts;
}

std::string Text(uint64_t handle) { return pc_Zorvel48_GetLastError(handle); }

struct Observed {
    int16_t status = 0;
    std::vector<sim::PortAccess> accesses;
    std::string console;
    std::string textBefore;
    std::string textAfter;
    Outs outs{};
};

// Figures of the whole sweep, printed once at the end.
std::set<std::string> g_sweptFunctions;
uint64_t g_sweptSites = 0;
uint64_t g_sweptReads = 0;   // of them, configuration reads of a scan

class SweepFigures : public ::testing::Environment {
public:
    void TearDown() override
    {
        std::printf("failure sweep: %zu exported functions and the interrupt thread, %llu failure sites swept (%llu "
                    "configuration reads of a scan, %llu other platform calls)\n",
                    g_sweptFunctions.size(), static_cast<unsigned long long>(g_sweptSites),
                    static_cast<unsigned long long>(g_sweptReads),
                    static_cast<unsigned long long>(g_sweptSites - g_sweptReads));
    }
};
[[maybe_unused]] ::testing::Environment* const kSweepFigures = ::testing::AddGlobalTestEnvironment(new SweepFigures);

class FailureSweep : public ::testing::TestWithParam<SweepCase> {
protected:
    FailureSweep() : rig_("2*bridge") {}

    void SetUp() override
    {
        ASSERT_TRUE(rig_.Ok());
        expectedLive_ = sim::Live();
    }

    void Arrange(Start start)
    {
        sim::ResetBoards();
        uint64_t h = 0;
        if (start == Start::Nothing) return;
        ASSERT_EQ(i_Zorvel48_OpenBoardViaIndex(0, &h), 0);
        if (start == Start::OpenTwice) {
            ASSERT_EQ(i_Zorvel48_OpenBoardViaIndex(0, &h), 0);
        }
        if (start == Start::OpenMemoryOn) {
            ASSERT_EQ(i_Zorvel48_SetAllDigitalOutputs(0, 0xFFFFFFFF), 0);
            ASSERT_EQ(i_Zorvel48_SetDigitalOutputMemoryOn(0), 0);
        }
        if (start == Start::OpenWithRoutine) {
            ASSERT_EQ(i_Zorvel48_SetBoardIntRoutine(0, NoRoutine), 0);
        }
    }

    Observed Act(const SweepCase& c)
    {
        Observed run;
        run.outs.Fill();
        run.textBefore = Text(0);
        testing::internal::CaptureStdout();
        sim::StartRecording();
        run.status = c.call(run.outs);
        run.accesses = sim::StopRecording();
        run.console = testing::internal::GetCapturedStdout();
        run.textAfter = Text(0);
        return run;
    }

    // Removes the routine and closes the board with no fault left, then checks that nothing stayed.
    void Cleanup()
    {
        sim::ClearFaults();
        if (BoardTable[0].b_IntRoutineInstalled != 0) {
            EXPECT_EQ(i_Zorvel48_ResetBoardIntRoutine(0), 0);
        }
        for (uint8_t b = 0; b < 2; ++b) {
            for (int attempt = 0; attempt < 3 && BoardTable[b].dw_Opened != 0; ++attempt) i_Zorvel48_CloseBoard(b);
            EXPECT_EQ(BoardTable[b].dw_Opened, 0u) << "board " << int{b} << " could not be closed";
        }
        EXPECT_EQ(sim::Live(), expectedLive_) << "a platform resource outlived the board";
        for (const char* name : kLockNames) EXPECT_TRUE(LockIsFree(name)) << name << " is still held";
        EXPECT_EQ(sim::CheckRigInvariants(), "");
    }

    // Another thread of this process takes the named lock at once, or the lock is held.
    static bool LockIsFree(const char* narrowName)
    {
        bool free = false;
        std::thread([&] {
            std::wstring name(narrowName, narrowName + std::strlen(narrowName));
            HANDLE lock = RtCreateMutexW(nullptr, FALSE, name.c_str());
            if (lock == nullptr) return;
            free = RtWaitForSingleObject(lock, 0) == WAIT_OBJECT_0;
            if (free) RtReleaseMutex(lock);
            RtCloseHandle(lock);
        }).join();
        return free;
    }

    PrivateRig rig_;
    sim::LiveResources expectedLive_;
};

TEST_P(FailureSweep, EveryFailingCallEndsAsDocumented)
{
    const SweepCase& c = GetParam();
    g_sweptFunctions.insert(c.function);

    // The successful run: its status, its port accesses and the calls it makes of each operation.
    Arrange(c.start);
    const std::map<std::string, uint64_t> before = CallCounts();
    const Observed success = Act(c);
    const std::map<std::string, uint64_t> after = CallCounts();
    EXPECT_EQ(success.status, c.succeeds);
    EXPECT_EQ(success.console, "");
    Cleanup();

    for (const char* op : kOperations) {
        const unsigned calls = static_cast<unsigned>(after.at(op) - before.at(op));
        for (unsigned k = 1; k <= calls; ++k) {
            SCOPED_TRACE(std::string(c.function) + " with call " + std::to_string(k) + " of " + std::to_string(calls) +
                         " of " + op + " failing");
            const Outcome expected = c.expect(op, k);
            ASSERT_TRUE(expected.known) << "an operation without a documented outcome";
            ++g_sweptSites;
            if (std::strcmp(op, "RtGetBusDataByOffset") == 0) ++g_sweptReads;

            Arrange(c.start);
            ASSERT_TRUE(sim::FailCall(op, k));
            const Observed run = Act(c);
            sim::ClearFaults();

            EXPECT_EQ(run.status, expected.status);
            if (expected.message != nullptr) {
                EXPECT_EQ(run.textAfter, std::string(c.function) + ": " + expected.message + " (" +
                                             std::to_string(expected.status) + ")");
            } else {
                EXPECT_EQ(run.textAfter, expected.text != nullptr ? expected.text : run.textBefore);
            }
            if (expected.ports == Ports::None) {
                EXPECT_TRUE(run.accesses.empty()) << run.accesses.size() << " accesses";
            } else {
                EXPECT_EQ(run.accesses, success.accesses);
            }
            EXPECT_EQ(run.console, expected.console);
            // A failed close of the information call comes after its out-parameters were written.
            if (run.status != 0 && !expected.stillOpen) {
                EXPECT_TRUE(run.outs.Untouched()) << "out-parameter written";
            }
            EXPECT_EQ(BoardTable[0].dw_Opened != 0, OpenAfter(c, expected, run.status));
            EXPECT_EQ(BoardTable[0].b_IntRoutineInstalled != 0, InstalledAfter(c, expected, run.status));
            if (Is(c, "i_Zorvel48_GetNumberOfBoards")) {
                EXPECT_EQ(run.outs.b[0], 2);
            }
            if (Is(c, "i_Zorvel48_OpenBoardViaIndex") && run.status == 0) {
                EXPECT_EQ(run.outs.handle, 0u);
                EXPECT_EQ(b_BoardCount, 2);
            }

            if (expected.timerLeft) expectedLive_.timers += 1;
            Cleanup();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Functions, FailureSweep, ::testing::ValuesIn(kSweep), CaseName);
INSTANTIATE_TEST_SUITE_P(SwitchOffs, FailureSweep, ::testing::ValuesIn(kSweepMemoryOn), CaseName);
INSTANTIATE_TEST_SUITE_P(RefusedSwitchOffs, FailureSweep, ::testing::ValuesIn(kSweepMemoryOff), CaseName);

// The interrupt thread reaches one more operation: starting the re-arm timer after a short circuit.
// A refusal prints its line and leaves the short-circuit interrupt muted.
TEST(FailureSweepInterruptThread, RearmTimerStartFailsAtEachOfItsCalls)
{
    PrivateRig rig("bridge");
    const sim::LiveResources start = sim::Live();
    auto arrange = [&] {
        sim::ResetBoards();
        uint64_t h = 0;
        ASSERT_EQ(i_Zorvel48_OpenBoardViaIndex(0, &h), 0);
        ASSERT_EQ(i_Zorvel48_SetBoardIntRoutine(0, NoRoutine), 0);
        ASSERT_EQ(i_Zorvel48_EnableDisableOutputInterrupts(0, 3), 0);
        rig.ShortOutputs(0x1);
    };
    // The short latches when output 0 is driven; the service routine mutes it, the thread re-arms it
    // 10 ms later. The short is gone by then, so it does not latch again.
    auto fault = [&] {
        testing::internal::CaptureStdout();
        EXPECT_EQ(i_Zorvel48_Set1DigitalOutputOn(0, 0), 0);
        EXPECT_TRUE(sim::WaitIdle());
        rig.ShortOutputs(0);
        rig.StepMs(20);
        return testing::internal::GetCapturedStdout();
    };
    auto cleanup = [&] {
        sim::ClearFaults();
        EXPECT_EQ(i_Zorvel48_ResetBoardIntRoutine(0), 0);
        EXPECT_EQ(i_Zorvel48_CloseBoard(0), 0);
        EXPECT_EQ(sim::Live(), start);
    };

    arrange();
    const uint64_t before = sim::CallCount("RtSetTimerRelative");
    EXPECT_EQ(fault(), "");
    const auto calls = static_cast<unsigned>(sim::CallCount("RtSetTimerRelative") - before);
    EXPECT_EQ(rig.Peek(DO_BLOCK + DO_IRQ_ENABLE) & DO_FAULT_SHORT_CIRCUIT, DO_FAULT_SHORT_CIRCUIT) << "re-armed";
    cleanup();
    ASSERT_EQ(calls, 1u);

    for (unsigned k = 1; k <= calls; ++k) {
        arrange();
        ASSERT_TRUE(sim::FailCall("RtSetTimerRelative", k));
        EXPECT_EQ(fault(), "ERROR: Could not set and start the RTAPI timer.\n");
        EXPECT_EQ(rig.Peek(DO_BLOCK + DO_IRQ_ENABLE), DO_FAULT_LOW_SUPPLY) << "the short stays muted";
        EXPECT_EQ(BoardTable[0].b_RearmPending, 0);
        ++g_sweptSites;
        cleanup();
    }
}

// ---- Invalid parameters -------------------------------------------------------------------------

struct InvalidCase {
    const char* name;
    const char* function;
    int16_t (*call)(uint64_t h, Outs& o);
    int16_t status;
    const char* message;   // null: nothing recorded
};

std::string InvalidName(const ::testing::TestParamInfo<InvalidCase>& info) { return info.param.name; }

constexpr char kChannel[] = "The b_Channel parameter is wrong (value should be between 0 and 31)";
constexpr char kPort7[] = "The b_Port parameter is wrong (value should be between 0 and 7)";
constexpr char kPort3[] = "The b_Port parameter is wrong (value should be between 0 and 3)";
constexpr char kPort1[] = "The b_Port parameter is wrong (value should be between 0 and 1)";
constexpr char kMask15[] = "The b_Mask parameter is wrong (value should be between 0 and 15)";
constexpr char kTimerNbr[] = "The b_TimerNbr parameter is wrong (value should be between 0 and 1)";
constexpr char kTimeBase[] = "The b_TimeBase parameter is wrong (value should be between 0 and 2)";
constexpr char kReload[] = "The w_ReloadValue parameter is wrong (value should be between 1 and 0xFFF)";
constexpr char kFlag[] = "The b_InterruptFlag parameter is wrong (value should be between 0 and 1)";
constexpr char kCounterNbr[] = "The b_CounterNbr parameter is wrong (value should be between 0 and 3)";
constexpr char kDirection[] = "The b_Direction parameter is wrong (value should be between 0 and 1)";
constexpr char kEdges[] = "The b_ExtEdgeDetection parameter is wrong (value should be between 1 and 3)";
constexpr char kCounterReload[] = "The dw_ReloadValue parameter is wrong (value should be between 1 and 0xFFFFFFFF)";
constexpr char kLogic[] = "The b_InterruptLogic parameter is wrong (value should be between 0 and 1)";

#define INVALID(label, fn, status, message, ...)                                                           \
    {                                                                                                      \
        #fn "_" label, "i_Zorvel48_" #fn, [](uint64_t h, Outs & o) -> int16_t {                             \
            (void)o;                                                                                       \
            return i_Zorvel48_##fn(h __VA_OPT__(, ) __VA_ARGS__);                                          \
        },                                                                                                 \
            status, message                                                                                \
    }

// Each parameter just past its range and at the far end of its type, alone and with later ones also
// wrong: where several are wrong, the first in the parameter list decides. The one table of refused
// parameters; the family tests check only what their family keeps across a refusal.
const InvalidCase kInvalidParameters[] = {
    INVALID("Channel32", Read1DigitalInput, -2, kChannel, 32, &o.b[0]),
    INVALID("Channel255", Read1DigitalInput, -2, kChannel, 255, &o.b[0]),
    INVALID("Port8", Read4DigitalInputs, -2, kPort7, 8, &o.b[0]),
    INVALID("Port4", Read8DigitalInputs, -2, kPort3, 4, &o.b[0]),
    INVALID("Port2", Read16DigitalInputs, -2, kPort1, 2, &o.w),
    INVALID("Port255", Read16DigitalInputs, -2, kPort1, 255, &o.w),
    INVALID("Channel32", Set1DigitalOutputOn, -2, kChannel, 32),
    INVALID("Channel32", Set1DigitalOutputOff, -2, kChannel, 32),
    INVALID("Port8Mask16", Set4DigitalOutputsOn, -2, kPort7, 8, 16),
    INVALID("Mask16", Set4DigitalOutputsOn, -3, kMask15, 0, 16),
    INVALID("Mask255", Set4DigitalOutputsOn, -3, kMask15, 7, 255),
    INVALID("Port8", Set4DigitalOutputsOff, -2, kPort7, 8, 1),
    INVALID("Mask16", Set4DigitalOutputsOff, -3, kMask15, 0, 16),
    INVALID("Port8Mask16", Set4DigitalOutputsOff, -2, kPort7, 8, 16),
    INVALID("Port4", Set8DigitalOutputsOn, -2, kPort3, 4, 0xFF),
    INVALID("Port4Mask1", Set8DigitalOutputsOn, -2, kPort3, 4, 1),
    INVALID("Port4", Set8DigitalOutputsOff, -2, kPort3, 4, 0xFF),
    INVALID("Port4Mask1", Set8DigitalOutputsOff, -2, kPort3, 4, 1),
    INVALID("Port2", Set16DigitalOutputsOn, -2, kPort1, 2, 0xFFFF),
    INVALID("Port2Mask1", Set16DigitalOutputsOn, -2, kPort1, 2, 1),
    INVALID("Port2", Set16DigitalOutputsOff, -2, kPort1, 2, 0xFFFF),
    INVALID("Port2Mask1", Set16DigitalOutputsOff, -2, kPort1, 2, 1),
    INVALID("Channel32", Get1DigitalOutputStatus, -2, kChannel, 32, &o.b[0]),
    INVALID("Logic2", InitDigitalInputEventLogic, -2, kLogic, 2, 0xFFFFFFFF, 0xFFFFFFFF),
    INVALID("Timer2", InitAndStartTimer, -2, kTimerNbr, 2, 3, 0, 2),
    INVALID("Timer2Only", InitAndStartTimer, -2, kTimerNbr, 2, 0, 1, 0),
    INVALID("TimeBase3", InitAndStartTimer, -3, kTimeBase, 0, 3, 0, 2),
    INVALID("Timer1TimeBase3", InitAndStartTimer, -3, kTimeBase, 1, 3, 0, 2),
    INVALID("Reload0", InitAndStartTimer, -4, kReload, 0, 0, 0, 2),
    INVALID("Reload0Flag2", InitAndStartTimer, -4, kReload, 1, 2, 0, 2),
    INVALID("Reload4096", InitAndStartTimer, -4, kReload, 1, 2, 0x1000, 1),
    INVALID("Reload4096Only", InitAndStartTimer, -4, kReload, 0, 0, 0x1000, 0),
    INVALID("Reload65535", InitAndStartTimer, -4, kReload, 1, 2, 0xFFFF, 1),
    INVALID("Reload65535Only", InitAndStartTimer, -4, kReload, 0, 0, 0xFFFF, 0),
    INVALID("Flag2", InitAndStartTimer, -5, kFlag, 1, 2, 0xFFF, 2),
    INVALID("Timer2", ReadTimerValue, -2, kTimerNbr, 2, &o.w),
    INVALID("Timer255", ReadTimerStatus, -2, kTimerNbr, 255, &o.b[0], &o.b[1], &o.w),
    INVALID("Timer2", StopAndReleaseTimer, -2, kTimerNbr, 2),
    INVALID("Timer2", TriggerTimer, -2, kTimerNbr, 2),
    INVALID("Counter4", InitAndStartCounter, -2, kCounterNbr, 4, 2, 0, 0, 2),
    INVALID("Counter4Only", InitAndStartCounter, -2, kCounterNbr, 4, 0, 1, 1, 0),
    INVALID("Direction2", InitAndStartCounter, -3, kDirection, 3, 2, 4, 0, 2),
    INVALID("Direction2Edges0", InitAndStartCounter, -3, kDirection, 3, 2, 0, 0, 2),
    INVALID("Edges0", InitAndStartCounter, -4, kEdges, 3, 1, 0, 0, 2),
    INVALID("Edges0Only", InitAndStartCounter, -4, kEdges, 0, 1, 0, 1, 0),
    INVALID("Edges4", InitAndStartCounter, -4, kEdges, 3, 1, 4, 1, 1),
    INVALID("Edges4Reload0", InitAndStartCounter, -4, kEdges, 0, 1, 4, 0, 2),
    INVALID("Reload0", InitAndStartCounter, -5, kCounterReload, 3, 1, 3, 0, 2),
    INVALID("Reload0Counter0", InitAndStartCounter, -5, kCounterReload, 0, 1, 3, 0, 2),
    INVALID("Flag2", InitAndStartCounter, -6, kFlag, 3, 1, 3, 0xFFFFFFFF, 2),
    INVALID("Flag2Only", InitAndStartCounter, -6, kFlag, 0, 0, 1, 1, 2),
    INVALID("Counter4", ReadCounterStatusAndValue, -2, kCounterNbr, 4, &o.b[0], &o.b[1], &o.dw[0]),
    INVALID("Counter4", StopAndReleaseCounter, -2, kCounterNbr, 4),
    INVALID("Counter255", ClearCounter, -2, kCounterNbr, 255),
    INVALID("Counter4", TriggerCounter, -2, kCounterNbr, 4),
    INVALID("TimeBase3", InitAndStartWatchdog, -2, kTimeBase, 3, 0, 2),
    INVALID("Reload0", InitAndStartWatchdog, -3, kReload, 2, 0, 2),
    INVALID("Reload4096", InitAndStartWatchdog, -3, kReload, 2, 0x1000, 2),
    INVALID("Reload4096Only", InitAndStartWatchdog, -3, kReload, 0, 0x1000, 0),
    INVALID("Flag2", InitAndStartWatchdog, -4, kFlag, 2, 0xFFF, 2),
    INVALID("Flag2Microseconds", InitAndStartWatchdog, -4, kFlag, 0, 0xFFF, 2),
};

// Every board function with valid parameters, for the invalid handles.
const InvalidCase kBoardFunctions[] = {
    INVALID("InvalidHandle", SetBoardIntRoutine, -1, nullptr, NoRoutine),
    INVALID("InvalidHandle", ResetBoardIntRoutine, -1, nullptr),
    INVALID("InvalidHandle", InitDigitalInputEventLogic, -1, nullptr, 0, 1, 2),
    INVALID("InvalidHandle", StartDigitalInputEventLogic, -1, nullptr),
    INVALID("InvalidHandle", StopDigitalInputEventLogic, -1, nullptr),
    INVALID("InvalidHandle", ReleaseDigitalInputEventLogic, -1, nullptr),
    INVALID("InvalidHandle", EnableDisableOutputInterrupts, -1, nullptr, 3),
    INVALID("InvalidHandle", Read1DigitalInput, -1, nullptr, 0, &o.b[0]),
    INVALID("InvalidHandle", Read4DigitalInputs, -1, nullptr, 0, &o.b[0]),
    INVALID("InvalidHandle", Read8DigitalInputs, -1, nullptr, 0, &o.b[0]),
    INVALID("InvalidHandle", Read16DigitalInputs, -1, nullptr, 0, &o.w),
    INVALID("InvalidHandle", Read32DigitalInputs, -1, nullptr, &o.dw[0]),
    INVALID("InvalidHandle", SetDigitalOutputMemoryOn, -1, nullptr),
    INVALID("InvalidHandle", SetDigitalOutputMemoryOff, -1, nullptr),
    INVALID("InvalidHandle", Set1DigitalOutputOn, -1, nullptr, 0),
    INVALID("InvalidHandle", Set1DigitalOutputOff, -1, nullptr, 0),
    INVALID("InvalidHandle", Set4DigitalOutputsOn, -1, nullptr, 0, 1),
    INVALID("InvalidHandle", Set4DigitalOutputsOff, -1, nullptr, 0, 1),
    INVALID("InvalidHandle", Set8DigitalOutputsOn, -1, nullptr, 0, 1),
    INVALID("InvalidHandle", Set8DigitalOutputsOff, -1, nullptr, 0, 1),
    INVALID("InvalidHandle", Set16DigitalOutputsOn, -1, nullptr, 0, 1),
    INVALID("InvalidHandle", Set16DigitalOutputsOff, -1, nullptr, 0, 1),
    INVALID("InvalidHandle", Set32DigitalOutputsOn, -1, nullptr, 1),
    INVALID("InvalidHandle", Set32DigitalOutputsOff, -1, nullptr, 1),
    INVALID("InvalidHandle", SetAllDigitalOutputs, -1, nullptr, 1),
    INVALID("InvalidHandle", Get32DigitalOutputsStatus, -1, nullptr, &o.dw[0]),
    INVALID("InvalidHandle", Get1DigitalOutputStatus, -1, nullptr, 0, &o.b[0]),
    INVALID("InvalidHandle", InitAndStartTimer, -1, nullptr, 0, 0, 1, 0),
    INVALID("InvalidHandle", ReadTimerValue, -1, nullptr, 0, &o.w),
    INVALID("InvalidHandle", ReadTimerStatus, -1, nullptr, 0, &o.b[0], &o.b[1], &o.w),
    INVALID("InvalidHandle", StopAndReleaseTimer, -1, nullptr, 0),
    INVALID("InvalidHandle", TriggerTimer, -1, nullptr, 0),
    INVALID("InvalidHandle", InitAndStartCounter, -1, nullptr, 0, 0, 1, 1, 0),
    INVALID("InvalidHandle", ReadCounterStatusAndValue, -1, nullptr, 0, &o.b[0], &o.b[1], &o.dw[0]),
    INVALID("InvalidHandle", StopAndReleaseCounter, -1, nullptr, 0),
    INVALID("InvalidHandle", ClearCounter, -1, nullptr, 0),
    INVALID("InvalidHandle", TriggerCounter, -1, nullptr, 0),
    INVALID("InvalidHandle", InitAndStartWatchdog, -1, nullptr, 0, 1, 0),
    INVALID("InvalidHandle", TriggerWatchdog, -1, nullptr),
    INVALID("InvalidHandle", ReadWatchdogValue, -1, nullptr, &o.w),
    INVALID("InvalidHandle", ReadWatchdogStatus, -1, nullptr, &o.b[0]),
    INVALID("InvalidHandle", ReadWatchdogInformations, -1, nullptr, &o.b[0], &o.b[1], &o.w),
    INVALID("InvalidHandle", StopAndReleaseWatchdog, -1, nullptr),
    INVALID("InvalidHandle", CloseBoard, -1, nullptr),
    {"GetLastError_InvalidHandle", "pc_Zorvel48_GetLastError",
     [](uint64_t h, Outs&) -> int16_t { return std::string(pc_Zorvel48_GetLastError(h)) == kNotOpenText ? -1 : 0; }, -1,
     nullptr},
};

// Board management with a board index or a size out of range.
const InvalidCase kManagement[] = {
    {"OpenBoardViaIndex_IndexEqualToTheCount", "i_Zorvel48_OpenBoardViaIndex",
     [](uint64_t, Outs& o) { return i_Zorvel48_OpenBoardViaIndex(2, &o.handle); }, -2, nullptr},
    {"OpenBoardViaIndex_Index255", "i_Zorvel48_OpenBoardViaIndex",
     [](uint64_t, Outs& o) { return i_Zorvel48_OpenBoardViaIndex(255, &o.handle); }, -2, nullptr},
    {"OpenBoardViaIdentifier_Any", "i_Zorvel48_OpenBoardViaIdentifier",
     [](uint64_t, Outs& o) { return i_Zorvel48_OpenBoardViaIdentifier("Zorvel48", &o.handle); }, -1000, nullptr},
    {"GetBoardInformation_IndexEqualToTheCount", "i_Zorvel48_GetBoardInformation",
     [](uint64_t, Outs& o) {
         return i_Zorvel48_GetBoardInformation(2, 50, o.text, &o.dw[0], &o.dw[1], &o.dw[2], &o.dw[3], &o.dw[4], &o.dw[5],
                                               &o.dw[6], &o.b[0]);
     },
     -1, nullptr},
    {"GetBoardInformation_Size51", "i_Zorvel48_GetBoardInformation",
     [](uint64_t, Outs& o) {
         return i_Zorvel48_GetBoardInformation(0, 51, o.text, &o.dw[0], &o.dw[1], &o.dw[2], &o.dw[3], &o.dw[4], &o.dw[5],
                                               &o.dw[6], &o.b[0]);
     },
     -1000, nullptr},
    {"GetBoardInformation_SizeMax", "i_Zorvel48_GetBoardInformation",
     [](uint64_t, Outs& o) {
         return i_Zorvel48_GetBoardInformation(1, 0xFFFFFFFF, o.text, &o.dw[0], &o.dw[1], &o.dw[2], &o.dw[3], &o.dw[4],
                                               &o.dw[5], &o.dw[6], &o.b[0]);
     },
     -1000, nullptr},
};

// Handles that fail the check while board 0 is open: board 1 found but not open, indexes not below
// the count, and upper bits that do not make a low byte valid.
const uint64_t kInvalidHandles[] = {1, 2, 0xFF, 0xFFFFFFFFFFFFFF02ull};

// Board 0 open, board 1 found but not open.
class Refusals : public ::testing::TestWithParam<InvalidCase> {
protected:
    Refusals() : rig_("2*bridge") {}

    void SetUp() override
    {
        ASSERT_TRUE(rig_.Ok());
        uint64_t h = 0;
        ASSERT_EQ(i_Zorvel48_OpenBoardViaIndex(0, &h), 0);
        // A record of its own on board 0, which a refused call must leave or replace as documented.
        uint32_t inputs = 0;
        ASSERT_EQ(i_Zorvel48_Read32DigitalInputs(0, &inputs), 0);
        live_ = sim::Live();
    }

    void TearDown() override
    {
        while (BoardTable[0].dw_Opened != 0 && i_Zorvel48_CloseBoard(0) == 0) {
        }
        while (BoardTable[1].dw_Opened != 0 && i_Zorvel48_CloseBoard(1) == 0) {
        }
    }

    // Calls once and checks what every refusal shares; returns the status. Board management takes no
    // lock; its information call may open and close a board around the refusal.
    int16_t Refused(const InvalidCase& c, uint64_t h)
    {
        Outs outs;
        outs.Fill();
        const std::string text = pc_Zorvel48_GetLastError(0);
        const uint64_t waits = sim::CallCount("RtWaitForSingleObject");
        const uint64_t releases = sim::CallCount("RtReleaseMutex");
        const uint8_t openCount = BoardTable[0].b_OpenCount;
        sim::StartRecording();
        const int16_t status = c.call(h, outs);
        const std::vector<sim::PortAccess> accesses = sim::StopRecording();

        EXPECT_TRUE(accesses.empty()) << accesses.size() << " port accesses";
        EXPECT_EQ(sim::CallCount("RtWaitForSingleObject"), waits) << "a lock was waited for";
        if (std::strncmp(c.function, "i_Zorvel48_GetBoardInformation", 30) != 0) {
            EXPECT_EQ(sim::CallCount("RtReleaseMutex"), releases) << "a lock was released";
        }
        EXPECT_TRUE(outs.Untouched()) << "an out-parameter was written";
        EXPECT_EQ(BoardTable[0].b_OpenCount, openCount);
        EXPECT_EQ(BoardTable[1].dw_Opened, 0u);
        if (c.message != nullptr) {
            EXPECT_EQ(std::string(pc_Zorvel48_GetLastError(0)),
                      std::string(c.function) + ": " + c.message + " (" + std::to_string(status) + ")");
        } else {
            EXPECT_EQ(std::string(pc_Zorvel48_GetLastError(0)), text) << "board 0's record changed";
        }
        EXPECT_EQ(sim::Live(), live_);
        return status;
    }

    void RefusedForEveryInvalidHandle()
    {
        for (uint64_t h : kInvalidHandles) {
            SCOPED_TRACE("handle " + std::to_string(h));
            InvalidCase c = GetParam();
            c.message = nullptr;
            EXPECT_EQ(Refused(c, h), ZORVEL48_INVALID_HANDLE);
        }
    }

    PrivateRig rig_;
    sim::LiveResources live_;
};

// A parameter out of range: its code and message, recorded; an invalid handle before it wins.
class InvalidParameters : public Refusals {};

TEST_P(InvalidParameters, RefusedWithItsCodeAndNoEffect) { EXPECT_EQ(Refused(GetParam(), 0), GetParam().status); }

TEST_P(InvalidParameters, InvalidHandleRefusedBeforeAnyParameter) { RefusedForEveryInvalidHandle(); }

INSTANTIATE_TEST_SUITE_P(Parameters, InvalidParameters, ::testing::ValuesIn(kInvalidParameters), InvalidName);

// Every board function with valid parameters and an invalid handle.
class InvalidHandles : public Refusals {};

TEST_P(InvalidHandles, RefusedWithoutARecord) { RefusedForEveryInvalidHandle(); }

INSTANTIATE_TEST_SUITE_P(BoardFunctions, InvalidHandles, ::testing::ValuesIn(kBoardFunctions), InvalidName);

// Board management records nothing: a board index or a size out of range.
class InvalidManagementParameters : public Refusals {};

TEST_P(InvalidManagementParameters, RefusedWithItsCodeAndNoEffect)
{
    EXPECT_EQ(Refused(GetParam(), 0), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(Management, InvalidManagementParameters, ::testing::ValuesIn(kManagement), InvalidName);

}  // namespace
}  // namespace zorvel48::test
