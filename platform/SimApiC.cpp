// The sim API in plain C: each call forwards to the C++ call of the same name; texts are copied into
// the caller's buffer.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "Quiescence.h"
#include <zorvel48/Zorvel48Rig.h>
#include <zorvel48/Zorvel48Sim.h>

namespace {

using namespace zorvel48;

// Copies what fits, ending on a character boundary so a cut never leaves half a UTF-8 sequence;
// returns the full length so the caller can tell a cut.
size_t CopyText(const std::string& text, char* buffer, size_t size)
{
    // With a null buffer or size 0 nothing is written and the length is still returned, so a
    // caller can ask first and then supply that length plus one.
    if (buffer != nullptr && size > 0) {
        // One byte is kept back for the terminator.
        size_t count = text.size() < size - 1 ? text.size() : size - 1;
        // Bytes of the form 10xxxxxx continue a character, so the cut moves back until the first
        // byte left out starts one. For the three bytes of "aé" and a buffer of 3, count starts at
        // 2, where a continuation byte stands, and drops to 1: only "a" is copied, and 3 is
        // returned.
        if (count < text.size())
            while (count > 0 && (static_cast<unsigned char>(text[count]) & 0xC0u) == 0x80u) --count;
        std::memcpy(buffer, text.data(), count);
        buffer[count] = '\0';
    }
    return text.size();
}

// Turns a C++ result into 0 or -1. Success writes an empty text, so the buffer does not keep the
// message of an earlier failure.
int Outcome(bool ok, const std::string& error, char* buffer, size_t size)
{
    CopyText(ok ? std::string() : error, buffer, size);
    return ok ? 0 : -1;
}

// Building a std::string from a null pointer is undefined, so null becomes an empty text before it
// reaches the C++ calls.
std::string Text(const char* text) { return text == nullptr ? std::string() : std::string(text); }

// Lets a call answer -1 for a missing board, where the C++ call would return a default value that
// looks like an answer.
bool HasBoard(int board) { return board >= 0 && board < sim::BoardCount(); }

}  // namespace

