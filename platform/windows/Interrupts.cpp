// Interrupt attachment. One interrupt-level thread per process serves every attachment: it looks at
// each attached board, lowest board first, and calls the service routine of a board that sends a
// message (one per rising edge, or when the path opens on a condition) or holds its line asserted
// (level-triggered: called again while asserted, a line no routine claims masked after 100 offers).
// Each attachment has an interrupt thread that runs the thread routine when the service routine asks
// for it. On a virtual clock the interrupt level waits for that thread before it looks again, so
// interrupts due at one rig time are delivered one routine call after the other, lowest board first,
// and a run repeats byte for byte.
#include "PciSpace.h"
#include "Rtss.h"
#include <zorvel48/RtApi.h>

namespace zorvel48::rtss {
namespace {

constexpr uint32_t kMaxAttachments = 64;
constexpr uint32_t kUnclaimedOffersBeforeMask = 100;
// Monotonic clock only: how long a look at a condition behind a closed path waits before the next
// (the driver opens the path with plain stores to the controller window).
constexpr uint32_t kClosedPathRecheckMs = 1;
constexpr uintptr_t kInterruptTag = uintptr_t{0x49525154} << 32;

struct Attachment {
    // Under g_machineLock.
    bool live = false;
    bool stopping = false;
    uint32_t threadWakes = 0;
    bool threadRunning = false;
    // Set at attach, read by the interrupt level.
    int board = 0;
    bool message = false;
    uint32_t line = 0;
    uint64_t order = 0;
    RT_ISR_ROUTINE serviceRoutine = nullptr;
    RT_IST_ROUTINE threadRoutine = nullptr;
    void* context = nullptr;
    void* thread = nullptr;
    // The interrupt level's own.
    uint32_t lastRise = 0;
    bool previousOpen = false;
    uint64_t pendingDeadline = rig::kNoDeadline;
};

// Under g_machineLock.
Attachment g_attachments[kMaxAttachments];
uint64_t g_nextOrder = 1;
void* g_level = nullptr;
bool g_levelStopping = false;
bool g_levelWaiting = false;
uint64_t g_levelSawSeq = 0;
Attachment* g_serving = nullptr;   // the attachment the interrupt level works on outside the lock
uint32_t g_unclaimedOffers[rig::kMaxInterruptLines];
bool g_masked[rig::kMaxInterruptLines];

thread_local bool t_inServiceRoutine = false;

HANDLE HandleOf(uint32_t index) { return reinterpret_cast<HANDLE>(kInterruptTag | index); }

int IndexOf(HANDLE handle)
{
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    if ((value & ~uintptr_t{0xFFFFFFFF}) != kInterruptTag || (value & 0xFFFFFFFF) >= kMaxAttachments) return -1;
    return static_cast<int>(value & 0xFFFFFFFF);
}

int CallServiceRoutine(Attachment& a)
{
    t_inServiceRoutine = true;
    const int disposition = a.serviceRoutine(a.context);
    t_inServiceRoutine = false;
    return disposition;
}

void Claim(rig::RigShared& r, const Attachment& a)
{
    rig::ActOnBoard(r, a.board, {.act = rig::BoardAct::Claim, .wake = rig::Wake::Never});
}

// Asks a's thread to run; on a virtual clock waits until it has.
void RunThread(Attachment& a)
{
    HostGuard guard(g_machineLock);
    ++a.threadWakes;
    ChangedLocked();
    if (!VirtualClock()) return;
    while ((a.threadWakes != 0 || a.threadRunning) && !a.stopping) WaitCondition(g_machineChanged, g_machineLock, kForever);
}

void ThreadMain(void* argument)
{
    Attachment& a = *static_cast<Attachment*>(argument);
    MarkServiceThread();
    HostGuard guard(g_machineLock);
    for (;;) {
        if (a.threadWakes == 0) {
            if (a.stopping) break;
            WaitCondition(g_machineChanged, g_machineLock, kForever);
            continue;
        }
        // Running before the requests are taken, so that quiet never sees neither.
        a.threadRunning = true;
        a.threadWakes = 0;
        Release(g_machineLock);
        if (a.threadRoutine != nullptr) a.threadRoutine(a.context);
        Acquire(g_machineLock);
        a.threadRunning = false;
        ChangedLocked();
    }
    a.threadRunning = false;
    ChangedLocked();
}

// The routines on a's line in attach order until one claims the interrupt. True when the line is to
// be looked at again at once.
bool ServeLine(rig::RigShared& r, Attachment& a)
{
    Attachment* claimer = nullptr;
    int disposition = RT_ISR_NOT_MINE;
    for (;;) {
        Attachment* next = nullptr;
        {
            HostGuard guard(g_machineLock);
            for (Attachment& other : g_attachments) {
                if (!other.live || other.message || other.line != a.line) continue;
                if (claimer != nullptr && other.order <= claimer->order) continue;
                if (next == nullptr || other.order < next->order) next = &other;
            }
        }
        if (next == nullptr) {
            claimer = nullptr;
            break;
        }
        claimer = next;
        disposition = CallServiceRoutine(*next);
        if (disposition != RT_ISR_NOT_MINE) break;
    }
    uint32_t& unclaimed = g_unclaimedOffers[a.line % rig::kMaxInterruptLines];
    unclaimed = claimer == nullptr ? unclaimed + 1 : 0;
    if (claimer == nullptr) {
        if (unclaimed < kUnclaimedOffersBeforeMask) return true;
        unclaimed = 0;
        g_masked[a.line % rig::kMaxInterruptLines] = true;
        RtPrintf("zorvel48: interrupt line %u masked: asserted and claimed by no routine %u times in a row\n", a.line,
                 kUnclaimedOffersBeforeMask);
        return false;
    }
    Claim(r, *claimer);
    if (disposition == RT_ISR_RUN_THREAD) RunThread(*claimer);
    return true;
}

// One look at a's board; true when something was delivered (the boards are looked at again from the
// lowest). `wait` is lowered to the board's next deadline (monotonic clock).
bool Serve(rig::RigShared& r, Attachment& a, uint64_t* wait)
{
    const rig::BoardOutcome o = rig::ActOnBoard(
        r, a.board, {.act = rig::BoardAct::Look, .wake = rig::Wake::Never, .risenBy = a.pendingDeadline});
    a.pendingDeadline = o.deadline;
    if (o.deadline < *wait) *wait = o.deadline;
    if (a.message) {
        const bool pathOpen = o.pathOpen;
        const bool send = pathOpen && (o.edges != a.lastRise || (!a.previousOpen && o.condition));
        a.lastRise = o.edges;
        a.previousOpen = pathOpen;
        if (o.condition && !pathOpen && !VirtualClock()) {
            const uint64_t recheck = o.now + kClosedPathRecheckMs * 1000000ull;
            if (recheck < *wait) *wait = recheck;
        }
        if (!send) return false;
        const int disposition = CallServiceRoutine(a);
        if (disposition != RT_ISR_NOT_MINE) Claim(r, a);
        if (disposition == RT_ISR_RUN_THREAD) RunThread(a);
        return true;
    }
    if (!o.condition || g_masked[a.line % rig::kMaxInterruptLines]) return false;
    return ServeLine(r, a);
}

// The next live attachment after board `after` (and attach order), lowest board first.
Attachment* NextAttachmentLocked(const Attachment* after)
{
    Attachment* best = nullptr;
    for (Attachment& a : g_attachments) {
        if (!a.live) continue;
        if (after != nullptr && (a.board < after->board || (a.board == after->board && a.order <= after->order))) continue;
        if (best == nullptr || a.board < best->board || (a.board == best->board && a.order < best->order)) best = &a;
    }
    return best;
}

// The machine it serves comes from the first attachment: a look at Machine() here could fall into a
// test's rebuild of it, which shows no machine meanwhile.
void LevelMain(void* machine)
{
    MarkServiceThread();
    rig::RigShared& r = *static_cast<rig::RigShared*>(machine);
    for (;;) {
        uint64_t seq = 0;
        {
            HostGuard guard(g_machineLock);
            if (g_levelStopping) break;
            seq = g_changeSeq;
        }
        uint64_t wait = rig::kNoDeadline;
        bool delivered = false;
        for (Attachment* a = nullptr;;) {
            {
                HostGuard guard(g_machineLock);
                // A release waiting for the interrupt level to leave its attachment looks again.
                g_serving = nullptr;
                WakeAll(g_machineChanged);
                a = NextAttachmentLocked(a);
                if (a == nullptr) break;
                g_serving = a;
            }
            if (Serve(r, *a, &wait)) {
                delivered = true;
                break;
            }
        }
        HostGuard guard(g_machineLock);
        g_serving = nullptr;
        if (g_levelStopping) break;
        if (delivered || g_changeSeq != seq) continue;
        g_levelSawSeq = seq;
        g_levelWaiting = true;
        WakeAll(g_machineChanged);
        uint32_t ms = kForever;
        if (!VirtualClock() && wait != rig::kNoDeadline) {
            const uint64_t now = Now();
            ms = wait > now ? static_cast<uint32_t>((wait - now) / 1000000ull) + 1 : 0;
        }
        WaitCondition(g_machineChanged, g_machineLock, ms);
        g_levelWaiting = false;
    }
}

// The board that the record's bus and slot stand for, with the error to give when there is none.
int RecordBoard(rig::RigShared& r, const RT_ATTACH_PARAMETERS& p, uint32_t* error)
{
    const bool line = p.kind == RT_ATTACH_LINE_BASED;
    const uint32_t bus = line ? p.u.line.busNumber : p.u.message.busNumber;
    const uint32_t slotWord = line ? p.u.line.slotNumber : p.u.message.slotNumber;
    const int board = rig::BoardOfFunction(r, rig::FindFunction(r, bus, slotWord));
    if (board < 0) {
        *error = ERROR_DEVICE_NOT_AVAILABLE;
        return -1;
    }
    const rig::BoardSlot& slot = r.boards[board];
    if (line) {
        if (p.u.line.busType != RT_BUS_TYPE_PCI || p.u.line.interruptMode != RT_INTERRUPT_LEVEL_SENSITIVE ||
            p.u.line.interruptLevel != slot.interruptLine || p.u.line.interruptVector != slot.interruptLine ||
            p.u.line.serviceRoutine == nullptr || p.u.line.processorMask == 0) {
            *error = ERROR_INVALID_PARAMETER;
            return -1;
        }
    } else {
        if (p.u.message.serviceRoutine == nullptr || p.u.message.processorMask == 0) {
            *error = ERROR_INVALID_PARAMETER;
            return -1;
        }
        if (slot.msiCapable == 0) {
            *error = ERROR_DEVICE_NOT_AVAILABLE;
            return -1;
        }
    }
    return board;
}

}  // namespace

bool InServiceRoutine() { return t_inServiceRoutine; }

void StopInterrupts()
{
    void* level = nullptr;
    void* threads[kMaxAttachments] = {};
    {
        HostGuard guard(g_machineLock);
        // From a thread of the stand-in itself (a routine that ends the process): nothing to wait for.
        if (IsServiceThread()) return;
        g_levelStopping = true;
        level = g_level;
        g_level = nullptr;
        for (uint32_t i = 0; i < kMaxAttachments; ++i) {
            g_attachments[i].stopping = true;
            threads[i] = g_attachments[i].thread;
            g_attachments[i].thread = nullptr;
        }
        ChangedLocked();
    }
    JoinThreadWithin(level, 1000);
    for (void* thread : threads) JoinThreadWithin(thread, 1000);
}

bool InterruptsQuietLocked()
{
    if (g_level != nullptr && (!g_levelWaiting || g_levelSawSeq != g_changeSeq)) return false;
    for (const Attachment& a : g_attachments)
        if (a.live && (a.threadWakes != 0 || a.threadRunning)) return false;
    return true;
}

}  // namespace zorvel48::rtss

