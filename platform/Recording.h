// A recording of what enters a virtual rig from outside its programs. While a recorder keeps the
// rig's log (the file /dev/shm/NAME.record, made by `zorvel48-sim record`), an outside action
// through the sim API (inputs, a short, the supply, counter pulses or a signal) is not applied at
// once: it becomes a timed action at the first rig time after now that no other one has, so that, as
// on replay, it is applied by the process that moves the clock there before any process sees that
// time, and a routine it wakes has run before the next outside action. Every timed action
// scheduled meanwhile (those of `at` too) is appended to the log by the process that scheduled it,
// with its rig time and its order, one line each: nothing is written under the rig's time lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "SharedTime.h"

namespace zorvel48::platform {

// The attached rig's name into `out`, cut to `size` (RigAttach.cpp).
void CopyRigName(char* out, size_t size);
// True when the action was taken for the recording (the caller applies nothing).
bool RecordInsteadOfApplying(rig::TimedActionKind kind, int board, int unit, uint32_t value, double hertz);
// A timed action while the log is kept: scheduled and logged, true; false when no log is kept or the
// table is full (the caller schedules it as ever).
bool ScheduleForRecording(const rig::TimedActionRecord& action);
// Applying a timed action calls the sim API itself: for its life, nothing is taken for the recording.
class ApplyingTimedAction {
public:
    ApplyingTimedAction();
    ~ApplyingTimedAction();
    ApplyingTimedAction(const ApplyingTimedAction&) = delete;
    ApplyingTimedAction& operator=(const ApplyingTimedAction&) = delete;
};
// Under one hold of the time lock: the action at its time, or (afterNow) at the first rig time after
// now that no other timed action has, with the time it has (an action due already is applied now)
// and its order.
bool ScheduleTimedActionFor(rig::TimedActionRecord action, bool afterNow, uint64_t* atNs, uint64_t* order);

}  // namespace zorvel48::platform
