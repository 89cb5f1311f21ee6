// Port I/O: an access decodes to the board whose I/O range 3 holds the port, as on Linux; ranges 1
// and 2 decode no register. Accessing a port that was not enabled ends the process.
#include <cstdio>

#include "PciSpace.h"
#include "Rtss.h"
#include <zorvel48/RtApi.h>

namespace zorvel48::rtss {
namespace {

constexpr uint32_t kPortSpace = 0x10000;
constexpr uint32_t kMaxRanges = 256;
// The per-port count is one byte, so a port already at 255 takes no further range: one more would
// wrap it to 0 and make an enabled port fault.
constexpr uint8_t kMaxOverlap = 255;

struct PortRange {
    uint32_t first = 0, count = 0;
    bool live = false;
};

HostLock g_rangesLock;
PortRange g_ranges[kMaxRanges];
uint8_t g_enabled[kPortSpace];   // under g_rangesLock for writers; read as bytes by the accesses

// The recorder of port accesses (a test seam): a fixed table, so that recording allocates nothing.
constexpr size_t kMaxRecorded = 65536;
HostLock g_recorderLock;
std::atomic<bool> g_recording{false};
size_t g_recordedCount = 0;
RecordedAccess g_recorded[kMaxRecorded];

// The count keeps rising once the table is full, so StopPortRecording can still report how many
// accesses there were.
void Record(uint64_t port, uint32_t value, bool write)
{
    HostGuard guard(g_recorderLock);
    if (g_recordedCount < kMaxRecorded) g_recorded[g_recordedCount] = {port, value, write, HostThreadId()};
    ++g_recordedCount;
}

// The test on `first` must come before the subtraction, which would otherwise wrap. With first
// 0xFFFF a count of 1 passes and 2 is refused.
bool ValidRange(uint64_t first, uint32_t count) { return count > 0 && first < kPortSpace && count <= kPortSpace - first; }

[[noreturn]] void PortFault(uint64_t port)
{
    char line[96];
    const int n = std::snprintf(line, sizeof line, "zorvel48: port 0x%llx accessed without RtEnablePortIo\n",
                                static_cast<unsigned long long>(port));
    // The longest line, with 16 hex digits, is 66 characters, so `n` stays below the buffer size.
    WriteErr(line, static_cast<size_t>(n));
    EndProcess(3);
}

// Takes no lock: the counts change by atomic steps. The bound is tested first because it keeps the
// index inside the table.
bool Enabled(uint64_t port)
{
    return port < kPortSpace && __atomic_load_n(&g_enabled[port], __ATOMIC_RELAXED) != 0;
}

// The board and the range (1 to 3) that hold the port; false when none does.
bool Decode(const rig::RigShared& r, uint32_t port, int* board, int* range)
{
    for (uint32_t b = 0; b < r.boardCount; ++b) {
        for (int k = 1; k < 4; ++k) {
            const uint32_t base = r.boards[b].ioBase[k];
            // `port >= base` guards the unsigned subtraction against wrapping.
            if (port >= base && port - base < rig::kIoRangePorts[k]) {
                *board = static_cast<int>(b);
                *range = k;
                return true;
            }
        }
    }
    return false;
}

// Callers have checked Enabled first, so the port is below 0x10000 and the casts to 32 bits lose
// nothing.
uint32_t Access(uint64_t port, uint32_t value, bool write)
{
    rig::RigShared* r = Machine();
    uint32_t result = 0xFFFFFFFF;  // nothing answers on the bus
    int board = 0, range = 0;
    if (r != nullptr && Decode(*r, static_cast<uint32_t>(port), &board, &range)) {
        if (range == 3) {
            rig::BoardRequest request;
            request.act = write ? rig::BoardAct::Write : rig::BoardAct::Read;
            request.offset = static_cast<uint32_t>(port) - r->boards[board].ioBase[3];
            request.value = value;
            request.serviceRoutine = InServiceRoutine();
            const rig::BoardOutcome outcome = rig::ActOnBoard(*r, board, request);
            if (!write) result = outcome.value;
        } else {
            rig::CountUndecodedRange(*r, board);
            // A read here gives 0, while a port that no board holds reads as all ones.
            result = 0;
        }
    }
    // Recorded before the clock moves, so the entry precedes whatever the step below sets off.
    if (g_recording.load(std::memory_order_relaxed)) Record(port, write ? value : result, write);
    // A program that polls a register must see rig time pass on a virtual clock.
    if (PortCostNs() != 0 && !IsServiceThread() && r != nullptr && r->header.clock == rig::ClockMode::Virtual)
        StepClock(PortCostNs());
    return result;
}

}  // namespace

void StartPortRecording()
{
    HostGuard guard(g_recorderLock);
    g_recordedCount = 0;
    g_recording.store(true);
}

size_t StopPortRecording(RecordedAccess* out, size_t capacity)
{
    HostGuard guard(g_recorderLock);
    g_recording.store(false);
    // The count can exceed both limits: after 70000 accesses and with a capacity of 100, 100
    // entries are copied and 70000 is returned.
    for (size_t i = 0; i < g_recordedCount && i < capacity && i < kMaxRecorded; ++i) out[i] = g_recorded[i];
    return g_recordedCount;
}

}  // namespace zorvel48::rtss

using namespace zorvel48;
using namespace zorvel48::rtss;

extern "C" {

BOOL RtEnablePortIo(uint64_t firstPort, uint32_t portCount)
{
    if (InjectedFailure(Operation::EnablePortIo, ERROR_GEN_FAILURE)) return FALSE;
    if (!ValidRange(firstPort, portCount)) {
        SetThreadError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    HostGuard guard(g_rangesLock);
    // The whole range is checked before any count is raised, so a refusal changes nothing.
    for (uint32_t p = 0; p < portCount; ++p) {
        if (g_enabled[firstPort + p] == kMaxOverlap) {
            SetThreadError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
    }
    for (PortRange& range : g_ranges) {
        if (range.live) continue;
        range = {static_cast<uint32_t>(firstPort), portCount, true};
        // Counts let ranges overlap: with 0x300-0x307 and 0x304-0x30B enabled, port 0x304 stands
        // at 2, and disabling the first range leaves it at 1, still accessible.
        for (uint32_t p = 0; p < portCount; ++p) __atomic_add_fetch(&g_enabled[firstPort + p], 1, __ATOMIC_RELAXED);
        g_live.portRanges.fetch_add(1);
        return TRUE;
    }
    SetThreadError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
}

BOOL RtDisablePortIo(uint64_t firstPort, uint32_t portCount)
{
    if (InjectedFailure(Operation::DisablePortIo, ERROR_GEN_FAILURE)) return FALSE;
    HostGuard guard(g_rangesLock);
    for (PortRange& range : g_ranges) {
        // Only an exact match is undone, not a part of a range. A range enabled twice fills two
        // slots and needs two calls.
        if (!range.live || range.first != firstPort || range.count != portCount) continue;
        range.live = false;
        // A live slot has added 1 to each of its ports, so no count drops below 0.
        for (uint32_t p = 0; p < portCount; ++p) __atomic_sub_fetch(&g_enabled[firstPort + p], 1, __ATOMIC_RELAXED);
        g_live.portRanges.fetch_sub(1);
        return TRUE;
    }
    SetThreadError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

uint32_t RtReadPortUlong(uint64_t port)
{
    if (!Enabled(port)) PortFault(port);
    return Access(port, 0, false);
}

void RtWritePortUlong(uint64_t port, uint32_t value)
{
    if (!Enabled(port)) PortFault(port);
    Access(port, value, true);
}

}  // extern "C"
