// Memory windows, port ranges, the port access path and the access recorder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "PrivateRig.h"
#include "Registers.h"
#include <zorvel48/RtApi.h>
#include <zorvel48/Zorvel48Sim.h>

namespace zorvel48::test {
namespace {

// Fixture for tests that work on board 0 of a rig built for each test. SetUp reads the board's
// position, from which the tests derive their window addresses and port numbers, and takes the
// live resource counts last. A test that gives back everything it took can therefore compare
// sim::Live() with before_ at its end.
class OneBoard : public ::testing::Test {
protected:
    OneBoard() : rig_("bridge") {}
    void SetUp() override
    {
        ASSERT_TRUE(rig_.Ok());
        position_ = sim::Position(0);
        // Bit 0 of an I/O base address register only marks it as I/O space, so it is cleared to
        // get the port number: 0xE001 would give 0xE000.
        io3_ = position_.bar[3] & 0xFFFFFFFE;
        before_ = sim::Live();
    }
    uint32_t Bridge0() const
    {
        uint32_t bar0 = 0;
        uint8_t header[64];
        RtGetBusDataByOffset(PCIConfiguration, position_.bridgeBus, position_.bridgeDevice, header, 0, 64);
        std::memcpy(&bar0, header + 0x10, 4);
        // The low four bits of a memory base address register are type flags, not address bits.
        // BAR0 sits at offset 0x10 of the configuration header.
        return bar0 & 0xFFFFFFF0;
    }

