/* A Zorvel48.rtdll that lacks one function demo-boardinfo imports (i_Zorvel48_GetBoardInformation):
 * the loader must refuse to start the program, which then prints nothing. The others are present
 * so that the missing one is the only reason. Never called. */
#include <stdint.h>

#define EXPORT __declspec(dllexport)

EXPORT int16_t i_Zorvel48_GetNumberOfBoards(uint8_t* count) { return count == 0 ? -1 : -1; }
EXPORT int16_t i_Zorvel48_OpenBoardViaIndex(uint8_t index, uint64_t* handle) { return index == 0 && handle == 0 ? -1 : -1; }
EXPORT int16_t i_Zorvel48_CloseBoard(uint64_t handle) { return handle == 0 ? -1 : -1; }
EXPORT const char* pc_Zorvel48_GetLastError(uint64_t handle) { return handle == 0 ? "" : ""; }
