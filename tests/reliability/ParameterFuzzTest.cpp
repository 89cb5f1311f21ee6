// A fixed-seed run of random calls of every exported function, with random handles and arguments,
// on a rig of two boards; every status is compared with the model of the driver's checks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "CallOracle.h"
#include "PrivateRig.h"
#include "SanitizedBuild.h"

namespace zorvel48::test {
namespace {

constexpr uint64_t kSeed = 0x5A0E48;
// A few hundred thousand; fewer where a sanitizer slows every call down.
constexpr uint64_t kCalls = kThreadSanitizer ? 60000 : kAddressSanitizer ? 100000 : 300000;
constexpr size_t kChunkBytes = 4096;
constexpr int kReportedMismatches = 10;

TEST(ParameterFuzz, EveryStatusMatchesTheModel)
{
    PrivateRig rig("2*bridge");
    ASSERT_TRUE(rig.Ok());
    const sim::LiveResources start = sim::Live();
    fuzz::CallOracle oracle;
    oracle.Reset();

    std::mt19937_64 random(kSeed);
    std::vector<uint8_t> bytes(kChunkBytes);
    int mismatches = 0;
    while (oracle.Calls() < kCalls && mismatches < kReportedMismatches) {
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
        fuzz::ByteSource source(bytes.data(), bytes.size());
        while (!source.Empty() && oracle.Calls() < kCalls && mismatches < kReportedMismatches) {
            const std::string wrong = oracle.CallOnce(source);
            if (wrong.empty()) continue;
            ++mismatches;
            ADD_FAILURE() << "call " << oracle.Calls() << ": " << wrong;
        }
    }
    oracle.Reset();
    std::printf("parameter fuzzing: %llu calls (seed 0x%llx): %llu succeeded, %llu refused for the handle, %llu refused "
                "for a parameter or the state, %llu final closes; %d differed from the model\n",
                static_cast<unsigned long long>(oracle.Calls()), static_cast<unsigned long long>(kSeed),
                static_cast<unsigned long long>(oracle.Succeeded()),
                static_cast<unsigned long long>(oracle.InvalidHandles()),
                static_cast<unsigned long long>(oracle.Refused()), static_cast<unsigned long long>(oracle.FinalCloses()),
                mismatches);
    EXPECT_EQ(sim::Live(), start) << "the calls left a platform resource behind";
    EXPECT_EQ(sim::CheckRigInvariants(), "");
}

}  // namespace
}  // namespace zorvel48::test
