// The rig's state as text for people: lamp rows readable without colour ("#" on, "." off, grouped by
// eight with their line numbers, line 31 first like the hex word), one block of lines per board.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zorvel48::tool {

struct BoardView;
struct RigView;

std::string Lamps(uint32_t word);
std::string Hex32(uint32_t value);
// Bytes of a file or a program in a message: control bytes (tabs too unless keepTabs) as \xNN, so
// that none reaches the terminal.
std::string ControlBytesEscaped(const std::string& text, bool keepTabs);
std::vector<std::string> BoardLines(const BoardView& board);
// Who has the board open ("812 demo-timer (routine)", "nobody") and its locks ("EventLogic held by
// 812 demo-timer", "Timer abandoned by 790"); brief: the lock families in short, for the panel.
std::string UsersText(const BoardView& board);
std::string LocksText(const BoardView& board, bool brief);
std::string RigHeading(const RigView& rig);
std::string RigText(const RigView& rig);

}  // namespace zorvel48::tool
