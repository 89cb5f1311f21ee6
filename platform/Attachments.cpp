// Interrupt attachment: RtAttachInterrupt takes a free entry of the process's table and starts its
// dispatcher and interrupt threads; RtReleaseInterrupt stops and joins both.
#include <pthread.h>
#include <sched.h>

#include <mutex>

#include "Attachment.h"
#include "CurrentRig.h"
#include "Faults.h"
#include "Handles.h"
#include "LiveCounters.h"
#include "Quiescence.h"
#include "Threads.h"
#include "PciSpace.h"
#include <zorvel48/RtApi.h>

namespace zorvel48::platform {

// Checks an attach request against the wiring of the board it names, then fills a table slot and
// runs a thread pair on it. A release first marks the slot stopping under g_tableMutex, then ends
// the threads with the lock dropped, and takes it again to give the slot back. A slot that is live
// holds its board against a second attachment, while inUse keeps it from being refilled and can
// outlast live. The idle check reads the slots' atomics without the lock, so the order of the
// stores matters.
std::mutex g_tableMutex;
// Never destroyed: an attachment not released before exit still has its threads running.
Attachment (&g_attachments)[kMaxAttachments] = *new Attachment[1][kMaxAttachments];

namespace {

// Read and advanced under g_tableMutex, so a later attachment has the larger order.
uint64_t g_nextOrder = 1;

// Before the threads start, while the slot is not live. On a virtual clock the process's record says
// that its dispatcher has yet to look at the board's latest change.
void BindRecord(Attachment& a, rig::RigShared& r, int board)
{
    // Cleared first, so that an early return leaves null and UnbindRecord then does nothing.
    a.record = nullptr;
    if (rig::ClockOf(r) != rig::ClockMode::Virtual) return;
    BecomeParticipant(true);
    a.record = rig::OwnRecord(r);
    if (a.record == nullptr) return;
    rig::WatchBoardChanges(*a.record, r, board);
}

void UnbindRecord(Attachment& a)
{
    if (a.record == nullptr) return;
    rig::UnwatchBoardChanges(*a.record, a.board);
    a.record = nullptr;
}

// Returns -1 for a handle of another kind or an index past the table. A valid index does not say
// that the slot is live, so the caller checks that under the lock.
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
    const rig::InterruptWiring wiring = rig::InterruptWiringOf(r, board);
    if (line) {
        if (p.u.line.busType != RT_BUS_TYPE_PCI || p.u.line.interruptMode != RT_INTERRUPT_LEVEL_SENSITIVE ||
            p.u.line.interruptLevel != wiring.line || p.u.line.interruptVector != wiring.line ||
            p.u.line.serviceRoutine == nullptr || p.u.line.processorMask == 0) {
            *error = ERROR_INVALID_PARAMETER;
            return -1;
        }
    } else {
        if (p.u.message.serviceRoutine == nullptr || p.u.message.processorMask == 0) {
            *error = ERROR_INVALID_PARAMETER;
            return -1;
        }
        // Checked after the parameters, so a null routine on a board without MSI still gives
        // ERROR_INVALID_PARAMETER.
        if (!wiring.msiCapable) {
            *error = ERROR_DEVICE_NOT_AVAILABLE;
            return -1;
        }
    }
    return board;
}

// The caller has set stopping before this. Each wake reaches a different wait: the dispatcher in
// TakeTurn, the interrupt thread on its signal word, and the dispatcher on the board's change
// word. Without one of them a join could wait forever.
void StopThreads(Attachment& a)
{
    NotifyTurn();
    SignalThread(a);
    rig::SignalBoard(*a.rig, a.board);
    pthread_join(a.dispatcher, nullptr);
    if (pthread_equal(pthread_self(), a.thread)) {
        // Released from its own interrupt thread: that thread ends when the routine returns.
        a.threadDetached = true;
        // A thread cannot join itself. ThreadMain sees threadDetached on its way out and clears
        // inUse, so the slot is not refilled under it.
        pthread_detach(a.thread);
    } else {
        pthread_join(a.thread, nullptr);
    }
}

}  // namespace

// Looks at each board as of now and keeps the smallest deadline: 500 and 300 give 300. The result
// stays kNoDeadline when no board has an earlier one.
uint64_t InterruptsNextDeadline(rig::RigShared& r, uint64_t now)
{
    uint64_t earliest = rig::kNoDeadline;
    for (uint32_t b = 0; b < rig::BoardCount(r); ++b) {
        const rig::BoardOutcome o = rig::ActOnBoard(r, static_cast<int>(b), {.act = rig::BoardAct::Look, .at = now});
        if (o.deadline < earliest) earliest = o.deadline;
    }
    return earliest;
}

