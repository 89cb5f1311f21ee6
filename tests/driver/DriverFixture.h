// A private rig plus the driver's board table, left clean after every test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "BoardTable.h"
#include "PrivateRig.h"
#include <zorvel48/Zorvel48.h>

namespace zorvel48::test {

class DriverTest : public ::testing::Test {
protected:
    explicit DriverTest(const std::string& topology = "bridge") : rig_(topology) {}

    void TearDown() override
    {
        sim::ClearFaults();
        // Final closes for whatever a test left open, so the next test starts with free slots.
        for (uint32_t i = 0; i < MAX_BOARDS; ++i) {
            for (int attempt = 0; attempt < 300 && BoardTable[i].dw_Opened != 0; ++attempt) i_Zorvel48_CloseBoard(i);
        }
    }

    uint64_t Open(uint8_t index = 0)
    {
        uint64_t handle = 0xDEAD;
        EXPECT_EQ(i_Zorvel48_OpenBoardViaIndex(index, &handle), 0);
        return handle;
    }

    PrivateRig rig_;
};

}  // namespace zorvel48::test
