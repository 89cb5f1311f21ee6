// Configuration space as a scan sees it through RtGetBusDataByOffset, for every topology item.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "PrivateRig.h"
#include <zorvel48/RtApi.h>
#include <zorvel48/Zorvel48Sim.h>

namespace zorvel48::test {
namespace {

// Reads PCI configuration space through the public call on rigs built from topology texts and
// checks what a bus scan finds there. ReadSlot fetches one 64-byte header, Walk repeats it over
// buses, devices and functions, and CountIds tallies the result by vendor and device id. The tests
// compare that with the topology, with the positions the simulator reports and with the mappings
// the headers lead to. A PrivateRig has to be set up before the first read, since the reads take
// no rig argument. The last test instead checks that malformed topology texts are refused with a
// reason.
struct Header {
    uint8_t bytes[64];
    uint16_t Word(uint32_t o) const { return static_cast<uint16_t>(bytes[o] | bytes[o + 1] << 8); }
    uint32_t Dword(uint32_t o) const { return static_cast<uint32_t>(Word(o)) | static_cast<uint32_t>(Word(o + 2)) << 16; }
};

// Keeps the call's return value beside the bytes, because the value separates three cases: 0 for
// no such bus, 2 for an empty slot and 64 for a full header.
struct Read {
    uint32_t result;
    Header header;
};

Read ReadSlot(uint32_t bus, uint32_t device, uint32_t function)
{
    Read r{};
    // A nonzero fill, so bytes the call leaves unwritten do not pass for zeroed registers.
    std::memset(r.header.bytes, 0xA5, sizeof r.header.bytes);
    // The slot number packs the device into bits 0 to 4 and the function into bits 5 to 7: device
    // 3, function 1 is 0x23.
    r.result = RtGetBusDataByOffset(PCIConfiguration, bus, device | function << 5, r.header.bytes, 0, 64);
    return r;
}

struct Found {
    uint32_t bus, device, function;
    uint16_t vendor, deviceId;
};

// Every function a scan can reach: buses until the first read that returns 0; a missing function 0
// (or any missing function) moves on to the next device.
std::vector<Found> Walk()
{
    std::vector<Found> found;
    for (uint32_t bus = 0; bus < 256; ++bus) {
        for (uint32_t device = 0; device < 32; ++device) {
            for (uint32_t function = 0; function < 8; ++function) {
                const Read r = ReadSlot(bus, device, function);
                if (r.result == 0) return found;
                // An empty slot returns just the two vendor bytes, both 0xFF. The break skips the
                // remaining functions, so function 1 is not tried when function 0 is missing.
                if (r.header.Word(0) == 0xFFFF) {
                    EXPECT_EQ(r.result, 2u) << bus << ":" << device << "." << function;
                    break;
                }
                EXPECT_EQ(r.result, 64u);
                found.push_back({bus, device, function, r.header.Word(0), r.header.Word(2)});
            }
        }
    }
    // Reached when all 256 buses answered; a working rig ends the walk earlier, at the first bus
    // that returns 0.
    ADD_FAILURE() << "no bus ended the walk";
    return found;
}

int CountIds(const std::vector<Found>& found, uint16_t vendor, uint16_t device)
{
    int n = 0;
    // Each comparison adds 1 or 0. Both ids have to match, since other functions share one of the
    // vendor ids.
    for (const Found& f : found) n += f.vendor == vendor && f.deviceId == device;
    return n;
}

struct TopologyCase {
    const char* topology;
    int boards;          // 0x7051/0x2A63 functions
    int bridges;         // 0x10B5/0x8111 functions
    int foreignBridges;  // bridges of another vendor (class 0x0604, other ids)
    uint32_t buses;      // bus count: the read on this bus returns 0
};

class TopologyItems : public ::testing::TestWithParam<TopologyCase> {};

TEST_P(TopologyItems, ScanSeesTheFunctionsAndBusesOfTheItems)
{
    const TopologyCase& c = GetParam();
    PrivateRig rig(c.topology);
    // Stops the test here, because without a rig the counts below would say nothing about the
    // topology.
    ASSERT_TRUE(rig.Ok());
    const std::vector<Found> found = Walk();
    EXPECT_EQ(CountIds(found, 0x7051, 0x2A63), c.boards);
    EXPECT_EQ(CountIds(found, 0x10B5, 0x8111), c.bridges);
    EXPECT_EQ(CountIds(found, 0x12D8, 0xE130), c.foreignBridges);
    EXPECT_EQ(sim::BoardCount(), c.boards);
    uint8_t scratch[64];
    // Checks the bus count from both sides: the last bus still answers and the one after it
    // returns 0. With "bridge" these are buses 1 and 2.
    EXPECT_NE(RtGetBusDataByOffset(PCIConfiguration, c.buses - 1, 0, scratch, 0, 64), 0u) << "last bus exists";
    EXPECT_EQ(RtGetBusDataByOffset(PCIConfiguration, c.buses, 0, scratch, 0, 64), 0u) << "no bus past the last";
    EXPECT_EQ(sim::CheckRigInvariants(), "");
}

// Bus 0 exists in each row, and every bridge, empty or foreign, adds one:
// "empty-bridge,bridge,none,foreign,direct" has 1 + 3 = 4 buses, while 32 direct boards stay on
// one. Rows are named by index because the topology texts contain characters that test names may
// not.
INSTANTIATE_TEST_SUITE_P(
    Rig, TopologyItems,
    ::testing::Values(TopologyCase{"bridge", 1, 1, 0, 2}, TopologyCase{"direct", 1, 0, 0, 1},
                      TopologyCase{"foreign", 1, 0, 1, 2}, TopologyCase{"empty-bridge", 0, 1, 0, 2},
                      TopologyCase{"none", 0, 0, 0, 1}, TopologyCase{"bridge:nomsi", 1, 1, 0, 2},
                      TopologyCase{"2*bridge,direct:nomsi", 3, 2, 0, 3},
                      TopologyCase{"empty-bridge,bridge,none,foreign,direct", 3, 2, 1, 4},
                      TopologyCase{"17*bridge", 17, 17, 0, 18}, TopologyCase{"32*direct", 32, 0, 0, 1},
                      TopologyCase{"30*bridge,2*direct", 32, 30, 0, 31}),
    [](const ::testing::TestParamInfo<TopologyCase>& row) { return "Case" + std::to_string(row.index); });

TEST(ConfigSpace, BusZeroCarriesUnrelatedFunctionsWithAMultiFunctionDevice)
{
    PrivateRig rig("none");
    const std::vector<Found> found = Walk();
    ASSERT_GE(found.size(), 4u);
    for (const Found& f : found) EXPECT_EQ(f.bus, 0u);
    // A function 1 exists only behind a function 0 that says "multi-function" in bit 7 of its header type.
    bool sawSecondFunction = false;
    for (const Found& f : found) {
        if (f.function == 0) continue;
        sawSecondFunction = true;
        EXPECT_NE(ReadSlot(0, f.device, 0).header.bytes[0x0E] & 0x80, 0) << "device " << f.device;
    }
    // Without this the loop above would pass even if no function beyond 0 had been found.
    EXPECT_TRUE(sawSecondFunction);
    // Same vendor as the bridge or the board, another device id: only both identity words tell them apart.
    EXPECT_GE(CountIds(found, 0x10B5, 0x9056) + CountIds(found, 0x7051, 0x0001), 2);
}

TEST(ConfigSpace, BridgeHeaderGivesItsWindowAndSecondaryBus)
{
    PrivateRig rig("bridge");
    const sim::BoardPosition p = sim::Position(0);
    // The bridge fields of the position are used right below, so a board without a bridge must end
    // the test.
    ASSERT_TRUE(p.behindBridge);
    const Read bridge = ReadSlot(p.bridgeBus, p.bridgeDevice, 0);
    EXPECT_EQ(bridge.header.Word(0), 0x10B5);
    EXPECT_EQ(bridge.header.Word(2), 0x8111);
    const uint32_t bar0 = bridge.header.Dword(0x10);
    EXPECT_EQ(bar0 & 0x1, 0u) << "memory BAR";
    EXPECT_NE(bar0 & 0xF, 0u) << "flag bits set, so the 0xFFFFFFF0 mask matters";
    EXPECT_NE(RtMapMemory(bar0 & 0xFFFFFFF0, 0xFFFF, 0), nullptr);
    uint32_t busNumbers = 0;
    // A partial read at an offset: the four bytes from 0x18 hold the bus numbers, with the
    // secondary bus in the second byte, hence the shift by 8.
    EXPECT_EQ(RtGetBusDataByOffset(PCIConfiguration, p.bridgeBus, p.bridgeDevice, &busNumbers, 0x18, 4), 4u);
    EXPECT_EQ((busNumbers >> 8) & 0xFF, p.bus);
    EXPECT_EQ(p.bus, 1u);
    const Read board = ReadSlot(p.bus, p.device, p.function);
    EXPECT_EQ(board.header.Word(0), 0x7051);
    EXPECT_EQ(board.header.Word(2), 0x2A63);
}

TEST(ConfigSpace, BoardBarsAreEncodedAndDistinctPerBoard)
{
    // Mixes boards behind bridges with one on bus 0, so the ranges have to differ across buses as
    // well as within one.
    PrivateRig rig("3*bridge,direct");
    std::vector<uint32_t> seen;
    for (int b = 0; b < sim::BoardCount(); ++b) {
        const sim::BoardPosition p = sim::Position(b);
        const Header h = ReadSlot(p.bus, p.device, p.function).header;
        const uint32_t bar0 = h.Dword(0x10);
        EXPECT_EQ(bar0 & 0x1, 0u) << "board " << b << ": BAR0 is memory";
        EXPECT_NE(RtMapMemory(bar0 & 0xFFFFFFF0, 0xFFFF, 0), nullptr) << "board " << b;
        // This mask strips bit 0 alone and may leave other flag bits in the address; the mapping
        // has to work for a caller that does so too.
        EXPECT_NE(RtMapMemory(bar0 & 0xFFFFFFFE, 0x200, 0), nullptr) << "board " << b;
        // Sizes of the I/O ranges behind BAR1 to BAR3, therefore indexed with k - 1.
        const uint32_t ports[3] = {256, 16, 256};
        for (uint32_t k = 1; k <= 3; ++k) {
            // The BARs are consecutive dwords from 0x10, so BAR1 to BAR3 sit at 0x14, 0x18 and
            // 0x1C.
            const uint32_t bar = h.Dword(0x10 + 4 * k);
            EXPECT_EQ(bar & 0x1, 1u) << "board " << b << " BAR" << k << " is I/O";
            EXPECT_EQ(bar, p.bar[k]);
            const uint32_t base = bar & 0xFFFFFFFE;
            // The whole range, not just its base, has to fit in the 64K port space.
            EXPECT_LE(base + ports[k - 1], 0x10000u);
            // The list carries over from board to board, so a base is compared with those of
            // earlier boards as well as with its own board's other BARs.
            for (uint32_t other : seen) EXPECT_NE(other, base);
            seen.push_back(base);
        }
        EXPECT_EQ(h.bytes[0x3C], p.interruptLine);
    }
}

TEST(ConfigSpace, SomeBoardsOfAMultiBoardTopologyShareALine)
{
    PrivateRig rig("3*bridge");
    EXPECT_NE(sim::Position(0).interruptLine, sim::Position(1).interruptLine);
    // Boards 0 and 2 share a line while board 1 has another, so the topology offers both a shared
    // and an unshared case.
    EXPECT_EQ(sim::Position(0).interruptLine, sim::Position(2).interruptLine);
}

TEST(ConfigSpace, NoMsiSuffixTakesAwayTheMessageCapability)
{
    PrivateRig rig("bridge,bridge:nomsi,direct,direct:nomsi");
    const bool expected[] = {true, false, true, false};
    for (int b = 0; b < 4; ++b) {
        const sim::BoardPosition p = sim::Position(b);
        EXPECT_EQ(p.msiCapable, expected[b]) << "board " << b;
        // The bridge in front of a board answers for it, as the board does itself.
        const uint32_t bus = p.behindBridge ? p.bridgeBus : p.bus;
        // A plain device number is a complete slot number here, because function 0 adds nothing to
        // the upper bits.
        const uint32_t slot = p.behindBridge ? p.bridgeDevice : p.device;
        EXPECT_EQ(RtQueryPciMsiCapability(bus, slot) != 0, expected[b]) << "board " << b;
    }
}

TEST(ConfigSpace, ReadsOutsideTheMachineAnswerAsHardwareDoes)
{
    PrivateRig rig("bridge");
    uint8_t buffer[8];
    EXPECT_EQ(RtGetBusDataByOffset(3, 0, 0, buffer, 0, 8), 0u) << "not PCI configuration space";
    // Cleared first, so the 0xFF bytes checked below must have been written by the call.
    std::memset(buffer, 0, sizeof buffer);
    EXPECT_EQ(RtGetBusDataByOffset(PCIConfiguration, 0, 31, buffer, 0, 8), 2u);
    EXPECT_EQ(buffer[0], 0xFF);
    EXPECT_EQ(buffer[1], 0xFF);
}

struct BadTopology {
    const char* text;
    // A fragment to be found in the error text, not the whole message.
    const char* reason;
};

TEST(Topology, TextsThatNameNoMachineAreRefusedWithTheReason)
{
    // The limits on boards and bridges are separate: the last text asks for 13 boards, well within
    // 32, but for 20 + 13 = 33 bridges.
    const BadTopology cases[] = {{"", "empty"},          {"bridges", "unknown topology item 'bridges'"},
                                 {"0*bridge", "bad count"}, {"x*direct", "bad count"},
                                 {"bridge:msi", "suffix"},  {"33*direct", "more than 32 boards"},
                                 {"20*empty-bridge,13*bridge", "more than 32 bridges"}};
    for (const BadTopology& c : cases) {
        std::string error;
        // The process id keeps test processes running at the same time from using the same rig
        // name.
        const std::string name = "z48test-bad-" + std::to_string(getpid());
        EXPECT_FALSE(sim::CreateRig(name, c.text, sim::ClockKind::Virtual, &error)) << "topology '" << c.text << "'";
        EXPECT_NE(error.find(c.reason), std::string::npos) << "topology '" << c.text << "': " << error;
        // Runs even after a refused creation, so a rig made by mistake does not stay behind for
        // the next row. It comes after the check on the error text because it is handed the same
        // string.
        sim::RemoveRig(name, &error);
    }
}

}  // namespace
}  // namespace zorvel48::test
