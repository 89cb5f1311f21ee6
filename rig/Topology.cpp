// Topology text and the machine built from it: bus 0 with a few unrelated functions, then the items in
// order. Every bridge opens the next bus number, so the buses have no gaps.
#include "Topology.h"

#include <cstring>

#include "Board.h"
#include "Decimal.h"
#include "PciSpace.h"
#include "Registers.h"

namespace zorvel48::rig {
namespace {

// Devices 0 to 3 of bus 0 belong to the fillers below, so a filler on a higher device would
// collide with the first item.
constexpr uint32_t kFirstItemDevice = 4;
constexpr uint32_t kItemDevices = PCI_MAX_DEVICES - kFirstItemDevice;
// Bounds how far one item can expand the list before the board, bridge and bus limits are tested.
constexpr uint32_t kMaxRepeat = 64;
// Lines of boards 0, 1, 2, ...: boards 0 and 2 share line 11, boards 1 and 5 share line 10, ...
constexpr uint8_t kInterruptLines[] = {11, 10, 11, 5, 9, 10, 5, 9};

struct Filler {
    uint8_t device, function;
    uint16_t vendor, deviceId;
    uint32_t classCode;
};
// A host bridge, a multi-function device (three functions), another device of the bridge vendor and
// another device of the board vendor: a scan must look at both identity words to pass them by.
constexpr Filler kFillers[] = {
    {0, 0, 0x8086, 0x29C0, 0x060000}, {1, 0, 0x8086, 0x2918, 0x060100}, {1, 1, 0x8086, 0x2922, 0x010601},
    {1, 2, 0x8086, 0x2930, 0x0C0500}, {2, 0, 0x10B5, 0x9056, 0x068000}, {3, 0, 0x7051, 0x0001, 0x118000},
};

// The result is a view into the caller's text, not a copy; a text of blanks only comes back empty.
std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The match is exact, so inner blanks or capitals make a word unknown. On failure *kind stays
// unset.
bool ParseKind(std::string_view word, ItemKind* kind)
{
    static const struct {
        const char* name;
        ItemKind kind;
    } kKinds[] = {{"bridge", ItemKind::Bridge},
                  {"direct", ItemKind::Direct},
                  {"foreign", ItemKind::Foreign},
                  {"empty-bridge", ItemKind::EmptyBridge},
                  {"none", ItemKind::None}};
    for (const auto& k : kKinds) {
        if (word == k.name) {
            *kind = k.kind;
            return true;
        }
    }
    return false;
}

// A foreign item counts both here and in IsBridge: it is a bridge of another make with a board
// behind it.
bool CarriesBoard(ItemKind kind) { return kind == ItemKind::Bridge || kind == ItemKind::Direct || kind == ItemKind::Foreign; }
bool IsBridge(ItemKind kind) { return kind == ItemKind::Bridge || kind == ItemKind::Foreign || kind == ItemKind::EmptyBridge; }

// Appends a record and enters its index in functionAt, where the device sits in the low bits and
// the function above them. Board and window start as kNone because index 0 is a real entry; the
// caller links them later.
int AddFunction(RigShared& rig, uint32_t bus, uint32_t device, uint32_t function, FunctionKind kind)
{
    const uint32_t index = rig.functionCount++;
    PciFunctionRecord& f = rig.functions[index];
    f.bus = static_cast<uint8_t>(bus);
    f.device = static_cast<uint8_t>(device);
    f.function = static_cast<uint8_t>(function);
    f.kind = kind;
    f.board = kNone;
    f.window = kNone;
    rig.functionAt[bus][device | function << PCI_SLOT_FUNCTION_SHIFT] = static_cast<int16_t>(index);
    return static_cast<int>(index);
}

// The board may be kNone: a controller window is added before the board behind its bridge exists,
// and BuildMachine fills it in afterwards.
int AddWindow(RigShared& rig, uint64_t physical, WindowKind kind, int function, int board)
{
    const uint32_t index = rig.windowCount++;
    WindowRecord& w = rig.windows[index];
    w.physical = physical;
    w.size = kWindowSize;
    w.kind = kind;
    w.function = static_cast<int16_t>(function);
    w.board = static_cast<int16_t>(board);
    return static_cast<int>(index);
}

}  // namespace

bool ParseTopology(std::string_view text, std::vector<TopologyItem>* items, std::string* error)
{
    // Cleared before any check, so after a failure the list holds only the items expanded up to
    // that point and must not be built from.
    items->clear();
    uint32_t boards = 0, bridges = 0, busZeroItems = 0;
    std::string_view rest = text;
    if (Trim(rest).empty()) {
        *error = "empty topology";
        return false;
    }
    while (true) {
        const size_t comma = rest.find(',');
        std::string_view item = Trim(rest.substr(0, comma));
        // Kept whole for the error messages, since the count and the suffix are cut off item
        // below.
        const std::string itemText(item);
        uint32_t repeat = 1;
        const size_t star = item.find('*');
        if (star != std::string_view::npos) {
            uint64_t count = 0;
            // The count comes off before the suffix: "3*direct:nomsi" gives repeat 3, then msi
            // false, then the word "direct". The text after the star is not trimmed again, so "2*
            // bridge" is an unknown item.
            if (!ParseDecimal(item.substr(0, star), 1, kMaxRepeat, &count)) {
                *error = "bad count in topology item '" + itemText + "', expected decimal 1 to " + std::to_string(kMaxRepeat);
                return false;
            }
            repeat = static_cast<uint32_t>(count);
            item = item.substr(star + 1);
        }
        bool msi = true;
        const size_t colon = item.find(':');
        if (colon != std::string_view::npos) {
            if (item.substr(colon + 1) != "nomsi") {
                *error = "unknown suffix in topology item '" + itemText + "'";
                return false;
            }
            msi = false;
            item = item.substr(0, colon);
        }
        ItemKind kind;
        if (!ParseKind(item, &kind)) {
            *error = "unknown topology item '" + itemText + "'";
            return false;
        }
        // One foreign item raises all three totals, while "none" raises no total but still gets
        // its entry in the list.
        for (uint32_t i = 0; i < repeat; ++i) {
            items->push_back({kind, msi});
            if (CarriesBoard(kind)) ++boards;
            if (IsBridge(kind)) ++bridges;
            if (kind != ItemKind::None) ++busZeroItems;
        }
        // The totals run over the whole text, so "bridge,bridge" meets the same limits as
        // "2*bridge".
        if (boards > kMaxBoards) {
            *error = "more than " + std::to_string(kMaxBoards) + " boards";
            return false;
        }
        if (bridges > kMaxBridges) {
            *error = "more than " + std::to_string(kMaxBridges) + " bridges";
            return false;
        }
        // With PCI's 32 devices of 8 functions, the 28 devices left for items take 224 of them.
        // BuildMachine relies on this bound when it turns positions into device and function
        // numbers.
        if (busZeroItems > kItemDevices * PCI_MAX_FUNCTIONS) {
            *error = "too many items for bus 0";
            return false;
        }
        if (comma == std::string_view::npos) break;
        // After a trailing comma the rest is empty, and the next pass rejects it as an unknown
        // item.
        rest = rest.substr(comma + 1);
    }
    return true;
}

void BuildMachine(RigShared& rig, const std::vector<TopologyItem>& items, uint64_t now)
{
    // In a zeroed rig each slot would point at function record 0, so the empty ones need kNone
    // before the first AddFunction.
    for (auto& bus : rig.functionAt)
        for (auto& slot : bus) slot = kNone;
    rig.busCount = 1;

    // Index of the function 0 record of each device on bus 0. The multi-function mark belongs in
    // that header, so it must be found again when a further function is added.
    int lastFunctionZero[PCI_MAX_DEVICES];
    for (int& f : lastFunctionZero) f = -1;
    for (const Filler& filler : kFillers) {
        const int index = AddFunction(rig, 0, filler.device, filler.function, FunctionKind::Filler);
        BuildFillerHeader(rig.functions[index], filler.vendor, filler.deviceId, filler.classCode);
        // This needs function 0 of a device to stand before its other functions in kFillers.
        if (filler.function == 0) lastFunctionZero[filler.device] = index;
        else MarkMultiFunction(rig.functions[lastFunctionZero[filler.device]]);
    }

    uint32_t position = 0;
    for (const TopologyItem& item : items) {
        if (item.kind == ItemKind::None) continue;
        // Items fill function 0 of devices 4 to 31 first: position 0 is device 4 function 0,
        // position 27 is device 31 function 0, and position 28 returns to device 4 as function 1.
        const uint32_t device = kFirstItemDevice + position % kItemDevices;
        const uint32_t function = position / kItemDevices;
        ++position;

        int bridgeFunction = kNone;
        int controllerWindow = kNone;
        uint32_t boardBus = 0, boardDevice = device, boardFunction = function;
        int frontFunction;
        if (IsBridge(item.kind)) {
            const bool ours = item.kind != ItemKind::Foreign;
            // Taken before busCount grows: the first bridge has index 0 and secondary bus 1, the
            // second index 1 and bus 2.
            const uint32_t bridgeIndex = rig.busCount - 1;
            const uint8_t secondary = static_cast<uint8_t>(rig.busCount++);
            bridgeFunction = AddFunction(rig, 0, device, function, ours ? FunctionKind::Bridge : FunctionKind::ForeignBridge);
            const uint32_t physical = static_cast<uint32_t>(kControllerWindowBase + uint64_t{bridgeIndex} * kWindowSize);
            BuildBridgeHeader(rig.functions[bridgeFunction], ours ? PCI_BRIDGE_VENDOR_ID : kForeignBridgeVendorId,
                              ours ? PCI_BRIDGE_DEVICE_ID : kForeignBridgeDeviceId, physical, secondary);
            controllerWindow = AddWindow(rig, physical, WindowKind::Controller, bridgeFunction, kNone);
            rig.functions[bridgeFunction].window = static_cast<int16_t>(controllerWindow);
            boardBus = secondary;
            boardDevice = 0;
            boardFunction = 0;
            frontFunction = bridgeFunction;
        } else {
            frontFunction = -1;
        }
        // Function 0 was recorded on an earlier lap over the devices, so it is there to be marked.
        // Without the mark a PCI scan may stop after function 0.
        if (function > 0 && lastFunctionZero[device] >= 0) MarkMultiFunction(rig.functions[lastFunctionZero[device]]);
        if (!CarriesBoard(item.kind)) {
            // An empty bridge ends here, yet it must be recorded, because a later item can become
            // a further function of its device.
            if (function == 0) lastFunctionZero[device] = bridgeFunction;
            continue;
        }

        const uint32_t b = rig.boardCount++;
        BoardSlot& slot = rig.boards[b];
        const int boardFn = AddFunction(rig, boardBus, boardDevice, boardFunction, FunctionKind::Board);
        // For a bridged board the device on bus 0 is the bridge, not the board, which sits at
        // device 0 of the bus behind it.
        if (function == 0) lastFunctionZero[device] = frontFunction >= 0 ? frontFunction : boardFn;
        const uint32_t memory = static_cast<uint32_t>(kBoardWindowBase + uint64_t{b} * kWindowSize);
        const uint32_t ioBase = kIoBase + b * kIoStride;
        // Starts at 1 because range 0 is the memory window, which has its own address; ioBase[0]
        // keeps the zero of the zeroed rig.
        for (int k = 1; k < 4; ++k) slot.ioBase[k] = ioBase + kIoRangeOffset[k];
        slot.interruptLine = kInterruptLines[b % sizeof kInterruptLines];
        BuildBoardHeader(rig.functions[boardFn], memory, slot.ioBase, static_cast<uint8_t>(slot.interruptLine), item.msi);
        slot.memoryWindow = static_cast<int16_t>(AddWindow(rig, memory, WindowKind::BoardMemory, boardFn, static_cast<int>(b)));
        slot.function = static_cast<int16_t>(boardFn);
        slot.bridgeFunction = static_cast<int16_t>(bridgeFunction);
        slot.controllerWindow = static_cast<int16_t>(controllerWindow);
        // Stays 0 behind a foreign bridge, although bridgeFunction and controllerWindow are set in
        // that case too.
        slot.behindBridge = item.kind == ItemKind::Bridge ? 1 : 0;
        slot.msiCapable = item.msi ? 1 : 0;
        rig.functions[boardFn].board = static_cast<int16_t>(b);
        rig.functions[boardFn].window = slot.memoryWindow;
        // Closes the links in the other direction, from bridge and controller window to the board.
        // An empty bridge never gets here and keeps kNone in both.
        if (bridgeFunction >= 0) {
            rig.functions[bridgeFunction].board = static_cast<int16_t>(b);
            rig.windows[controllerWindow].board = static_cast<int16_t>(b);
        }
        BoardPowerOn(slot.state, now);
    }
}

}  // namespace zorvel48::rig
