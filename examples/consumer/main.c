/* Opens board 0 and prints its 32 digital inputs. */
#include <stdint.h>
#include <stdio.h>

#include <zorvel48/Zorvel48.h>

int main(void)
{
    uint64_t handle = 0;
    uint32_t inputs = 0;
    int16_t status = i_Zorvel48_OpenBoardViaIndex(0, &handle);
    /* Without an open board there is no record to take an error text from, so the number is
       printed. */
    if (status != ZORVEL48_OK) {
        fprintf(stderr, "read-inputs: board 0 could not be opened (%d)\n", status);
        return 1;
    }
    status = i_Zorvel48_Read32DigitalInputs(handle, &inputs);
    /* Must precede the close: the text lives in the board's record and needs a valid handle. */
    if (status != ZORVEL48_OK) fprintf(stderr, "read-inputs: %s\n", pc_Zorvel48_GetLastError(handle));
    else printf("inputs 0x%08X\n", (unsigned)inputs);
    i_Zorvel48_CloseBoard(handle);
    return status == ZORVEL48_OK ? 0 : 1;
}
