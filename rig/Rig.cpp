// The rig's shared-memory object. It outlives the processes that use it, like a machine outlives its
// programs, so an opener trusts nothing in it before it has checked owner, mode, size, magic, layout
// version and the ranges of every index it will follow.
#include "Rig.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "Board.h"
#include "Clock.h"
#include "Futex.h"
#include "PciSpace.h"
#include "Processes.h"
#include "Registers.h"

namespace zorvel48::rig {
namespace {

constexpr mode_t kRigMode = 0600;
constexpr int kReadyWaitMs = 1000;

std::string Quoted(const std::string& name) { return "rig '" + name + "'"; }

std::string ShmName(const std::string& name) { return "/" + name; }

std::string ErrnoText(int error) { return std::strerror(error); }

void PauseMs(int ms)
{
    timespec ts{0, static_cast<long>(ms) * 1000000L};
    nanosleep(&ts, nullptr);
}

RigShared* Map(int fd)
{
    void* p = mmap(nullptr, sizeof(RigShared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return p == MAP_FAILED ? nullptr : static_cast<RigShared*>(p);
}

void Initialise(RigShared& rig, const std::vector<TopologyItem>& items, const std::string& topologyText, ClockMode clock)
{
    rig.header.layoutVersion = kRigLayoutVersion;
    rig.header.totalSize = sizeof(RigShared);
    rig.header.boardStateVersion = kBoardStateLayoutVersion;
    rig.header.boardStateSize = sizeof(BoardState);
    rig.header.creatorUid = static_cast<uint32_t>(geteuid());
    rig.header.clock = clock;
    std::strncpy(rig.header.topology, topologyText.c_str(), kMaxTopologyText - 1);
    InitRobustMutex(rig.rigLock, false);
    InitRobustMutex(rig.namesLock, false);
    rig.virtualNowNs = kVirtualClockStartNs;
    BuildMachine(rig, items, RigNow(&rig));
    // An opener that sees the magic sees a finished header; it then waits for the ready flag.
    std::atomic_ref<uint64_t>(rig.header.magic).store(kRigMagic, std::memory_order_release);
    StoreWord(rig.header.ready, 1);
}

// Every index that the platform follows, checked against its array.
std::string CheckStructure(const RigShared& rig)
{
    if (rig.busCount == 0 || rig.busCount > kMaxBuses) return "bus count " + std::to_string(rig.busCount);
    if (rig.functionCount > kMaxFunctions) return "function count " + std::to_string(rig.functionCount);
    if (rig.windowCount > kMaxWindows) return "window count " + std::to_string(rig.windowCount);
    if (rig.boardCount > kMaxBoards) return "board count " + std::to_string(rig.boardCount);
    for (uint32_t bus = 0; bus < kMaxBuses; ++bus)
        for (uint32_t slot = 0; slot < 256; ++slot) {
            const int16_t f = rig.functionAt[bus][slot];
            if (f == kNone) continue;
            if (f < 0 || static_cast<uint32_t>(f) >= rig.functionCount) return "function table";
            const PciFunctionRecord& r = rig.functions[f];
            if (r.bus != bus || static_cast<uint32_t>(r.device | r.function << PCI_SLOT_FUNCTION_SHIFT) != slot) return "function position";
        }
    for (uint32_t i = 0; i < rig.functionCount; ++i) {
        const PciFunctionRecord& f = rig.functions[i];
        if (f.board != kNone && (f.board < 0 || static_cast<uint32_t>(f.board) >= rig.boardCount)) return "function's board";
        if (f.window != kNone && (f.window < 0 || static_cast<uint32_t>(f.window) >= rig.windowCount)) return "function's window";
    }
    for (uint32_t i = 0; i < rig.windowCount; ++i) {
        const WindowRecord& w = rig.windows[i];
        if (w.size != kWindowSize) return "window size";
        if (w.function < 0 || static_cast<uint32_t>(w.function) >= rig.functionCount) return "window's function";
    }
    for (uint32_t b = 0; b < rig.boardCount; ++b) {
        const BoardSlot& s = rig.boards[b];
        if (s.function < 0 || static_cast<uint32_t>(s.function) >= rig.functionCount) return "board's function";
        if (s.memoryWindow < 0 || static_cast<uint32_t>(s.memoryWindow) >= rig.windowCount) return "board's window";
        if (s.controllerWindow != kNone &&
            (s.controllerWindow < 0 || static_cast<uint32_t>(s.controllerWindow) >= rig.windowCount))
            return "board's controller window";
        if (s.bridgeFunction != kNone &&
            (s.bridgeFunction < 0 || static_cast<uint32_t>(s.bridgeFunction) >= rig.functionCount))
            return "board's bridge";
        if (s.behindBridge != 0 && s.controllerWindow == kNone) return "board behind a bridge without its window";
        for (int k = 1; k < 4; ++k)
            if (s.ioBase[k] == 0 || s.ioBase[k] + kIoRangePorts[k] > 0x10000) return "board's port range";
    }
    for (uint32_t m = 0; m < kMaxNamedMutexes; ++m) {
        const NamedMutexSlot& n = rig.mutexes[m];
        if (n.state > kMutexReady) return "named mutex state";
        if (n.length > kMaxMutexName) return "named mutex name";
    }
    return "";
}

// A lock word names its holder's thread: one that is no thread of a process on the rig (a stranger's,
// or a thread gone without leaving the lock to the next waiter) would hold it for ever.
std::string CheckLockWord(const RigShared& rig, const pthread_mutex_t& mutex, const std::string& what)
{
    const int word = std::atomic_ref<int>(const_cast<int&>(mutex.__data.__lock)).load(std::memory_order_acquire);
    const auto tid = static_cast<int32_t>(static_cast<uint32_t>(word) & FUTEX_TID_MASK);
    if (tid == 0 || (static_cast<uint32_t>(word) & FUTEX_OWNER_DIED) != 0) return "";
    if (ThreadOfRigProcess(rig, tid)) return "";
    return what + " is held by thread " + std::to_string(tid) + ", which is no process on this rig";
}

std::string CheckHeader(const RigHeader& h, uint64_t fileSize)
{
    if (h.magic != kRigMagic) return "is not a Zorvel48 rig";
    if (h.layoutVersion != kRigLayoutVersion)
        return "is not a Zorvel48 rig of this version (layout " + std::to_string(h.layoutVersion) + ", expected " +
               std::to_string(kRigLayoutVersion) + ")";
    if (h.boardStateVersion != kBoardStateLayoutVersion || h.boardStateSize != sizeof(BoardState))
        return "is not a Zorvel48 rig of this version (board layout " + std::to_string(h.boardStateVersion) + ", expected " +
               std::to_string(kBoardStateLayoutVersion) + ")";
    if (h.totalSize != sizeof(RigShared) || fileSize != sizeof(RigShared))
        return "has the wrong size (" + std::to_string(fileSize) + " bytes, expected " + std::to_string(sizeof(RigShared)) + ")";
    if (h.clock != ClockMode::Monotonic && h.clock != ClockMode::Virtual) return "is corrupt (clock kind)";
    return "";
}

}  // namespace

bool ValidRigName(const std::string& name)
{
    if (name.empty() || name.size() > 100) return false;
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return name != "." && name != "..";
}

std::string DefaultRigName() { return "zorvel48-" + std::to_string(geteuid()); }

void InitRobustMutex(pthread_mutex_t& mutex, bool recursive)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    if (recursive) pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

bool LockRobust(pthread_mutex_t& mutex)
{
    const int result = pthread_mutex_lock(&mutex);
    if (result == EOWNERDEAD) {
        pthread_mutex_consistent(&mutex);
        return true;
    }
    return false;
}

RigShared* CreateRig(const std::string& name, const std::string& topologyText, ClockMode clock, std::string* error,
                     bool* exists)
{
    *exists = false;
    if (!ValidRigName(name)) {
        *error = Quoted(name) + ": the name must be 1 to 100 characters of A-Z a-z 0-9 . _ -";
        return nullptr;
    }
    std::vector<TopologyItem> items;
    std::string reason;
    if (topologyText.size() >= kMaxTopologyText || !ParseTopology(topologyText, &items, &reason)) {
        *error = Quoted(name) + ": bad topology '" + topologyText + "' (" + (reason.empty() ? "too long" : reason) + ")";
        return nullptr;
    }
    const int fd = shm_open(ShmName(name).c_str(), O_RDWR | O_CREAT | O_EXCL, kRigMode);
    if (fd < 0) {
        *exists = errno == EEXIST;
        *error = Quoted(name) + (*exists ? " already exists" : ": cannot create it: " + ErrnoText(errno));
        return nullptr;
    }
    // The mode must not depend on the umask: only the creating user may attach.
    fchmod(fd, kRigMode);
    if (ftruncate(fd, static_cast<off_t>(sizeof(RigShared))) != 0) {
        *error = Quoted(name) + ": cannot size it: " + ErrnoText(errno);
        close(fd);
        shm_unlink(ShmName(name).c_str());
        return nullptr;
    }
    RigShared* rig = Map(fd);
    close(fd);
    if (rig == nullptr) {
        *error = Quoted(name) + ": cannot map it: " + ErrnoText(errno);
        shm_unlink(ShmName(name).c_str());
        return nullptr;
    }
    Initialise(*rig, items, topologyText, clock);
    JoinRig(*rig);
    return rig;
}

RigShared* OpenRig(const std::string& name, OpenStatus* status, std::string* error)
{
    *status = OpenStatus::Refused;
    if (!ValidRigName(name)) {
        *error = Quoted(name) + ": the name must be 1 to 100 characters of A-Z a-z 0-9 . _ -";
        return nullptr;
    }
    const int fd = shm_open(ShmName(name).c_str(), O_RDWR, 0);
    if (fd < 0) {
        if (errno == ENOENT) *status = OpenStatus::Missing;
        *error = Quoted(name) + (errno == ENOENT ? " does not exist" : " cannot be opened: " + ErrnoText(errno));
        return nullptr;
    }
    struct stat st;
    RigHeader header{};
    std::string problem;
    // A creator sizes and fills the object after creating it: wait a bounded time for it.
    for (int waited = 0;; waited += 1) {
        if (fstat(fd, &st) != 0) {
            problem = "cannot be examined: " + ErrnoText(errno);
            break;
        }
        if (st.st_uid != geteuid()) {
            problem = "belongs to another user (uid " + std::to_string(st.st_uid) + ")";
            break;
        }
        if ((st.st_mode & 07777) != kRigMode) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
            problem = std::string("has mode ") + mode + ", expected 0600";
            break;
        }
        const bool bigEnough = static_cast<uint64_t>(st.st_size) >= sizeof(RigHeader);
        if (bigEnough && pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
            problem = "cannot be read: " + ErrnoText(errno);
            break;
        }
        const bool readyNow = bigEnough && header.ready == 1;
        // Another creator's object, or one of another version: no use waiting for it.
        const bool notOurs = bigEnough && header.magic != 0 && !CheckHeader(header, static_cast<uint64_t>(st.st_size)).empty();
        if (readyNow || notOurs || waited >= kReadyWaitMs) {
            if (!bigEnough)
                problem = "is not a Zorvel48 rig (" + std::to_string(st.st_size) + " bytes)";
            else {
                problem = CheckHeader(header, static_cast<uint64_t>(st.st_size));
                if (problem.empty() && !readyNow) problem = "was never finished by its creator";
            }
            break;
        }
        PauseMs(1);
    }
    if (!problem.empty()) {
        close(fd);
        *error = Quoted(name) + " " + problem;
        return nullptr;
    }
    RigShared* rig = Map(fd);
    close(fd);
    if (rig == nullptr) {
        *error = Quoted(name) + " cannot be mapped: " + ErrnoText(errno);
        return nullptr;
    }
    const std::string structure = CheckStructure(*rig);
    if (!structure.empty()) {
        munmap(rig, sizeof(RigShared));
        *error = Quoted(name) + " is corrupt (" + structure + ")";
        return nullptr;
    }
    // Every value the platform divides by, indexes with or waits on, before the first use.
    const std::string broken = CheckInvariants(*rig);
    if (!broken.empty()) {
        munmap(rig, sizeof(RigShared));
        *error = Quoted(name) + " cannot be used: " + broken;
        return nullptr;
    }
    JoinRig(*rig);
    *status = OpenStatus::Ok;
    return rig;
}

void UnmapRig(RigShared* rig)
{
    if (rig == nullptr) return;
    LeaveRig(*rig);
    munmap(rig, sizeof(RigShared));
}

bool UnlinkRig(const std::string& name, std::string* error)
{
    if (!ValidRigName(name)) {
        *error = Quoted(name) + ": not a valid rig name";
        return false;
    }
    if (shm_unlink(ShmName(name).c_str()) != 0) {
        *error = Quoted(name) + (errno == ENOENT ? " does not exist" : " cannot be removed: " + ErrnoText(errno));
        return false;
    }
    return true;
}

std::string CheckInvariants(const RigShared& rig)
{
    const std::string header = CheckHeader(rig.header, sizeof(RigShared));
    if (!header.empty()) return header;
    const std::string structure = CheckStructure(rig);
    if (!structure.empty()) return "corrupt: " + structure;
    for (uint32_t b = 0; b < rig.boardCount; ++b) {
        const BoardSlot& s = rig.boards[b];
        const PciFunctionRecord& f = rig.functions[s.function];
        if (ConfigWord(f, PCI_CFG_VENDOR_ID) != kBoardVendorId || ConfigWord(f, PCI_CFG_DEVICE_ID) != kBoardDeviceId)
            return "board " + std::to_string(b) + ": its function is not a board";
        for (int k = 1; k < 4; ++k) {
            if ((ConfigDword(f, PCI_CFG_BAR0 + 4 * static_cast<uint32_t>(k)) & BOARD_BAR_MASK) != s.ioBase[k])
                return "board " + std::to_string(b) + ": I/O range " + std::to_string(k) + " differs from its BAR";
            for (uint32_t o = 0; o < b; ++o)
                for (int j = 1; j < 4; ++j) {
                    const BoardSlot& other = rig.boards[o];
                    const bool overlap = s.ioBase[k] < other.ioBase[j] + kIoRangePorts[j] &&
                                         other.ioBase[j] < s.ioBase[k] + kIoRangePorts[k];
                    if (overlap) return "boards " + std::to_string(o) + " and " + std::to_string(b) + " share ports";
                }
        }
        if (s.latched > 1 || s.claimed > 1 || s.condition > 1) return "board " + std::to_string(b) + ": interrupt state";
        const std::string state = BoardStateProblem(s.state);
        if (!state.empty()) return "board " + std::to_string(b) + ": " + state;
    }
    std::string lock = CheckLockWord(rig, rig.rigLock, "the rig lock");
    if (lock.empty()) lock = CheckLockWord(rig, rig.namesLock, "the lock of the named mutexes");
    for (uint32_t m = 0; m < kMaxNamedMutexes && lock.empty(); ++m)
        if (rig.mutexes[m].state == kMutexReady) lock = CheckLockWord(rig, rig.mutexes[m].mutex, "mutex " + std::to_string(m));
    if (!lock.empty()) return lock;
    for (uint32_t i = 0; i < rig.windowCount; ++i)
        for (uint32_t j = 0; j < i; ++j)
            if (rig.windows[i].physical < rig.windows[j].physical + kWindowSize &&
                rig.windows[j].physical < rig.windows[i].physical + kWindowSize)
                return "windows " + std::to_string(j) + " and " + std::to_string(i) + " overlap";
    for (uint32_t m = 0; m < kMaxNamedMutexes; ++m) {
        const NamedMutexSlot& a = rig.mutexes[m];
        if (a.state != kMutexReady || a.anonymous != 0) continue;
        for (uint32_t n = 0; n < m; ++n) {
            const NamedMutexSlot& b = rig.mutexes[n];
            if (b.state == kMutexReady && b.anonymous == 0 && b.length == a.length &&
                std::memcmp(a.name, b.name, a.length * sizeof a.name[0]) == 0)
                return "named mutexes " + std::to_string(n) + " and " + std::to_string(m) + " have one name";
        }
    }
    return "";
}

}  // namespace zorvel48::rig
