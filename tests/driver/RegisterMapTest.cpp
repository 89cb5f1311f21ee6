// The driver's accesses held against the register map written out as plain numbers: every port it
// touches is a listed register of range 3, touched only the way the map allows and only with the
// bits the map defines; every listed register is reached; the controller window only at its four
// registers. The block addresses, the mapped window and the board's configuration come out where
// the map puts them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BoardTable.h"
#include "DriverFixture.h"
#include "InterruptFifo.h"
#include "Interrupts.h"
#include "LiteralAccesses.h"
#include "LiteralRegisterMap.h"

namespace zorvel48::test {
namespace {

using lit::Access;

constexpr uint64_t kMs = 1000000;
constexpr uint64_t kHandle = 0;

void NoRoutine(uint64_t, uint8_t, uint32_t, uint32_t, uint32_t*, uint32_t) {}

class RegisterMap : public DriverTest {
protected:
    void SetUp() override
    {
        window_ = std::make_unique<lit::ControllerWindow>();
        ASSERT_TRUE(window_->Ok());
        ASSERT_EQ(Open(), kHandle);
    }
    void TearDown() override
    {
        BoardTable[0].p_InterruptRoutine = nullptr;
        DriverTest::TearDown();
    }

    // The service routine called the way the platform calls it, with the bridge's latches set.
    void Interrupt(int source, int unit)
    {
        sim::SetPending(0, source, unit);
        window_->Set(0x1018, 0x2);
        window_->Set(0x1024, 0x2);
        EXPECT_EQ(InterruptServiceRoutine(&BoardTable[0]), 2) << "source " << source << " unit " << unit;
    }

    // Every exported function that reaches a register, each with arguments that pass its checks,
    // and the service routine and the re-arm timer for every source.
    void Workout()
    {
        const uint64_t h = kHandle;
        uint8_t b = 0, b2 = 0;
        uint16_t w = 0;
        uint32_t dw = 0;
        sim::SetInputs(0, 0x89ABCDEF);
        EXPECT_EQ(i_Zorvel48_Read1DigitalInput(h, 3, &b), 0);
        EXPECT_EQ(i_Zorvel48_Read4DigitalInputs(h, 3, &b), 0);
        EXPECT_EQ(i_Zorvel48_Read8DigitalInputs(h, 2, &b), 0);
        EXPECT_EQ(i_Zorvel48_Read16DigitalInputs(h, 1, &w), 0);
        EXPECT_EQ(i_Zorvel48_Read32DigitalInputs(h, &dw), 0);

        EXPECT_EQ(i_Zorvel48_SetAllDigitalOutputs(h, 0x0000F00F), 0);
        EXPECT_EQ(i_Zorvel48_SetDigitalOutputMemoryOn(h), 0);
        EXPECT_EQ(i_Zorvel48_Set1DigitalOutputOn(h, 31), 0);
        EXPECT_EQ(i_Zorvel48_Set1DigitalOutputOff(h, 0), 0);
        EXPECT_EQ(i_Zorvel48_Set4DigitalOutputsOn(h, 5, 0xA), 0);
        EXPECT_EQ(i_Zorvel48_Set4DigitalOutputsOff(h, 3, 0xF), 0);
        EXPECT_EQ(i_Zorvel48_Set8DigitalOutputsOn(h, 2, 0x81), 0);
        EXPECT_EQ(i_Zorvel48_Set8DigitalOutputsOff(h, 2, 0x01), 0);
        EXPECT_EQ(i_Zorvel48_Set16DigitalOutputsOn(h, 0, 0x0F0F), 0);
        EXPECT_EQ(i_Zorvel48_Set16DigitalOutputsOff(h, 1, 0x8000), 0);
        EXPECT_EQ(i_Zorvel48_Set32DigitalOutputsOn(h, 0x00100000), 0);
        EXPECT_EQ(i_Zorvel48_Set32DigitalOutputsOff(h, 0x00000100), 0);
        EXPECT_EQ(i_Zorvel48_Get32DigitalOutputsStatus(h, &dw), 0);
        EXPECT_EQ(i_Zorvel48_Get1DigitalOutputStatus(h, 20, &b), 0);
        EXPECT_EQ(i_Zorvel48_SetDigitalOutputMemoryOff(h), 0);
        EXPECT_EQ(i_Zorvel48_Set1DigitalOutputOn(h, 0), 0);
        EXPECT_EQ(i_Zorvel48_EnableDisableOutputInterrupts(h, 3), 0);

        EXPECT_EQ(i_Zorvel48_InitDigitalInputEventLogic(h, 1, 0x00F0F0F0, 0x0F000000), 0);
        EXPECT_EQ(i_Zorvel48_StartDigitalInputEventLogic(h), 0);
        EXPECT_EQ(i_Zorvel48_StopDigitalInputEventLogic(h), 0);
        EXPECT_EQ(i_Zorvel48_ReleaseDigitalInputEventLogic(h), 0);

        // Reload values with more bits than a time-base code has.
        EXPECT_EQ(i_Zorvel48_InitAndStartTimer(h, 0, 1, 0x123, 1), 0);
        EXPECT_EQ(i_Zorvel48_InitAndStartTimer(h, 1, 2, 0xABC, 0), 0);
        sim::Step(2 * kMs);
        for (uint8_t t = 0; t < 2; ++t) {
            EXPECT_EQ(i_Zorvel48_ReadTimerValue(h, t, &w), 0);
            EXPECT_EQ(i_Zorvel48_ReadTimerStatus(h, t, &b, &b2, &w), 0);
            EXPECT_EQ(i_Zorvel48_TriggerTimer(h, t), 0);
            EXPECT_EQ(i_Zorvel48_StopAndReleaseTimer(h, t), 0);
        }
        EXPECT_EQ(i_Zorvel48_InitAndStartWatchdog(h, 0, 0x789, 1), 0);
        EXPECT_EQ(i_Zorvel48_TriggerWatchdog(h), 0);
        EXPECT_EQ(i_Zorvel48_ReadWatchdogValue(h, &w), 0);
        EXPECT_EQ(i_Zorvel48_ReadWatchdogStatus(h, &b), 0);
        EXPECT_EQ(i_Zorvel48_ReadWatchdogInformations(h, &b, &b2, &w), 0);
        EXPECT_EQ(i_Zorvel48_StopAndReleaseWatchdog(h), 0);

        for (uint8_t n = 0; n < 4; ++n) {
            EXPECT_EQ(i_Zorvel48_InitAndStartCounter(h, n, n % 2, static_cast<uint8_t>(1 + n % 3), 0x1000u + n, 1), 0);
            sim::FeedCounterPulses(0, n, 3);
            EXPECT_EQ(i_Zorvel48_ReadCounterStatusAndValue(h, n, &b, &b2, &dw), 0);
            EXPECT_EQ(i_Zorvel48_ClearCounter(h, n), 0);
            EXPECT_EQ(i_Zorvel48_TriggerCounter(h, n), 0);
            EXPECT_EQ(i_Zorvel48_StopAndReleaseCounter(h, n), 0);
        }

        EXPECT_EQ(i_Zorvel48_SetBoardIntRoutine(h, NoRoutine), 0);
        EXPECT_EQ(i_Zorvel48_ResetBoardIntRoutine(h), 0);

        ResetInterruptFifo(BoardTable[0]);
        BoardTable[0].p_InterruptRoutine = NoRoutine;
        Interrupt(0, 4);
        Interrupt(1, 1);
        Interrupt(1, 0);
        for (int t = 0; t < 2; ++t) Interrupt(2, t);
        for (int n = 0; n < 3; ++n) Interrupt(3, n);
        // The muted short circuit's re-arm, through the interrupt thread and the board's timer.
        EXPECT_TRUE(InterruptServiceThread(&BoardTable[0]));
        sim::Step(11 * kMs);
        BoardTable[0].p_InterruptRoutine = nullptr;
    }

