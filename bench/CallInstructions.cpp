// Instruction counts of four driver calls against the bare platform operations they make, both
// loops in this one binary; bench/call-overhead runs it under callgrind and prints the ratios. Each
// loop is its own function so that callgrind's inclusive count of it is that loop alone; a warm-up
// pass first resolves every symbol, so no loop pays for the dynamic linker.
//
// Pairs: Read32DigitalInputs / port read of DI_VALUE; Set32DigitalOutputsOn / lock, port write of
// DO_VALUE, unlock; ReadTimerValue / lock, port read of TIM_VALUE, unlock; GetLastError / the same
// line composed from its parts with memcpy.
//
// The driver's own instructions: the call minus the platform operations it makes (the bare loop of the
// same pair), against a minimal hand-written version of the same call in this binary (handle check,
// range check, lock, access, record on a board record of its own) minus the same operations.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "Registers.h"
#include <zorvel48/RtApi.h>
#include "Numbers.h"
#include "Version.h"
#include <zorvel48/Zorvel48.h>
#include <zorvel48/Zorvel48Sim.h>

namespace {

using namespace zorvel48;

uint64_t g_handle = 0;
uint64_t g_inputPort = 0;
uint64_t g_outputPort = 0;
uint64_t g_timerPort = 0;
HANDLE g_outputLock = nullptr;
HANDLE g_timerLock = nullptr;
volatile uint32_t g_sink = 0;
char g_text[256];

// ---- The minimal version: what each call must do and nothing else ----
struct MinimalBoard {
    uint32_t opened = 0;
    uint32_t outputMemory = 0;
    uint32_t outputShadow = 0;
    uint64_t inputPort = 0, outputPort = 0, timerPort[2] = {};
    HANDLE outputLock = nullptr, timerLock = nullptr;
    const char* lastName = nullptr;
    int16_t lastCode = 0;
};
constexpr uint32_t kMinimalBoards = 16;
MinimalBoard g_minimal[kMinimalBoards];
uint32_t g_minimalCount = 0;
constexpr int16_t kLockTimeout = -1006;

MinimalBoard* MinimalFromHandle(uint64_t handle)
{
    const auto index = static_cast<uint32_t>(handle & 0xFF);
    if (index >= g_minimalCount) return nullptr;
    return g_minimal[index].opened != 0 ? &g_minimal[index] : nullptr;
}

int16_t MinimalRecord(MinimalBoard& board, const char* name, int16_t code)
{
    board.lastName = name;
    board.lastCode = code;
    return code;
}

bool MinimalLock(HANDLE lock)
{
    const uint32_t result = RtWaitForSingleObject(lock, 1000);
    return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}

int16_t MinimalRead32DigitalInputs(uint64_t handle, uint32_t* value)
{
    MinimalBoard* board = MinimalFromHandle(handle);
    if (board == nullptr) return -1;
    *value = RtReadPortUlong(board->inputPort);
    return MinimalRecord(*board, "i_Zorvel48_Read32DigitalInputs", 0);
}

int16_t MinimalSet32DigitalOutputsOn(uint64_t handle, uint32_t mask)
{
    MinimalBoard* board = MinimalFromHandle(handle);
    if (board == nullptr) return -1;
    if (!MinimalLock(board->outputLock)) return MinimalRecord(*board, "i_Zorvel48_Set32DigitalOutputsOn", kLockTimeout);
    board->outputShadow = board->outputMemory != 0 ? board->outputShadow | mask : mask;
    RtWritePortUlong(board->outputPort, board->outputShadow);
    RtReleaseMutex(board->outputLock);
    return MinimalRecord(*board, "i_Zorvel48_Set32DigitalOutputsOn", 0);
}

int16_t MinimalReadTimerValue(uint64_t handle, uint8_t timer, uint16_t* value)
{
    MinimalBoard* board = MinimalFromHandle(handle);
    if (board == nullptr) return -1;
    if (timer >= 2) return MinimalRecord(*board, "i_Zorvel48_ReadTimerValue", -2);
    if (!MinimalLock(board->timerLock)) return MinimalRecord(*board, "i_Zorvel48_ReadTimerValue", kLockTimeout);
    *value = static_cast<uint16_t>(RtReadPortUlong(board->timerPort[timer]) & 0xFFFF);
    RtReleaseMutex(board->timerLock);
    return MinimalRecord(*board, "i_Zorvel48_ReadTimerValue", 0);
}

// Called through these, as the driver is through its import table: the compiler may not specialise
// the minimal calls for the loops' constant arguments.
int16_t (*volatile g_minimalRead32)(uint64_t, uint32_t*) = MinimalRead32DigitalInputs;
int16_t (*volatile g_minimalSet32On)(uint64_t, uint32_t) = MinimalSet32DigitalOutputsOn;
int16_t (*volatile g_minimalReadTimer)(uint64_t, uint8_t, uint16_t*) = MinimalReadTimerValue;

}  // namespace

