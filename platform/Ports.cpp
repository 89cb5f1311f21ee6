// Port I/O. Enabling is per process, kept as a count per port so that the access path is one lookup;
// an access decodes to the board whose I/O range 3 holds the port, under that board's lock.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "BoardAccess.h"
#include "Clock.h"
#include "CurrentRig.h"
#include "Faults.h"
#include "Fork.h"
#include "LiveCounters.h"
#include "Quiescence.h"
#include "Recorder.h"
#include "ServiceAccess.h"
#include "Settings.h"
#include "Threads.h"
#include "PciSpace.h"
#include "Processes.h"
#include "Rig.h"
#include <zorvel48/RtApi.h>

namespace zorvel48::platform {
namespace {

// Two tables indexed by port number drive each access: g_enabled tells whether this process may
// touch the port, g_decode which board answers. RtReadPortUlong and RtWritePortUlong check the
// first without taking g_rangesMutex and end the process when the count is zero; Access then uses
// the second to build a board request. RtEnablePortIo and RtDisablePortIo change the counts and
// the range list under the mutex. RebuildPortDecode refills the decode table when the rig is
// replaced.
constexpr uint32_t kPortSpace = 0x10000;
constexpr uint32_t kMaxRanges = 256;
constexpr uint8_t kDecodeNone = 0;
// A decode entry is the board index plus one, with this bit added for ranges 1 and 2: board 2
// gives 0x03 for range 3 and 0x83 for the others.
constexpr uint8_t kDecodeOtherRange = 0x80;   // ranges 1 and 2: ports of a board that decode no register
// The counts are eight bits wide: one more enable at 255 would wrap to 0 and make the port look
// disabled.
constexpr uint8_t kMaxOverlap = 255;

struct PortRange {
    uint32_t first = 0, count = 0;
    bool live = false;
    const rig::RigShared* rig = nullptr;
    int board = rig::kNone;   // the board whose I/O range holds its first port
};

std::atomic<uint8_t> g_enabled[kPortSpace];
std::atomic<uint8_t> g_decode[kPortSpace];
// Per board, the first port of its register range (I/O range 3), kept with the decode.
std::atomic<uint32_t> g_registerBase[rig::kMaxBoards];
std::mutex g_rangesMutex;
PortRange g_ranges[kMaxRanges];

__attribute__((constructor)) void RegisterFork() { RegisterForkLock(g_rangesMutex, ForkRank::PortRanges); }

[[noreturn]] void PortFault(uint64_t port)
{
    // _exit does not flush stdio, so pending output is written out first.
    std::fflush(stdout);
    std::fprintf(stderr, "zorvel48: port 0x%llx accessed without RtEnablePortIo\n", static_cast<unsigned long long>(port));
    _exit(3);
}

// The test seam of a process stopped inside a port access: the next access to this board stops the
// whole process while it holds the board's lock.
std::atomic<int> g_stopAtBoard{-1};

void StopHereIfAsked(int board)
{
    if (g_stopAtBoard.load(std::memory_order_relaxed) != board) return;
    // Disarmed before stopping, so a continued process does not stop again at its next access.
    g_stopAtBoard.store(-1, std::memory_order_relaxed);
    raise(SIGSTOP);
}

// The subtraction cannot wrap because first is already below kPortSpace; first 0xFFFC allows at
// most 4 ports.
bool ValidRange(uint64_t first, uint32_t count) { return count > 0 && first < kPortSpace && count <= kPortSpace - first; }

// Time no longer passes: a loop that polls would spin for ever. The program ends, with one line.
[[noreturn]] void PortCostAtClockEnd()
{
    static const char kLine[] =
        "zorvel48: rig time is where the virtual clock stops (2^63 ns): a port access can cost no more time "
        "(ZORVEL48_RIG_PORT_COST_NS), so the program ends\n";
    const ssize_t ignored = write(STDERR_FILENO, kLine, sizeof kLine - 1);
    (void)ignored;
    _exit(1);
}

uint32_t Access(uint64_t port, uint32_t value, bool write)
{
    rig::RigShared* r = CurrentRig();
    const uint8_t code = r != nullptr ? g_decode[port].load(std::memory_order_relaxed) : kDecodeNone;
    uint32_t result = 0xFFFFFFFF;  // nothing answers on the bus
    if (code != kDecodeNone && (code & kDecodeOtherRange) == 0) {
        const int board = code - 1;
        rig::BoardRequest request;
        request.act = write ? rig::BoardAct::Write : rig::BoardAct::Read;
        request.offset = static_cast<uint32_t>(port) - g_registerBase[board].load(std::memory_order_relaxed);
        request.value = value;
        request.hooks.entered = StopHereIfAsked;
        request.serviceRoutine = InServiceRoutine();
        if (request.serviceRoutine) request.hooks.fireAfter = FireAtServiceAccess;
        const rig::BoardOutcome outcome = rig::ActOnBoard(*r, board, request);
        if (!write) result = outcome.value;
    } else if (code != kDecodeNone) {
        rig::CountUndecodedRange(*r, (code & ~kDecodeOtherRange) - 1);
        result = 0;
    }
    if (g_recording.load(std::memory_order_relaxed)) RecordPortAccess(port, write ? value : result, write);
    // A program that polls a register must see rig time pass on a virtual clock.
    if (g_portCostNs != 0 && !IsPlatformThread() && r != nullptr && rig::ClockOf(*r) == rig::ClockMode::Virtual) {
        if (rig::RigNow(r) >= rig::kVirtualClockLimitNs) PortCostAtClockEnd();
        StepClock(g_portCostNs);
    }
    return result;
}

}  // namespace

void StopInNextPortAccess(int board) { g_stopAtBoard.store(board, std::memory_order_relaxed); }

void RebuildPortDecode(rig::RigShared* r)
{
    for (auto& entry : g_decode) entry.store(kDecodeNone, std::memory_order_relaxed);
    if (r == nullptr) return;
    for (uint32_t b = 0; b < rig::BoardCount(*r); ++b) {
        const int board = static_cast<int>(b);
        g_registerBase[b].store(rig::IoBaseOf(*r, board, 3), std::memory_order_relaxed);
        for (uint32_t k = 1; k < 4; ++k) {
            const uint8_t code = static_cast<uint8_t>((b + 1) | (k == 3 ? 0 : kDecodeOtherRange));
            const uint32_t base = rig::IoBaseOf(*r, board, k);
            for (uint32_t p = 0; p < rig::kIoRangePorts[k]; ++p) g_decode[base + p].store(code, std::memory_order_relaxed);
        }
    }
}

}  // namespace zorvel48::platform