using namespace zorvel48;
using namespace zorvel48::rtss;

extern "C" {

BOOL RtQueryPciMsiCapability(uint32_t busNumber, uint32_t slotNumber)
{
    if (InjectedFailure(Operation::QueryPciMsiCapability, ERROR_SUCCESS)) return FALSE;
    rig::RigShared* r = Machine();
    if (r == nullptr) return FALSE;
    const int board = rig::BoardOfFunction(*r, rig::FindFunction(*r, busNumber, slotNumber));
    return board >= 0 && rig::HasMsiCapability(*r, r->boards[board].function) ? TRUE : FALSE;
}

uint32_t RtGetCurrentProcessorNumber(void) { return HostProcessor(); }

HANDLE RtAttachInterrupt(const RT_ATTACH_PARAMETERS* parameters)
{
    if (InjectedFailure(Operation::AttachInterrupt, ERROR_DEVICE_NOT_AVAILABLE)) return nullptr;
    rig::RigShared* r = Machine();
    if (r == nullptr) {
        SetThreadError(ERROR_DEVICE_NOT_AVAILABLE);
        return nullptr;
    }
    if (parameters == nullptr ||
        (parameters->kind != RT_ATTACH_LINE_BASED && parameters->kind != RT_ATTACH_MESSAGE_SIGNALLED)) {
        SetThreadError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const RT_ATTACH_PARAMETERS& p = *parameters;
    uint32_t error = ERROR_SUCCESS;
    const int board = RecordBoard(*r, p, &error);
    if (board < 0) {
        SetThreadError(error);
        return nullptr;
    }
    const bool line = p.kind == RT_ATTACH_LINE_BASED;
    // The edges so far are old news to the new attachment.
    const rig::BoardOutcome seen = rig::ActOnBoard(*r, board, {.act = rig::BoardAct::Look, .wake = rig::Wake::Never});
    HostGuard guard(g_machineLock);
    Attachment* free = nullptr;
    uint32_t index = 0;
    for (uint32_t i = 0; i < kMaxAttachments; ++i) {
        Attachment& a = g_attachments[i];
        if (a.live && a.board == board) {
            SetThreadError(ERROR_BUSY);
            return nullptr;
        }
        if (free == nullptr && !a.live && a.thread == nullptr) {
            free = &a;
            index = i;
        }
    }
    if (free == nullptr) {
        SetThreadError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (g_level == nullptr) g_level = StartThread(LevelMain, r);
    Attachment& a = *free;
    a = Attachment{};
    a.board = board;
    a.message = !line;
    a.line = r->boards[board].interruptLine;
    a.order = g_nextOrder++;
    a.serviceRoutine = line ? p.u.line.serviceRoutine : p.u.message.serviceRoutine;
    a.threadRoutine = p.threadRoutine;
    a.context = p.context;
    a.lastRise = seen.edges;
    a.thread = g_level != nullptr ? StartThread(ThreadMain, &a) : nullptr;
    if (a.thread == nullptr) {
        SetThreadError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (line) {
        // An attachment made on a line lifts its mask.
        g_masked[a.line % rig::kMaxInterruptLines] = false;
        g_unclaimedOffers[a.line % rig::kMaxInterruptLines] = 0;
    }
    a.live = true;
    g_live.attachments.fetch_add(1);
    ChangedLocked();
    return HandleOf(index);
}

BOOL RtReleaseInterrupt(HANDLE interrupt)
{
    if (InjectedFailure(Operation::ReleaseInterrupt, ERROR_INVALID_HANDLE)) return FALSE;
    void* thread = nullptr;
    {
        HostGuard guard(g_machineLock);
        const int index = IndexOf(interrupt);
        if (index < 0 || !g_attachments[index].live) {
            SetThreadError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        Attachment& a = g_attachments[index];
        a.live = false;
        // Once the interrupt level has left it, nothing calls its routines again.
        while (g_serving == &a) WaitCondition(g_machineChanged, g_machineLock, kForever);
        a.stopping = true;
        if (!a.message) {
            g_masked[a.line % rig::kMaxInterruptLines] = false;
            g_unclaimedOffers[a.line % rig::kMaxInterruptLines] = 0;
        }
        thread = a.thread;
        g_live.attachments.fetch_sub(1);
        ChangedLocked();
    }
    JoinThread(thread);
    HostGuard guard(g_machineLock);
    for (Attachment& a : g_attachments)
        if (a.thread == thread) a.thread = nullptr;
    ChangedLocked();
    return TRUE;
}

}  // extern "C"
