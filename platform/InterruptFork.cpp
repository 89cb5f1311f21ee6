// The interrupt table across fork(): the parent's locks are held around it, and the child, which has
// none of the parent's threads, starts with no attachment and no delivery turn.
#include <pthread.h>

#include "Attachment.h"
#include "Fork.h"
#include "LiveCounters.h"

namespace zorvel48::platform {
namespace {

void ForkChild()
{
    // The child has none of the parent's threads: its attachments, and the turn one of them had, are gone.
    ForgetTurn();
    for (Attachment& a : g_attachments) {
        a.live.store(false);
        a.inUse.store(false);
        a.inChain.store(false);
        // Its words stay in the parent's record.
        a.record = nullptr;
    }
    g_live.attachments.store(0);
}

__attribute__((constructor)) void RegisterFork()
{
    RegisterForkLock(g_tableMutex, ForkRank::InterruptTable);
    RegisterForkLockGroup(LockLinesForFork, UnlockLinesAfterFork, ForkRank::InterruptLine);
    RegisterTurnForFork();
    pthread_atfork(nullptr, nullptr, ForkChild);
}

}  // namespace
}  // namespace zorvel48::platform
