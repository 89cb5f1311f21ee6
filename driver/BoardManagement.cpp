// Board count, open, close, board information and the version queries. These functions take no
// lock and record nothing.
#include <cstring>
#include <initializer_list>

#include "BoardCall.h"
#include "BoardManagement.h"
#include "Interrupts.h"

namespace zorvel48 {
namespace {

constexpr uint32_t kVersionWord = 0x01000613;
constexpr char kIdentifier[] = "Zorvel48 identifier not available under RTX";
constexpr uint32_t kMaxIdentifierSize = 50;
constexpr uint32_t kLockNameSize = 100;
constexpr uint32_t kIndexDigitsSize = 11;
constexpr uint32_t kRearmTimerPriority = 127;
constexpr uint8_t kMaxOpenCount = 255;
constexpr uint32_t kPortRangeCount = 3;

// One past the last open slot: a count below it would make the handles of open boards fail their
// check, even for their close, after a scan that could not read what it read before.
uint8_t OpenBoardsReach()
{
    for (uint32_t i = MAX_BOARDS; i > 0; --i)
        if (BoardTable[i - 1].dw_Opened != 0) return static_cast<uint8_t>(i);
    return 0;
}

const wchar_t* const kLockNames[] = {
    L"Zorvel48 API DRIVER DigitalOutput MUTEX",
    L"Zorvel48 API DRIVER EventLogic MUTEX",
    L"Zorvel48 API DRIVER Counter MUTEX",
    L"Zorvel48 API DRIVER Timer MUTEX",
};

HANDLE BoardContext::*const kLockFields[] = {
    &BoardContext::h_DigitalOutputMutex,
    &BoardContext::h_EventLogicMutex,
    &BoardContext::h_CounterMutex,
    &BoardContext::h_TimerMutex,
};

void IndexDigits(uint32_t index, wchar_t (&digits)[kIndexDigitsSize])
{
    wchar_t reversed[kIndexDigitsSize];
    uint32_t count = 0;
    do {
        reversed[count++] = static_cast<wchar_t>(L'0' + index % 10);
        index /= 10;
    } while (index != 0 && count < kIndexDigitsSize - 1);
    for (uint32_t i = 0; i < count; ++i) digits[i] = reversed[count - 1 - i];
    digits[count] = L'\0';
}

void BuildLockName(const wchar_t* base, const wchar_t* digits, wchar_t (&name)[kLockNameSize])
{
    uint32_t length = 0;
    for (const wchar_t* p = base; *p != L'\0' && length < kLockNameSize - 1; ++p) name[length++] = *p;
    for (const wchar_t* p = digits; *p != L'\0' && length < kLockNameSize - 1; ++p) name[length++] = *p;
    name[length] = L'\0';
}

const uint32_t kPortRangeLength[kPortRangeCount] = {IO_RANGE1_PORTS, IO_RANGE2_PORTS, IO_RANGE3_PORTS};

void ReleaseLocks(BoardContext& board)
{
    for (HANDLE BoardContext::*field : kLockFields) {
        if (board.*field == nullptr) continue;
        RtReleaseMutex(board.*field);
        RtCloseHandle(board.*field);
        board.*field = nullptr;
    }
}

void DeleteRearmTimer(BoardContext& board)
{
    if (board.h_RearmTimer == nullptr) return;
    RtDeleteTimer(board.h_RearmTimer);
    board.h_RearmTimer = nullptr;
}

enum class OnRefusal { Stop, GoOn };

// Unmaps the windows and disables the port ranges still held; what the platform refuses stays in
// the slot, so a later attempt gives back only that. The first refusal's status, or 0.
int16_t ReleaseWindowsAndPorts(BoardContext& board, OnRefusal onRefusal)
{
    int16_t status = ZORVEL48_OK;
    for (void* BoardContext::*window : {&BoardContext::p_MemoryWindow, &BoardContext::p_ControllerRegisters}) {
        if (board.*window == nullptr) continue;
        if (RtUnmapMemory(board.*window) != 1) {
            if (onRefusal == OnRefusal::Stop) return ZORVEL48_CLOSE_ERR_UNMAP;
            if (status == ZORVEL48_OK) status = ZORVEL48_CLOSE_ERR_UNMAP;
            continue;
        }
        board.*window = nullptr;
    }
    for (uint32_t range = 0; range < kPortRangeCount; ++range) {
        const uint8_t bit = static_cast<uint8_t>(1u << range);
        if ((board.b_PortRangesEnabled & bit) == 0) continue;
        if (RtDisablePortIo(board.qw_BaseAddress[range + 1], kPortRangeLength[range]) != 1) {
            if (onRefusal == OnRefusal::Stop) return ZORVEL48_CLOSE_ERR_PORT_DISABLE;
            if (status == ZORVEL48_OK) status = ZORVEL48_CLOSE_ERR_PORT_DISABLE;
            continue;
        }
        board.b_PortRangesEnabled = static_cast<uint8_t>(board.b_PortRangesEnabled & ~bit);
    }
    return status;
}

// The final close's release. The timer goes first: its routine writes the board's ports. The locks
// go last, so that a close refused at a window or a port range leaves a board whose functions still
// work; the next close releases only what is left.
int16_t ReleaseResources(BoardContext& board)
{
    DeleteRearmTimer(board);
    const int16_t status = ReleaseWindowsAndPorts(board, OnRefusal::Stop);
    if (status != ZORVEL48_OK) return status;
    ReleaseLocks(board);
    return ZORVEL48_OK;
}

// A failed open gives back all it can. A window or port range the platform refuses to give back
// stays recorded in the slot, for the next open of the board to take over and its close to release.
void RollBack(BoardContext& board)
{
    ReleaseLocks(board);
    DeleteRearmTimer(board);
    ReleaseWindowsAndPorts(board, OnRefusal::GoOn);
    board.qw_DiBase = board.qw_DoBase = board.qw_IrqBase = 0;
    for (uint64_t& base : board.qw_TimerBase) base = 0;
    for (uint64_t& base : board.qw_CounterBase) base = 0;
}

// Maps the windows, enables the port ranges, sets the block addresses and creates the locks and the
// re-arm timer. A window or port range still held from a failed open of this board is taken over.
// On a failure what was acquired is given back again.
int16_t AcquireResources(BoardContext& board, uint32_t index)
{
    if (board.p_ControllerRegisters == nullptr) {
        board.p_ControllerRegisters = RtMapMemory(board.qw_ControllerPhysical, CONTROLLER_WINDOW_MAP_LENGTH, 0);
        if (board.p_ControllerRegisters == nullptr) {
            RollBack(board);
            return ZORVEL48_ERR_CONTROLLER_MAP;
        }
    }

    if (board.p_MemoryWindow == nullptr) {
        board.p_MemoryWindow = RtMapMemory(board.qw_BaseAddress[0], BOARD_MEMORY_WINDOW_LENGTH, 0);
        if (board.p_MemoryWindow == nullptr) {
            RollBack(board);
            return ZORVEL48_ERR_MEMORY_MAP;
        }
    }

    for (uint32_t range = 0; range < kPortRangeCount; ++range) {
        const uint8_t bit = static_cast<uint8_t>(1u << range);
        if ((board.b_PortRangesEnabled & bit) != 0) continue;
        if (RtEnablePortIo(board.qw_BaseAddress[range + 1], kPortRangeLength[range]) != 1) {
            RollBack(board);
            return ZORVEL48_ERR_PORT_ENABLE;
        }
        board.b_PortRangesEnabled = static_cast<uint8_t>(board.b_PortRangesEnabled | bit);
    }

    const uint64_t registers = board.qw_BaseAddress[3];
    board.qw_DiBase = registers + DI_BLOCK;
    board.qw_DoBase = registers + DO_BLOCK;
    board.qw_IrqBase = registers + IRQ_BLOCK;
    for (uint32_t n = 0; n < TIMER_COUNT; ++n) board.qw_TimerBase[n] = registers + TimerBlock(n);
    for (uint32_t n = 0; n < COUNTER_COUNT; ++n) board.qw_CounterBase[n] = registers + CounterBlock(n);

    wchar_t digits[kIndexDigitsSize];
    IndexDigits(index, digits);
    for (uint32_t lock = 0; lock < 4; ++lock) {
        wchar_t name[kLockNameSize];
        BuildLockName(kLockNames[lock], digits, name);
        board.*kLockFields[lock] = RtCreateMutexW(nullptr, FALSE, name);
        if (board.*kLockFields[lock] == nullptr) {
            RollBack(board);
            return ZORVEL48_ERR_LOCK_CREATE;
        }
    }

    // A board without a re-arm timer still opens; its muted short-circuit interrupt stays off.
    board.h_RearmTimer = RtCreateTimer(nullptr, 0, OutputRearmTimerHandler, &board, kRearmTimerPriority, CLOCK_FASTEST);
    return ZORVEL48_OK;
}

}  // namespace

int16_t ReleaseBoard(uint64_t h_DeviceHandle)
{
    BoardContext* board = BoardFromHandle(h_DeviceHandle);
    if (board == nullptr) return ZORVEL48_INVALID_HANDLE;
    if (board->b_OpenCount > 1) {
        --board->b_OpenCount;
        return ZORVEL48_OK;
    }
    // No service routine or interrupt thread may run on a slot that is about to be zeroed. A routine
    // that another process installed (the parent of a fork) is that process's, on the same board.
    if (board->b_IntRoutineInstalled != 0 && board->dw_OwnerProcessId == GetCurrentProcessId() &&
        DetachInterruptRoutine(*board) != ZORVEL48_OK)
        return ZORVEL48_ERR_INTERRUPT;
    const int16_t status = ReleaseResources(*board);
    if (status != ZORVEL48_OK) return status;
    board->dw_Opened = 0;
    std::memset(static_cast<void*>(board), 0, sizeof *board);
    return ZORVEL48_OK;
}

}  // namespace zorvel48