    std::unique_ptr<lit::ControllerWindow> window_;
};

// A wrong offset in the driver lands on an unlisted port, on a register of another direction, or
// carries bits the register does not have.
TEST_F(RegisterMap, EveryDriverAccessIsOnAListedRegisterInItsDirectionWithItsBits)
{
    const uint64_t undecoded = sim::UndecodedAccesses(0);
    const std::vector<Access> accesses = lit::RecordedAccesses([&] { Workout(); });
    ASSERT_FALSE(accesses.empty());
    EXPECT_EQ(sim::UndecodedAccesses(0), undecoded) << "I/O ranges 1 and 2 hold no register";

    std::map<int64_t, uint32_t> lastRead;
    std::map<std::string, uint8_t> seen;
    for (const Access& a : accesses) {
        SCOPED_TRACE(::testing::PrintToString(a));
        ASSERT_GE(a.offset, 0) << "below I/O range 3";
        ASSERT_LT(a.offset, 256) << "beyond I/O range 3";
        const lit::Register* reg = lit::RegisterAt(static_cast<uint32_t>(a.offset));
        ASSERT_NE(reg, nullptr) << "no register of the map at this offset";
        EXPECT_EQ(reg->width, 32u);
        const uint8_t use = a.kind == 'R' ? lit::kRead : lit::kWrite;
        EXPECT_NE(reg->use & use, 0) << reg->name << " is not " << (a.kind == 'R' ? "read" : "written") << " by the driver";
        seen[reg->name] |= use;
        if (a.kind == 'R') {
            lastRead[a.offset] = a.value;
        } else {
            const uint32_t allowed = reg->writtenBits | lastRead[a.offset];
            EXPECT_EQ(a.value & ~allowed, 0u) << reg->name << " has no such bits";
        }
    }
    for (const lit::Register& reg : lit::kRegisters) {
        EXPECT_EQ(seen[reg.name], reg.use) << reg.name << ": every access the map lists, and only those";
    }
}

// The window's registers lie at 0x1010 to 0x1027; nothing else in it is the driver's to write.
TEST_F(RegisterMap, ControllerWindowIsTouchedOnlyAtItsRegisters)
{
    lit::ControllerWindow& window = *window_;
    const std::vector<uint32_t> before = window.Snapshot();
    Workout();
    const std::vector<uint32_t> after = window.Snapshot();
    for (uint32_t i = 0; i < after.size(); ++i) {
        const uint32_t offset = i * 4;
        bool isRegister = false;
        for (const lit::ControllerRegister& reg : lit::kControllerRegisters) isRegister |= reg.offset == offset;
        if (!isRegister) {
            EXPECT_EQ(after[i], before[i]) << "window offset 0x" << std::hex << offset;
        }
    }
    // Installed and removed: the enable ends with only bit 31, the board's input with bit 9 clear.
    EXPECT_EQ(window.Get(0x1010), 0x80000000u);
    EXPECT_EQ(window.Get(0x1020) & 0x200, 0u);
}

// The driver's own addresses: blocks in range 3 and the controller window where the map puts them.
TEST_F(RegisterMap, BlockAddressesAndWindowAreWhereTheMapPutsThem)
{
    const BoardContext& board = BoardTable[0];
    const uint64_t base = lit::Range3Base();
    EXPECT_EQ(board.qw_DiBase, base + 0x00);
    EXPECT_EQ(board.qw_DoBase, base + 0x20);
    EXPECT_EQ(board.qw_IrqBase, base + 0x30);
    EXPECT_EQ(board.qw_TimerBase[0], base + 0x40);
    EXPECT_EQ(board.qw_TimerBase[1], base + 0x60);
    EXPECT_EQ(board.qw_CounterBase[0], base + 0x80);
    EXPECT_EQ(board.qw_CounterBase[1], base + 0xA0);
    EXPECT_EQ(board.qw_CounterBase[2], base + 0xC0);
    EXPECT_EQ(board.qw_CounterBase[3], base + 0xE0);

    // The driver's mapping and the test's own one see the same words at the same offsets.
    ASSERT_NE(board.p_ControllerRegisters, nullptr);
    const auto* driverWindow = static_cast<const uint8_t*>(board.p_ControllerRegisters);
    window_->Set(0x1010, 0x13572468);
    window_->Set(0xFFF8, 0x0BADF00D);
    uint32_t seen = 0;
    std::memcpy(&seen, driverWindow + 0x1010, 4);
    EXPECT_EQ(seen, 0x13572468u);
    std::memcpy(&seen, driverWindow + 0xFFF8, 4);
    EXPECT_EQ(seen, 0x0BADF00Du) << "0xFFFF bytes mapped from BAR0 masked with 0xFFFFFFF0";
}

// Configuration space at its offsets: identities, BARs, the bridge's secondary bus, the line byte;
// the driver reports what it found there.
TEST_F(RegisterMap, ConfigurationSpaceIsReadAtItsOffsets)
{
    const sim::BoardPosition pos = sim::Position(0);
    uint8_t board[64] = {};
    uint8_t bridge[64] = {};
    ASSERT_NE(RtGetBusDataByOffset(4, pos.bus, pos.device | pos.function << 5, board, 0, 64), 0u);
    ASSERT_NE(RtGetBusDataByOffset(4, pos.bridgeBus, pos.bridgeDevice, bridge, 0, 64), 0u);
    auto word = [](const uint8_t* h, uint32_t at) { return static_cast<uint32_t>(h[at] | h[at + 1] << 8); };
    auto dword = [&](const uint8_t* h, uint32_t at) { return word(h, at) | word(h, at + 2) << 16; };
    EXPECT_EQ(word(board, 0x00), 0x7051u);
    EXPECT_EQ(word(board, 0x02), 0x2A63u);
    EXPECT_EQ(word(bridge, 0x00), 0x10B5u);
    EXPECT_EQ(word(bridge, 0x02), 0x8111u);
    EXPECT_EQ((dword(bridge, 0x18) >> 8) & 0xFF, pos.bus) << "the board sits on the bridge's secondary bus";

    char id[51] = {};
    uint32_t ui = 0, device = 0, bus = 0, bar[4] = {};
    uint8_t line = 0;
    ASSERT_EQ(i_Zorvel48_GetBoardInformation(0, 50, id, &ui, &device, &bus, &bar[0], &bar[1], &bar[2], &bar[3], &line), 0);
    EXPECT_EQ(bus, pos.bridgeBus) << "behind the bridge the bridge's bus is reported";
    EXPECT_EQ(device, pos.device);
    EXPECT_EQ(line, board[0x3C]);
    const uint32_t barOffsets[4] = {0x10, 0x14, 0x18, 0x1C};
    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        // What the driver reports, masked the way the manual masks it, is the configuration's BAR.
        EXPECT_EQ(bar[n] & 0xFFFFFFFE, dword(board, barOffsets[n]) & 0xFFFFFFFE);
    }
    EXPECT_EQ(BoardTable[0].qw_ControllerPhysical, dword(bridge, 0x10) & 0xFFFFFFF0);
}

}  // namespace
}  // namespace zorvel48::test
