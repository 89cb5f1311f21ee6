/*
 * Turns views of a rig and its boards into plain text; the functions only read what they are given
 * and keep nothing between calls. RigText is the widest entry: it joins RigHeading, the time
 * participants, the scheduled actions, the togglers and one BoardLines block per board. BoardLines
 * in turn draws on Lamps, Hex32, UsersText and LocksText, which can also be called alone. Line
 * ends are added by RigText, not by BoardLines.
 */
#include "Text.h"

#include <cstdio>

#include "Actions.h"
#include "Format.h"
#include "Numbers.h"
#include "Snapshot.h"
#include "TimeWords.h"

namespace zorvel48::tool {

namespace {

using cli::Format;

const char* YesNo(bool value) { return value ? "yes" : "no"; }

std::string Location(const sim::BoardPosition& p)
{
    std::string text = Format("PCI %02x:%02x.%u", p.bus, p.device, p.function);
    if (p.behindBridge) text += Format("  behind bridge %02x:%02x", p.bridgeBus, p.bridgeDevice);
    else if (p.foreignBridge) text += Format("  behind foreign bridge %02x:%02x", p.bridgeBus, p.bridgeDevice);
    else text += "  on the root bus";
    text += Format("  line %u  %s", p.interruptLine, p.msiCapable ? "MSI" : "no MSI");
    return text;
}

// Each name carries its own leading space, so the result can follow "present" or "latched"
// directly: both bits set give "present CC VCC", neither gives "present none".
std::string FaultBits(uint32_t status)
{
    std::string text;
    if ((status & DO_FAULT_SHORT_CIRCUIT) != 0) text += " CC";
    if ((status & DO_FAULT_LOW_SUPPLY) != 0) text += " VCC";
    return text.empty() ? " none" : text;
}

// Timers and counters share this, so bit 0 of either status word is taken as the pending flag; the
// enable bit differs between them and is tested by the caller.
std::string Irq(bool enabled, uint32_t status)
{
    return std::string("irq ") + (enabled ? "on" : "off") + ((status & 1u) != 0 ? " pending" : "");
}

}  // namespace

std::string Hex32(uint32_t value) { return Format("0x%08X", value); }

std::string Lamps(uint32_t word)
{
    static const char* const kGroups[] = {"31-24", "23-16", "15-8", "7-0"};
    std::string text;
    for (int group = 0; group < 4; ++group) {
        if (group > 0) text += ' ';
        text += kGroups[group];
        text += ' ';
        // Runs from the group's highest bit to its lowest: group 1 starts at 31 - 8 = 23 and stops
        // before 15, which matches the label "23-16". Group 3 starts at 7 and stops before -1,
        // which is why bit has to be signed.
        for (int bit = 31 - 8 * group; bit > 23 - 8 * group; --bit) text += ((word >> bit) & 1u) != 0 ? '#' : '.';
    }
    return text;
}

std::vector<std::string> BoardLines(const BoardView& b)
{
    const sim::BoardPosition& p = b.position;
    std::vector<std::string> lines;
    lines.push_back(Format("board %d  ", b.index) + Location(p));
    lines.push_back(Format("  BAR0 0x%08X  BAR1 0x%08X  BAR2 0x%08X  BAR3 0x%08X", p.bar[0], p.bar[1], p.bar[2], p.bar[3]));
    // A locked board gets this short block and returns early, so none of the register fields below
    // are shown for it. Users and locks are listed here as well, in the same form as at the end of
    // the full block.
    if (b.locked) {
        lines.push_back("  " + LockedText(b) + ": its registers cannot be read until it goes on");
        if (b.lineMasked) lines.push_back(Format("  interrupt line %u masked", b.position.interruptLine));
        lines.push_back("  open by  " + UsersText(b));
        lines.push_back("  locks    " + LocksText(b, false));
        return lines;
    }
    lines.push_back("  inputs   " + Lamps(b.inputs) + "  " + Hex32(b.inputs));
    if (b.clockToggle.mask != 0)
        lines.push_back("  toggled  " + Hex32(b.clockToggle.mask) + " every " + DurationText(b.clockToggle.periodNs) +
                        " of rig time (clock-toggle)");
    lines.push_back("  outputs  " + Lamps(b.outputs) + "  " + Hex32(b.outputs));

    std::string faults = "  faults   ";
    // Integer division and remainder keep the supply exact, and %03u pads the millivolts, so 12005
    // prints as 12.005 and not as 12.5.
    faults += "shorted " + Hex32(b.shortedOutputs) +
              Format("  supply %u.%03u V", b.supplyMillivolts / 1000, b.supplyMillivolts % 1000);
    faults += "  present" + FaultBits(b.faultConditions) + "  latched" + FaultBits(b.faultStatus) + Format("  enable 0x%X  ", b.faultIrqEnable) +
              ((b.faultIrqStatus & DO_IRQ_PENDING) != 0 ? "irq pending" : "no irq");
    lines.push_back(faults);

    for (uint32_t n = 0; n < TIMER_COUNT; ++n) {
        const TimerView& t = b.timers[n];
        std::string state = t.RunDown() ? "run down" : t.Running() ? "running" : "stopped";
        lines.push_back(Format("  timer %u    %-8s  value %-5u  reload %u %s  ", n, t.Mode(), t.value, t.reload,
                               t.Timebase()) +
                        state + "  " + Irq((t.ctrl & TIM_CTRL_IRQ_ENABLE) != 0, t.irqStatus));
    }
    for (uint32_t n = 0; n < COUNTER_COUNT; ++n) {
        const CounterView& c = b.counters[n];
        std::string line = Format("  counter %u  value %-10u  reload %u  %s  %s  edges %s  ", n, c.value, c.reload,
                                  c.Running() ? "running" : "stopped", c.Up() ? "up" : "down", c.Edges());
        line += std::string(c.EndReached() ? "end  " : "") + Irq((c.ctrl & CNT_CTRL_IRQ_ENABLE) != 0, c.irqStatus);
        line += "  signal " + cli::ExactDecimal(c.signalHertz) + " Hz";
        lines.push_back(line);
    }
    lines.push_back(Format("  events   %-3s  mask1 0x%08X  mask2 0x%08X  %s  pending %s  status 0x%08X", b.Logic(),
                           b.evlMask1, b.evlMask2, b.EventLogicRunning() ? "running" : "stopped",
                           YesNo(b.EventLogicPending()), b.evlStatus));
    std::string interrupt = Format("  interrupt condition %s  IRQ_ENABLE %u", YesNo(b.condition), b.irqEnable);
    if (b.lineMasked) interrupt += Format("  line %u masked", b.position.interruptLine);
    lines.push_back(interrupt);
    lines.push_back("  open by  " + UsersText(b));
    lines.push_back("  locks    " + LocksText(b, false));
    return lines;
}

std::string UsersText(const BoardView& b)
{
    std::string text;
    for (int i = 0; i < b.ownership.userCount; ++i) {
        const sim::BoardUser& u = b.ownership.users[i];
        if (!text.empty()) text += "  ";
        text += ProcessName(u.pid, u.program);
        if (u.sharesEvents) text += " (routine, shares events)";
        else if (u.routine) text += " (routine)";
    }
    return text.empty() ? "nobody" : text;
}

std::string LocksText(const BoardView& b, bool brief)
{
    static const char* const kBrief[sim::kBoardLocks] = {"outputs", "events", "counters", "timers"};
    std::string text;
    bool any = false;
    for (int family = 0; family < sim::kBoardLocks; ++family) {
        const sim::BoardLockInfo& l = b.ownership.locks[family];
        // One family with a lock that is not Absent is enough to keep the row. If all are Absent,
        // the dashes built here are dropped for the sentence at the end; if only some are, those
        // show "-" beside the others.
        any = any || l.state != sim::LockState::Absent;
        if (family > 0) text += "  ";
        text += std::string(brief ? kBrief[family] : LockFamilyName(family)) + " ";
        switch (l.state) {
        // The brief form drops "held by" and passes no program name, while "abandoned by" stays in
        // both forms, so the two states can still be told apart.
        case sim::LockState::Held: text += (brief ? "" : "held by ") + ProcessName(l.holder, brief ? "" : l.holderProgram); break;
        case sim::LockState::Abandoned: text += "abandoned by " + ProcessName(l.holder, brief ? "" : l.holderProgram); break;
        case sim::LockState::Free: text += "free"; break;
        default: text += "-"; break;
        }
    }
    return any ? text : "not made yet (the driver makes them when it opens the board)";
}

std::string RigHeading(const RigView& rig)
{
    std::string text = "rig " + rig.name;
    if (!rig.topology.empty()) text += "  topology " + rig.topology;
    text += rig.virtualClock ? "  virtual clock" : "  monotonic clock";
    text += Format("  t=%.6f s", static_cast<double>(rig.nowNs) / 1e9);
    text += Format("  %d board%s", rig.boardCount, rig.boardCount == 1 ? "" : "s");
    return text;
}

std::string RigText(const RigView& rig)
{
    std::string text = RigHeading(rig) + "\n";
    // Who rig time waits for: each participant as it says itself.
    for (const sim::TimeParticipant& p : rig.participants) {
        text += "  time: " + ProcessName(p.pid, p.program.c_str()) + " " + p.state;
        // UINT64_MAX stands for no deadline, which would otherwise print as a time centuries away.
        if (p.nextDeadlineNs != UINT64_MAX) text += Format(", next deadline t=%.6f s", static_cast<double>(p.nextDeadlineNs) / 1e9);
        text += "\n";
    }
    for (const sim::TimedAction& a : rig.actions) text += "action   " + ActionLine(a) + "\n";
    for (const InputToggle& t : rig.togglers) text += "toggler  " + TogglerLine(t) + "\n";
    for (const BoardView& b : rig.boards) {
        text += "\n";
        for (const std::string& line : BoardLines(b)) text += line + "\n";
    }
    return text;
}

std::string ControlBytesEscaped(const std::string& text, bool keepTabs)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, a byte from 0x80 up would be negative without the cast, fail the
        // 0x20 test and be escaped, so UTF-8 text would come out as codes.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 0x20 && byte != 0x7F) || (keepTabs && c == '\t')) {
            out += c;
            continue;
        }
        // Four characters and the terminator fit: byte 0x1B becomes \x1B. A newline is escaped
        // too, so the result stays on one line.
        char code[8];
        std::snprintf(code, sizeof code, "\\x%02X", byte);
        out += code;
    }
    return out;
}

}  // namespace zorvel48::tool