using namespace zorvel48;
using namespace zorvel48::platform;

extern "C" {

BOOL RtEnablePortIo(uint64_t firstPort, uint32_t portCount)
{
    if (InjectedFailure(Operation::EnablePortIo, ERROR_GEN_FAILURE)) return FALSE;
    if (!ValidRange(firstPort, portCount)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Called before taking the mutex: it may attach the rig, which fills g_decode under the attach
    // lock, and that lock ranks outside this one.
    rig::RigShared* r = CurrentRig();
    std::lock_guard<std::mutex> lock(g_rangesMutex);
    // Every port is checked before any count changes, so a refusal leaves nothing to undo.
    for (uint32_t p = 0; p < portCount; ++p) {
        if (g_enabled[firstPort + p].load() == kMaxOverlap) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
    }
    for (PortRange& range : g_ranges) {
        if (range.live) continue;
        const uint8_t code = g_decode[firstPort].load(std::memory_order_relaxed);
        const int board = r == nullptr || code == kDecodeNone ? rig::kNone : (code & ~kDecodeOtherRange) - 1;
        range = {static_cast<uint32_t>(firstPort), portCount, true, r, board};
        for (uint32_t p = 0; p < portCount; ++p) g_enabled[firstPort + p].fetch_add(1, std::memory_order_relaxed);
        g_live.portRanges.fetch_add(1);
        rig::NoteBoardUse(range.rig, board, 1);
        return TRUE;
    }
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
}

BOOL RtDisablePortIo(uint64_t firstPort, uint32_t portCount)
{
    if (InjectedFailure(Operation::DisablePortIo, ERROR_GEN_FAILURE)) return FALSE;
    std::lock_guard<std::mutex> lock(g_rangesMutex);
    for (PortRange& range : g_ranges) {
        // Only the exact pair given at enable matches; part of a range is refused. If the same
        // range was enabled twice, one call ends one entry and the ports stay enabled until the
        // second.
        if (!range.live || range.first != firstPort || range.count != portCount) continue;
        range.live = false;
        for (uint32_t p = 0; p < portCount; ++p) g_enabled[firstPort + p].fetch_sub(1, std::memory_order_relaxed);
        g_live.portRanges.fetch_sub(1);
        rig::NoteBoardUse(range.rig, range.board, -1);
        return TRUE;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

uint32_t RtReadPortUlong(uint64_t port)
{
    if (port >= kPortSpace || g_enabled[port].load(std::memory_order_relaxed) == 0) PortFault(port);
    return Access(port, 0, false);
}

void RtWritePortUlong(uint64_t port, uint32_t value)
{
    if (port >= kPortSpace || g_enabled[port].load(std::memory_order_relaxed) == 0) PortFault(port);
    Access(port, value, true);
}

}  // extern "C"
