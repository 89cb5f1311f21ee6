/* A bench test in C: the watchdog switches every output off once it is no longer triggered.
 * Makes a private rig with a virtual clock, switches outputs on through the driver, starts a 10 ms
 * watchdog, steps rig time around its run-down and checks what the board drives; a short on a driven
 * output latches the short-circuit fault. Prints one line per check; exit status 0 when all hold.
 *   watchdog-bench [RIG_NAME]       (default: zorvel48-example-<pid>) */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <unistd.h>

#include <zorvel48/Zorvel48.h>
#include <zorvel48/Zorvel48Rig.h>

#define DO_FAULT_STATUS 0x28u /* I/O range 3 */

static int g_failed = 0;

static void Check(const char* what, int holds)
{
    printf("%s %s\n", holds ? "ok  " : "FAIL", what);
    if (!holds) g_failed = 1;
}

static int Run(void)
{
    uint64_t board = 0;
    uint8_t status = 0;
    if (i_Zorvel48_OpenBoardViaIndex(0, &board) != ZORVEL48_OK) {
        fprintf(stderr, "watchdog-bench: board 0 could not be opened\n");
        return 1;
    }
    i_Zorvel48_SetAllDigitalOutputs(board, 0x0000F00Fu);
    Check("the outputs the program switched on are driven", zorvel48_rig_outputs(0) == 0x0000F00Fu);

    /* Time base 1 (ms), reload 10, no interrupt. */
    i_Zorvel48_InitAndStartWatchdog(board, 1, 10, 0);
    zorvel48_rig_step(9000000u);
    Check("9 ms: the watchdog still runs, outputs on", zorvel48_rig_outputs(0) == 0x0000F00Fu);
    i_Zorvel48_TriggerWatchdog(board);
    zorvel48_rig_step(9000000u);
    Check("triggered, 9 ms more: outputs still on", zorvel48_rig_outputs(0) == 0x0000F00Fu);
    zorvel48_rig_step(2000000u);
    Check("11 ms without a trigger: every output off", zorvel48_rig_outputs(0) == 0);
    Check("the driver reports the run-down",
          i_Zorvel48_ReadWatchdogStatus(board, &status) == ZORVEL48_OK && status == 1);
    i_Zorvel48_StopAndReleaseWatchdog(board);

    i_Zorvel48_SetAllDigitalOutputs(board, 0x1u);
    i_Zorvel48_EnableDisableOutputInterrupts(board, 1);
    zorvel48_rig_short_outputs(0, 0x1u);
    Check("a short on a driven output latches the fault",
          (zorvel48_rig_peek_register(0, DO_FAULT_STATUS) & 0x1u) != 0);
    i_Zorvel48_EnableDisableOutputInterrupts(board, 0);
    i_Zorvel48_CloseBoard(board);
    return g_failed;
}

int main(int argc, char** argv)
{
    char name[128];
    char error[256];
    int failed;
    if (argc > 1) snprintf(name, sizeof name, "%s", argv[1]);
    else snprintf(name, sizeof name, "zorvel48-example-%ld", (long)getpid());

    if (zorvel48_rig_create(name, "bridge", ZORVEL48_RIG_CLOCK_VIRTUAL, error, sizeof error) != 0 ||
        zorvel48_rig_use(name, error, sizeof error) != 0) {
        fprintf(stderr, "watchdog-bench: %s\n", error);
        zorvel48_rig_remove(name, NULL, 0);
        return 1;
    }
    failed = Run();
    if (zorvel48_rig_remove(name, error, sizeof error) != 0) {
        fprintf(stderr, "watchdog-bench: %s\n", error);
        failed = 1;
    }
    printf("%s\n", failed ? "watchdog-bench: a check failed" : "watchdog-bench: all checks hold");
    return failed;
}
