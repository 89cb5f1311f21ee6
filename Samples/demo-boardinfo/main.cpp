// demo-boardinfo: lists every board the driver finds, without opening any.
#include <zorvel48/RtApi.h>
#include "SampleFrame.h"

namespace {

// Lists the boards the driver reports, with their identifier, bus data and base addresses. It uses
// the frame's banners and error report but not its run functions, since those open boards and this
// program needs no handle. Control runs straight through main: count the boards, end early on
// failure or zero, then query and print them one by one.
const sample::Banner kBanner = {"            Board Information sample                  ",
                                {" This sample displays the available boards with       ",
                                 " detailed information.                                "}};

// Sizes the buffer and is also passed to the driver as its length, so the two cannot drift apart.
constexpr uint32_t kIdentifierSize = 50;

}  // namespace

int main()
{
    sample::PrintVersionBanner();
    sample::PrintFixedBanner(kBanner);

    uint8_t count = 0;
    const int16_t status = i_Zorvel48_GetNumberOfBoards(&count);
    if (status != 0) {
        sample::ReportFailedCall("i_Zorvel48_GetNumberOfBoards", status);
        ExitProcess(0);
    }
    if (count == 0) {
        RtPrintf("No board found.\n");
        ExitProcess(0);
    }
    RtPrintf("Found %d Board(s).\n", count);

    for (uint8_t board = 0; board < count; ++board) {
        char identifier[kIdentifierSize] = {};
        uint32_t uiNumber = 0, deviceNumber = 0, busNumber = 0;
        uint32_t base0 = 0, base1 = 0, base2 = 0, base3 = 0;
        uint8_t interrupt = 0;
        // A board that cannot be described is left out of the list.
        if (i_Zorvel48_GetBoardInformation(board, kIdentifierSize, identifier, &uiNumber, &deviceNumber, &busNumber,
                                           &base0, &base1, &base2, &base3, &interrupt) != 0)
            continue;
        RtPrintf("\n******************************************************\n");
        RtPrintf("Board #%d\n", board);
        RtPrintf("\tIdentifier: %s\n", identifier);
        RtPrintf("\tUI Number: 0x%08X\n", uiNumber);
        RtPrintf("\tDevice Number: %d\n", static_cast<int>(deviceNumber));
        RtPrintf("\tBus Number: %d\n", static_cast<int>(busNumber));
        RtPrintf("\tBase Address #0: 0x%08X\n", base0);
        RtPrintf("\tBase Address #1: 0x%08X\n", base1);
        RtPrintf("\tBase Address #2: 0x%08X\n", base2);
        RtPrintf("\tBase Address #3: 0x%08X\n", base3);
        RtPrintf("\tInterrupt: %d\n", interrupt);
    }
    ExitProcess(0);
}
