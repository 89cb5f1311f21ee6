// Interrupt attachment. Each attachment has a dispatcher thread, which stands for the interrupt level:
// it waits on the board's change word in the rig (or until the board's next deadline), brings the
// board up to date and calls the service routine; and an interrupt thread, which runs the thread
// routine when the service routine asks for it.
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "BoardAccess.h"
#include "Clock.h"
#include "Futex.h"
#include "PciSpace.h"
#include "Platform.h"
#include "Processes.h"
#include "Rig.h"

namespace zorvel48::platform {
namespace {

constexpr uint32_t kMaxAttachments = 64;
constexpr uint32_t kLines = rig::kMaxInterruptLines;
// Storm guard: a level line asserted and claimed by no routine this many times in a row is masked.
constexpr uint32_t kUnclaimedOffersBeforeMask = 100;
// Monotonic clock only: how long a dispatcher that holds a condition behind a closed path waits
// before it looks at the controller window again (the driver opens it with plain stores).
constexpr uint64_t kClosedPathRecheckNs = 1000000;
// Interrupt level takes at most half of a processor over time. Boards that interrupt faster than
// their service path goes would otherwise keep everything else off the processor their dispatchers
// stand on for good: the interrupt threads beside them, the program's calls, a release waiting for
// both. Once the processor's interrupt level owes it a rest, its dispatchers rest; a board holds what
// comes meanwhile in its pending bits, as hardware holds an interrupt while the processor has it
// masked.
constexpr uint64_t kRestNs = 200000;
// Idle time saved towards a burst, so that interrupts after a quiet spell are never held back.
constexpr int64_t kSavedIdleNs = 1000000;
// Of a wait, the part that no other thread can use: a short wait is spent on the two switches.
constexpr uint64_t kSwitchesNs = 20000;

struct Attachment {
    std::atomic<bool> live{false};
    std::atomic<bool> inUse{false};      // threads may still run on this entry
    std::atomic<bool> stopping{false};
    std::atomic<bool> inChain{false};    // a line-based routine the line's dispatchers may call
    rig::RigShared* rig = nullptr;
    int board = 0;
    bool message = false;
    uint32_t line = 0;
    uint64_t order = 0;
    RT_ISR_ROUTINE serviceRoutine = nullptr;
    RT_IST_ROUTINE threadRoutine = nullptr;
    void* context = nullptr;
    uint64_t processorMask = 0;
    uint32_t threadPriority = 0;
    pthread_t dispatcher{};
    pthread_t thread{};
    bool threadDetached = false;
    HANDLE handle = nullptr;
    // Quiescence: the dispatcher waits at waitingAt; the interrupt thread has wakes pending or runs.
    std::atomic<bool> waiting{false};
    std::atomic<uint32_t> waitingAt{0};
    std::atomic<uint32_t> threadWakes{0};
    std::atomic<bool> threadRunning{false};
    // Virtual clock: this process's record, where the dispatcher says which change it looked at.
    rig::ProcessRecord* record = nullptr;
    // The interrupt thread sleeps on this word, which moves with every request and at the stop. A
    // plain futex word: the wake is one system call, and the thread runs straight on from it.
    uint32_t threadSignal = 0;
    uint32_t threadSleepers = 0;
    // Virtual clock: the dispatcher calls the service routine under the delivery turn.
    std::atomic<bool> dispatching{false};
};

std::mutex g_tableMutex;
// Never destroyed: an attachment not released before exit still has its threads running.
Attachment (&g_attachments)[kMaxAttachments] = *new Attachment[1][kMaxAttachments];
uint64_t g_nextOrder = 1;
std::mutex g_lineMutex[kLines];
uint32_t g_unclaimedOffers[kLines];   // under the line's mutex

thread_local bool t_inServiceRoutine = false;

// A service routine's call, so that the test seam can count its port accesses.
int CallServiceRoutine(Attachment& a)
{
    t_inServiceRoutine = true;
    const int disposition = a.serviceRoutine(a.context);
    t_inServiceRoutine = false;
    return disposition;
}

// On a virtual clock the interrupts due at one rig time are delivered one at a time, the lowest board
// first: a dispatcher takes the turn before it calls the service routine, and its attachment keeps it
// while the interrupt thread has a request pending or runs, so one board's routine call ends before
// another board's begins and a run repeats byte for byte. The board's own dispatcher may still service
// it meanwhile, as interrupt level would. The monotonic clock keeps the concurrency of a machine.
std::mutex g_turnMutex;
std::condition_variable g_turnCv;
const Attachment* g_turn = nullptr;

bool OnVirtualClock(const Attachment& a) { return a.rig->header.clock == rig::ClockMode::Virtual; }

void NotifyTurn()
{
    {
        std::lock_guard<std::mutex> lock(g_turnMutex);
    }
    g_turnCv.notify_all();
}

// A board before a's may still have an interrupt due now until its dispatcher has looked at its
// latest change and rests.
bool LowerBoardsAtRest(const Attachment& a)
{
    for (const Attachment& b : g_attachments) {
        if (&b == &a || !b.live.load() || b.stopping.load() || b.rig != a.rig || b.board >= a.board) continue;
        if (!b.waiting.load() || b.waitingAt.load() != rig::LoadWord(b.rig->boards[b.board].changeSeq)) return false;
    }
    return true;
}

// False when the attachment is being released instead. A line's routines may belong to other boards,
// so a line waits for a free turn.
bool TakeTurn(Attachment& a)
{
    std::unique_lock<std::mutex> lock(g_turnMutex);
    g_turnCv.wait(lock, [&] {
        return a.stopping.load() || (g_turn == nullptr && LowerBoardsAtRest(a)) || (a.message && g_turn == &a);
    });
    if (a.stopping.load()) return false;
    g_turn = &a;
    a.dispatching.store(true);
    return true;
}

// Under the turn lock: frees the turn once a's dispatcher and interrupt thread have nothing left.
void ReleaseIfDone(const Attachment& a)
{
    if (g_turn != &a || a.dispatching.load() || a.threadWakes.load() != 0 || a.threadRunning.load()) return;
    g_turn = nullptr;
    g_turnCv.notify_all();
}

void EndDispatchTurn(Attachment& a)
{
    std::lock_guard<std::mutex> lock(g_turnMutex);
    a.dispatching.store(false);
    ReleaseIfDone(a);
}

void EndThreadTurn(const Attachment& a)
{
    if (!OnVirtualClock(a)) return;
    std::lock_guard<std::mutex> lock(g_turnMutex);
    ReleaseIfDone(a);
}

void SignalThread(Attachment& a) { rig::FutexBump(a.threadSignal, a.threadSleepers); }

// A thread that ends leaves real-time priority first: its exit takes locks of the run-time (the
// sanitizers' spin locks among them) that a lower thread on its processor may hold, and spinning
// above that thread would keep it from ever letting go.
void LeaveRealtime()
{
    sched_param param{};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
}

void WakeThread(Attachment& a)
{
    a.threadWakes.fetch_add(1);
    SignalThread(a);
}

// Another board's routine on the line claimed: its request carries the turn on.
void WakeThreadWithTurn(const Attachment& from, Attachment& claimer)
{
    {
        std::lock_guard<std::mutex> lock(g_turnMutex);
        claimer.threadWakes.fetch_add(1);
        if (g_turn == &from) g_turn = &claimer;
    }
    SignalThread(claimer);
}

void* ThreadMain(void* arg)
{
    Attachment& a = *static_cast<Attachment*>(arg);
    MarkPlatformThread();
    TryRealtime(HostPriority(a.threadPriority));
    // Beside its dispatcher: each request's wake then stays on one processor. The dispatcher's share
    // of that processor is bounded, so the thread always gets its turn there. On the virtual clock
    // order comes from the delivery turn, not from speed: the thread runs wherever it can, so that
    // other processes' real-time threads on that processor cannot hold a step past its bound.
    if (!OnVirtualClock(a)) TryPin(a.processorMask);
    for (;;) {
        // Read before the checks: a request or stop after them moves the word, and the wait returns.
        const uint32_t seen = rig::LoadWord(a.threadSignal);
        if (a.stopping.load()) break;
        if (a.threadWakes.load() == 0) {
            rig::FutexWait(a.threadSignal, a.threadSleepers, seen, nullptr);
            continue;
        }
        // Running before the requests are taken, so that quiescence never sees neither.
        a.threadRunning.store(true);
        a.threadWakes.store(0);
        if (a.threadRoutine != nullptr) a.threadRoutine(a.context);
        a.threadRunning.store(false);
        EndThreadTurn(a);
        NotifyActivity();
    }
    a.threadRunning.store(false);
    a.threadWakes.store(0);
    EndThreadTurn(a);
    if (a.threadDetached) a.inUse.store(false);
    NotifyActivity();
    LeaveRealtime();
    return nullptr;
}

struct Evaluation {
    bool condition;
    bool pathOpen;
    uint32_t rises;
    uint64_t deadline;
    uint64_t now;
};

Evaluation Evaluate(Attachment& a, uint64_t pendingDeadline)
{
    // The dispatcher looks itself: nobody else to wake.
    const rig::BoardOutcome o =
        rig::ActOnBoard(*a.rig, a.board, {.act = rig::BoardAct::Look, .wake = rig::Wake::Never, .risenBy = pendingDeadline});
    // Both kinds of edge that send a message: a rise of the condition, an opening of the path on it.
    return {o.condition, a.message && o.pathOpen, o.edges, o.deadline, o.now};
}

// The claim looks at the board at a later time than the routine did: a source may come due.
void Claim(Attachment& a) { rig::ActOnBoard(*a.rig, a.board, {.act = rig::BoardAct::Claim, .wake = rig::Wake::Never}); }

// Line mask of the storm guard, in the rig so that every process and the rig tool see it.
bool LineMasked(const Attachment& a) { return rig::LineMasked(*a.rig, a.line); }

// An attachment made or released on a line lifts its mask: the line's dispatchers look again.
void UnmaskLine(rig::RigShared& r, uint32_t line)
{
    if (!rig::SetLineMasked(r, line, false)) return;
    for (uint32_t b = 0; b < r.boardCount; ++b)
        if (r.boards[b].interruptLine == line) rig::SignalBoard(r, static_cast<int>(b));
}

void MaskLine(const Attachment& a)
{
    if (!rig::SetLineMasked(*a.rig, a.line, true)) return;
    RtPrintf("zorvel48: interrupt line %u masked: asserted and claimed by no routine %u times in a row\n", a.line,
             kUnclaimedOffersBeforeMask);
}

enum class LineOutcome { Claimed, Declined, Masked };

// Calls the routines on a's line in attach order until one claims the interrupt. A line that no
// routine claims is offered again at once, as a level line interrupts again, until the storm guard
// masks it.
LineOutcome ServeLine(Attachment& a)
{
    Attachment* claimer = nullptr;
    int disposition = RT_ISR_NOT_MINE;
    bool mask = false;
    {
        std::lock_guard<std::mutex> lock(g_lineMutex[a.line % kLines]);
        for (;;) {
            Attachment* next = nullptr;
            for (Attachment& other : g_attachments) {
                if (!other.inChain.load() || other.line != a.line || other.rig != a.rig) continue;
                if (claimer != nullptr && other.order <= claimer->order) continue;
                if (next == nullptr || other.order < next->order) next = &other;
            }
            if (next == nullptr) {
                claimer = nullptr;
                break;
            }
            claimer = next;
            disposition = CallServiceRoutine(*next);
            if (disposition != RT_ISR_NOT_MINE) break;
        }
        uint32_t& unclaimed = g_unclaimedOffers[a.line % kLines];
        unclaimed = claimer == nullptr ? unclaimed + 1 : 0;
        if (unclaimed >= kUnclaimedOffersBeforeMask) {
            unclaimed = 0;
            mask = true;
        }
    }
    if (claimer == nullptr) {
        if (!mask) return LineOutcome::Declined;
        MaskLine(a);
        return LineOutcome::Masked;
    }
    Claim(*claimer);
    if (disposition == RT_ISR_RUN_THREAD) {
        if (claimer == &a) WakeThread(a);
        else WakeThreadWithTurn(a, *claimer);
    }
    return LineOutcome::Claimed;
}

bool Deliver(Attachment& a)
{
    const int disposition = CallServiceRoutine(a);
    if (disposition != RT_ISR_NOT_MINE) Claim(a);
    if (disposition == RT_ISR_RUN_THREAD) WakeThread(a);
    return true;
}

// Per processor: half of the time passed, less what its dispatchers took of it. Dispatchers on one
// processor never run at once, so their charges add up to the interrupt level's own time there. The
// ledgers are the rig's: dispatchers of several processes on one processor share one.
void Charge(rig::ProcessorLedgerRecord& l, uint64_t now, uint64_t busyNs)
{
    const uint64_t previous = std::atomic_ref<uint64_t>(l.last).exchange(now);
    const int64_t credit = previous == 0 || now < previous ? 0 : static_cast<int64_t>((now - previous) / 2);
    // Owing more than one rest (a long wait for the delivery turn) asks for no more than one.
    const std::atomic_ref<int64_t> balanceWord(l.balance);
    int64_t balance = balanceWord.load();
    while (!balanceWord.compare_exchange_weak(
        balance, std::clamp(balance + credit - static_cast<int64_t>(busyNs), -static_cast<int64_t>(kRestNs), kSavedIdleNs))) {
    }
}

// One dispatcher's side of its processor's ledger.
class ServiceShare {
public:
    explicit ServiceShare(rig::RigShared& r) : rig_(r) {}
    // Before a pass, after a wait of waitedNs (0: none): charges the time since the last pass began,
    // less what of the wait others could use; rests first when the processor is owed a whole rest.
    void BeforePass(uint64_t waitedNs)
    {
        const uint64_t now = rig::MonotonicNs();
        const uint64_t usable = waitedNs > kSwitchesNs ? waitedNs - kSwitchesNs : 0;
        const uint64_t busy = now - busyFrom_ > usable ? now - busyFrom_ - usable : 0;
        rig::ProcessorLedgerRecord& ledger =
            rig_.processorLedgers[static_cast<unsigned>(std::max(sched_getcpu(), 0)) % rig::kMaxProcessorLedgers];
        Charge(ledger, now, busy);
        busyFrom_ = now;
        if (std::atomic_ref<int64_t>(ledger.balance).load() > -static_cast<int64_t>(kRestNs / 2)) return;
        const timespec rest{0, static_cast<long>(kRestNs)};
        clock_nanosleep(CLOCK_MONOTONIC, 0, &rest, nullptr);
        busyFrom_ = rig::MonotonicNs();
        Charge(ledger, busyFrom_, 0);
    }

private:
    rig::RigShared& rig_;
    uint64_t busyFrom_ = rig::MonotonicNs();
};

void* DispatcherMain(void* arg)
{
    Attachment& a = *static_cast<Attachment*>(arg);
    MarkPlatformThread();
    TryRealtime(HighestHostPriority());
    TryPin(a.processorMask);
    rig::BoardSlot& slot = a.rig->boards[a.board];
    uint64_t pendingDeadline = rig::kNoDeadline;
    uint32_t lastRise = 0;
    bool previousOpen = false;
    const bool ordered = OnVirtualClock(a);
    {
        rig::BoardLock lock(*a.rig, a.board);
        lastRise = slot.riseCount + slot.openCount;
    }
    ServiceShare share(*a.rig);
    uint64_t restedNs = 0;
    while (!a.stopping.load()) {
        // Virtual time does not pass while a dispatcher serves: there is no overload to rest from.
        if (!ordered) share.BeforePass(restedNs);
        restedNs = 0;
        const uint32_t seq = rig::LoadWord(slot.changeSeq);
        const Evaluation e = Evaluate(a, pendingDeadline);
        pendingDeadline = e.deadline;
        if (a.message) {
            // One message per rising edge, or when the path opens on a condition already there.
            const bool send = e.pathOpen && (e.rises != lastRise || (!previousOpen && e.condition));
            lastRise = e.rises;
            previousOpen = e.pathOpen;
            if (send) {
                if (ordered && !TakeTurn(a)) break;
                Deliver(a);
                if (ordered) EndDispatchTurn(a);
                continue;
            }
        } else if (e.condition && !LineMasked(a)) {
            if (ordered && !TakeTurn(a)) break;
            const LineOutcome outcome = ServeLine(a);
            if (ordered) EndDispatchTurn(a);
            // Level-triggered: still asserted means another call, claimed or not, until masked.
            if (outcome != LineOutcome::Masked) continue;
        }
        if (ordered && a.record != nullptr) {
            // Busy said before the change looked at: a stepper that reads the change never takes an
            // older word for this process's wait.
            PublishTimeState();
            std::atomic_ref<uint32_t>(a.record->seenChange[a.board]).store(seq);
        }
        a.waitingAt.store(seq);
        a.waiting.store(true);
        NotifyActivity();
        if (ordered) NotifyTurn();
        const bool virtualClock = a.rig->header.clock == rig::ClockMode::Virtual;
        uint64_t wait = rig::kNoDeadline;
        if (!virtualClock) {
            const uint64_t now = rig::MonotonicNs();
            if (e.deadline != rig::kNoDeadline) wait = e.deadline > now ? e.deadline - now : 0;
            if (a.message && e.condition && !e.pathOpen && wait > kClosedPathRecheckNs) wait = kClosedPathRecheckNs;
        }
        // Spurious wake-ups (signals) must not offer an unclaimed line again: only a change or the deadline.
        const uint64_t restFrom = rig::MonotonicNs();
        const uint64_t until = wait == rig::kNoDeadline ? rig::kNoDeadline : restFrom + wait;
        while (!a.stopping.load() && rig::LoadWord(slot.changeSeq) == seq) {
            if (until == rig::kNoDeadline) {
                rig::FutexWait(slot.changeSeq, slot.waiters, seq, nullptr);
                continue;
            }
            const uint64_t now = rig::MonotonicNs();
            if (now >= until) break;
            const uint64_t left = until - now;
            timespec timeout{static_cast<time_t>(left / 1000000000ull), static_cast<long>(left % 1000000000ull)};
            rig::FutexWait(slot.changeSeq, slot.waiters, seq, &timeout);
        }
        restedNs = rig::MonotonicNs() - restFrom;
        a.waiting.store(false);
    }
    a.waiting.store(false);
    NotifyActivity();
    NotifyTurn();
    LeaveRealtime();
    return nullptr;
}

// Before the threads start, while the slot is not live. On a virtual clock the process's record says
// that its dispatcher has yet to look at the board's latest change.
void BindRecord(Attachment& a, rig::RigShared& r, int board)
{
    a.record = nullptr;
    if (r.header.clock != rig::ClockMode::Virtual) return;
    BecomeParticipant(true);
    a.record = rig::OwnRecord(r);
    if (a.record == nullptr) return;
    std::atomic_ref<uint32_t>(a.record->seenChange[board]).store(rig::LoadWord(r.boards[board].changeSeq) - 1);
    std::atomic_ref<uint32_t>(a.record->seenChanges).fetch_or(1u << board);
}

void UnbindRecord(Attachment& a)
{
    if (a.record == nullptr) return;
    std::atomic_ref<uint32_t>(a.record->seenChanges).fetch_and(~(1u << a.board));
    a.record = nullptr;
}

int AttachmentIndex(HANDLE handle)
{
    uint32_t index = 0;
    if (!HandleIndex(handle, HandleKind::Interrupt, &index) || index >= kMaxAttachments) return -1;
    return static_cast<int>(index);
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

void StopThreads(Attachment& a)
{
    NotifyTurn();
    SignalThread(a);
    rig::SignalBoard(*a.rig, a.board);
    pthread_join(a.dispatcher, nullptr);
    if (pthread_equal(pthread_self(), a.thread)) {
        // Released from its own interrupt thread: that thread ends when the routine returns.
        a.threadDetached = true;
        pthread_detach(a.thread);
    } else {
        pthread_join(a.thread, nullptr);
    }
}

void ForkChild()
{
    // The child has none of the parent's threads: its attachments, and the turn one of them had, are gone.
    g_turn = nullptr;
    for (Attachment& a : g_attachments) {
        a.live.store(false);
        a.inUse.store(false);
        a.inChain.store(false);
        // Its words stay in the parent's record.
        a.record = nullptr;
    }
    g_live.attachments.store(0);
}

// Around a fork, with the table lock held: the locks of the lines that attachments use, the only
// ones anyone can hold or take (attaching takes one under the table lock).
bool g_forkLines[kLines];

void LockLinesForFork()
{
    for (const Attachment& a : g_attachments)
        if (a.inUse.load()) g_forkLines[a.line % kLines] = true;
    for (uint32_t l = 0; l < kLines; ++l)
        if (g_forkLines[l]) g_lineMutex[l].lock();
}

void UnlockLinesAfterFork()
{
    for (uint32_t l = kLines; l-- > 0;) {
        if (g_forkLines[l]) g_lineMutex[l].unlock();
        g_forkLines[l] = false;
    }
}

__attribute__((constructor)) void RegisterFork()
{
    RegisterForkLock(g_tableMutex, ForkRank::InterruptTable);
    RegisterForkLockGroup(LockLinesForFork, UnlockLinesAfterFork, ForkRank::InterruptLine);
    RegisterForkLock(g_turnMutex, ForkRank::InterruptTurn);
    RegisterForkCondition(g_turnCv);
    pthread_atfork(nullptr, nullptr, ForkChild);
}

}  // namespace

bool InServiceRoutine() { return t_inServiceRoutine; }

uint64_t InterruptsNextDeadline(rig::RigShared& r, uint64_t now)
{
    uint64_t earliest = rig::kNoDeadline;
    for (uint32_t b = 0; b < r.boardCount; ++b) {
        const rig::BoardOutcome o = rig::ActOnBoard(r, static_cast<int>(b), {.act = rig::BoardAct::Look, .at = now});
        if (o.deadline < earliest) earliest = o.deadline;
    }
    return earliest;
}

bool InterruptsIdle()
{
    for (Attachment& a : g_attachments) {
        if (!a.live.load() || a.stopping.load()) continue;
        if (!a.waiting.load() || a.waitingAt.load() != rig::LoadWord(a.rig->boards[a.board].changeSeq)) return false;
        if (a.threadWakes.load() != 0 || a.threadRunning.load()) return false;
    }
    return true;
}

void WakeAllWaiters(rig::RigShared& r)
{
    rig::SignalClock(r);
    for (uint32_t b = 0; b < r.boardCount && b < rig::kMaxBoards; ++b) rig::SignalBoard(r, static_cast<int>(b));
}

}  // namespace zorvel48::platform

using namespace zorvel48;
using namespace zorvel48::platform;

extern "C" {

BOOL RtQueryPciMsiCapability(uint32_t busNumber, uint32_t slotNumber)
{
    if (InjectedFailure(Operation::QueryPciMsiCapability, ERROR_SUCCESS)) return FALSE;
    rig::RigShared* r = CurrentRig();
    if (r == nullptr) return FALSE;
    const int board = rig::BoardOfFunction(*r, rig::FindFunction(*r, busNumber, slotNumber));
    return board >= 0 && rig::HasMsiCapability(*r, r->boards[board].function) ? TRUE : FALSE;
}

uint32_t RtGetCurrentProcessorNumber(void)
{
    const int cpu = sched_getcpu();
    return cpu < 0 ? 0 : static_cast<uint32_t>(cpu);
}

HANDLE RtAttachInterrupt(const RT_ATTACH_PARAMETERS* parameters)
{
    if (InjectedFailure(Operation::AttachInterrupt, ERROR_DEVICE_NOT_AVAILABLE)) return nullptr;
    rig::RigShared* r = CurrentRig();
    if (r == nullptr) {
        SetLastError(ERROR_DEVICE_NOT_AVAILABLE);
        return nullptr;
    }
    if (parameters == nullptr ||
        (parameters->kind != RT_ATTACH_LINE_BASED && parameters->kind != RT_ATTACH_MESSAGE_SIGNALLED)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const RT_ATTACH_PARAMETERS& p = *parameters;
    uint32_t error = ERROR_SUCCESS;
    const int board = RecordBoard(*r, p, &error);
    if (board < 0) {
        SetLastError(error);
        return nullptr;
    }
    const bool line = p.kind == RT_ATTACH_LINE_BASED;
    std::lock_guard<std::mutex> lock(g_tableMutex);
    Attachment* free = nullptr;
    uint32_t index = 0;
    for (uint32_t i = 0; i < kMaxAttachments; ++i) {
        Attachment& a = g_attachments[i];
        if (a.live.load() && a.rig == r && a.board == board) {
            SetLastError(ERROR_BUSY);
            return nullptr;
        }
        if (free == nullptr && !a.inUse.load()) {
            free = &a;
            index = i;
        }
    }
    if (free == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    Attachment& a = *free;
    a.inChain.store(false);
    BindRecord(a, *r, board);
    a.waiting.store(false);
    a.threadWakes.store(0);
    a.threadRunning.store(false);
    a.threadDetached = false;
    a.rig = r;
    a.board = board;
    a.message = !line;
    a.line = r->boards[board].interruptLine;
    a.order = g_nextOrder++;
    a.serviceRoutine = line ? p.u.line.serviceRoutine : p.u.message.serviceRoutine;
    a.threadRoutine = p.threadRoutine;
    a.context = p.context;
    a.processorMask = line ? p.u.line.processorMask : p.u.message.processorMask;
    a.threadPriority = p.threadPriority;
    a.handle = NewHandle(HandleKind::Interrupt, index);
    if (a.handle == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    g_threadsStarted.store(true);
    // A released slot stays stopping until it is filled again: a dispatcher that saw it live in its
    // last use and looks at its board reads the new fields only after this store.
    a.stopping.store(false);
    a.inUse.store(true);
    a.live.store(true);
    if (pthread_create(&a.thread, nullptr, ThreadMain, &a) != 0) {
        a.stopping.store(true);
        UnbindRecord(a);
        a.live.store(false);
        a.inUse.store(false);
        FreeHandle(a.handle);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    {
        rig::BoardLock boardLock(*r, board);
        ++r->boards[board].attachments;
    }
    if (line) {
        {
            std::lock_guard<std::mutex> lineLock(g_lineMutex[a.line % kLines]);
            a.inChain.store(true);
            g_unclaimedOffers[a.line % kLines] = 0;
        }
        UnmaskLine(*r, a.line);
    }
    if (pthread_create(&a.dispatcher, nullptr, DispatcherMain, &a) != 0) {
        {
            std::lock_guard<std::mutex> lineLock(g_lineMutex[a.line % kLines]);
            a.inChain.store(false);
        }
        a.stopping.store(true);
        UnbindRecord(a);
        SignalThread(a);
        pthread_join(a.thread, nullptr);
        {
            rig::BoardLock boardLock(*r, board);
            --r->boards[board].attachments;
        }
        a.live.store(false);
        a.inUse.store(false);
        FreeHandle(a.handle);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    g_live.attachments.fetch_add(1);
    rig::NoteRoutine(r, board, true);
    return a.handle;
}

BOOL RtReleaseInterrupt(HANDLE interrupt)
{
    if (InjectedFailure(Operation::ReleaseInterrupt, ERROR_INVALID_HANDLE)) return FALSE;
    Attachment* found = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_tableMutex);
        const int index = AttachmentIndex(interrupt);
        if (index >= 0 && g_attachments[index].live.load() && !g_attachments[index].stopping.load()) {
            found = &g_attachments[index];
            found->stopping.store(true);
        }
    }
    if (found == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Attachment& a = *found;
    {
        // Once out of the chain, no dispatcher of the line calls this routine again.
        std::lock_guard<std::mutex> lineLock(g_lineMutex[a.line % kLines]);
        a.inChain.store(false);
    }
    StopThreads(a);
    UnbindRecord(a);
    {
        rig::BoardLock boardLock(*a.rig, a.board);
        --a.rig->boards[a.board].attachments;
    }
    rig::NoteRoutine(a.rig, a.board, false);
    if (!a.message) {
        {
            std::lock_guard<std::mutex> lineLock(g_lineMutex[a.line % kLines]);
            g_unclaimedOffers[a.line % kLines] = 0;
        }
        UnmaskLine(*a.rig, a.line);
    }
    std::lock_guard<std::mutex> lock(g_tableMutex);
    FreeHandle(a.handle);
    a.live.store(false);
    if (!a.threadDetached) a.inUse.store(false);
    g_live.attachments.fetch_sub(1);
    NotifyActivity();
    return TRUE;
}

}  // extern "C"
