// The PCI scan: finds the boards behind their bridges and directly on a bus, and records where each
// one sits in the slots of the board table.
#include "BoardCall.h"
#include "BoardManagement.h"

namespace zorvel48 {
namespace {

struct PciHeader {
    uint8_t bytes[PCI_HEADER_LENGTH];

    uint16_t Word(uint32_t offset) const { return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8); }
    uint32_t Dword(uint32_t offset) const
    {
        return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
               static_cast<uint32_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
    }
    uint16_t Vendor() const { return Word(PCI_CFG_VENDOR_ID); }
    uint16_t Device() const { return Word(PCI_CFG_DEVICE_ID); }
    uint32_t Bar(uint32_t k) const { return Dword(PCI_CFG_BAR0 + 4 * k); }
    bool Is(uint16_t vendor, uint16_t device) const { return Vendor() == vendor && Device() == device; }
};

enum class SlotRead { NoBus, Nothing, Found };

SlotRead ReadHeader(uint32_t bus, uint32_t slot, PciHeader& header)
{
    const uint32_t result =
        RtGetBusDataByOffset(PCI_BUS_DATA_CONFIGURATION, bus, slot, header.bytes, 0, PCI_HEADER_LENGTH);
    if (result == PCI_READ_NO_BUS) return SlotRead::NoBus;
    if (header.Vendor() == PCI_VENDOR_NONE) return SlotRead::Nothing;
    return SlotRead::Found;
}

uint32_t SlotWord(uint32_t device, uint32_t function) { return device | function << PCI_SLOT_FUNCTION_SHIFT; }

uint32_t PositionWord(uint32_t bus, uint32_t device, uint32_t secondaryBus)
{
    return bus << 21 | device << 16 | secondaryBus << 5 | device;
}

void RecordBoardFunction(BoardContext& slot, const PciHeader& header)
{
    slot.b_InterruptLine = header.bytes[PCI_CFG_INTERRUPT_LINE];
    for (uint32_t k = 0; k < 4; ++k) slot.qw_BaseAddress[k] = header.Bar(k) & BOARD_BAR_MASK;
}

bool IsDuplicate(const PciHeader& header, uint32_t found)
{
    for (uint32_t i = 0; i < found; ++i) {
        bool same = true;
        for (uint32_t k = 0; k < 4; ++k) same = same && BoardTable[i].qw_BaseAddress[k] == (header.Bar(k) & BOARD_BAR_MASK);
        if (same) return true;
    }
    return false;
}

// An open board keeps the position it was opened with: its close gives back the port ranges enabled
// from it, and its interrupt is attached by it. So does a slot still holding a window or port range
// that a failed open could not give back. The same hardware gives the same values anyway; a
// configuration read that failed must not move an open board's ranges onto another board's.
bool MayRecord(const BoardContext& slot)
{
    return slot.dw_Opened == 0 && slot.p_ControllerRegisters == nullptr && slot.p_MemoryWindow == nullptr &&
           slot.b_PortRangesEnabled == 0;
}

// The controller fields of the bridge last found, given to every board found behind it.
struct Bridge {
    uint32_t bus = 0;
    uint32_t slot = 0;
    uint64_t controllerPhysical = 0;
    uint32_t secondaryBus = 0;
};

void ScanSecondaryBus(const Bridge& bridge, uint32_t& found)
{
    PciHeader header{};
    for (uint32_t device = 0; device < PCI_MAX_DEVICES; ++device) {
        for (uint32_t function = 0; function < PCI_MAX_FUNCTIONS; ++function) {
            if (ReadHeader(bridge.secondaryBus, SlotWord(device, function), header) != SlotRead::Found) break;
            if (!header.Is(PCI_BOARD_VENDOR_ID, PCI_BOARD_DEVICE_ID) || found >= MAX_BOARDS) continue;
            BoardContext& slot = BoardTable[found];
            if (!MayRecord(slot)) {
                ++found;
                continue;
            }
            slot.dw_ControllerBus = bridge.bus;
            slot.dw_ControllerSlot = bridge.slot;
            slot.qw_ControllerPhysical = bridge.controllerPhysical;
            slot.dw_BusNumber = bridge.bus;
            slot.dw_DeviceNumber = device;
            slot.dw_UINumber = PositionWord(bridge.bus, device, bridge.secondaryBus);
            slot.dw_BehindBridge = 1;
            RecordBoardFunction(slot, header);
            ++found;
        }
    }
}

// Walks every function of every bus up to the first missing one; `visit` sees each present function.
template <class Visit>
void WalkConfigurationSpace(Visit&& visit)
{
    PciHeader header{};
    for (uint32_t bus = 0;; ++bus) {
        for (uint32_t device = 0; device < PCI_MAX_DEVICES; ++device) {
            for (uint32_t function = 0; function < PCI_MAX_FUNCTIONS; ++function) {
                const SlotRead read = ReadHeader(bus, SlotWord(device, function), header);
                if (read == SlotRead::NoBus) return;
                if (read == SlotRead::Nothing) break;
                visit(bus, device, function, header);
            }
        }
    }
}

}  // namespace

// Boards behind 0x10B5/0x8111 bridges first, then boards found directly that are not the same
// functions again.

uint8_t ScanBoards()
{
    uint32_t found = 0;
    uint32_t lastSecondaryBus = 0;

    WalkConfigurationSpace([&](uint32_t bus, uint32_t device, uint32_t function, const PciHeader& header) {
        if (!header.Is(PCI_BRIDGE_VENDOR_ID, PCI_BRIDGE_DEVICE_ID) || found >= MAX_BOARDS) return;
        uint32_t busNumbers = 0;
        RtGetBusDataByOffset(PCI_BUS_DATA_CONFIGURATION, bus, SlotWord(device, function), &busNumbers,
                             PCI_CFG_BUS_NUMBERS, sizeof busNumbers);
        Bridge bridge;
        bridge.bus = bus;
        bridge.slot = SlotWord(device, function);
        bridge.controllerPhysical = header.Bar(0) & CONTROLLER_BAR_MASK;
        bridge.secondaryBus = (busNumbers >> PCI_SECONDARY_BUS_SHIFT) & PCI_BUS_BYTE_MASK;
        lastSecondaryBus = bridge.secondaryBus;
        ScanSecondaryBus(bridge, found);
    });

    WalkConfigurationSpace([&](uint32_t bus, uint32_t device, uint32_t function, const PciHeader& header) {
        if (!header.Is(PCI_BOARD_VENDOR_ID, PCI_BOARD_DEVICE_ID) || found >= MAX_BOARDS) return;
        if (IsDuplicate(header, found)) return;
        BoardContext& slot = BoardTable[found];
        if (!MayRecord(slot)) {
            ++found;
            return;
        }
        slot.dw_ControllerBus = bus;
        slot.dw_BusNumber = bus;
        slot.dw_ControllerSlot = SlotWord(device, function);
        slot.dw_DeviceNumber = device;
        slot.qw_ControllerPhysical = header.Bar(0) & CONTROLLER_BAR_MASK;
        slot.dw_UINumber = PositionWord(bus, device, lastSecondaryBus);
        slot.dw_BehindBridge = 0;
        RecordBoardFunction(slot, header);
        ++found;
    });

    return static_cast<uint8_t>(found);
}

}  // namespace zorvel48
