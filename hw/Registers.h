// Zorvel48 register map: PCI identities, windows, register blocks, registers and bits.
// The driver and the simulated board both use these names; no other file writes a raw offset.
#pragma once

#include <cstdint>

namespace zorvel48 {

// PCI identities
inline constexpr uint16_t PCI_BRIDGE_VENDOR_ID = 0x10B5;
inline constexpr uint16_t PCI_BRIDGE_DEVICE_ID = 0x8111;
inline constexpr uint16_t PCI_BOARD_VENDOR_ID = 0x7051;
inline constexpr uint16_t PCI_BOARD_DEVICE_ID = 0x2A63;

// PCI configuration space
inline constexpr uint32_t PCI_BUS_DATA_CONFIGURATION = 4;  // bus data type of RtGetBusDataByOffset
inline constexpr uint32_t PCI_HEADER_LENGTH = 64;
inline constexpr uint32_t PCI_CFG_VENDOR_ID = 0x00;      // 16 bit
inline constexpr uint32_t PCI_CFG_DEVICE_ID = 0x02;      // 16 bit
inline constexpr uint32_t PCI_CFG_HEADER_TYPE = 0x0E;    // 8 bit, bit 7 = multi-function
inline constexpr uint32_t PCI_CFG_BAR0 = 0x10;
inline constexpr uint32_t PCI_CFG_BAR1 = 0x14;
inline constexpr uint32_t PCI_CFG_BAR2 = 0x18;
inline constexpr uint32_t PCI_CFG_BAR3 = 0x1C;
inline constexpr uint32_t PCI_CFG_BUS_NUMBERS = 0x18;    // bridge: bits 8..15 secondary bus
inline constexpr uint32_t PCI_CFG_INTERRUPT_LINE = 0x3C; // 8 bit
inline constexpr uint32_t PCI_SECONDARY_BUS_SHIFT = 8;
inline constexpr uint32_t PCI_BUS_BYTE_MASK = 0xFF;
inline constexpr uint16_t PCI_VENDOR_NONE = 0xFFFF;
inline constexpr uint32_t PCI_MAX_DEVICES = 32;
inline constexpr uint32_t PCI_MAX_FUNCTIONS = 8;
inline constexpr uint32_t PCI_SLOT_FUNCTION_SHIFT = 5;   // slot word: device bits 0-4, function bits 5-7
inline constexpr uint32_t PCI_READ_NO_BUS = 0;
inline constexpr uint32_t PCI_READ_NOTHING = 2;

// Base address masks
inline constexpr uint32_t CONTROLLER_BAR_MASK = 0xFFFFFFF0;
inline constexpr uint32_t BOARD_BAR_MASK = 0xFFFFFFFE;

// Windows and port ranges of an open board
inline constexpr uint32_t CONTROLLER_WINDOW_MAP_LENGTH = 0xFFFF;
inline constexpr uint32_t CONTROLLER_WINDOW_SIZE = 0x10000;
inline constexpr uint32_t BOARD_MEMORY_WINDOW_LENGTH = 0x200;
inline constexpr uint32_t IO_RANGE1_PORTS = 256;
inline constexpr uint32_t IO_RANGE2_PORTS = 16;
inline constexpr uint32_t IO_RANGE3_PORTS = 256;

// Block offsets in I/O range 3
inline constexpr uint32_t DI_BLOCK = 0x00;
inline constexpr uint32_t DO_BLOCK = 0x20;
inline constexpr uint32_t IRQ_BLOCK = 0x30;
inline constexpr uint32_t TIMER_BLOCK0 = 0x40;
inline constexpr uint32_t TIMER_BLOCK_STRIDE = 0x20;
inline constexpr uint32_t COUNTER_BLOCK0 = 0x80;
inline constexpr uint32_t COUNTER_BLOCK_STRIDE = 0x20;
inline constexpr uint32_t TIMER_COUNT = 2;
inline constexpr uint32_t COUNTER_COUNT = 4;
inline constexpr uint32_t COUNTERS_WITH_INTERRUPT = 3;  // counter 3 is not wired to the interrupt output

// The 32 inputs and the 32 outputs are one register each; channels are read and written alone or in
// ports of 4, 8 or 16
inline constexpr uint32_t CHANNEL_COUNT = 32;
inline constexpr uint32_t PORT4_CHANNELS = 4;
inline constexpr uint32_t PORT8_CHANNELS = 8;
inline constexpr uint32_t PORT16_CHANNELS = 16;
inline constexpr uint32_t PORT4_COUNT = CHANNEL_COUNT / PORT4_CHANNELS;
inline constexpr uint32_t PORT8_COUNT = CHANNEL_COUNT / PORT8_CHANNELS;
inline constexpr uint32_t PORT16_COUNT = CHANNEL_COUNT / PORT16_CHANNELS;
inline constexpr uint32_t PORT4_MASK = (1u << PORT4_CHANNELS) - 1u;

inline constexpr uint32_t TimerBlock(uint32_t n) { return TIMER_BLOCK0 + TIMER_BLOCK_STRIDE * n; }
inline constexpr uint32_t CounterBlock(uint32_t n) { return COUNTER_BLOCK0 + COUNTER_BLOCK_STRIDE * n; }

// DI block registers (offsets in the block)
inline constexpr uint32_t DI_VALUE = 0x00;
inline constexpr uint32_t EVL_MASK1 = 0x04;
inline constexpr uint32_t EVL_MASK2 = 0x08;
inline constexpr uint32_t EVL_STATUS = 0x0C;
inline constexpr uint32_t EVL_CTRL = 0x10;
inline constexpr uint32_t EVL_CTRL_PENDING = 1u << 0;
inline constexpr uint32_t EVL_CTRL_LOGIC = 1u << 1;
inline constexpr uint32_t EVL_CTRL_LOGIC_SHIFT = 1;
inline constexpr uint32_t EVL_CTRL_LOGIC_HIGHEST = 1;  // a field of one bit
inline constexpr uint32_t EVL_CTRL_RUN = 1u << 2;
inline constexpr uint32_t DI_PORT_MASK16 = 0xFFFF;  // inputs 0 to 15, captured with an event-logic event

// DO block registers
inline constexpr uint32_t DO_VALUE = 0x00;
inline constexpr uint32_t DO_IRQ_ENABLE = 0x04;
inline constexpr uint32_t DO_FAULT_STATUS = 0x08;
inline constexpr uint32_t DO_IRQ_STATUS = 0x0C;
inline constexpr uint32_t DO_FAULT_SHORT_CIRCUIT = 1u << 0;  // "CC"
inline constexpr uint32_t DO_FAULT_LOW_SUPPLY = 1u << 1;     // "VCC"
inline constexpr uint32_t DO_FAULT_BITS = DO_FAULT_SHORT_CIRCUIT | DO_FAULT_LOW_SUPPLY;
inline constexpr uint32_t DO_FAULT_ACKNOWLEDGE = 0xFFFFFFFF;
inline constexpr uint32_t DO_IRQ_PENDING = 1u << 0;

// Board interrupt enable
inline constexpr uint32_t IRQ_ENABLE = 0x00;
inline constexpr uint32_t IRQ_ENABLE_ON = 1;
inline constexpr uint32_t IRQ_ENABLE_OFF = 0;

// Timer block registers
inline constexpr uint32_t TIM_VALUE = 0x00;
inline constexpr uint32_t TIM_RELOAD = 0x04;
inline constexpr uint32_t TIM_TIMEBASE = 0x08;
inline constexpr uint32_t TIM_CTRL = 0x0C;
inline constexpr uint32_t TIM_STATUS = 0x10;
inline constexpr uint32_t TIM_IRQ_STATUS = 0x14;
inline constexpr uint32_t TIM_CTRL_RUN = 1u << 0;
inline constexpr uint32_t TIM_CTRL_IRQ_ENABLE = 1u << 1;
inline constexpr uint32_t TIM_CTRL_IRQ_ENABLE_SHIFT = 1;
inline constexpr uint32_t TIM_CTRL_TIMER_MODE = 1u << 4;
inline constexpr uint32_t TIM_CTRL_TRIGGER = 1u << 9;
inline constexpr uint32_t TIM_CTRL_CONTINUOUS = 1u << 14;
inline constexpr uint32_t TIM_STATUS_RUN = 1u << 0;        // running (timer mode) or run down (watchdog mode)
inline constexpr uint32_t TIM_STATUS_TRIGGERED = 1u << 1;
inline constexpr uint32_t TIM_STATUS_TIMER_MODE = 1u << 4;
inline constexpr uint32_t TIM_IRQ_PENDING = 1u << 0;
inline constexpr uint32_t TIM_VALUE_MASK = 0xFFFF;
inline constexpr uint32_t TIM_TIMEBASE_US = 1;
inline constexpr uint32_t TIM_TIMEBASE_MS = 2;
inline constexpr uint32_t TIM_TIMEBASE_S = 3;
inline constexpr uint32_t TIM_RELOAD_HIGHEST = 0xFFF;

// Counter block registers
inline constexpr uint32_t CNT_VALUE = 0x00;
inline constexpr uint32_t CNT_RELOAD = 0x04;
inline constexpr uint32_t CNT_CTRL = 0x0C;
inline constexpr uint32_t CNT_IRQ_STATUS = 0x14;
inline constexpr uint32_t CNT_CTRL_RUN = 1u << 0;
inline constexpr uint32_t CNT_CTRL_IRQ_ENABLE = 1u << 1;
inline constexpr uint32_t CNT_CTRL_IRQ_ENABLE_SHIFT = 1;
inline constexpr uint32_t CNT_CTRL_END_REACHED = 1u << 3;
inline constexpr uint32_t CNT_CTRL_TRIGGER = 1u << 9;
inline constexpr uint32_t CNT_CTRL_CLEAR = 1u << 10;
inline constexpr uint32_t CNT_CTRL_EDGE_SHIFT = 16;
inline constexpr uint32_t CNT_CTRL_EDGE_MASK = 3u << 16;
inline constexpr uint32_t CNT_CTRL_EDGE_RISING = 1;
inline constexpr uint32_t CNT_CTRL_EDGE_FALLING = 2;
inline constexpr uint32_t CNT_CTRL_EDGE_BOTH = 3;
inline constexpr uint32_t CNT_CTRL_DIRECTION_SHIFT = 18;
inline constexpr uint32_t CNT_CTRL_DIRECTION_HIGHEST = 1;  // a field of one bit: 1 counts up
inline constexpr uint32_t CNT_CTRL_UP = 1u << 18;
inline constexpr uint32_t CNT_CTRL_STARTED = 1u << 19;
inline constexpr uint32_t CNT_IRQ_PENDING = 1u << 0;

// Controller registers (bridge window, plain memory)
inline constexpr uint32_t CTRL_IRQ_ENABLE = 0x1010;
inline constexpr uint32_t CTRL_IRQ_STATUS = 0x1018;          // the service routine reads the low byte
inline constexpr uint32_t CTRL_BOARD_IRQ_CONTROL = 0x1020;
inline constexpr uint32_t CTRL_BOARD_IRQ_STATUS = 0x1024;
inline constexpr uint32_t CTRL_IRQ_ENABLE_FORWARD = 1u << 1;
inline constexpr uint32_t CTRL_IRQ_ENABLE_ALWAYS = 1u << 31;
inline constexpr uint32_t CTRL_IRQ_STATUS_BOARD = 1u << 1;
inline constexpr uint32_t CTRL_BOARD_IRQ_CONTROL_INPUT = 1u << 9;
inline constexpr uint32_t CTRL_BOARD_IRQ_STATUS_FIRED = 1u << 1;

}  // namespace zorvel48