#define LOOP extern "C" __attribute__((noinline, used))

LOOP void z48_minimal_read32(uint32_t n)
{
    uint32_t value = 0;
    for (uint32_t i = 0; i < n; ++i) {
        g_minimalRead32(g_handle, &value);
        g_sink = value;
    }
}

LOOP void z48_minimal_set32on(uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) g_minimalSet32On(g_handle, i);
}

LOOP void z48_minimal_readtimer(uint32_t n)
{
    uint16_t value = 0;
    for (uint32_t i = 0; i < n; ++i) {
        g_minimalReadTimer(g_handle, 0, &value);
        g_sink = value;
    }
}

LOOP void z48_driver_read32(uint32_t n)
{
    uint32_t value = 0;
    for (uint32_t i = 0; i < n; ++i) {
        i_Zorvel48_Read32DigitalInputs(g_handle, &value);
        g_sink = value;
    }
}

LOOP void z48_bare_read32(uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) g_sink = RtReadPortUlong(g_inputPort);
}

LOOP void z48_driver_set32on(uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) i_Zorvel48_Set32DigitalOutputsOn(g_handle, i);
}

LOOP void z48_bare_set32on(uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        RtWaitForSingleObject(g_outputLock, 1000);
        RtWritePortUlong(g_outputPort, i);
        RtReleaseMutex(g_outputLock);
    }
}

LOOP void z48_driver_readtimer(uint32_t n)
{
    uint16_t value = 0;
    for (uint32_t i = 0; i < n; ++i) {
        i_Zorvel48_ReadTimerValue(g_handle, 0, &value);
        g_sink = value;
    }
}

LOOP void z48_bare_readtimer(uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        RtWaitForSingleObject(g_timerLock, 1000);
        g_sink = RtReadPortUlong(g_timerPort) & 0xFFFF;
        RtReleaseMutex(g_timerLock);
    }
}

LOOP void z48_driver_lasterror(uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) g_sink = static_cast<uint8_t>(pc_Zorvel48_GetLastError(g_handle)[0]);
}

// The first read after each call: two calls that record different names, each followed by a read,
// against the same two calls alone; the difference is two texts put together.
LOOP void z48_driver_lasterror_fresh(uint32_t n)
{
    uint32_t value = 0;
    uint16_t timer = 0;
    for (uint32_t i = 0; i < n; ++i) {
        i_Zorvel48_Read32DigitalInputs(g_handle, &value);
        g_sink = static_cast<uint8_t>(pc_Zorvel48_GetLastError(g_handle)[0]);
        i_Zorvel48_ReadTimerValue(g_handle, 0, &timer);
        g_sink = static_cast<uint8_t>(pc_Zorvel48_GetLastError(g_handle)[0]);
    }
}

LOOP void z48_driver_lasterror_calls(uint32_t n)
{
    uint32_t value = 0;
    uint16_t timer = 0;
    for (uint32_t i = 0; i < n; ++i) {
        i_Zorvel48_Read32DigitalInputs(g_handle, &value);
        g_sink = value;
        i_Zorvel48_ReadTimerValue(g_handle, 0, &timer);
        g_sink = timer;
    }
}

namespace {
void Put(char*& at, const char* text, size_t length)
{
    std::memcpy(at, text, length);
    at += length;
}
}  // namespace

LOOP void z48_bare_lasterror(uint32_t n)
{
    static const char* volatile name = "i_Zorvel48_ReadTimerValue";
    static const char* volatile message = "No error.";
    static volatile int status = 0;
    for (uint32_t i = 0; i < n; ++i) {
        char digits[12];
        const int length = status == 0 ? (digits[0] = '0', 1) : std::snprintf(digits, sizeof digits, "%d", status);
        const char* function = name;
        const char* text = message;
        char* at = g_text;
        Put(at, function, std::strlen(function));
        Put(at, ": ", 2);
        Put(at, text, std::strlen(text));
        Put(at, " (", 2);
        Put(at, digits, static_cast<size_t>(length));
        Put(at, ")", 2);
        g_sink = static_cast<uint8_t>(g_text[0]);
    }
}

