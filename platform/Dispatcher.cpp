// The dispatcher thread stands for the interrupt level: it waits on the board's change word in the
// rig (or until the board's next deadline), brings the board up to date and calls the service
// routine. The interrupt thread beside it runs the thread routine when the service routine asks.
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include "Attachment.h"
#include "Quiescence.h"
#include "ServiceAccess.h"
#include "Threads.h"
#include <zorvel48/RtApi.h>

namespace zorvel48::platform {
namespace {

// Monotonic clock only: how long a dispatcher that holds a condition behind a closed path waits
// before it looks at the controller window again (the driver opens it with plain stores).
constexpr uint64_t kClosedPathRecheckNs = 1000000;

// A thread that ends leaves real-time priority first: its exit takes locks of the run-time (the
// sanitizers' spin locks among them) that a lower thread on its processor may hold, and spinning
// above that thread would keep it from ever letting go.
void LeaveRealtime()
{
    sched_param param{};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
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

bool Deliver(Attachment& a)
{
    const int disposition = CallServiceRoutine(a);
    if (disposition != RT_ISR_NOT_MINE) Claim(a);
    if (disposition == RT_ISR_RUN_THREAD) WakeThread(a);
    return true;
}

}  // namespace

thread_local bool t_inServiceRoutine = false;

bool InServiceRoutine() { return t_inServiceRoutine; }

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

void* DispatcherMain(void* arg)
{
    Attachment& a = *static_cast<Attachment*>(arg);
    MarkPlatformThread();
    TryRealtime(HighestHostPriority());
    TryPin(a.processorMask);
    const rig::ChangeWord change = rig::ChangeWordOf(*a.rig, a.board);
    uint64_t pendingDeadline = rig::kNoDeadline;
    uint32_t lastRise = 0;
    bool previousOpen = false;
    const bool ordered = OnVirtualClock(a);
    lastRise = rig::EdgesOf(*a.rig, a.board);
    ServiceShare share(*a.rig);
    uint64_t restedNs = 0;
    while (!a.stopping.load()) {
        // Virtual time does not pass while a dispatcher serves: there is no overload to rest from.
        if (!ordered) share.BeforePass(restedNs);
        restedNs = 0;
        const uint32_t seq = rig::LoadWord(change.seq);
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
            rig::NoteSeenChange(*a.record, a.board, seq);
        }
        a.waitingAt.store(seq);
        a.waiting.store(true);
        NotifyActivity();
        if (ordered) NotifyTurn();
        uint64_t wait = rig::kNoDeadline;
        if (!ordered) {
            const uint64_t now = rig::MonotonicNs();
            if (e.deadline != rig::kNoDeadline) wait = e.deadline > now ? e.deadline - now : 0;
            if (a.message && e.condition && !e.pathOpen && wait > kClosedPathRecheckNs) wait = kClosedPathRecheckNs;
        }
        // Spurious wake-ups (signals) must not offer an unclaimed line again: only a change or the deadline.
        const uint64_t restFrom = rig::MonotonicNs();
        const uint64_t until = wait == rig::kNoDeadline ? rig::kNoDeadline : restFrom + wait;
        while (!a.stopping.load() && rig::LoadWord(change.seq) == seq) {
            if (until == rig::kNoDeadline) {
                rig::FutexWait(change.seq, change.waiters, seq, nullptr);
                continue;
            }
            const uint64_t now = rig::MonotonicNs();
            if (now >= until) break;
            const uint64_t left = until - now;
            timespec timeout{static_cast<time_t>(left / 1000000000ull), static_cast<long>(left % 1000000000ull)};
            rig::FutexWait(change.seq, change.waiters, seq, &timeout);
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

}  // namespace zorvel48::platform