extern "C" {

int zorvel48_rig_create(const char* name, const char* topology, int clock, char* error, size_t error_size)
{
    // Checked before the conversion below, which would turn every value other than virtual into
    // monotonic.
    if (clock != ZORVEL48_RIG_CLOCK_MONOTONIC && clock != ZORVEL48_RIG_CLOCK_VIRTUAL)
        return Outcome(false, "clock " + std::to_string(clock) + " is neither monotonic (0) nor virtual (1)",
                       error, error_size);
    std::string text;
    const bool ok = sim::CreateRig(Text(name), Text(topology),
                                   clock == ZORVEL48_RIG_CLOCK_VIRTUAL ? sim::ClockKind::Virtual
                                                                       : sim::ClockKind::Monotonic,
                                   &text);
    return Outcome(ok, text, error, error_size);
}

int zorvel48_rig_remove(const char* name, char* error, size_t error_size)
{
    std::string text;
    const bool ok = sim::RemoveRig(Text(name), &text);
    return Outcome(ok, text, error, error_size);
}

int zorvel48_rig_use(const char* name, char* error, size_t error_size)
{
    std::string text;
    const bool ok = sim::UseRig(Text(name), &text);
    return Outcome(ok, text, error, error_size);
}

// Like the other text calls here, returns the full length without the terminator; a result of size
// or more means the text was cut.
size_t zorvel48_rig_current_name(char* text, size_t size) { return CopyText(sim::CurrentRigName(), text, size); }
int zorvel48_rig_removed(void) { return sim::RigRemoved() ? 1 : 0; }
size_t zorvel48_rig_topology(char* text, size_t size) { return CopyText(sim::Topology(), text, size); }

int zorvel48_rig_clock(void)
{
    return sim::Clock() == sim::ClockKind::Virtual ? ZORVEL48_RIG_CLOCK_VIRTUAL : ZORVEL48_RIG_CLOCK_MONOTONIC;
}

size_t zorvel48_rig_default_name(char* text, size_t size) { return CopyText(sim::DefaultRigName(), text, size); }
size_t zorvel48_rig_refused_setting(char* text, size_t size) { return CopyText(sim::RefusedSetting(), text, size); }
size_t zorvel48_rig_check_invariants(char* text, size_t size)
{
    return CopyText(sim::CheckRigInvariants(), text, size);
}

int zorvel48_rig_board_count(void) { return sim::BoardCount(); }

// On -1 the caller's structure is left untouched. Flags are given as 0 or 1.
int zorvel48_rig_board_position(int board, struct zorvel48_rig_position* position)
{
    if (!HasBoard(board) || position == nullptr) return -1;
    const sim::BoardPosition p = sim::Position(board);
    position->bus = p.bus;
    position->device = p.device;
    position->function = p.function;
    position->behind_bridge = p.behindBridge ? 1 : 0;
    position->foreign_bridge = p.foreignBridge ? 1 : 0;
    position->bridge_bus = p.bridgeBus;
    position->bridge_device = p.bridgeDevice;
    for (int k = 0; k < 4; ++k) position->bar[k] = p.bar[k];
    position->interrupt_line = p.interruptLine;
    position->msi_capable = p.msiCapable ? 1 : 0;
    return 0;
}

void zorvel48_rig_set_inputs(int board, uint32_t value) { sim::SetInputs(board, value); }
uint32_t zorvel48_rig_inputs(int board) { return sim::Inputs(board); }
uint32_t zorvel48_rig_outputs(int board) { return sim::Outputs(board); }
void zorvel48_rig_short_outputs(int board, uint32_t mask) { sim::ShortOutputs(board, mask); }
void zorvel48_rig_set_supply_millivolts(int board, uint32_t millivolts) { sim::SetSupplyMillivolts(board, millivolts); }

void zorvel48_rig_feed_counter_pulses(int board, int counter, uint32_t pulses)
{
    sim::FeedCounterPulses(board, counter, pulses);
}

void zorvel48_rig_feed_counter_signal(int board, int counter, double hertz)
{
    sim::FeedCounterSignal(board, counter, hertz);
}

void zorvel48_rig_toggle_inputs_every(int board, uint32_t mask, uint64_t period_ns)
{
    sim::ToggleInputsEvery(board, mask, period_ns);
}

uint32_t zorvel48_rig_shorted_outputs(int board) { return sim::ShortedOutputs(board); }
uint32_t zorvel48_rig_supply_millivolts(int board) { return sim::SupplyMillivolts(board); }
double zorvel48_rig_counter_signal_hertz(int board, int counter) { return sim::CounterSignalHertz(board, counter); }

// Returns -1 and writes nothing for a missing board, so a toggler that is off can be told from a
// board that is not there.
int zorvel48_rig_input_toggler(int board, struct zorvel48_rig_input_toggling* toggling)
{
    if (!HasBoard(board) || toggling == nullptr) return -1;
    const sim::InputToggling t = sim::InputToggler(board);
    toggling->mask = t.mask;
    toggling->period_ns = t.periodNs;
    return 0;
}

uint32_t zorvel48_rig_peek_register(int board, uint32_t range_offset) { return sim::PeekRegister(board, range_offset); }
void zorvel48_rig_set_pending(int board, int source, int unit) { sim::SetPending(board, source, unit); }

// Returns 1 when the trigger was armed and 0 when it was not, unlike the calls that return 0 for
// success and -1 for failure.
int zorvel48_rig_set_pending_at_service_access(int board, uint32_t access, int source, int unit)
{
    return sim::SetPendingAtServiceAccess(board, access, source, unit) ? 1 : 0;
}

int zorvel48_rig_armed_service_access_triggers(void) { return sim::ArmedServiceAccessTriggers(); }
void zorvel48_rig_clear_service_access_triggers(void) { sim::ClearServiceAccessTriggers(); }
uint64_t zorvel48_rig_last_assert_ns(int board) { return sim::LastAssertNs(board); }
int zorvel48_rig_line_masked(int board) { return sim::LineMasked(board) ? 1 : 0; }
uint64_t zorvel48_rig_undecoded_accesses(int board) { return sim::UndecodedAccesses(board); }
void zorvel48_rig_reset_boards(void) { sim::ResetBoards(); }

// Returns the number of sources even when fewer were copied. A null array copies nothing, so a
// first call can ask for the size; 0 means no such board.
size_t zorvel48_rig_interrupt_source_counts(int board, struct zorvel48_rig_source_counts* counts, size_t capacity)
{
    const std::vector<sim::SourceCounts> all = sim::InterruptSourceCounts(board);
    for (size_t k = 0; k < all.size() && k < capacity && counts != nullptr; ++k)
        counts[k] = {all[k].raised, all[k].collected, all[k].pending ? 1 : 0};
    return all.size();
}

// The ownership call copies between the C and C++ structures using these sizes, so a change on one
// side alone must stop the build.
static_assert(ZORVEL48_RIG_MAX_BOARD_USERS == sim::kMaxBoardUsers && ZORVEL48_RIG_BOARD_LOCKS == sim::kBoardLocks &&
              ZORVEL48_RIG_PROGRAM_NAME_SIZE == sim::kProgramNameSize &&
              ZORVEL48_RIG_LOCK_NAME_SIZE == sim::kLockNameSize);
// Lock states cross to C by a plain cast. Pinning a value here stops the build if the C++
// numbering moves away from the C constants.
static_assert(ZORVEL48_RIG_LOCK_TIMER == static_cast<int>(sim::LockFamily::Timer) &&
              ZORVEL48_RIG_LOCK_ABANDONED == static_cast<int>(sim::LockState::Abandoned));

int zorvel48_rig_board_ownership(int board, struct zorvel48_rig_ownership* ownership)
{
    if (!HasBoard(board) || ownership == nullptr) return -1;
    const sim::BoardOwnership o = sim::Ownership(board);
    // Clears the user entries past the last one in use, so the caller does not find old data
    // there.
    std::memset(ownership, 0, sizeof *ownership);
    ownership->user_count = o.userCount;
    // Bounded by the array size as well as the count, so a larger count can't run past either
    // array.
    for (int k = 0; k < o.userCount && k < sim::kMaxBoardUsers; ++k) {
        zorvel48_rig_board_user& u = ownership->users[k];
        u.pid = o.users[k].pid;
        // The copy takes the whole field, which the assertions above tie to the C++ size, and the
        // last byte is then forced to zero so that C code can treat it as a string.
        std::memcpy(u.program, o.users[k].program, sizeof u.program);
        u.program[sizeof u.program - 1] = '\0';
        u.routine = o.users[k].routine ? 1 : 0;
        u.shares_events = o.users[k].sharesEvents ? 1 : 0;
    }
    // Every lock has an entry whatever its state, unlike the users, where only the first
    // user_count entries mean anything.
    for (int k = 0; k < sim::kBoardLocks; ++k) {
        zorvel48_rig_lock_info& l = ownership->locks[k];
        l.state = static_cast<int>(o.locks[k].state);
        l.holder = o.locks[k].holder;
        std::memcpy(l.holder_program, o.locks[k].holderProgram, sizeof l.holder_program);
        std::memcpy(l.name, o.locks[k].name, sizeof l.name);
        l.holder_program[sizeof l.holder_program - 1] = '\0';
        l.name[sizeof l.name - 1] = '\0';
    }
    return 0;
}

int zorvel48_rig_clock_is_virtual(void) { return sim::ClockIsVirtual() ? 1 : 0; }
uint64_t zorvel48_rig_now_ns(void) { return sim::NowNs(); }
void zorvel48_rig_step(uint64_t nanoseconds) { sim::Step(nanoseconds); }
int zorvel48_rig_wait_idle(uint32_t timeout_ms) { return sim::WaitIdle(timeout_ms) ? 1 : 0; }

void zorvel48_rig_hold_time(int hold) { sim::HoldTime(hold != 0); }
void zorvel48_rig_waiting_outside(int waiting)
{
    if (waiting != 0) zorvel48::platform::EnterOutsideWait();
    else zorvel48::platform::LeaveOutsideWait();
}
int zorvel48_rig_wait_rig_idle(uint32_t timeout_ms) { return sim::WaitRigIdle(timeout_ms) ? 1 : 0; }
int zorvel48_rig_process_on_rig(int pid) { return sim::ProcessOnRig(pid) ? 1 : 0; }

// A C caller that sizes its array by this constant has room for every action the C++ side can
// list.
static_assert(ZORVEL48_RIG_MAX_TIMED_ACTIONS == sim::kMaxTimedActions);
static_assert(ZORVEL48_RIG_ACTION_INPUTS == static_cast<int>(sim::TimedActionKind::Inputs) &&
              ZORVEL48_RIG_ACTION_SIGNAL == static_cast<int>(sim::TimedActionKind::Signal));

int zorvel48_rig_schedule_action(const struct zorvel48_rig_timed_action* action, char* error, size_t error_size)
{
    // A null action is reported like any other refusal, with -1 and a message.
    if (action == nullptr) return Outcome(false, "no action", error, error_size);
    sim::TimedAction a;
    a.atNs = action->at_ns;
    a.kind = static_cast<sim::TimedActionKind>(action->kind);
    a.board = action->board;
    a.counter = action->counter;
    a.value = action->value;
    a.hertz = action->hertz;
    std::string text;
    const bool ok = sim::ScheduleAction(a, &text);
    return Outcome(ok, text, error, error_size);
}

int zorvel48_rig_scheduled_actions(struct zorvel48_rig_timed_action* actions, int capacity)
{
    // Read into an array of the full size first, so the count returned covers all the scheduled
    // actions even if the caller's array holds fewer.
    sim::TimedAction all[sim::kMaxTimedActions];
    const int count = sim::ScheduledActions(all, sim::kMaxTimedActions);
    // A capacity of zero or less, or a null array, copies nothing and leaves just the count.
    for (int k = 0; k < count && k < capacity && actions != nullptr; ++k)
        actions[k] = {all[k].atNs, static_cast<uint32_t>(all[k].kind), all[k].board, all[k].counter, all[k].value,
                      all[k].hertz};
    return count;
}

void zorvel48_rig_cancel_scheduled_actions(void) { sim::CancelScheduledActions(); }

static_assert(ZORVEL48_RIG_EVENT_BOARDS == sim::kMaxEventBoards);

uint64_t zorvel48_rig_event_ring_capacity(void) { return sim::EventRingCapacity(); }
uint64_t zorvel48_rig_next_event_sequence(void) { return sim::NextEventSequence(); }
uint64_t zorvel48_rig_board_next_event_sequence(int board) { return sim::NextEventSequence(board); }

namespace {

void SetCursor(struct zorvel48_rig_event_cursor* cursor, const sim::EventCursor& from)
{
    if (cursor == nullptr) return;
    std::copy(std::begin(from.next), std::end(from.next), cursor->next);
    std::copy(std::begin(from.missed), std::end(from.missed), cursor->missed);
}

}  // namespace

void zorvel48_rig_event_cursor_now(struct zorvel48_rig_event_cursor* cursor) { SetCursor(cursor, sim::EventCursorNow()); }

void zorvel48_rig_event_cursor_at(struct zorvel48_rig_event_cursor* cursor, uint64_t sequence)
{
    SetCursor(cursor, sim::EventCursorAt(sequence));
}

size_t zorvel48_rig_read_events(struct zorvel48_rig_event_cursor* cursor, struct zorvel48_rig_event* events,
                                size_t max, uint64_t* missed)
{
    if (cursor == nullptr || events == nullptr) return 0;
    // In batches on the stack: a reader may ask for more than one batch and is given all of it.
    constexpr size_t kBatch = 64;
    sim::Event batch[kBatch];
    sim::EventCursor position;
    std::copy(std::begin(cursor->next), std::end(cursor->next), position.next);
    std::copy(std::begin(cursor->missed), std::end(cursor->missed), position.missed);
    uint64_t lost = 0;
    size_t copied = 0;
    while (copied < max) {
        const size_t n = sim::ReadEvents(position, batch, max - copied < kBatch ? max - copied : kBatch, &lost);
        // One layout (Zorvel48Event.h): the records are given as they are.
        std::memcpy(events + copied, batch, n * sizeof(sim::Event));
        copied += n;
        if (n == 0) break;
    }
    SetCursor(cursor, position);
    if (missed != nullptr) *missed += lost;
    return copied;
}

void zorvel48_rig_set_port_access_events(int on) { sim::SetPortAccessEvents(on != 0); }
int zorvel48_rig_port_access_events(void) { return sim::PortAccessEvents() ? 1 : 0; }

void zorvel48_rig_start_recording(void) { sim::StartRecording(); }

// Recording is stopped before capacity is looked at, even if accesses is null. The return value is
// the full number of accesses, so one above capacity tells the caller that the rest were not
// copied.
size_t zorvel48_rig_stop_recording(struct zorvel48_rig_port_access* accesses, size_t capacity)
{
    const std::vector<sim::PortAccess> all = sim::StopRecording();
    for (size_t k = 0; k < all.size() && k < capacity && accesses != nullptr; ++k)
        accesses[k] = {all[k].port, all[k].value, all[k].write ? 1 : 0, all[k].thread};
    return all.size();
}

// Returns 1 if the C++ call accepted the fault and 0 if not. A null operation is passed on as an
// empty name.
int zorvel48_rig_fail_call(const char* operation, unsigned nth, unsigned count, uint32_t error_code)
{
    return sim::FailCall(Text(operation), nth, count, error_code) ? 1 : 0;
}

void zorvel48_rig_clear_faults(void) { sim::ClearFaults(); }
uint64_t zorvel48_rig_call_count(const char* operation) { return sim::CallCount(Text(operation)); }
void zorvel48_rig_stop_in_next_port_access(int board) { sim::StopInNextPortAccess(board); }
void zorvel48_rig_delay_clock_moves(uint32_t microseconds) { sim::DelayClockMoves(microseconds); }

// A null pointer is ignored. The figures are those of this process, gathered by sim::Live.
void zorvel48_rig_live_resources(struct zorvel48_rig_live* live)
{
    if (live == nullptr) return;
    const sim::LiveResources l = sim::Live();
    *live = {l.mappings, l.portRanges, l.mutexHandles, l.timers, l.attachments};
}

uint64_t zorvel48_rig_wake_calls(void) { return sim::RigWakeCalls(); }

}  // extern "C"
