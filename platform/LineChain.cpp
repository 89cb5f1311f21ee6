// The routines attached to one interrupt line form a chain, called in attach order until one claims
// the interrupt. A level line that no routine claims is offered again at once, as a level line
// interrupts again, until the storm guard masks it.
#include <mutex>

#include "Attachment.h"
#include <zorvel48/RtApi.h>

namespace zorvel48::platform {
namespace {

// Storm guard: a level line asserted and claimed by no routine this many times in a row is masked.
constexpr uint32_t kUnclaimedOffersBeforeMask = 100;

std::mutex g_lineMutex[kLines];
uint32_t g_unclaimedOffers[kLines];   // under the line's mutex
// Around a fork: the lines whose locks are held.
bool g_forkLines[kLines];

void MaskLine(const Attachment& a)
{
    if (!rig::SetLineMasked(*a.rig, a.line, true)) return;
    RtPrintf("zorvel48: interrupt line %u masked: asserted and claimed by no routine %u times in a row\n", a.line,
             kUnclaimedOffersBeforeMask);
}

}  // namespace

void UnmaskLine(rig::RigShared& r, uint32_t line)
{
    if (rig::SetLineMasked(r, line, false)) rig::SignalLine(r, line);
}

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

void JoinChain(Attachment& a)
{
    std::lock_guard<std::mutex> lineLock(g_lineMutex[a.line % kLines]);
    a.inChain.store(true);
    g_unclaimedOffers[a.line % kLines] = 0;
}

void LeaveChain(Attachment& a)
{
    std::lock_guard<std::mutex> lineLock(g_lineMutex[a.line % kLines]);
    a.inChain.store(false);
}

// A line whose chain changed starts its count of unclaimed offers again.
void ForgiveLine(uint32_t line)
{
    std::lock_guard<std::mutex> lineLock(g_lineMutex[line % kLines]);
    g_unclaimedOffers[line % kLines] = 0;
}

// The locks of the lines that attachments use, the only ones anyone can hold or take (attaching takes
// one under the table lock).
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

}  // namespace zorvel48::platform
