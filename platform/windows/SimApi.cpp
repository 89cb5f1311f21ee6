// The part of the simulated machine's outside interface that a Windows process can have: its own
// machine (a rig "created" here replaces it), the boards acted on from outside, the clock, and the
// test seams (port access recorder, fault injection, live resources). The rig tool, shared rigs,
// the event ring and timed actions are the Linux host's.
#include <vector>

#include "PciSpace.h"
#include "Registers.h"
#include "Rtss.h"
#include <zorvel48/Zorvel48Sim.h>

namespace zorvel48::sim {
namespace {

// The machine if it has this board, else null. The first call may build the machine.
rig::RigShared* BoardRig(int board)
{
    rig::RigShared* r = rtss::Machine();
    if (r == nullptr || board < 0 || static_cast<uint32_t>(board) >= r->boardCount) return nullptr;
    return r;
}

// The common path of the calls below that act on a board. With no such board nothing is done and a
// value-initialised outcome comes back, so the setters do not tell their caller.
rig::BoardOutcome OnBoard(int board, rig::BoardRequest request)
{
    rig::RigShared* r = BoardRig(board);
    if (r == nullptr) return {};
    // Replaces whatever wake the request carried, so callers leave it out.
    request.wake = rig::Wake::Always;
    return rig::ActOnBoard(*r, board, request);
}

constexpr size_t kMaxRecorded = 65536;
// Static rather than on the stack because of its size. StopRecording calls share it, so they must
// not overlap.
rtss::RecordedAccess g_recorded[kMaxRecorded];

}  // namespace

// The rig's name is ignored, as a process has one machine. The reason is written only on failure,
// and only when the caller gave a place for it.
bool CreateRig(const std::string&, const std::string& topology, ClockKind clock, std::string* error)
{
    std::string reason;
    const bool ok = rtss::RebuildMachine(topology, clock == ClockKind::Virtual ? rig::ClockMode::Virtual : rig::ClockMode::Monotonic,
                                         &reason);
    if (!ok && error != nullptr) *error = "ZORVEL48_RIG_TOPOLOGY: " + reason;
    return ok;
}

// There is no named rig to take away, so this succeeds and leaves the machine as it is.
bool RemoveRig(const std::string&, std::string*) { return true; }
// Answers whether the process has a usable machine, whatever name is asked for.
bool UseRig(const std::string&, std::string*) { return rtss::Machine() != nullptr; }

// Gives 0 both for a machine without boards and for no machine at all.
int BoardCount()
{
    const rig::RigShared* r = rtss::Machine();
    return r == nullptr ? 0 : static_cast<int>(r->boardCount);
}

// Gathers the position from the board's slot, its PCI function record and, if there is one, the
// record of its bridge. An unknown board gives a default BoardPosition.
BoardPosition Position(int board)
{
    BoardPosition p;
    rig::RigShared* r = BoardRig(board);
    if (r == nullptr) return p;
    const rig::BoardSlot& slot = r->boards[board];
    const rig::PciFunctionRecord& f = r->functions[slot.function];
    p.bus = f.bus;
    p.device = f.device;
    p.function = f.function;
    p.behindBridge = slot.behindBridge != 0;
    // A negative index means no bridge; the bridge fields then keep their defaults.
    if (slot.bridgeFunction >= 0) {
        const rig::PciFunctionRecord& bridge = r->functions[slot.bridgeFunction];
        p.foreignBridge = bridge.kind == rig::FunctionKind::ForeignBridge;
        p.bridgeBus = bridge.bus;
        p.bridgeDevice = bridge.device;
    }
    // The base address registers are consecutive 32-bit words of configuration space: k = 2 reads
    // PCI_CFG_BAR0 + 8.
    for (uint32_t k = 0; k < 4; ++k) p.bar[k] = rig::ConfigDword(f, PCI_CFG_BAR0 + 4 * k);
    p.interruptLine = static_cast<uint8_t>(slot.interruptLine);
    p.msiCapable = slot.msiCapable != 0;
    return p;
}

void SetInputs(int board, uint32_t value) { OnBoard(board, {.act = rig::BoardAct::SetInputs, .value = value}); }
uint32_t Inputs(int board) { return OnBoard(board, {.act = rig::BoardAct::Inputs}).value; }
uint32_t Outputs(int board) { return OnBoard(board, {.act = rig::BoardAct::Outputs}).value; }
void ShortOutputs(int board, uint32_t mask) { OnBoard(board, {.act = rig::BoardAct::ShortOutputs, .value = mask}); }
void SetSupplyMillivolts(int board, uint32_t millivolts)
{
    OnBoard(board, {.act = rig::BoardAct::SetSupply, .value = millivolts});
}
void FeedCounterPulses(int board, int counter, uint32_t pulses)
{
    OnBoard(board, {.act = rig::BoardAct::FeedPulses, .value = pulses, .unit = counter});
}
void FeedCounterSignal(int board, int counter, double hertz)
{
    OnBoard(board, {.act = rig::BoardAct::FeedSignal, .unit = counter, .hertz = hertz});
}
// The period is in nanoseconds here, while the clock-toggle command of Setup.cpp takes
// milliseconds: its 5 is 5000000 here.
void ToggleInputsEvery(int board, uint32_t mask, uint64_t periodNs)
{
    OnBoard(board, {.act = rig::BoardAct::ToggleInputs, .value = mask, .periodNs = periodNs});
}
uint32_t PeekRegister(int board, uint32_t rangeOffset)
{
    return OnBoard(board, {.act = rig::BoardAct::Peek, .offset = rangeOffset}).value;
}
void SetPending(int board, int source, int unit)
{
    OnBoard(board, {.act = rig::BoardAct::SetPending, .source = source, .unit = unit});
}
// Reads the rig's count directly instead of sending a request. An unknown board gives 0, the same
// as a board with no such access.
uint64_t UndecodedAccesses(int board)
{
    rig::RigShared* r = BoardRig(board);
    return r == nullptr ? 0 : rig::UndecodedAccesses(*r, board);
}

bool ClockIsVirtual() { return rtss::VirtualClock(); }
uint64_t NowNs() { return rtss::Now(); }
// On a virtual clock this returns once what fell due on the way has been served; on the monotonic
// clock the caller really waits.
void Step(uint64_t nanoseconds) { rtss::StepClock(nanoseconds); }
bool WaitIdle(uint32_t timeoutMs) { return rtss::WaitQuiet(timeoutMs); }

void StartRecording() { rtss::StartPortRecording(); }

// Ends the recording and returns the accesses as a vector of the interface's own type.
std::vector<PortAccess> StopRecording()
{
    const size_t count = rtss::StopPortRecording(g_recorded, kMaxRecorded);
    std::vector<PortAccess> accesses;
    // The count is of accesses recorded, which can exceed those copied: for 70000 accesses the
    // vector holds 65536.
    for (size_t i = 0; i < count && i < kMaxRecorded; ++i)
        accesses.push_back({g_recorded[i].port, g_recorded[i].value, g_recorded[i].write, g_recorded[i].thread});
    return accesses;
}

// Counting starts at this call: nth 2 with count 3 lets the next call through and fails the three
// after it. False means the operation's name is unknown.
bool FailCall(const std::string& operation, unsigned nth, unsigned count, uint32_t errorCode)
{
    return rtss::AddFailure(operation, nth, count, errorCode);
}
void ClearFaults() { rtss::ClearFailures(); }
uint64_t CallCount(const std::string& operation) { return rtss::CallsMade(operation); }

// Each counter is read by itself, without a lock, so the numbers belong to one moment only while
// nothing else runs. A timer deleted inside its own routine counts until that routine returns.
LiveResources Live()
{
    LiveResources live;
    live.mappings = rtss::g_live.mappings.load();
    live.portRanges = rtss::g_live.portRanges.load();
    live.mutexHandles = rtss::g_live.mutexHandles.load();
    live.timers = rtss::g_live.timers.load();
    live.attachments = rtss::g_live.attachments.load();
    return live;
}

uint64_t RigWakeCalls() { return rtss::g_rigSignals.load(); }

}  // namespace zorvel48::sim
