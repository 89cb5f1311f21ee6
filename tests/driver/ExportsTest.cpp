// The shared library exports the flat API and the DLL entry, nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

namespace {

// Runs nm on the built shared library and compares the defined names in its dynamic symbol table
// with a fixed list. Both sides are loaded into sets, so order and repeats do not matter, but a
// missing function fails just as an unexpected extra symbol does. Adding or removing an exported
// function therefore needs the same edit in this list.
const char* const kExpected[] = {
    "DllMain",
    "i_Zorvel48_ClearCounter", "i_Zorvel48_CloseBoard", "i_Zorvel48_EnableDisableOutputInterrupts",
    "i_Zorvel48_Get1DigitalOutputStatus", "i_Zorvel48_Get32DigitalOutputsStatus", "i_Zorvel48_GetBoardInformation",
    "i_Zorvel48_GetDLLVersion", "i_Zorvel48_GetDeviceDriverVersion", "i_Zorvel48_GetNumberOfBoards",
    "i_Zorvel48_InitAndStartCounter", "i_Zorvel48_InitAndStartTimer", "i_Zorvel48_InitAndStartWatchdog",
    "i_Zorvel48_InitDigitalInputEventLogic", "i_Zorvel48_OpenBoardViaIdentifier", "i_Zorvel48_OpenBoardViaIndex",
    "i_Zorvel48_Read16DigitalInputs", "i_Zorvel48_Read1DigitalInput", "i_Zorvel48_Read32DigitalInputs",
    "i_Zorvel48_Read4DigitalInputs", "i_Zorvel48_Read8DigitalInputs", "i_Zorvel48_ReadCounterStatusAndValue",
    "i_Zorvel48_ReadTimerStatus", "i_Zorvel48_ReadTimerValue", "i_Zorvel48_ReadWatchdogInformations",
    "i_Zorvel48_ReadWatchdogStatus", "i_Zorvel48_ReadWatchdogValue", "i_Zorvel48_ReleaseDigitalInputEventLogic",
    "i_Zorvel48_ResetBoardIntRoutine", "i_Zorvel48_Set16DigitalOutputsOff", "i_Zorvel48_Set16DigitalOutputsOn",
    "i_Zorvel48_Set1DigitalOutputOff", "i_Zorvel48_Set1DigitalOutputOn", "i_Zorvel48_Set32DigitalOutputsOff",
    "i_Zorvel48_Set32DigitalOutputsOn", "i_Zorvel48_Set4DigitalOutputsOff", "i_Zorvel48_Set4DigitalOutputsOn",
    "i_Zorvel48_Set8DigitalOutputsOff", "i_Zorvel48_Set8DigitalOutputsOn", "i_Zorvel48_SetAllDigitalOutputs",
    "i_Zorvel48_SetBoardIntRoutine", "i_Zorvel48_SetDigitalOutputMemoryOff", "i_Zorvel48_SetDigitalOutputMemoryOn",
    "i_Zorvel48_StartDigitalInputEventLogic", "i_Zorvel48_StopAndReleaseCounter", "i_Zorvel48_StopAndReleaseTimer",
    "i_Zorvel48_StopAndReleaseWatchdog", "i_Zorvel48_StopDigitalInputEventLogic", "i_Zorvel48_TriggerCounter",
    "i_Zorvel48_TriggerTimer", "i_Zorvel48_TriggerWatchdog", "pc_Zorvel48_GetLastError",
};

TEST(Exports, DynamicSymbolTableHoldsExactlyTheApiAndTheEntry)
{
    // Checked before the string is built, because adding a null char pointer to a std::string is
    // undefined. An unset variable fails the test rather than skipping it.
    const char* bin = std::getenv("ZORVEL48_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    // --defined-only drops the symbols the library merely imports, which would otherwise count as
    // extra names.
    const std::string command = std::string("nm -D --defined-only '") + bin + "/Zorvel48.rtdll'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> exported;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::istringstream fields(line);
        std::string address, type, name;
        // A defined symbol prints as three fields, such as "0000000000001139 T DllMain". A line
        // with fewer leaves name empty and is skipped.
        fields >> address >> type >> name;
        if (!name.empty()) exported.insert(name);
    }
    // Carries nm's exit status, so a library nm cannot read stops the test here instead of showing
    // up as a list of missing names.
    ASSERT_EQ(pclose(pipe), 0);
    const std::set<std::string> expected(std::begin(kExpected), std::end(kExpected));
    EXPECT_EQ(exported, expected);
}

}  // namespace
