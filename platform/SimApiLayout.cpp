// The layouts of the C interface's structures as this library was compiled with them, so that a
// binding (the Python package's ctypes structures) is checked against the compiler, not against
// numbers copied by hand.
#include <cstddef>

#include <zorvel48/Zorvel48Queue.h>
#include <zorvel48/Zorvel48Rig.h>

namespace {

#define STRUCTURE(s) {#s, "", 0, sizeof(s)}
#define FIELD(s, f) {#s, #f, offsetof(s, f), sizeof(s::f)}

const zorvel48_rig_field_layout kLayouts[] = {
    STRUCTURE(zorvel48_rig_position),
    FIELD(zorvel48_rig_position, bus),
    FIELD(zorvel48_rig_position, device),
    FIELD(zorvel48_rig_position, function),
    FIELD(zorvel48_rig_position, behind_bridge),
    FIELD(zorvel48_rig_position, foreign_bridge),
    FIELD(zorvel48_rig_position, bridge_bus),
    FIELD(zorvel48_rig_position, bridge_device),
    FIELD(zorvel48_rig_position, bar),
    FIELD(zorvel48_rig_position, interrupt_line),
    FIELD(zorvel48_rig_position, msi_capable),

    STRUCTURE(zorvel48_rig_input_toggling),
    FIELD(zorvel48_rig_input_toggling, mask),
    FIELD(zorvel48_rig_input_toggling, period_ns),

    STRUCTURE(zorvel48_rig_source_counts),
    FIELD(zorvel48_rig_source_counts, raised),
    FIELD(zorvel48_rig_source_counts, collected),
    FIELD(zorvel48_rig_source_counts, pending),

    STRUCTURE(zorvel48_rig_board_user),
    FIELD(zorvel48_rig_board_user, pid),
    FIELD(zorvel48_rig_board_user, program),
    FIELD(zorvel48_rig_board_user, routine),
    FIELD(zorvel48_rig_board_user, shares_events),

    STRUCTURE(zorvel48_rig_lock_info),
    FIELD(zorvel48_rig_lock_info, state),
    FIELD(zorvel48_rig_lock_info, holder),
    FIELD(zorvel48_rig_lock_info, holder_program),
    FIELD(zorvel48_rig_lock_info, name),

    STRUCTURE(zorvel48_rig_ownership),
    FIELD(zorvel48_rig_ownership, user_count),
    FIELD(zorvel48_rig_ownership, users),
    FIELD(zorvel48_rig_ownership, locks),

    STRUCTURE(zorvel48_rig_timed_action),
    FIELD(zorvel48_rig_timed_action, at_ns),
    FIELD(zorvel48_rig_timed_action, kind),
    FIELD(zorvel48_rig_timed_action, board),
    FIELD(zorvel48_rig_timed_action, counter),
    FIELD(zorvel48_rig_timed_action, value),
    FIELD(zorvel48_rig_timed_action, hertz),

    STRUCTURE(zorvel48_rig_event),
    FIELD(zorvel48_rig_event, sequence),
    FIELD(zorvel48_rig_event, time_ns),
    FIELD(zorvel48_rig_event, kind),
    FIELD(zorvel48_rig_event, board),
    FIELD(zorvel48_rig_event, unit),
    FIELD(zorvel48_rig_event, edge),
    FIELD(zorvel48_rig_event, lines),
    FIELD(zorvel48_rig_event, value),
    FIELD(zorvel48_rig_event, count),
    FIELD(zorvel48_rig_event, pid),
    FIELD(zorvel48_rig_event, port),
    FIELD(zorvel48_rig_event, write),

    STRUCTURE(zorvel48_rig_event_cursor),
    FIELD(zorvel48_rig_event_cursor, next),
    FIELD(zorvel48_rig_event_cursor, missed),

    STRUCTURE(zorvel48_rig_port_access),
    FIELD(zorvel48_rig_port_access, port),
    FIELD(zorvel48_rig_port_access, value),
    FIELD(zorvel48_rig_port_access, write),
    FIELD(zorvel48_rig_port_access, thread),

    STRUCTURE(zorvel48_rig_live),
    FIELD(zorvel48_rig_live, mappings),
    FIELD(zorvel48_rig_live, port_ranges),
    FIELD(zorvel48_rig_live, mutex_handles),
    FIELD(zorvel48_rig_live, timers),
    FIELD(zorvel48_rig_live, attachments),

    STRUCTURE(zorvel48_queue_event),
    FIELD(zorvel48_queue_event, handle),
    FIELD(zorvel48_queue_event, overflow),
    FIELD(zorvel48_queue_event, source),
    FIELD(zorvel48_queue_event, mask),
    FIELD(zorvel48_queue_event, value_count),
    FIELD(zorvel48_queue_event, value),
};

#undef FIELD
#undef STRUCTURE

#define KIND_NAME(suffix, name, number, text) text,
const char* const kKindNames[] = {ZORVEL48_RIG_EVENT_KINDS(KIND_NAME)};
#undef KIND_NAME
#define KIND_NUMBER(suffix, name, number, text) number,
constexpr uint32_t kKindNumbers[] = {ZORVEL48_RIG_EVENT_KINDS(KIND_NUMBER)};
#undef KIND_NUMBER

}  // namespace

extern "C" {

const zorvel48_rig_field_layout* zorvel48_rig_layouts(size_t* count)
{
    if (count != nullptr) *count = sizeof(kLayouts) / sizeof(kLayouts[0]);
    return kLayouts;
}

const char* zorvel48_rig_event_kind_name(uint32_t kind)
{
    for (size_t k = 0; k < sizeof(kKindNumbers) / sizeof(kKindNumbers[0]); ++k)
        if (kKindNumbers[k] == kind) return kKindNames[k];
    return nullptr;
}

}  // extern "C"
