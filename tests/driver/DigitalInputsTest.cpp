#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "DriverFixture.h"
#include "PortAccesses.h"

namespace zorvel48::test {
namespace {

// Calls the read of `width` inputs (1, 4, 8, 16 or 32) and widens its out-parameter; `value` keeps
// its content when the call does not write it.
int16_t ReadInputs(uint64_t handle, int width, uint8_t port, uint32_t& value)
{
    uint8_t byte = static_cast<uint8_t>(value);
    uint16_t word = static_cast<uint16_t>(value);
    int16_t status = -99;
    switch (width) {
    case 1: status = i_Zorvel48_Read1DigitalInput(handle, port, &byte); value = byte; break;
    case 4: status = i_Zorvel48_Read4DigitalInputs(handle, port, &byte); value = byte; break;
    case 8: status = i_Zorvel48_Read8DigitalInputs(handle, port, &byte); value = byte; break;
    case 16: status = i_Zorvel48_Read16DigitalInputs(handle, port, &word); value = word; break;
    case 32: status = i_Zorvel48_Read32DigitalInputs(handle, &value); break;
    default: ADD_FAILURE() << "no read of width " << width;
    }
    return status;
}

struct Slice {
    uint32_t inputs;
    int width;
    uint8_t port;  // channel for width 1
    uint32_t expected;
};

void PrintTo(const Slice& s, std::ostream* os)
{
    *os << "inputs 0x" << std::hex << s.inputs << std::dec << " width " << s.width << " port "
        << int{s.port} << " -> 0x" << std::hex << s.expected;
}

class InputSlice : public DriverTest, public ::testing::WithParamInterface<Slice> {};

TEST_P(InputSlice, ReadsDiValueOnceWithoutLockAndSlicesThePort)
{
    const Slice& s = GetParam();
    const uint64_t handle = Open();
    rig_.SetInputs(s.inputs);
    uint32_t value = 0xEEEEEEEE;
    int16_t status = -99;
    const uint64_t waits = LockWaits();

    const auto accesses = Recorded([&] { status = ReadInputs(handle, s.width, s.port, value); });

    EXPECT_EQ(status, 0);
    EXPECT_EQ(value, s.expected);
    EXPECT_EQ(accesses, (std::vector<sim::PortAccess>{Read(DI_BLOCK + DI_VALUE, s.inputs)}));
    EXPECT_EQ(LockWaits(), waits) << "inputs take no lock";
}

INSTANTIATE_TEST_SUITE_P(
    EveryWidth, InputSlice,
    ::testing::Values(Slice{0xF0, 4, 1, 0xF}, Slice{0xF0, 4, 0, 0x0}, Slice{0xF0, 1, 4, 1}, Slice{0xF0, 1, 3, 0},
                      Slice{0x80000000, 1, 31, 1}, Slice{0x7FFFFFFF, 1, 31, 0}, Slice{0xA1B2C3D4, 1, 2, 1},
                      Slice{0xA1B2C3D4, 1, 0, 0}, Slice{0xA1B2C3D4, 4, 0, 0x4}, Slice{0xA1B2C3D4, 4, 3, 0xC},
                      Slice{0xA1B2C3D4, 4, 7, 0xA}, Slice{0xFFFFFFFF, 4, 5, 0xF}, Slice{0xA1B2C3D4, 8, 0, 0xD4},
                      Slice{0xA1B2C3D4, 8, 2, 0xB2}, Slice{0xA1B2C3D4, 8, 3, 0xA1}, Slice{0xFFFFFFFF, 8, 1, 0xFF},
                      Slice{0xA1B2C3D4, 16, 0, 0xC3D4}, Slice{0xA1B2C3D4, 16, 1, 0xA1B2},
                      Slice{0xA1B2C3D4, 32, 0, 0xA1B2C3D4}, Slice{0x0, 32, 0, 0x0}));

class InputRange : public DriverTest {};

TEST_F(InputRange, SuccessIsRecordedUnderTheExportedName)
{
    const uint64_t handle = Open();
    uint32_t value = 0;
    ASSERT_EQ(ReadInputs(handle, 16, 5, value), -2);
    ASSERT_EQ(ReadInputs(handle, 32, 0, value), 0);
    EXPECT_STREQ(pc_Zorvel48_GetLastError(handle), "i_Zorvel48_Read32DigitalInputs: No error. (0)");
}

TEST_F(InputRange, ClosedBoardGivesMinus1WithoutReading)
{
    const uint64_t handle = Open();
    ASSERT_EQ(i_Zorvel48_CloseBoard(handle), 0);
    uint32_t value = 0x77;
    int16_t status = -99;
    const auto accesses = Recorded([&] { status = ReadInputs(handle, 8, 0, value); });
    EXPECT_EQ(status, -1);
    EXPECT_EQ(value, 0x77u);
    EXPECT_TRUE(accesses.empty());
}

}  // namespace
}  // namespace zorvel48::test
