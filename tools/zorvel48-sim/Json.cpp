/*
 * Builds one JSON document of the whole rig from a RigView that was read beforehand, and writes it
 * as a single line. RigJson fills in the rig's own keys and calls BoardJson for each board, which
 * in turn uses PositionJson and OwnershipJson. A board that was locked when it was looked at gets
 * a much shorter object than the others. Nothing here reads the rig itself, so the values are as
 * old as the view.
 */
#include "Json.h"

#include "Actions.h"
#include "Snapshot.h"

namespace zorvel48::tool {

using Json = nlohmann::ordered_json;

std::string JsonLine(const Json& document)
{
    return document.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

namespace {

Json PositionJson(const sim::BoardPosition& p)
{
    Json j;
    j["bus"] = p.bus;
    j["device"] = p.device;
    j["function"] = p.function;
    j["behind_bridge"] = p.behindBridge;
    j["foreign_bridge"] = p.foreignBridge;
    // The bridge's bus and device are left out for a board without one; a reader tests the two
    // flags above first.
    if (p.behindBridge || p.foreignBridge) {
        j["bridge_bus"] = p.bridgeBus;
        j["bridge_device"] = p.bridgeDevice;
    }
    j["bar"] = Json::array();
    for (uint32_t bar : p.bar) j["bar"].push_back(bar);
    j["interrupt_line"] = p.interruptLine;
    j["msi"] = p.msiCapable;
    return j;
}

// Adds its keys to the board's object instead of returning one, because both the short form for a
// locked board and the full form end with them.
void OwnershipJson(Json& j, const BoardView& b)
{
    // As gpioinfo names a line's consumer: the processes that have the board open, and the locks.
    j["users"] = Json::array();
    for (int i = 0; i < b.ownership.userCount; ++i) {
        const sim::BoardUser& u = b.ownership.users[i];
        Json user;
        user["pid"] = u.pid;
        user["program"] = u.program;
        user["routine"] = u.routine;
        user["shares_events"] = u.sharesEvents;
        j["users"].push_back(user);
    }
    j["locks"] = Json::array();
    for (int family = 0; family < sim::kBoardLocks; ++family) {
        const sim::BoardLockInfo& l = b.ownership.locks[family];
        Json lock;
        lock["lock"] = LockFamilyName(family);
        lock["state"] = LockStateName(l.state);
        // An absent lock has no name to give, but it still gets an entry with its state, so the
        // list has the same length for each board.
        if (l.state != sim::LockState::Absent) lock["name"] = l.name;
        if (l.state == sim::LockState::Held || l.state == sim::LockState::Abandoned) {
            lock["holder"]["pid"] = l.holder;
            // An empty program name becomes null, so a holder whose name is not known is not
            // mistaken for one named "". Both arms are wrapped in Json to give the conditional one
            // type.
            lock["holder"]["program"] = l.holderProgram[0] != '\0' ? Json(l.holderProgram) : Json(nullptr);
        }
        j["locks"].push_back(lock);
    }
}

// A locked board returns early with "locked_by", the masked state of its line and its owners. Keys
// such as "inputs", "timers" and "faults" are then missing, so a reader has to test for
// "locked_by" before it uses them.
Json BoardJson(const BoardView& b)
{
    Json j;
    j["board"] = b.index;
    j["pci"] = PositionJson(b.position);
    if (b.locked) {
        // Nothing of the board's state could be read: only who holds it up and who has it open.
        j["locked_by"]["pid"] = b.lockHolder;
        j["locked_by"]["stopped"] = b.holderStopped;
        j["interrupt"]["line_masked"] = b.lineMasked;
        OwnershipJson(j, b);
        return j;
    }
    j["inputs"] = b.inputs;
    j["clock_toggle"]["mask"] = b.clockToggle.mask;
    j["clock_toggle"]["period_ns"] = b.clockToggle.periodNs;
    j["outputs"] = b.outputs;

    // An ordered_json object keeps its keys in a vector, so adding a key to j can move the values
    // already there. This reference must not be used after the next key of j is written, which is
    // "timers".
    Json& faults = j["faults"];
    faults["shorted"] = b.shortedOutputs;
    faults["supply_mv"] = b.supplyMillivolts;
    // What is wrong now and what the board latched are different things: a latch stays until it is
    // acknowledged, a condition lasts as long as its cause, latched or not (a masked fault never latches).
    faults["present"] = b.faultConditions;
    faults["present_short_circuit"] = (b.faultConditions & DO_FAULT_SHORT_CIRCUIT) != 0;
    faults["present_low_supply"] = (b.faultConditions & DO_FAULT_LOW_SUPPLY) != 0;
    faults["latched"] = b.faultStatus;
    faults["latched_short_circuit"] = (b.faultStatus & DO_FAULT_SHORT_CIRCUIT) != 0;
    faults["latched_low_supply"] = (b.faultStatus & DO_FAULT_LOW_SUPPLY) != 0;
    faults["irq_enable"] = b.faultIrqEnable;
    faults["irq_status"] = b.faultIrqStatus;

    j["timers"] = Json::array();
    for (uint32_t n = 0; n < TIMER_COUNT; ++n) {
        const TimerView& t = b.timers[n];
        Json timer;
        timer["timer"] = n;
        // The words and flags are decoded by the view's methods; the raw ctrl and status registers
        // are written as well, so bits without a key of their own are not lost.
        timer["mode"] = t.Mode();
        timer["value"] = t.value;
        timer["reload"] = t.reload;
        timer["timebase"] = t.Timebase();
        timer["running"] = t.Running();
        timer["run_down"] = t.RunDown();
        timer["irq_enable"] = (t.ctrl & TIM_CTRL_IRQ_ENABLE) != 0;
        timer["irq_status"] = t.irqStatus;
        timer["ctrl"] = t.ctrl;
        timer["status"] = t.status;
        j["timers"].push_back(timer);
    }

    j["counters"] = Json::array();
    for (uint32_t n = 0; n < COUNTER_COUNT; ++n) {
        const CounterView& c = b.counters[n];
        Json counter;
        counter["counter"] = n;
        counter["value"] = c.value;
        counter["reload"] = c.reload;
        counter["running"] = c.Running();
        counter["direction"] = c.Up() ? "up" : "down";
        counter["edges"] = c.Edges();
        counter["end_reached"] = c.EndReached();
        counter["irq_enable"] = (c.ctrl & CNT_CTRL_IRQ_ENABLE) != 0;
        counter["irq_status"] = c.irqStatus;
        counter["signal_hz"] = c.signalHertz;
        j["counters"].push_back(counter);
    }

    // Valid until j gets another key, as with the faults above: all of its fields are filled in
    // before "interrupt" is added.
    Json& logic = j["event_logic"];
    logic["mask1"] = b.evlMask1;
    logic["mask2"] = b.evlMask2;
    logic["logic"] = b.Logic();
    logic["running"] = b.EventLogicRunning();
    logic["pending"] = b.EventLogicPending();
    logic["status"] = b.evlStatus;

    // This object has three keys here but "line_masked" alone for a locked board, whose condition
    // and enable register were not read.
    j["interrupt"]["condition"] = b.condition;
    j["interrupt"]["irq_enable"] = b.irqEnable;
    j["interrupt"]["line_masked"] = b.lineMasked;

    OwnershipJson(j, b);
    return j;
}

}  // namespace

// Lists are created as empty arrays before they are filled, so a rig without actions, togglers or
// participants shows [] and not null.
std::string RigJson(const RigView& rig)
{
    Json j;
    j["rig"] = rig.name;
    j["topology"] = rig.topology;
    j["clock"] = rig.virtualClock ? "virtual" : "monotonic";
    j["now_ns"] = rig.nowNs;
    j["board_count"] = rig.boardCount;
    j["actions"] = Json::array();
    for (const sim::TimedAction& a : rig.actions) j["actions"].push_back(ActionJson(a));
    j["togglers"] = Json::array();
    for (const InputToggle& t : rig.togglers) j["togglers"].push_back(TogglerJson(t));
    j["participants"] = Json::array();
    for (const sim::TimeParticipant& p : rig.participants) {
        Json one;
        one["pid"] = p.pid;
        one["program"] = p.program;
        one["state"] = p.state;
        // The largest 64-bit value means that the participant waits for no deadline. It is written
        // as null, since many JSON readers hold numbers as doubles and would round it.
        if (p.nextDeadlineNs != UINT64_MAX) one["next_deadline_ns"] = p.nextDeadlineNs;
        else one["next_deadline_ns"] = nullptr;
        j["participants"].push_back(one);
    }
    j["boards"] = Json::array();
    for (const BoardView& b : rig.boards) j["boards"].push_back(BoardJson(b));
    return JsonLine(j);
}

}  // namespace zorvel48::tool
