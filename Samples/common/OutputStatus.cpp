// The output status table of the digital output programs.
#include <zorvel48/RtApi.h>

#include "SampleFrame.h"

namespace sample {
namespace {

constexpr char kUnderscores[] =
    "____________________________________________________________________________\n";

int Bit(uint32_t word, int n) { return static_cast<int>((word >> n) & 1u); }

}  // namespace

int16_t PrintOutputStatus(uint64_t handle, int card)
{
    uint32_t word = 0;
    const int16_t status = i_Zorvel48_Get32DigitalOutputsStatus(handle, &word);
    if (status != 0) return status;

    if (card >= 0)
        RtPrintf("\nCard #%d: Current output status:\n", card);
    else
        RtPrintf("\nCurrent output status:\n");

    // Two-digit output numbers get two-column bits so that each bit sits under its number.
    RtPrintf("%s|", kUnderscores);
    for (int n = 0; n <= 16; ++n) RtPrintf(" %d |", n);
    RtPrintf("\n|");
    for (int n = 0; n <= 9; ++n) RtPrintf(" %d |", Bit(word, n));
    for (int n = 10; n <= 16; ++n) RtPrintf(" %2d |", Bit(word, n));
    RtPrintf("\n");

    RtPrintf("%s|", kUnderscores);
    for (int n = 17; n <= 31; ++n) RtPrintf(" %d |", n);
    RtPrintf("\n|");
    for (int n = 17; n <= 31; ++n) RtPrintf(" %2d |", Bit(word, n));
    RtPrintf("\n\n");
    return 0;
}

}  // namespace sample