using namespace zorvel48;

extern "C" {

int16_t i_Zorvel48_GetNumberOfBoards(uint8_t* pb_NumberOfBoards)
{
    *pb_NumberOfBoards = ScanBoards();
    return ZORVEL48_OK;
}

int16_t i_Zorvel48_OpenBoardViaIndex(uint8_t b_BoardIndex, uint64_t* ph_DeviceHandle)
{
    const uint8_t found = ScanBoards();
    b_BoardCount = found > OpenBoardsReach() ? found : OpenBoardsReach();
    if (found == 0) return ZORVEL48_INVALID_HANDLE;
    if (b_BoardIndex >= found) return -2;

    BoardContext& board = BoardTable[b_BoardIndex];
    if (board.dw_Opened != 0) {
        // A repeated open shares the first open's resources and only counts the reference.
        if (board.b_OpenCount == kMaxOpenCount) return ZORVEL48_ERR_OPEN_COUNT;
    } else {
        const int16_t status = AcquireResources(board, b_BoardIndex);
        if (status != ZORVEL48_OK) return status;
        board.b_RearmPending = 0;
        board.dw_Opened = 1;
    }
    ++board.b_OpenCount;
    *ph_DeviceHandle = b_BoardIndex;
    return ZORVEL48_OK;
}

int16_t i_Zorvel48_OpenBoardViaIdentifier(const char*, uint64_t*)
{
    return ZORVEL48_ERR_CONTROLLER_MAP;
}

int16_t i_Zorvel48_CloseBoard(uint64_t h_DeviceHandle)
{
    return ReleaseBoard(h_DeviceHandle);
}

int16_t i_Zorvel48_GetBoardInformation(uint8_t b_BoardIndex, uint32_t IdentifierStringSize, char* pc_Identifier,
                                       uint32_t* pdw_UINumber, uint32_t* pdw_DeviceNumber, uint32_t* pdw_BusNumber,
                                       uint32_t* pdw_BaseAddress0, uint32_t* pdw_BaseAddress1,
                                       uint32_t* pdw_BaseAddress2, uint32_t* pdw_BaseAddress3, uint8_t* pb_Interrupt)
{
    uint64_t handle = 0;
    if (i_Zorvel48_OpenBoardViaIndex(b_BoardIndex, &handle) != ZORVEL48_OK) return ZORVEL48_INVALID_HANDLE;
    if (IdentifierStringSize > kMaxIdentifierSize) {
        ReleaseBoard(handle);
        return -1000;
    }
    const BoardContext& board = BoardTable[b_BoardIndex];
    *pdw_BaseAddress0 = static_cast<uint32_t>(board.qw_BaseAddress[0]);
    *pdw_BaseAddress1 = static_cast<uint32_t>(board.qw_BaseAddress[1]);
    *pdw_BaseAddress2 = static_cast<uint32_t>(board.qw_BaseAddress[2]);
    *pdw_BaseAddress3 = static_cast<uint32_t>(board.qw_BaseAddress[3]);
    *pb_Interrupt = board.b_InterruptLine;
    *pdw_UINumber = board.dw_UINumber;
    *pdw_DeviceNumber = board.dw_DeviceNumber;
    *pdw_BusNumber = board.dw_BusNumber;
    if (IdentifierStringSize > 0) {
        const uint32_t length = IdentifierStringSize - 1 < sizeof kIdentifier - 1 ? IdentifierStringSize - 1
                                                                                  : static_cast<uint32_t>(sizeof kIdentifier - 1);
        std::memcpy(pc_Identifier, kIdentifier, length);
        pc_Identifier[length] = '\0';
    }
    return ReleaseBoard(handle);
}

int16_t i_Zorvel48_GetDeviceDriverVersion(uint64_t, uint32_t* pdw_Version)
{
    *pdw_Version = kVersionWord;
    return ZORVEL48_OK;
}

int16_t i_Zorvel48_GetDLLVersion(uint32_t* pdw_Version)
{
    *pdw_Version = kVersionWord;
    return ZORVEL48_OK;
}

// The library's entry: nothing to do for any reason it is called with.
ZORVEL48_API BOOL DllMain(HANDLE, uint32_t, void*)
{
    return TRUE;
}

}  // extern "C"
