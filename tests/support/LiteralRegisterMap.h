// The board's and the bridge's hardware interface written out as plain numbers, the way the board's
// register manual lists it. Tests check the driver and the rig against these numbers, never against
// the register header they both share: a wrong offset or bit in that header cannot hide here.
#pragma once

#include <cstdint>

namespace zorvel48::test::lit {

// ---- PCI functions and configuration space ----
inline constexpr uint16_t kBridgeVendor = 0x10B5;
inline constexpr uint16_t kBridgeDevice = 0x8111;
inline constexpr uint16_t kBoardVendor = 0x7051;
inline constexpr uint16_t kBoardDevice = 0x2A63;
inline constexpr uint32_t kCfgVendor = 0x00;        // 16 bit
inline constexpr uint32_t kCfgDevice = 0x02;        // 16 bit
inline constexpr uint32_t kCfgBar[4] = {0x10, 0x14, 0x18, 0x1C};
inline constexpr uint32_t kCfgBridgeBuses = 0x18;   // bits 8..15: secondary bus
inline constexpr uint32_t kCfgInterruptLine = 0x3C; // 8 bit
inline constexpr uint32_t kControllerBarMask = 0xFFFFFFF0;
inline constexpr uint32_t kBoardBarMask = 0xFFFFFFFE;

// ---- Windows and port ranges ----
inline constexpr uint32_t kControllerMapLength = 0xFFFF;
inline constexpr uint32_t kBoardMemoryLength = 0x200;
inline constexpr uint32_t kRange1Ports = 256;
inline constexpr uint32_t kRange2Ports = 16;
inline constexpr uint32_t kRange3Ports = 256;

// ---- I/O range 3: block bases ----
inline constexpr uint32_t kDiBlock = 0x00;
inline constexpr uint32_t kDoBlock = 0x20;
inline constexpr uint32_t kIrqBlock = 0x30;
inline constexpr uint32_t kTimerBlock[2] = {0x40, 0x60};
inline constexpr uint32_t kCounterBlock[4] = {0x80, 0xA0, 0xC0, 0xE0};

// ---- DI block ----
inline constexpr uint32_t kDiValue = 0x00;
inline constexpr uint32_t kEvlMask1 = 0x04;
inline constexpr uint32_t kEvlMask2 = 0x08;
inline constexpr uint32_t kEvlStatus = 0x0C;
inline constexpr uint32_t kEvlCtrl = 0x10;
inline constexpr uint32_t kEvlCtrlPending = 0x1;    // bit 0
inline constexpr uint32_t kEvlCtrlLogic = 0x2;      // bit 1: 0 OR, 1 AND
inline constexpr uint32_t kEvlCtrlRun = 0x4;        // bit 2

// ---- DO block (offsets in range 3) ----
inline constexpr uint32_t kDoValue = 0x20;
inline constexpr uint32_t kDoIrqEnable = 0x24;
inline constexpr uint32_t kDoFaultStatus = 0x28;
inline constexpr uint32_t kDoIrqStatus = 0x2C;
inline constexpr uint32_t kDoFaultShortCircuit = 0x1;  // bit 0, "CC"
inline constexpr uint32_t kDoFaultLowSupply = 0x2;     // bit 1, "VCC"
inline constexpr uint32_t kDoFaultAcknowledge = 0xFFFFFFFF;
inline constexpr uint32_t kDoIrqPending = 0x1;

// ---- Board interrupt enable ----
inline constexpr uint32_t kIrqEnable = 0x30;
inline constexpr uint32_t kIrqEnableOn = 1;
inline constexpr uint32_t kIrqEnableOff = 0;

// ---- Timer block (offsets in the block) ----
inline constexpr uint32_t kTimValue = 0x00;
inline constexpr uint32_t kTimReload = 0x04;
inline constexpr uint32_t kTimTimebase = 0x08;
inline constexpr uint32_t kTimCtrl = 0x0C;
inline constexpr uint32_t kTimStatus = 0x10;
inline constexpr uint32_t kTimIrqStatus = 0x14;
inline constexpr uint32_t kTimCtrlRun = 0x1;           // bit 0
inline constexpr uint32_t kTimCtrlIrq = 0x2;           // bit 1
inline constexpr uint32_t kTimCtrlTimerMode = 0x10;    // bit 4
inline constexpr uint32_t kTimCtrlTrigger = 0x200;     // bit 9
inline constexpr uint32_t kTimCtrlContinuous = 0x4000; // bit 14
inline constexpr uint32_t kTimStatusRun = 0x1;         // bit 0: running, or run down in watchdog mode
inline constexpr uint32_t kTimStatusTriggered = 0x2;   // bit 1
inline constexpr uint32_t kTimStatusTimerMode = 0x10;  // bit 4
inline constexpr uint32_t kTimebaseUs = 1, kTimebaseMs = 2, kTimebaseS = 3;

// ---- Counter block (offsets in the block) ----
inline constexpr uint32_t kCntValue = 0x00;
inline constexpr uint32_t kCntReload = 0x04;
inline constexpr uint32_t kCntCtrl = 0x0C;
inline constexpr uint32_t kCntIrqStatus = 0x14;
inline constexpr uint32_t kCntCtrlRun = 0x1;           // bit 0
inline constexpr uint32_t kCntCtrlIrq = 0x2;           // bit 1
inline constexpr uint32_t kCntCtrlEndReached = 0x8;    // bit 3, read back
inline constexpr uint32_t kCntCtrlTrigger = 0x200;     // bit 9
inline constexpr uint32_t kCntCtrlClear = 0x400;       // bit 10
inline constexpr uint32_t kCntCtrlRising = 0x10000;    // bits 16..17 = 1
inline constexpr uint32_t kCntCtrlFalling = 0x20000;   // bits 16..17 = 2
inline constexpr uint32_t kCntCtrlBothEdges = 0x30000; // bits 16..17 = 3
inline constexpr uint32_t kCntCtrlUp = 0x40000;        // bit 18
inline constexpr uint32_t kCntCtrlStarted = 0x80000;   // bit 19

// ---- Controller registers (offsets in the bridge's controller window) ----
inline constexpr uint32_t kCtrlIrqEnable = 0x1010;        // 32 bit
inline constexpr uint32_t kCtrlIrqStatus = 0x1018;        // read as 8 bit
inline constexpr uint32_t kCtrlBoardIrqControl = 0x1020;  // 32 bit
inline constexpr uint32_t kCtrlBoardIrqStatus = 0x1024;   // 32 bit
inline constexpr uint32_t kCtrlIrqEnableForward = 0x2;    // bit 1
inline constexpr uint32_t kCtrlIrqEnableAlways = 0x80000000;  // bit 31
inline constexpr uint32_t kCtrlIrqStatusBoard = 0x2;      // bit 1
inline constexpr uint32_t kCtrlBoardIrqControlInput = 0x200;  // bit 9
inline constexpr uint32_t kCtrlBoardIrqStatusFired = 0x2; // bit 1

// ---- Every register of range 3, with the accesses and bits the driver may use ----
enum Use : uint8_t { kNone = 0, kRead = 1, kWrite = 2, kReadWrite = 3 };

struct Register {
    const char* name;
    uint32_t offset;      // in I/O range 3
    uint32_t width;       // bits
    uint8_t use;          // what the driver does with it (Use)
    uint32_t writtenBits; // bits a driver write may set beyond those it read back from the register
};

inline constexpr Register kRegisters[] = {
    {"DI_VALUE", 0x00, 32, kRead, 0},
    {"EVL_MASK1", 0x04, 32, kWrite, 0xFFFFFFFF},
    {"EVL_MASK2", 0x08, 32, kWrite, 0xFFFFFFFF},
    {"EVL_STATUS", 0x0C, 32, kRead, 0},
    {"EVL_CTRL", 0x10, 32, kReadWrite, 0x6},
    {"DO_VALUE", 0x20, 32, kReadWrite, 0xFFFFFFFF},
    {"DO_IRQ_ENABLE", 0x24, 32, kReadWrite, 0xFF},  // the caller's 8-bit mask, zero-extended
    {"DO_FAULT_STATUS", 0x28, 32, kReadWrite, 0xFFFFFFFF},
    {"DO_IRQ_STATUS", 0x2C, 32, kRead, 0},
    {"IRQ_ENABLE", 0x30, 32, kWrite, 0x1},
    {"TIM_VALUE 0", 0x40, 32, kRead, 0},
    {"TIM_RELOAD 0", 0x44, 32, kWrite, 0xFFF},
    {"TIM_TIMEBASE 0", 0x48, 32, kWrite, 0x3},
    {"TIM_CTRL 0", 0x4C, 32, kReadWrite, 0x4213},
    {"TIM_STATUS 0", 0x50, 32, kRead, 0},
    {"TIM_IRQ_STATUS 0", 0x54, 32, kRead, 0},
    {"TIM_VALUE 1", 0x60, 32, kRead, 0},
    {"TIM_RELOAD 1", 0x64, 32, kWrite, 0xFFF},
    {"TIM_TIMEBASE 1", 0x68, 32, kWrite, 0x3},
    {"TIM_CTRL 1", 0x6C, 32, kReadWrite, 0x4213},
    {"TIM_STATUS 1", 0x70, 32, kRead, 0},
    {"TIM_IRQ_STATUS 1", 0x74, 32, kRead, 0},
    {"CNT_VALUE 0", 0x80, 32, kRead, 0},
    {"CNT_RELOAD 0", 0x84, 32, kWrite, 0xFFFFFFFF},
    {"CNT_CTRL 0", 0x8C, 32, kReadWrite, 0xF0603},
    {"CNT_IRQ_STATUS 0", 0x94, 32, kRead, 0},
    {"CNT_VALUE 1", 0xA0, 32, kRead, 0},
    {"CNT_RELOAD 1", 0xA4, 32, kWrite, 0xFFFFFFFF},
    {"CNT_CTRL 1", 0xAC, 32, kReadWrite, 0xF0603},
    {"CNT_IRQ_STATUS 1", 0xB4, 32, kRead, 0},
    {"CNT_VALUE 2", 0xC0, 32, kRead, 0},
    {"CNT_RELOAD 2", 0xC4, 32, kWrite, 0xFFFFFFFF},
    {"CNT_CTRL 2", 0xCC, 32, kReadWrite, 0xF0603},
    {"CNT_IRQ_STATUS 2", 0xD4, 32, kRead, 0},
    {"CNT_VALUE 3", 0xE0, 32, kRead, 0},
    {"CNT_RELOAD 3", 0xE4, 32, kWrite, 0xFFFFFFFF},
    {"CNT_CTRL 3", 0xEC, 32, kReadWrite, 0xF0603},
    {"CNT_IRQ_STATUS 3", 0xF4, 32, kNone, 0},  // counter 3 is not wired to the interrupt output
};

// The controller registers of the bridge's window: plain memory, one of them read as a byte.
struct ControllerRegister {
    const char* name;
    uint32_t offset;  // in the controller window
    uint32_t width;   // bits the driver reads or writes
};

inline constexpr ControllerRegister kControllerRegisters[] = {
    {"CTRL_IRQ_ENABLE", 0x1010, 32},
    {"CTRL_IRQ_STATUS", 0x1018, 8},
    {"CTRL_BOARD_IRQ_CONTROL", 0x1020, 32},
    {"CTRL_BOARD_IRQ_STATUS", 0x1024, 32},
};

// The register at `offset` of range 3, or null when the manual lists none there.
inline const Register* RegisterAt(uint32_t offset)
{
    for (const Register& r : kRegisters) {
        if (r.offset == offset) return &r;
    }
    return nullptr;
}

}  // namespace zorvel48::test::lit
