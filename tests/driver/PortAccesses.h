// Register ports of the rig's first board and the recorder's access lists, written the way the
// family tests expect them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "Registers.h"
#include <zorvel48/Zorvel48.h>
#include <zorvel48/Zorvel48Sim.h>

namespace zorvel48::sim {

inline void PrintTo(const PortAccess& access, std::ostream* os)
{
    *os << (access.write ? "W " : "R ") << std::hex << "0x" << access.port << " = 0x" << access.value << std::dec;
}

}  // namespace zorvel48::sim

namespace zorvel48::test {

// Port of a register of I/O range 3, as the rig placed the range (not as the driver computed it).
inline uint64_t RegisterPort(uint32_t rangeOffset, int board = 0)
{
    return (sim::Position(board).bar[3] & BOARD_BAR_MASK) + rangeOffset;
}

inline sim::PortAccess Read(uint32_t rangeOffset, uint32_t value) { return {RegisterPort(rangeOffset), value, false, 0}; }
inline sim::PortAccess Write(uint32_t rangeOffset, uint32_t value) { return {RegisterPort(rangeOffset), value, true, 0}; }

template <class Call>
std::vector<sim::PortAccess> Recorded(Call&& call)
{
    sim::StartRecording();
    call();
    return sim::StopRecording();
}

inline uint64_t LockWaits() { return sim::CallCount("RtWaitForSingleObject"); }

inline bool EndsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

inline constexpr const char* kLockTimeoutTail = "Timeout while waiting for the board lock (-1006)";

// Makes the next lock wait time out and runs `call`: it must give -1006 and touch no register.
template <class Call>
void ExpectLockTimeOutTouchesNoRegister(Call&& call)
{
    ASSERT_TRUE(sim::FailCall("RtWaitForSingleObject"));
    int16_t result = -99;
    const std::vector<sim::PortAccess> accesses = Recorded([&] { result = call(); });
    EXPECT_EQ(result, ZORVEL48_ERR_LOCK_TIMEOUT);
    EXPECT_TRUE(accesses.empty());
}

}  // namespace zorvel48::test
