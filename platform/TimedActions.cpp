// One-shot actions on the boards at a rig time, kept in the rig (sim::ScheduleAction, the rig tool's
// `at`). The process that moves the virtual clock to an action's time applies it, before any other
// process sees that time.
#include <string>

#include "Clock.h"
#include "CurrentRig.h"
#include "Quiescence.h"
#include "Rig.h"
#include "Recording.h"
#include "SharedTime.h"
#include <zorvel48/Zorvel48Sim.h>

namespace zorvel48::platform {

void ApplyDueTimedActions(rig::RigShared& r, uint64_t now)
{
    rig::TimedActionRecord a{};
    const ApplyingTimedAction applying;
    while (rig::TakeDueTimedAction(r, now, &a)) {
        const int board = static_cast<int>(a.board);
        const int unit = static_cast<int>(a.unit);
        switch (a.kind) {
        case rig::TimedActionKind::Inputs: sim::SetInputs(board, a.value); break;
        case rig::TimedActionKind::Set: sim::SetInputs(board, sim::Inputs(board) | a.value); break;
        case rig::TimedActionKind::Clear: sim::SetInputs(board, sim::Inputs(board) & ~a.value); break;
        case rig::TimedActionKind::Toggle: sim::SetInputs(board, sim::Inputs(board) ^ a.value); break;
        case rig::TimedActionKind::Short: sim::ShortOutputs(board, a.value); break;
        case rig::TimedActionKind::Supply: sim::SetSupplyMillivolts(board, a.value); break;
        case rig::TimedActionKind::Pulses: sim::FeedCounterPulses(board, unit, a.value); break;
        case rig::TimedActionKind::Signal: sim::FeedCounterSignal(board, unit, a.hertz); break;
        default: break;
        }
    }
}

}  // namespace zorvel48::platform

static_assert(zorvel48::sim::kMaxTimedActions == static_cast<int>(zorvel48::rig::kMaxTimedActions), "one table size");

namespace zorvel48::sim {

bool ScheduleAction(const TimedAction& action, std::string* error)
{
    auto fail = [&](const std::string& why) {
        if (error != nullptr) *error = why;
        return false;
    };
    rig::RigShared* r = platform::CurrentRig();
    if (r == nullptr) return fail("no rig is attached");
    if (rig::ClockOf(*r) != rig::ClockMode::Virtual) return fail("timed actions need a rig with a virtual clock");
    const auto kind = static_cast<uint32_t>(action.kind);
    if (kind == 0 || kind >= static_cast<uint32_t>(rig::TimedActionKind::Count)) return fail("unknown action");
    if (action.board < 0 || action.board >= static_cast<int>(rig::BoardCount(*r)))
        return fail("board " + std::to_string(action.board) + " is not on the rig");
    if (action.counter < 0 || action.counter >= static_cast<int>(COUNTER_COUNT)) return fail("no such counter");
    if (!(action.hertz >= 0)) return fail("a signal's frequency is 0 or more");
    rig::TimedActionRecord record{};
    record.atNs = action.atNs;
    record.kind = static_cast<rig::TimedActionKind>(kind);
    record.board = static_cast<uint32_t>(action.board);
    record.unit = static_cast<uint32_t>(action.counter);
    record.value = action.value;
    record.hertz = action.hertz;
    if (platform::ScheduleForRecording(record)) return true;
    if (!platform::ScheduleTimedAction(record))
        return fail("the rig holds " + std::to_string(rig::kMaxTimedActions) + " timed actions, all taken");
    return true;
}

int ScheduledActions(TimedAction* out, int capacity)
{
    rig::TimedActionRecord all[rig::kMaxTimedActions];
    const int count = platform::ListTimedActions(all, static_cast<int>(rig::kMaxTimedActions));
    for (int i = 0; i < count && i < capacity; ++i) {
        TimedAction& a = out[i];
        a.atNs = all[i].atNs;
        a.kind = static_cast<TimedActionKind>(all[i].kind);
        a.board = static_cast<int>(all[i].board);
        a.counter = static_cast<int>(all[i].unit);
        a.value = all[i].value;
        a.hertz = all[i].hertz;
        a.id = all[i].order + 1;
    }
    return count;
}

void CancelScheduledActions() { platform::CancelTimedActions(); }

bool CancelScheduledAction(uint64_t id) { return id != 0 && platform::CancelTimedAction(id - 1); }

}  // namespace zorvel48::sim
