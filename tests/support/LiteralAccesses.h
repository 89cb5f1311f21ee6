// Port accesses of the rig's first board written as offsets in its I/O range 3, as plain numbers: the
// range base is taken from the board's configuration (BAR3 with bit 0 masked), never from the
// driver's own block addresses.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <ostream>
#include <vector>

#include <zorvel48/RtApi.h>
#include <zorvel48/Zorvel48Sim.h>

namespace zorvel48::test::lit {

struct Access {
    char kind;        // 'R' or 'W'
    int64_t offset;   // from the range-3 base
    uint32_t value;   // written, or read back
    bool operator==(const Access&) const = default;
};

inline void PrintTo(const Access& a, std::ostream* os)
{
    *os << a.kind << " 0x" << std::hex << a.offset << " = 0x" << a.value << std::dec;
}

inline Access R(int64_t offset, uint32_t value) { return {'R', offset, value}; }
inline Access W(int64_t offset, uint32_t value) { return {'W', offset, value}; }

inline uint64_t Range3Base(int board = 0) { return sim::Position(board).bar[3] & 0xFFFFFFFE; }

// Raw port accesses at a literal offset of range 3 (the range must be enabled in this process).
inline void Poke(uint32_t offset, uint32_t value, int board = 0) { RtWritePortUlong(Range3Base(board) + offset, value); }
inline uint32_t Load(uint32_t offset, int board = 0) { return RtReadPortUlong(Range3Base(board) + offset); }

inline std::vector<Access> Relative(const std::vector<sim::PortAccess>& accesses, int board = 0)
{
    const auto base = static_cast<int64_t>(Range3Base(board));
    std::vector<Access> out;
    for (const sim::PortAccess& a : accesses)
        out.push_back({a.write ? 'W' : 'R', static_cast<int64_t>(a.port) - base, a.value});
    return out;
}

template <class Call>
std::vector<Access> RecordedAccesses(Call&& call)
{
    sim::StartRecording();
    call();
    return Relative(sim::StopRecording());
}

// The controller window of a board as the manual places it: BAR0 of the PCIeController (the bridge,
// or the board found without one) masked with 0xFFFFFFF0, 0xFFFF bytes. Mapped by the test itself.
class ControllerWindow {
public:
    explicit ControllerWindow(int board = 0)
    {
        const sim::BoardPosition pos = sim::Position(board);
        uint32_t bar0 = pos.bar[0];
        if (pos.behindBridge || pos.foreignBridge) {
            uint8_t header[64] = {};
            RtGetBusDataByOffset(4, pos.bridgeBus, pos.bridgeDevice, header, 0, 64);
            bar0 = static_cast<uint32_t>(header[0x10]) | static_cast<uint32_t>(header[0x11]) << 8 |
                   static_cast<uint32_t>(header[0x12]) << 16 | static_cast<uint32_t>(header[0x13]) << 24;
        }
        base_ = static_cast<uint32_t*>(RtMapMemory(bar0 & 0xFFFFFFF0, 0xFFFF, 0));
        EXPECT_NE(base_, nullptr);
    }
    ~ControllerWindow()
    {
        if (base_ != nullptr) RtUnmapMemory(base_);
    }
    ControllerWindow(const ControllerWindow&) = delete;
    ControllerWindow& operator=(const ControllerWindow&) = delete;

    bool Ok() const { return base_ != nullptr; }
    // The window is memory that the rig changes on its own, as the bridge does.
    uint32_t Get(uint32_t offset) const { return std::atomic_ref<uint32_t>(base_[offset / 4]).load(std::memory_order_relaxed); }
    uint8_t Byte(uint32_t offset) const
    {
        return std::atomic_ref<uint8_t>(reinterpret_cast<uint8_t*>(base_)[offset]).load(std::memory_order_relaxed);
    }
    void Set(uint32_t offset, uint32_t value) { std::atomic_ref<uint32_t>(base_[offset / 4]).store(value, std::memory_order_relaxed); }
    // Every whole dword of the mapped 0xFFFF bytes.
    std::vector<uint32_t> Snapshot() const
    {
        std::vector<uint32_t> words(0xFFFF / 4);
        for (size_t i = 0; i < words.size(); ++i) words[i] = Get(static_cast<uint32_t>(i * 4));
        return words;
    }

private:
    uint32_t* base_ = nullptr;
};

}  // namespace zorvel48::test::lit