bool InterruptsIdle()
{
    for (Attachment& a : g_attachments) {
        if (!a.live.load() || a.stopping.load()) continue;
        // A dispatcher resting at change 7 while the board's word is 8 has still to look at that
        // change, so it is not idle.
        if (!a.waiting.load() || a.waitingAt.load() != rig::ChangeOf(*a.rig, a.board)) return false;
        // The order of these reads matters: ThreadMain sets threadRunning before it clears
        // threadWakes, so whoever reads the cleared count then finds the thread running.
        if (a.threadWakes.load() != 0 || a.threadRunning.load()) return false;
    }
    return true;
}

void WakeAllWaiters(rig::RigShared& r)
{
    rig::SignalClock(r);
    for (uint32_t b = 0; b < rig::BoardCount(r) && b < rig::kMaxBoards; ++b) rig::SignalBoard(r, static_cast<int>(b));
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
    return board >= 0 && rig::HasMsiCapability(*r, rig::InterruptWiringOf(*r, board).function) ? TRUE : FALSE;
}

uint32_t RtGetCurrentProcessorNumber(void)
{
    const int cpu = sched_getcpu();
    // sched_getcpu gives -1 on failure, which is reported as processor 0.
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
    // Held until return, so two callers cannot fill the same slot or both attach to one board.
    std::lock_guard<std::mutex> lock(g_tableMutex);
    Attachment* free = nullptr;
    uint32_t index = 0;
    for (uint32_t i = 0; i < kMaxAttachments; ++i) {
        Attachment& a = g_attachments[i];
        // The scan goes on after a free slot is found, because the board may be attached further
        // on: with slot 0 free and slot 3 live on this board, the answer is ERROR_BUSY. A slot
        // being released counts too, as live is cleared only at the end.
        if (a.live.load() && a.rig == r && a.board == board) {
            SetLastError(ERROR_BUSY);
            return nullptr;
        }
        // Tests inUse, not live: a released slot may still belong to a detached interrupt thread.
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
    a.line = rig::InterruptWiringOf(*r, board).line;
    a.ordered = rig::ClockOf(*r) == rig::ClockMode::Virtual;
    a.order = g_nextOrder++;
    a.serviceRoutine = line ? p.u.line.serviceRoutine : p.u.message.serviceRoutine;
    a.threadRoutine = p.threadRoutine;
    a.context = p.context;
    a.processorMask = line ? p.u.line.processorMask : p.u.message.processorMask;
    a.threadPriority = p.threadPriority;
    // The handle carries the slot index, which AttachmentIndex reads back at release.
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
    // Set after the fields are filled and stopping is cleared, for readers that test live without
    // the lock. Both precede the threads, which would leave their loops at once if they found
    // stopping set.
    a.live.store(true);
    if (pthread_create(&a.thread, nullptr, ThreadMain, &a) != 0) {
        // No thread exists yet, so there is nothing to wake or join.
        a.stopping.store(true);
        UnbindRecord(a);
        a.live.store(false);
        a.inUse.store(false);
        FreeHandle(a.handle);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    rig::CountAttachment(*r, board, +1);
    if (line) {
        // Done before the dispatcher starts, since its first pass may already test the line's mask
        // and serve the line.
        JoinChain(a);
        UnmaskLine(*r, a.line);
    }
    // Started last, so that the interrupt thread exists when a service routine first asks for it.
    if (pthread_create(&a.dispatcher, nullptr, DispatcherMain, &a) != 0) {
        LeaveChain(a);
        a.stopping.store(true);
        UnbindRecord(a);
        // Must follow the store to stopping: the woken thread checks that flag and would otherwise
        // sleep again, leaving the join waiting.
        SignalThread(a);
        pthread_join(a.thread, nullptr);
        rig::CountAttachment(*r, board, -1);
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
        // Testing and setting stopping under one lock lets a single caller win: a second release
        // of the same handle gets ERROR_INVALID_HANDLE.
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
    // The table lock is not held here, because a routine still running may itself attach or
    // release and would block on it while this call waits for its thread.
    LeaveChain(a);
    StopThreads(a);
    // Only after the dispatcher is joined, as it uses the record without a lock.
    UnbindRecord(a);
    rig::CountAttachment(*a.rig, a.board, -1);
    rig::NoteRoutine(a.rig, a.board, false);
    if (!a.message) {
        ForgiveLine(a.line);
        UnmaskLine(*a.rig, a.line);
    }
    std::lock_guard<std::mutex> lock(g_tableMutex);
    FreeHandle(a.handle);
    a.live.store(false);
    // After a release from its own interrupt thread the slot stays taken until that thread ends.
    if (!a.threadDetached) a.inUse.store(false);
    g_live.attachments.fetch_sub(1);
    NotifyActivity();
    return TRUE;
}

}  // extern "C"