    PrivateRig rig_;
    sim::BoardPosition position_;
    uint32_t io3_ = 0;
    sim::LiveResources before_;
};

struct MapCase {
    const char* what;
    int64_t offset;   // from the window's start
    uint64_t length;
    bool maps;
};

TEST_F(OneBoard, MapsSucceedOnlyInsideOneWindow)
{
    const uint32_t window = Bridge0();
    // The window is 0x10000 bytes long and the end is exclusive: offset 0xFFFC with length 4 ends
    // exactly at 0x10000 and maps, while length 8 would reach 0x10004 and is refused.
    const MapCase cases[] = {{"whole window", 0, 0x10000, true},       {"as the driver maps it", 0, 0xFFFF, true},
                             {"registers", 0x1010, 0x18, true},        {"last dword", 0xFFFC, 4, true},
                             {"runs past the end", 0xFFFC, 8, false},  {"starts before", -4, 8, false},
                             {"next page after", 0x10000, 4, false},   {"empty", 0, 0, false}};
    for (const MapCase& c : cases) {
        // The signed 64-bit offset widens the sum, so -4 gives the address just below the window.
        void* p = RtMapMemory(static_cast<uint64_t>(window + c.offset), c.length, 0);
        EXPECT_EQ(p != nullptr, c.maps) << c.what;
        if (p != nullptr) {
            EXPECT_EQ(RtUnmapMemory(p), TRUE) << c.what;
        }
    }
    EXPECT_EQ(RtMapMemory(0x1000, 4, 0), nullptr) << "nothing at that address";
    EXPECT_EQ(sim::Live(), before_);
}

TEST_F(OneBoard, MappingsAreCountedAndUnmappedOnce)
{
    void* a = RtMapMemory(Bridge0(), 0xFFFF, 0);
    void* b = RtMapMemory(position_.bar[0] & 0xFFFFFFFE, 0x200, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(sim::Live().mappings, before_.mappings + 2);
    EXPECT_EQ(RtUnmapMemory(a), TRUE);
    EXPECT_EQ(RtUnmapMemory(a), FALSE) << "a second unmap of the same mapping";
    // The address lies inside a live mapping, yet only the exact pointer is accepted. The refusal
    // must leave b mapped, which the next unmap confirms by succeeding.
    EXPECT_EQ(RtUnmapMemory(static_cast<char*>(b) + 4), FALSE) << "not an address a map returned";
    EXPECT_EQ(RtUnmapMemory(b), TRUE);
    EXPECT_EQ(sim::Live(), before_);
}

TEST_F(OneBoard, TwoMapsOfOneWindowSeeTheSameMemory)
{
    auto* a = static_cast<volatile uint32_t*>(RtMapMemory(Bridge0(), 0xFFFF, 0));
    auto* b = static_cast<volatile uint32_t*>(RtMapMemory(Bridge0() + 0x1000, 0x100, 0));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Indexes count dwords, hence the division by 4. The second mapping starts 0x1000 into the
    // window, so its offset 0x20 is offset 0x1020 of the first.
    a[0x1020 / 4] = 0x200;
    EXPECT_EQ(b[0x20 / 4], 0x200u);
    RtUnmapMemory(const_cast<uint32_t*>(a));
    RtUnmapMemory(const_cast<uint32_t*>(b));
}

TEST_F(OneBoard, PortRangesAreCountedAndDisabledOnlyWhenEnabled)
{
    EXPECT_EQ(RtEnablePortIo(io3_, 256), TRUE);
    EXPECT_EQ(RtEnablePortIo(io3_, 256), TRUE) << "a second open enables the same range again";
    EXPECT_EQ(sim::Live().portRanges, before_.portRanges + 2);
    // Start and length must both match an enabled range; here the start is right but 16 is not
    // 256. Neither count is used up by the refusal.
    EXPECT_EQ(RtDisablePortIo(io3_, 16), FALSE) << "not a range that was enabled";
    EXPECT_EQ(RtDisablePortIo(io3_, 256), TRUE);
    // An access to a disabled port ends the process, so getting past this read shows that one
    // disable undid just one of the two enables.
    RtReadPortUlong(io3_ + DI_VALUE);  // still enabled once
    EXPECT_EQ(RtDisablePortIo(io3_, 256), TRUE);
    EXPECT_EQ(RtDisablePortIo(io3_, 256), FALSE);
    // 0xFFF0 + 0x20 is 0x10010, past the 16-bit port space.
    EXPECT_EQ(RtEnablePortIo(0xFFF0, 0x20), FALSE) << "beyond port 0xFFFF";
    EXPECT_EQ(RtEnablePortIo(io3_, 0), FALSE);
    EXPECT_EQ(sim::Live(), before_);
}

TEST_F(OneBoard, PortAccessesReachTheBoardRegisters)
{
    ASSERT_EQ(RtEnablePortIo(io3_, 256), TRUE);
    rig_.SetInputs(0x12345678);
    EXPECT_EQ(RtReadPortUlong(io3_ + DI_BLOCK + DI_VALUE), 0x12345678u);
    RtWritePortUlong(io3_ + DO_BLOCK + DO_VALUE, 0xA5A5);
    EXPECT_EQ(rig_.Outputs(), 0xA5A5u);
    EXPECT_EQ(RtDisablePortIo(io3_, 256), TRUE);
}

TEST_F(OneBoard, RangesOneAndTwoDecodeNoRegisterAndAreCounted)
{
    const uint32_t io1 = position_.bar[1] & 0xFFFFFFFE;
    const uint32_t io2 = position_.bar[2] & 0xFFFFFFFE;
    ASSERT_EQ(RtEnablePortIo(io1, 256), TRUE);
    ASSERT_EQ(RtEnablePortIo(io2, 16), TRUE);
    // Both ranges are enabled, so accesses are let through but find no register. The counter is
    // compared with a starting value: one write and one read must add 2.
    const uint64_t before = sim::UndecodedAccesses(0);
    const uint32_t outputs = rig_.Outputs();
    // Uses the offset at which range 3 has its output register, so unchanged outputs show that the
    // range, not just the offset, selects the register.
    RtWritePortUlong(io1 + DO_BLOCK + DO_VALUE, 0xFFFF);
    EXPECT_EQ(RtReadPortUlong(io2), 0u);
    EXPECT_EQ(sim::UndecodedAccesses(0), before + 2);
    EXPECT_EQ(rig_.Outputs(), outputs) << "range 1 is not range 3";
    RtDisablePortIo(io1, 256);
    RtDisablePortIo(io2, 16);
}

TEST_F(OneBoard, RecorderListsAccessesInOrderWithTheirThread)
{
    ASSERT_EQ(RtEnablePortIo(io3_, 256), TRUE);
    rig_.SetInputs(0x0F);
    sim::StartRecording();
    RtWritePortUlong(io3_ + DO_BLOCK + DO_VALUE, 0x3);
    const uint32_t inputs = RtReadPortUlong(io3_ + DI_VALUE);
    const std::vector<sim::PortAccess> accesses = sim::StopRecording();
    RtReadPortUlong(io3_ + DI_VALUE);  // after the stop: not recorded
    const std::vector<sim::PortAccess> expected = {{io3_ + DO_BLOCK + DO_VALUE, 0x3, true, 0},
                                                   {io3_ + DI_VALUE, 0x0F, false, 0}};
    EXPECT_EQ(inputs, 0x0Fu);
    EXPECT_EQ(accesses, expected);
    // The port calls were made on the test's own thread, so its kernel thread id is the one
    // expected.
    for (const sim::PortAccess& a : accesses) EXPECT_EQ(a.thread, static_cast<uint64_t>(gettid()));
    sim::StartRecording();
    EXPECT_TRUE(sim::StopRecording().empty()) << "a new recording starts empty";
    RtDisablePortIo(io3_, 256);
}

using PortDeath = OneBoard;

TEST_F(PortDeath, AccessWithoutEnableEndsTheProcessNamingThePort)
{
    // EXPECT_EXIT runs the statement in a child process, so the exit with code 3 does not end the
    // test run. Nothing in this test enables the range.
    EXPECT_EXIT(RtReadPortUlong(io3_ + 0x44), ::testing::ExitedWithCode(3),
                "zorvel48: port 0x[0-9a-f]+ accessed without RtEnablePortIo");
    char expected[80];
    // The pattern above accepts any hex number; this one requires the exact port, in lower case
    // without padding.
    std::snprintf(expected, sizeof expected, "port 0x%x accessed", io3_ + 0x44);
    EXPECT_EXIT(RtWritePortUlong(io3_ + 0x44, 1), ::testing::ExitedWithCode(3), expected);
}

TEST_F(PortDeath, DisabledRangeIsNoLongerAccessible)
{
    ASSERT_EQ(RtEnablePortIo(io3_, 256), TRUE);
    ASSERT_EQ(RtDisablePortIo(io3_, 256), TRUE);
    EXPECT_EXIT(RtReadPortUlong(io3_), ::testing::ExitedWithCode(3), "accessed without RtEnablePortIo");
    // One past the last 16-bit port: the message must show the full number, not one wrapped to
    // port 0.
    EXPECT_EXIT(RtReadPortUlong(0x10000), ::testing::ExitedWithCode(3), "port 0x10000 accessed");
}

}  // namespace
}  // namespace zorvel48::test