namespace {

void RunAll(uint32_t n)
{
    z48_driver_read32(n);
    z48_bare_read32(n);
    z48_minimal_read32(n);
    z48_driver_set32on(n);
    z48_bare_set32on(n);
    z48_minimal_set32on(n);
    z48_driver_readtimer(n);
    z48_bare_readtimer(n);
    z48_minimal_readtimer(n);
    // The text of the last call: ReadTimerValue's success.
    uint16_t value = 0;
    i_Zorvel48_ReadTimerValue(g_handle, 0, &value);
    z48_driver_lasterror(n);
    z48_bare_lasterror(n);
    z48_driver_lasterror_fresh(n);
    z48_driver_lasterror_calls(n);
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string first = argc > 1 ? argv[1] : "";
    if (first == "-h" || first == "--help") {
        std::printf("usage: zorvel48-bench-instructions [LOOPS]\n"
                    "Runs four driver calls and the bare platform operations they make LOOPS times each\n"
                    "(1..100000000, decimal or 0x hex, default 10000), for callgrind to count (bench/call-overhead).\n");
        return 0;
    }
    if (first == "--version") {
        std::fputs(zorvel48::cli::VersionLine("zorvel48-bench-instructions").c_str(), stdout);
        return 0;
    }
    if (argc > 2) {
        std::fprintf(stderr, "zorvel48-bench-instructions: unexpected argument '%s': only LOOPS is taken\n", argv[2]);
        return 2;
    }
    uint32_t loops = 10000;
    if (argc > 1) {
        std::string why;
        const std::optional<uint64_t> given = zorvel48::cli::ParseWhole(first, 1, 100000000, &why);
        if (!given) {
            std::fprintf(stderr, "zorvel48-bench-instructions: LOOPS %s\n", why.c_str());
            return 2;
        }
        loops = static_cast<uint32_t>(*given);
    }
    const std::string rig = "z48calls-" + std::to_string(getpid());
    std::string error;
    if (!sim::CreateRig(rig, "bridge", sim::ClockKind::Virtual, &error) || !sim::UseRig(rig, &error)) {
        std::fprintf(stderr, "zorvel48-bench-instructions: %s\n", error.c_str());
        sim::RemoveRig(rig, &error);
        return 1;
    }
    int status = 1;
    if (i_Zorvel48_OpenBoardViaIndex(0, &g_handle) == 0) {
        const uint64_t range = sim::Position(0).bar[3] & BOARD_BAR_MASK;
        g_inputPort = range + DI_BLOCK + DI_VALUE;
        g_outputPort = range + DO_BLOCK + DO_VALUE;
        g_timerPort = range + TimerBlock(0) + TIM_VALUE;
        // The same names, so the same locks the driver takes for board 0.
        g_outputLock = RtCreateMutexW(nullptr, FALSE, L"Zorvel48 API DRIVER DigitalOutput MUTEX0");
        g_timerLock = RtCreateMutexW(nullptr, FALSE, L"Zorvel48 API DRIVER Timer MUTEX0");
        if (g_outputLock != nullptr && g_timerLock != nullptr) {
            // The minimal version's board 0: the same ports and locks, at the same handle.
            MinimalBoard& mini = g_minimal[g_handle & 0xFF];
            mini.opened = 1;
            mini.inputPort = g_inputPort;
            mini.outputPort = g_outputPort;
            mini.timerPort[0] = g_timerPort;
            mini.timerPort[1] = range + TimerBlock(1) + TIM_VALUE;
            mini.outputLock = g_outputLock;
            mini.timerLock = g_timerLock;
            g_minimalCount = (g_handle & 0xFF) + 1;
            RunAll(2);  // warm-up
            RunAll(loops);
            std::printf("%s\n", pc_Zorvel48_GetLastError(g_handle));
            std::printf("%s\n", g_text);
            status = std::strcmp(pc_Zorvel48_GetLastError(g_handle), g_text) == 0 ? 0 : 1;
        }
        if (g_outputLock != nullptr) RtCloseHandle(g_outputLock);
        if (g_timerLock != nullptr) RtCloseHandle(g_timerLock);
        i_Zorvel48_CloseBoard(g_handle);
    }
    sim::RemoveRig(rig, &error);
    return status;
}
