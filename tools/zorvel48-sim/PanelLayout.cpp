/*
 * Turns a snapshot of the rig into plain rows of text with marked spans, ready to draw on a screen
 * of a given size. PanelRows drives it: it puts the user's choice back in range, scrolls the list,
 * and then gathers the heading, one ListRow per visible board, the Detail of the chosen board, the
 * message and the keys. No state is kept here between frames; what persists is in the caller's
 * PanelChoice, which PanelRows changes in place. Rows are built at their natural length and cut to
 * the screen only at the end.
 */
#include "PanelLayout.h"

#include <algorithm>
#include <cstdio>

#include "Numbers.h"
#include "Snapshot.h"
#include "Actions.h"
#include "Text.h"
#include "TimeWords.h"

namespace zorvel48::tool {

namespace {

// Heading, list heading, the chosen board (location, three lamp rows, the line marker, faults, timers,
// four counters, event logic), the message and two rows of keys.
constexpr int kFixedRows = 19;
// Bits in a lamp word. LampRow shifts a 32-bit word by up to kLines - 1 and LampColumn's tables
// cover four groups of eight, so a larger value would break both.
constexpr int kLines = 32;

// Arguments must match the printf directives exactly, so a std::string goes in as c_str(). The
// result is cut at 255 characters; text of unknown length is better joined with + than passed
// through here.
template <typename... Args>
std::string Format(const char* format, Args... args)
{
    char text[256];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

// The column of a line in a row that starts with an 11-character label followed by Lamps().
size_t LampColumn(int line)
{
    static const size_t kGroupStart[] = {0, 15, 30, 44};   // "31-24 ........ 23-16 ........ 15-8 ........ 7-0 ..."
    static const size_t kLabel[] = {6, 6, 5, 4};
    const int group = (31 - line) / 8;
    return 11 + kGroupStart[group] + kLabel[group] + static_cast<size_t>((31 - line) % 8);
}

PanelRow LampRow(const char* label, uint32_t word, Mark mark)
{
    // The two spaces and the 9-wide label make up the 11 characters LampColumn counts on; a label
    // longer than 9 would push the lamps away from their spans.
    PanelRow row{Format("  %-9s", label) + Lamps(word) + "  " + Hex32(word), {}};
    for (int line = 0; line < kLines; ++line) {
        if (((word >> line) & 1u) != 0) row.spans.push_back({LampColumn(line), 1, mark});
    }
    return row;
}

// Marks every occurrence of each word. A word must not be empty, or the search would find the same
// place forever. "CC" also matches inside "VCC", which therefore gets two overlapping spans of the
// same mark.
void MarkWords(PanelRow& row, const std::vector<std::string>& words, Mark mark)
{
    for (const std::string& word : words) {
        for (size_t at = row.text.find(word); at != std::string::npos; at = row.text.find(word, at + word.size())) {
            row.spans.push_back({at, word.size(), mark});
        }
    }
}

std::string Supply(const BoardView& b)
{
    // The remainder is padded to three digits so that the decimals keep their place: 5020 mV gives
    // "5.020", not "5.20".
    return Format("%u.%03u", b.supplyMillivolts / 1000, b.supplyMillivolts % 1000);
}

std::string Faults(uint32_t status)
{
    std::string text;
    if ((status & DO_FAULT_SHORT_CIRCUIT) != 0) text += "CC ";
    if ((status & DO_FAULT_LOW_SUPPLY) != 0) text += "VCC";
    if (text.empty()) return "none";
    // "CC " carries the space that separates it from "VCC"; when it stands alone that space is
    // dropped.
    if (text.back() == ' ') text.pop_back();
    return text;
}

// Looks at bit 0 alone; timers and counters share it for their interrupt status.
std::string Pending(uint32_t status) { return (status & 1u) != 0 ? " pending" : ""; }

// The fields line up with the list heading in PanelRows: the marker, number and PCI position take
// 13 characters, where "inputs" starts, as long as the number has at most three digits. A change
// of width here needs the same change there.
PanelRow ListRow(const BoardView& b, bool chosen)
{
    const sim::BoardPosition& p = b.position;
    if (b.locked) {
        PanelRow row{Format("%c%3d %02x:%02x.%u ", chosen ? '>' : ' ', b.index, p.bus, p.device, p.function) +
                         LockedText(b),
                     {}};
        if (chosen) row.spans.push_back({0, row.text.size(), Mark::Chosen});
        MarkWords(row, {"locked"}, Mark::Alert);
        return row;
    }
    PanelRow row{Format("%c%3d %02x:%02x.%u ", chosen ? '>' : ' ', b.index, p.bus, p.device, p.function) +
                     Hex32(b.inputs) + " " + Hex32(b.outputs) + " " +
                     Hex32(b.shortedOutputs) +
                     Format(" %6s V %-6s %s", Supply(b).c_str(), Faults(b.faultStatus).c_str(),
                            b.condition ? "yes" : "no"),
                 {}};
    if (chosen) row.spans.push_back({0, row.text.size(), Mark::Chosen});
    MarkWords(row, {"CC", "VCC"}, Mark::Alert);
    return row;
}

// Gives 14 rows for a readable board with four counters, which with the two headings, the message
// and two key rows makes kFixedRows; a row added here must be added there too. A locked board
// returns early with four rows, before any register value is used. choice.line must already be in
// 0..31.
std::vector<PanelRow> Detail(const BoardView& b, const PanelChoice& choice)
{
    const sim::BoardPosition& p = b.position;
    std::vector<PanelRow> rows;
    std::string where = Format("board %d  PCI %02x:%02x.%u", b.index, p.bus, p.device, p.function);
    if (p.behindBridge) where += Format("  behind bridge %02x:%02x", p.bridgeBus, p.bridgeDevice);
    else if (p.foreignBridge) where += Format("  behind foreign bridge %02x:%02x", p.bridgeBus, p.bridgeDevice);
    else where += "  on the root bus";
    where += Format("  line %u  %s", p.interruptLine, p.msiCapable ? "MSI" : "no MSI");
    // The first double space ends the board's number, so only "board 2" is marked and not its PCI
    // position.
    rows.push_back({where, {{0, where.find("  "), Mark::Chosen}}});
    if (b.locked) {
        PanelRow locked{"  " + LockedText(b) + ": its registers cannot be read until it goes on", {}};
        MarkWords(locked, {"locked"}, Mark::Alert);
        rows.push_back(locked);
        rows.push_back({"  open by  " + UsersText(b), {}});
        rows.push_back({"  locks    " + LocksText(b, true), {}});
        return rows;
    }

    rows.push_back(LampRow("inputs", b.inputs, Mark::Lit));
    rows.push_back(LampRow("outputs", b.outputs, Mark::Lit));
    rows.push_back(LampRow("shorted", b.shortedOutputs, Mark::Alert));
    PanelRow marker{Format("  line %-2d", choice.line), {}};
    const size_t column = LampColumn(choice.line);
    marker.text.resize(column, ' ');
    marker.text += '^';
    marker.spans.push_back({column, 1, Mark::Chosen});
    rows.push_back(marker);

    // The latch (what the board keeps until it is acknowledged) and what is wrong now, each named.
    PanelRow faults{"  faults   latched " + Faults(b.faultStatus) + "  present " + Faults(b.faultConditions) +
                        "  supply " + Supply(b) + " V" +
                        Format("  enable 0x%X  ", b.faultIrqEnable) +
                        ((b.faultIrqStatus & DO_IRQ_PENDING) != 0 ? "irq pending" : "no irq"),
                    {}};
    MarkWords(faults, {"CC", "VCC"}, Mark::Alert);
    rows.push_back(faults);

    std::string timers = "  timers  ";
    for (uint32_t n = 0; n < TIMER_COUNT; ++n) {
        const TimerView& t = b.timers[n];
        // Run down is tested first, so a timer that reports both run down and running shows as run
        // down.
        timers += Format(" %u %s ", n, t.Mode()) + (t.RunDown() ? "run down" : t.Running() ? "running" : "stopped") +
                  Pending(t.irqStatus) + " ";
    }
    rows.push_back({timers, {}});

    for (uint32_t n = 0; n < COUNTER_COUNT; ++n) {
        const CounterView& c = b.counters[n];
        const bool chosen = static_cast<int>(n) == choice.counter;
        std::string text = Format("%c counter %u %-7s %-4s %10u  ", chosen ? '>' : ' ', n,
                                  c.Running() ? "running" : "stopped", c.Up() ? "up" : "down", c.value);
        text += c.signalHertz > 0 ? "signal " + cli::ExactDecimal(c.signalHertz) + " Hz" : "no signal";
        if (c.EndReached()) text += "  end";
        text += std::string("  irq ") + ((c.ctrl & CNT_CTRL_IRQ_ENABLE) != 0 ? "on" : "off") + Pending(c.irqStatus);
        PanelRow row{text, {}};
        // 11 is the length of "> counter 0": the mark covers the counter's name and leaves its
        // values plain.
        if (chosen) row.spans.push_back({0, 11, Mark::Chosen});
        rows.push_back(row);
    }
    rows.push_back({Format("  events   %-3s %s  pending %s   interrupt condition %s  IRQ_ENABLE %u", b.Logic(),
                           b.EventLogicRunning() ? "running" : "stopped", b.EventLogicPending() ? "yes" : "no",
                           b.condition ? "yes" : "no", b.irqEnable),
                    {}});
    PanelRow users{"  open by  " + UsersText(b), {}};
    MarkWords(users, {"shares events"}, Mark::Alert);
    rows.push_back(users);
    PanelRow locks{"  locks    " + LocksText(b, true), {}};
    MarkWords(locks, {"abandoned"}, Mark::Alert);
    rows.push_back(locks);
    return rows;
}

// Keys and what they do, each key marked.
PanelRow KeyRow(const std::string& lead, const std::vector<std::pair<std::string, std::string>>& keys)
{
    PanelRow row{lead, {}};
    for (const auto& [key, what] : keys) {
        row.text += "  ";
        row.spans.push_back({row.text.size(), key.size(), Mark::Key});
        row.text += key + " " + what;
    }
    return row;
}

// Spans are cut along with the text, so none reaches past the width. One that starts beyond it
// keeps its start but gets length 0, which also keeps width - s.start from wrapping below zero.
void Clip(PanelRow& row, size_t width)
{
    if (row.text.size() > width) row.text.resize(width);
    for (Span& s : row.spans) {
        if (s.start >= width) s.length = 0;
        else s.length = std::min(s.length, width - s.start);
    }
}

// The rig's timed actions and the chosen board's clock toggle: empty when there are none.
std::string PendingText(const RigView& rig, const BoardView& b)
{
    std::string text;
    if (b.clockToggle.mask != 0)
        text += "  clock-toggle " + Format("0x%X", b.clockToggle.mask) + " every " + DurationText(b.clockToggle.periodNs);
    if (!rig.actions.empty()) {
        // Only the front action is shown, as the next one, so rig.actions must hold the earliest
        // first.
        text += Format("  %zu action%s, next ", rig.actions.size(), rig.actions.size() == 1 ? "" : "s") +
                ActionLine(rig.actions.front());
    }

    // Each piece begins with two spaces to part it from the one before; the first piece drops them
    // because the label brings its own.
    return text.empty() ? text : "  pending  " + text.substr(2);
}

}  // namespace

std::string PanelHeading(const RigView& rig, size_t width)
{
    std::string heading = "Zorvel48 " + RigHeading(rig);
    if (heading.size() <= width) return heading;
    // The name stays whole; then, while they fit, the board count, the time, the clock and the topology,
    // each in its place. Only a name too long for the screen itself is cut, ending in '~'.
    const std::string lead = "Zorvel48 rig " + rig.name;
    // Width 0 is handled apart because width - 1 would wrap around.
    if (lead.size() > width) return width == 0 ? "" : lead.substr(0, width - 1) + "~";
    const std::string parts[] = {
        rig.topology.empty() ? "" : "  topology " + rig.topology,
        rig.virtualClock ? "  virtual clock" : "  monotonic clock",
        Format("  t=%.6f s", static_cast<double>(rig.nowNs) / 1e9),
        Format("  %d board%s", rig.boardCount, rig.boardCount == 1 ? "" : "s"),
    };
    bool kept[4] = {};
    size_t used = lead.size();
    // Tries the parts in order of need, the reverse of their place on screen. One that does not
    // fit is skipped and later, shorter ones still get their chance: with 17 characters used of
    // 40, "  2 boards" makes 27, a 14-character time and a 15-character clock are passed over, and
    // a 12-character topology still fits at 39.
    for (int part : {3, 2, 1, 0}) {
        if (parts[part].empty() || used + parts[part].size() > width) continue;
        kept[part] = true;
        used += parts[part].size();
    }
    heading = lead;
    for (int part = 0; part < 4; ++part)
        if (kept[part]) heading += parts[part];
    return heading;
}

// A screen of 24 rows leaves 5 for the list; at 20 rows or fewer the result stays at 1.
int PanelListRows(int height) { return std::max(1, height - kFixedRows); }

std::vector<PanelRow> PanelRows(const RigView& rig, PanelChoice& choice, int width, int height)
{
    const int count = static_cast<int>(rig.boards.size());
    const std::string pending =
        count > 0 ? PendingText(rig, rig.boards[static_cast<size_t>(std::clamp(choice.board, 0, count - 1))]) : "";
    // The row of pending things takes a board's place in the list, only while there are some.
    const int listRows = std::max(1, PanelListRows(height) - (pending.empty() ? 0 : 1));
    // The inner max keeps the upper bound at 0 on a rig without boards, since std::clamp needs its
    // bounds in order. The line and counter are clamped before Detail uses them to find columns.
    choice.board = std::clamp(choice.board, 0, std::max(0, count - 1));
    choice.line = std::clamp(choice.line, 0, kLines - 1);
    choice.counter = std::clamp(choice.counter, 0, static_cast<int>(COUNTER_COUNT) - 1);
    if (choice.board < choice.top) choice.top = choice.board;
    // Scrolls just far enough to show the chosen board as the last row: with 5 rows and board 7
    // chosen, top becomes 3 and boards 3 to 7 are listed.
    if (choice.board >= choice.top + listRows) choice.top = choice.board - listRows + 1;
    // Runs after the scrolling so that a taller screen or a shorter rig leaves no needless blank
    // rows: with 10 boards and 8 rows, a top of 3 goes back to 2. The chosen board stays in view.
    choice.top = std::clamp(choice.top, 0, std::max(0, count - listRows));

    std::vector<PanelRow> rows;
    rows.push_back({PanelHeading(rig, static_cast<size_t>(std::max(0, width))), {}});
    const int last = std::min(count, choice.top + listRows);
    std::string heading = "  bd PCI     inputs     outputs    shorted    supply   latch  irq";
    if (count > 0) heading += Format("  %d-%d of %d", choice.top, last - 1, count);
    rows.push_back({heading, {}});
    for (int i = 0; i < listRows; ++i) {
        const int b = choice.top + i;
        rows.push_back(b < last ? ListRow(rig.boards[static_cast<size_t>(b)], b == choice.board) : PanelRow{});
    }
    if (count == 0) {
        rows.push_back({"no boards on this rig", {}});
    } else {
        for (PanelRow& row : Detail(rig.boards[static_cast<size_t>(choice.board)], choice)) rows.push_back(row);
        if (!pending.empty()) rows.push_back({pending, {}});
    }
    while (static_cast<int>(rows.size()) < height - 3) rows.push_back({});
    rows.push_back({choice.message, {}});
    rows.push_back(KeyRow("keys", {{"Up/Down", "board"}, {"PgUp/PgDn", "page"}, {"Left/Right", "line"},
                                   {"c", "counter"}, {"r", "reset"}, {"q", "quit"}}));
    rows.push_back(KeyRow("    ", {{"i", "input on/off"}, {"o", "short output"}, {"v", "supply off/on"},
                                   {"s", "signal " + cli::ExactDecimal(kPanelSignalHertz) + " Hz on/off"}}));
    // A terminal too low for all of it loses the last details; the message and the keys stay at the bottom.
    const size_t rowsOnScreen = static_cast<size_t>(std::max(0, height));
    // The last three rows are copied before the resize drops them. With fewer than three rows on
    // screen the lowest are kept: a height of 2 shows just the two rows of keys, and a height of 0
    // gives no rows.
    if (rows.size() > rowsOnScreen) {
        const std::vector<PanelRow> bottom(rows.end() - 3, rows.end());
        const size_t kept = std::min<size_t>(3, rowsOnScreen);
        rows.resize(rowsOnScreen - kept);
        rows.insert(rows.end(), bottom.end() - static_cast<std::ptrdiff_t>(kept), bottom.end());
    }
    for (PanelRow& row : rows) Clip(row, static_cast<size_t>(std::max(0, width)));
    return rows;
}

}  // namespace zorvel48::tool
