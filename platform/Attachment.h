// What the interrupt mechanisms share: the attachment table, and each mechanism's side that the
// others call. An attachment has a dispatcher thread, which stands for the interrupt level, and an
// interrupt thread, which runs the thread routine when the service routine asks for it.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "BoardAccess.h"
#include "BoardSignal.h"
#include "Clock.h"
#include "Futex.h"
#include "LineMasks.h"
#include "Processes.h"
#include "Rig.h"
#include "SharedTime.h"
#include <zorvel48/RtApi.h>

namespace zorvel48::platform {

constexpr uint32_t kMaxAttachments = 64;
constexpr uint32_t kLines = rig::kMaxInterruptLines;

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
    bool ordered = false;                // on a virtual clock: delivered under the turn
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

// ---- The table (Attachments.cpp) ----
extern std::mutex g_tableMutex;
extern Attachment (&g_attachments)[kMaxAttachments];

// ---- The dispatcher and the interrupt thread (Dispatcher.cpp) ----
void* DispatcherMain(void* arg);
void* ThreadMain(void* arg);

extern thread_local bool t_inServiceRoutine;

// A service routine's call, so that the test seam can count its port accesses.
inline int CallServiceRoutine(Attachment& a)
{
    t_inServiceRoutine = true;
    const int disposition = a.serviceRoutine(a.context);
    t_inServiceRoutine = false;
    return disposition;
}

inline void SignalThread(Attachment& a) { rig::FutexBump(a.threadSignal, a.threadSleepers); }

inline void WakeThread(Attachment& a)
{
    a.threadWakes.fetch_add(1);
    SignalThread(a);
}

// The claim looks at the board at a later time than the routine did: a source may come due.
inline void Claim(Attachment& a)
{
    rig::ActOnBoard(*a.rig, a.board, {.act = rig::BoardAct::Claim, .wake = rig::Wake::Never});
}

// ---- The delivery turn on a virtual clock (DeliveryTurn.cpp) ----
inline bool OnVirtualClock(const Attachment& a) { return a.ordered; }
void NotifyTurn();
// False when the attachment is being released instead.
bool TakeTurn(Attachment& a);
void EndDispatchTurn(Attachment& a);
void EndThreadTurn(const Attachment& a);
// Another board's routine on the line claimed: its request carries the turn on.
void WakeThreadWithTurn(const Attachment& from, Attachment& claimer);
// The forked child has none of the parent's threads, so no turn.
void ForgetTurn();
void RegisterTurnForFork();

// ---- The line chain and its storm guard (LineChain.cpp) ----
enum class LineOutcome { Claimed, Declined, Masked };
// Calls the routines on a's line in attach order until one claims the interrupt.
LineOutcome ServeLine(Attachment& a);
// Line mask of the storm guard, in the rig so that every process and the rig tool see it.
inline bool LineMasked(const Attachment& a) { return rig::LineMasked(*a.rig, a.line); }
// An attachment made or released on a line lifts its mask: the line's dispatchers look again.
void UnmaskLine(rig::RigShared& r, uint32_t line);
void JoinChain(Attachment& a);
// Once out of the chain, no dispatcher of the line calls this routine again.
void LeaveChain(Attachment& a);
void ForgiveLine(uint32_t line);
// Around a fork, with the table lock held.
void LockLinesForFork();
void UnlockLinesAfterFork();

// ---- The overload ledger of interrupt level (OverloadLedger.cpp) ----
// One dispatcher's side of its processor's ledger.
class ServiceShare {
public:
    explicit ServiceShare(rig::RigShared& r) : rig_(r) {}
    // Before a pass, after a wait of waitedNs (0: none): charges the time since the last pass began,
    // less what of the wait others could use; rests first when the processor is owed a whole rest.
    void BeforePass(uint64_t waitedNs);

private:
    rig::RigShared& rig_;
    uint64_t busyFrom_ = rig::MonotonicNs();
};

}  // namespace zorvel48::platform
