// PCI configuration space of the rig's functions: the headers as hardware encodes them, and the reads
// that the platform answers from them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "RigLayout.h"

namespace zorvel48::rig {

// Identities of the unrelated functions and of the other vendor's bridge.
inline constexpr uint16_t kForeignBridgeVendorId = 0x12D8;
inline constexpr uint16_t kForeignBridgeDeviceId = 0xE130;

// Physical placement of the windows and the port ranges.
inline constexpr uint64_t kControllerWindowBase = 0xE0000000;
inline constexpr uint64_t kBoardWindowBase = 0xF0000000;
inline constexpr uint32_t kIoBase = 0x2000;
inline constexpr uint32_t kIoStride = 0x400;
inline constexpr uint32_t kIoRangeOffset[4] = {0, 0x000, 0x100, 0x200};
inline constexpr uint32_t kIoRangePorts[4] = {0, 256, 16, 256};
inline constexpr uint32_t kMsiCapabilityOffset = 0x50;

// 0: no such bus; 2 with vendor 0xFFFF in the buffer: nothing at that slot; else the bytes copied.
uint32_t ReadConfiguration(const RigShared& rig, uint32_t bus, uint32_t slot, void* buffer, uint32_t offset,
                           uint32_t length);

// Index into rig.functions, or -1.
int FindFunction(const RigShared& rig, uint32_t bus, uint32_t slot);

// The board whose interrupt a function stands for: the board itself, or the board behind a bridge.
int BoardOfFunction(const RigShared& rig, int function);

// Whether the function's configuration space lists a message-signalled interrupt capability.
bool HasMsiCapability(const RigShared& rig, int function);

// Where a board sits on the buses, as a look at the rig shows it.
struct BoardPlace {
    uint32_t bus = 0, device = 0, function = 0;
    bool behindBridge = false;
    bool foreignBridge = false;
    uint32_t bridgeBus = 0, bridgeDevice = 0;
    uint32_t bar[4] = {};
    uint8_t interruptLine = 0;
    bool msiCapable = false;
};
BoardPlace PlaceOf(const RigShared& rig, int board);
// The first port of a board's I/O range (1 to 3), as its base address register decodes it.
uint32_t IoBaseOf(const RigShared& rig, int board, uint32_t range);
// The memory behind the window that holds [physical, physical + length), and the board the window
// belongs to or stands in front of; null when no one window holds all of it.
uint8_t* WindowMemoryFor(RigShared& rig, uint64_t physical, size_t length, int* board);

// Little-endian accessors of a configuration header.
uint16_t ConfigWord(const PciFunctionRecord& f, uint32_t offset);
uint32_t ConfigDword(const PciFunctionRecord& f, uint32_t offset);
void PutConfigWord(PciFunctionRecord& f, uint32_t offset, uint16_t value);
void PutConfigDword(PciFunctionRecord& f, uint32_t offset, uint32_t value);

}  // namespace zorvel48::rig

namespace zorvel48::rig {

// Headers as the rig lays them out.
void BuildFillerHeader(PciFunctionRecord& f, uint16_t vendor, uint16_t device, uint32_t classCode);
void BuildBridgeHeader(PciFunctionRecord& f, uint16_t vendor, uint16_t device, uint32_t controllerPhysical,
                       uint8_t secondaryBus);
void BuildBoardHeader(PciFunctionRecord& f, uint32_t memoryPhysical, const uint32_t ioBase[4], uint8_t line, bool msi);
void MarkMultiFunction(PciFunctionRecord& f);

}  // namespace zorvel48::rig
