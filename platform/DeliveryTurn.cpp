// On a virtual clock the interrupts due at one rig time are delivered one at a time, the lowest board
// first: a dispatcher takes the turn before it calls the service routine, and its attachment keeps it
// while the interrupt thread has a request pending or runs, so one board's routine call ends before
// another board's begins and a run repeats byte for byte. The board's own dispatcher may still service
// it meanwhile, as interrupt level would. The monotonic clock keeps the concurrency of a machine.
#include <condition_variable>
#include <mutex>

#include "Attachment.h"
#include "Fork.h"

namespace zorvel48::platform {
namespace {

std::mutex g_turnMutex;
std::condition_variable g_turnCv;
const Attachment* g_turn = nullptr;

// A board before a's may still have an interrupt due now until its dispatcher has looked at its
// latest change and rests.
bool LowerBoardsAtRest(const Attachment& a)
{
    for (const Attachment& b : g_attachments) {
        if (&b == &a || !b.live.load() || b.stopping.load() || b.rig != a.rig || b.board >= a.board) continue;
        if (!b.waiting.load() || b.waitingAt.load() != rig::ChangeOf(*b.rig, b.board)) return false;
    }
    return true;
}

// Under the turn lock: frees the turn once a's dispatcher and interrupt thread have nothing left.
void ReleaseIfDone(const Attachment& a)
{
    if (g_turn != &a || a.dispatching.load() || a.threadWakes.load() != 0 || a.threadRunning.load()) return;
    g_turn = nullptr;
    g_turnCv.notify_all();
}

}  // namespace

void NotifyTurn()
{
    {
        std::lock_guard<std::mutex> lock(g_turnMutex);
    }
    g_turnCv.notify_all();
}

// A line's routines may belong to other boards, so a line waits for a free turn.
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

void WakeThreadWithTurn(const Attachment& from, Attachment& claimer)
{
    {
        std::lock_guard<std::mutex> lock(g_turnMutex);
        claimer.threadWakes.fetch_add(1);
        if (g_turn == &from) g_turn = &claimer;
    }
    SignalThread(claimer);
}

void ForgetTurn() { g_turn = nullptr; }

void RegisterTurnForFork()
{
    RegisterForkLock(g_turnMutex, ForkRank::InterruptTurn);
    RegisterForkCondition(g_turnCv);
}

}  // namespace zorvel48::platform
