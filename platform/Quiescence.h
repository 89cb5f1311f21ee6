// Quiescence: the Step rule and its participants.
#pragma once

#include <cstdint>

namespace zorvel48::rig {
struct RigShared;
struct TimedActionRecord;
}  // namespace zorvel48::rig

namespace zorvel48::platform {

// A platform thread went idle or finished a piece of work: wakes WaitIdle.
void NotifyActivity();
void StepClock(uint64_t nanoseconds);
bool WaitQuiet(uint32_t timeoutMs);
uint64_t TimersNextDeadline();
bool TimersIdle(uint64_t now);
uint64_t InterruptsNextDeadline(rig::RigShared& rig, uint64_t now);
bool InterruptsIdle();
// Shared virtual time (SharedTime.h): this process takes part from its first Sleep or Step, RTAPI
// timer, interrupt attachment or HoldTime(true), or from the start when a scenario run started it.
void BecomeParticipant(bool publish);
// The thread that attached the process to the rig is the one program thread the platform knows.
void NoteAttachingThread(rig::RigShared* rig);
// What this process knows of itself changed: says it on the rig.
void PublishTimeState();
// A wait of the calling thread for named mutex `slot`, said on the rig for its length.
class LockWait {
public:
    explicit LockWait(uint32_t slot);
    ~LockWait();
    LockWait(const LockWait&) = delete;
    LockWait& operator=(const LockWait&) = delete;

private:
    uint32_t slot_;
};
// sim::WaitingOutside: the calling thread blocks outside the platform and says it waits.
void EnterOutsideWait();
void LeaveOutsideWait();
// This process quiet and every other process on the rig waiting (sim::WaitRigIdle).
bool WaitRigQuiet(uint32_t timeoutMs);
void HoldTime(bool hold);
// The rig's timed actions: under its time lock, the actions due by `now` are applied in order.
void ApplyDueTimedActions(rig::RigShared& rig, uint64_t now);
bool ScheduleTimedAction(const rig::TimedActionRecord& action);
int ListTimedActions(rig::TimedActionRecord* out, int capacity);
void CancelTimedActions();
// The one scheduled as number `order`; false when it is no longer to come.
bool CancelTimedAction(uint64_t order);
// The rig is being replaced: platform threads waiting on its words must look again.
void WakeAllWaiters(rig::RigShared& rig);

}  // namespace zorvel48::platform
