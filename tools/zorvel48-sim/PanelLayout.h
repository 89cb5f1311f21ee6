// What the panel shows on a screen of a given size: the rig's heading, a scrolling list of boards, the
// chosen board in detail, the last action and the keys. Plain rows of text with marked spans; every mark
// is also in the text ('>' the chosen board, '^' the chosen line, words for faults), so the panel reads
// the same without colour.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zorvel48::tool {

struct RigView;

// What the user has chosen, kept between frames.
struct PanelChoice {
    int board = 0;
    int line = 0;      // 0..31
    int counter = 0;   // 0..3
    int top = 0;       // first board of the list on screen
    std::string message;
};

enum class Mark { Chosen, Lit, Alert, Key };

struct Span {
    size_t start = 0, length = 0;
    Mark mark = Mark::Chosen;
};

struct PanelRow {
    std::string text;
    std::vector<Span> spans;
};

// The signal the panel starts on a counter.
inline constexpr double kPanelSignalHertz = 1000;

// Rows for a screen of `width` x `height`, none longer than `width`, at most `height` of them. Keeps the
// chosen board in the list (moves choice.top) and within the rig's boards.
std::vector<PanelRow> PanelRows(const RigView& rig, PanelChoice& choice, int width, int height);

// The rig's heading within `width`: the rig's name, then as many of the board count, the time, the
// clock and the topology as fit (in that order of need).
std::string PanelHeading(const RigView& rig, size_t width);

// Boards the list shows at this height (at least 1).
int PanelListRows(int height);

}  // namespace zorvel48::tool
