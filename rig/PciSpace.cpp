// Configuration headers of the rig's functions and the reads the platform answers from them.
#include "PciSpace.h"

#include <cstring>

#include "Registers.h"

namespace zorvel48::rig {
namespace {

constexpr uint32_t kCommand = 0x04;
constexpr uint32_t kStatus = 0x06;
constexpr uint32_t kRevisionClass = 0x08;
constexpr uint32_t kSubsystem = 0x2C;
constexpr uint32_t kCapabilities = 0x34;
constexpr uint32_t kInterruptPin = 0x3D;
constexpr uint16_t kCommandMemoryIo = 0x0003;
constexpr uint16_t kCommandBridge = 0x0007;
constexpr uint16_t kStatusCapabilities = 0x0010;
constexpr uint8_t kHeaderBridge = 0x01;
constexpr uint8_t kHeaderMultiFunction = 0x80;
constexpr uint32_t kIoBarFlag = 0x1;
constexpr uint32_t kPrefetchableMemoryFlag = 0x8;
constexpr uint32_t kBridgeClass = 0x060400;
constexpr uint32_t kBoardClass = 0x118000;  // data acquisition controller
constexpr uint8_t kCapabilityMsi = 0x05;
constexpr uint16_t kMsi64Bit = 0x0080;
constexpr uint8_t kNoInterruptLine = 0xFF;

void PutIdentity(PciFunctionRecord& f, uint16_t vendor, uint16_t device, uint32_t classCode, uint8_t revision)
{
    PutConfigWord(f, PCI_CFG_VENDOR_ID, vendor);
    PutConfigWord(f, PCI_CFG_DEVICE_ID, device);
    // The revision is the lowest byte and the class code the three above it: class 0x118000 with
    // revision 0x01 gives 0x11800001.
    PutConfigDword(f, kRevisionClass, classCode << 8 | revision);
}

}  // namespace

// Put together from bytes, low byte first, so neither alignment nor the host's byte order matters:
// bytes 0x34, 0x12 read as 0x1234. The offset is not checked; offset + 1 must still lie in the
// configuration space.
uint16_t ConfigWord(const PciFunctionRecord& f, uint32_t offset)
{
    return static_cast<uint16_t>(f.config[offset] | f.config[offset + 1] << 8);
}

uint32_t ConfigDword(const PciFunctionRecord& f, uint32_t offset)
{
    return static_cast<uint32_t>(ConfigWord(f, offset)) | static_cast<uint32_t>(ConfigWord(f, offset + 2)) << 16;
}

void PutConfigWord(PciFunctionRecord& f, uint32_t offset, uint16_t value)
{
    f.config[offset] = static_cast<uint8_t>(value);
    f.config[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void PutConfigDword(PciFunctionRecord& f, uint32_t offset, uint32_t value)
{
    PutConfigWord(f, offset, static_cast<uint16_t>(value));
    PutConfigWord(f, offset + 2, static_cast<uint16_t>(value >> 16));
}

// Like the other builders it writes only the fields it names. The rest of the record keeps what it
// held, so stale bytes would show up in the header.
void BuildFillerHeader(PciFunctionRecord& f, uint16_t vendor, uint16_t device, uint32_t classCode)
{
    PutIdentity(f, vendor, device, classCode, 0x02);
    PutConfigWord(f, kCommand, kCommandMemoryIo);
    f.config[PCI_CFG_INTERRUPT_LINE] = kNoInterruptLine;
}

void BuildBridgeHeader(PciFunctionRecord& f, uint16_t vendor, uint16_t device, uint32_t controllerPhysical,
                       uint8_t secondaryBus)
{
    PutIdentity(f, vendor, device, kBridgeClass, 0x21);
    PutConfigWord(f, kCommand, kCommandBridge);
    f.config[PCI_CFG_HEADER_TYPE] = kHeaderBridge;
    // The low four bits of a memory BAR are flags, so controllerPhysical must have them clear or
    // the OR would blend address and flags.
    PutConfigDword(f, PCI_CFG_BAR0, controllerPhysical | kPrefetchableMemoryFlag);
    // Primary bus 0, then secondary and subordinate: the bridge has nothing below its own bus.
    PutConfigDword(f, PCI_CFG_BUS_NUMBERS, static_cast<uint32_t>(secondaryBus) << PCI_SECONDARY_BUS_SHIFT |
                                                static_cast<uint32_t>(secondaryBus) << 16);
    f.config[PCI_CFG_INTERRUPT_LINE] = kNoInterruptLine;
}

// ioBase[0] is not read, because BAR0 is the memory range. The I/O bases need bit 0 clear, which
// the flag takes: 0xE000 is stored as 0xE001.
void BuildBoardHeader(PciFunctionRecord& f, uint32_t memoryPhysical, const uint32_t ioBase[4], uint8_t line, bool msi)
{
    PutIdentity(f, PCI_BOARD_VENDOR_ID, PCI_BOARD_DEVICE_ID, kBoardClass, 0x01);
    PutConfigWord(f, kCommand, kCommandMemoryIo);
    PutConfigDword(f, PCI_CFG_BAR0, memoryPhysical);
    PutConfigDword(f, PCI_CFG_BAR1, ioBase[1] | kIoBarFlag);
    PutConfigDword(f, PCI_CFG_BAR2, ioBase[2] | kIoBarFlag);
    PutConfigDword(f, PCI_CFG_BAR3, ioBase[3] | kIoBarFlag);
    PutConfigWord(f, kSubsystem, PCI_BOARD_VENDOR_ID);
    PutConfigWord(f, kSubsystem + 2, 0x0001);
    f.config[PCI_CFG_INTERRUPT_LINE] = line;
    f.config[kInterruptPin] = 1;
    // HasMsiCapability needs the status bit, the list pointer and the capability's id together;
    // with the status bit clear it does not look at the list at all.
    if (msi) {
        PutConfigWord(f, kStatus, kStatusCapabilities);
        f.config[kCapabilities] = kMsiCapabilityOffset;
        f.config[kMsiCapabilityOffset] = kCapabilityMsi;
        // A next pointer of 0 ends the list, since the walk stops at any offset below 0x40.
        f.config[kMsiCapabilityOffset + 1] = 0;
        PutConfigWord(f, kMsiCapabilityOffset + 2, kMsi64Bit);
    }
}

// Call it after the header is built: BuildBridgeHeader assigns the whole header type and would
// drop this bit. A bridge goes from 0x01 to 0x81.
void MarkMultiFunction(PciFunctionRecord& f) { f.config[PCI_CFG_HEADER_TYPE] |= kHeaderMultiFunction; }

int FindFunction(const RigShared& rig, uint32_t bus, uint32_t slot)
{
    // The bus is held against the array's size as well as the rig's count, so a count that is too
    // large cannot index past functionAt.
    if (bus >= rig.busCount || bus >= kMaxBuses || slot > 0xFF) return -1;
    const int16_t index = rig.functionAt[bus][slot];
    return index >= 0 && static_cast<uint32_t>(index) < rig.functionCount ? index : -1;
}

uint32_t ReadConfiguration(const RigShared& rig, uint32_t bus, uint32_t slot, void* buffer, uint32_t offset,
                           uint32_t length)
{
    // Tested ahead of FindFunction, which answers -1 for a missing bus and an empty slot alike,
    // while the caller is told them apart.
    if (bus >= rig.busCount) return PCI_READ_NO_BUS;
    const int index = FindFunction(rig, bus, slot);
    if (index < 0) {
        // Nothing answers: the bus reads all ones.
        if (buffer != nullptr) std::memset(buffer, 0xFF, length);
        return PCI_READ_NOTHING;
    }
    if (offset >= kConfigSpaceSize) return 0;
    // Compared with the space that remains, as offset + length could wrap. In a 256-byte space, a
    // read of 10 bytes at 250 copies 6 and returns 6.
    const uint32_t count = length < kConfigSpaceSize - offset ? length : kConfigSpaceSize - offset;
    if (buffer != nullptr) std::memcpy(buffer, rig.functions[index].config + offset, count);
    return count;
}

int BoardOfFunction(const RigShared& rig, int function)
{
    if (function < 0 || static_cast<uint32_t>(function) >= rig.functionCount) return -1;
    const int board = rig.functions[function].board;
    // A function that belongs to no board, or names one beyond the count, gives -1.
    return board >= 0 && static_cast<uint32_t>(board) < rig.boardCount ? board : -1;
}

bool HasMsiCapability(const RigShared& rig, int function)
{
    if (function < 0 || static_cast<uint32_t>(function) >= rig.functionCount) return false;
    const PciFunctionRecord& f = rig.functions[function];
    if ((ConfigWord(f, kStatus) & kStatusCapabilities) == 0) return false;
    uint32_t at = f.config[kCapabilities];
    // The hop limit ends a list that loops back on itself, and the bounds keep both the id and the
    // next pointer inside the configuration space.
    for (int hops = 0; hops < 48 && at >= 0x40 && at + 1 < kConfigSpaceSize; ++hops) {
        if (f.config[at] == kCapabilityMsi) return true;
        at = f.config[at + 1];
    }
    return false;
}

// Neither the board nor its slot's function index is checked here, so the caller must pass a board
// that exists.
BoardPlace PlaceOf(const RigShared& rig, int board)
{
    BoardPlace p;
    const BoardSlot& slot = rig.boards[board];
    const PciFunctionRecord& f = rig.functions[slot.function];
    p.bus = f.bus;
    p.device = f.device;
    p.function = f.function;
    p.behindBridge = slot.behindBridge != 0;
    if (slot.bridgeFunction >= 0) {
        const PciFunctionRecord& bridge = rig.functions[slot.bridgeFunction];
        p.foreignBridge = bridge.kind == FunctionKind::ForeignBridge;
        p.bridgeBus = bridge.bus;
        p.bridgeDevice = bridge.device;
    }
    // The BARs are copied raw, flag bits included: an I/O base of 0xE000 appears as 0xE001, so a
    // user of the address must mask them off.
    for (uint32_t k = 0; k < 4; ++k) p.bar[k] = ConfigDword(f, PCI_CFG_BAR0 + 4 * k);
    p.interruptLine = static_cast<uint8_t>(slot.interruptLine);
    p.msiCapable = slot.msiCapable != 0;
    return p;
}

uint32_t IoBaseOf(const RigShared& rig, int board, uint32_t range) { return rig.boards[board].ioBase[range]; }

uint8_t* WindowMemoryFor(RigShared& rig, uint64_t physical, size_t length, int* board)
{
    for (uint32_t w = 0; w < rig.windowCount; ++w) {
        const WindowRecord& window = rig.windows[w];
        // Both tests subtract instead of adding, so a huge address or length cannot wrap into a
        // match. For a window at 0x1000 of size 0x100, 16 bytes at 0x10F0 fit and 17 do not.
        if (physical < window.physical || physical - window.physical >= window.size ||
            length > window.size - (physical - window.physical))
            continue;
        *board = window.board;
        return rig.windowMemory[w] + (physical - window.physical);
    }
    // No single window holds the whole range; *board is left as it was.
    return nullptr;
}

}  // namespace zorvel48::rig
