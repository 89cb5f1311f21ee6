// The rig's shared-memory object. It outlives the processes that use it, like a machine outlives its
// programs, so an opener trusts nothing in it before it has checked owner, mode, size, magic, layout
// version and the ranges of every index it will follow.
#include "Rig.h"

#include <fcntl.h>
#include <sys/file.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "Board.h"
#include "Clock.h"
#include "EventRing.h"
#include "Futex.h"
#include "PciSpace.h"
#include "Processes.h"
#include "Registers.h"
#include "Sanitizers.h"

#ifdef ZORVEL48_TSAN
// Creates, opens, checks and removes a named rig in shared memory, and provides the process-shared
// locks that guard it. CreateRig claims the name, holds a file lock while Initialise fills the
// zeroed object, then joins the rig. OpenRig polls the object through its descriptor until the
// creator has finished, maps it, runs CheckStructure and CheckInvariants, and only then joins. The
// magic, the ready flag and the creator's file lock together tell a rig in the making from a
// finished or an abandoned one. Locks pass through LockRigMutex or LockRigMutexWithin and
// UnlockRigMutex, which keep a holder id beside the mutex for reports.
extern "C" void __tsan_mutex_pre_lock(void* addr, unsigned flags);
extern "C" void __tsan_mutex_post_lock(void* addr, unsigned flags, int recursion);
#endif

namespace zorvel48::rig {
namespace {

constexpr mode_t kRigMode = 0600;
// Counted in passes of OpenRig's loop, each with a 1 ms pause, so the real wait is somewhat longer
// than this when the machine is busy.
constexpr int kReadyWaitMs = 1000;

std::string Quoted(const std::string& name) { return "rig '" + name + "'"; }

// shm_open takes the name with a leading slash; ShmPath gives the same object as a file path on
// Linux, because lstat can look at an entry that shm_open refuses to open.
std::string ShmName(const std::string& name) { return "/" + name; }
std::string ShmPath(const std::string& name) { return "/dev/shm/" + name; }

// Never blocks: a FIFO under the name opens at once, a link or a directory fails, and the type is
// checked before anything is read.
constexpr int kOpenFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// Meant for a mode that has already failed S_ISREG: a regular file would fall through to the last
// line.
const char* KindOf(mode_t mode)
{
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a file";
}

// Whoever else has put something under the name, this user can pick another.
std::string ChooseAnother(uid_t owner)
{
    return owner != geteuid() ? "; set ZORVEL48_RIG to use a rig of your own" : "";
}

std::string NotAnObject(const struct stat& st)
{
    return std::string("is ") + KindOf(st.st_mode) + ", not a shared-memory object" + ChooseAnother(st.st_uid);
}

// The name still leads to this open object (nobody removed or replaced it meanwhile).
bool StillNamed(int fd, const std::string& name)
{
    // Compares device and inode. An unlinked object lives on while its descriptor is open, so its
    // inode number cannot be given to another file and a match really means the same object. A
    // missing name counts as false.
    struct stat mine, named;
    return fstat(fd, &mine) == 0 && lstat(ShmPath(name).c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
           mine.st_ino == named.st_ino;
}

// Identity taken from the open descriptor, not from the name, which may lead elsewhere by now. A
// failed fstat gives a value-initialised RigObject.
RigObject ObjectOf(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0) return {};
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// The sizes a creator's object passes through: just created, then sized.
bool CreatorSize(uint64_t size) { return size == 0 || size == sizeof(RigShared); }

std::string ErrnoText(int error) { return std::strerror(error); }

// The holder recorded beside a lock; getpid is a system call, so it is kept, and renewed in a child.
std::atomic<uint32_t> g_pid{static_cast<uint32_t>(getpid())};
void RenewPid() { g_pid.store(static_cast<uint32_t>(getpid()), std::memory_order_relaxed); }
__attribute__((constructor)) void RegisterPidRenewal() { pthread_atfork(nullptr, nullptr, RenewPid); }

// One line on the console, written at once and without allocating: the waiter may be a dispatcher.
void ReportLongWait(const RigMutex& lock, int board)
{
    // Read without the lock, so the holder may change before the line is printed; the text is a
    // hint for the person at the console and decides nothing.
    const uint32_t holder = LoadWord(lock.holder);
    const char state = holder != 0 ? ProcessState(static_cast<int32_t>(holder)) : 0;
    // 0: the holder has not yet written its id, or the lock was released as we looked.
    const char* what = holder == 0                   ? "not yet known"
                       : state == 'T' || state == 't' ? "which is stopped"
                       : state == 0                  ? "which is gone"
                                                     : "which is not stopped";
    // Board numbers start at 0; the time lock and the name table are told apart by the other
    // values of the argument.
    char where[32];
    if (board >= 0) std::snprintf(where, sizeof where, "board %d", board);
    else if (board == kTimeLockBoard) std::snprintf(where, sizeof where, "the rig's time");
    else std::snprintf(where, sizeof where, "the named mutex table");
    char line[200];
    const int n = std::snprintf(line, sizeof line,
                                "zorvel48: process %u has waited %llu s for the rig lock of %s, held by process %u, %s; "
                                "still waiting\n",
                                g_pid.load(std::memory_order_relaxed),
                                static_cast<unsigned long long>(kLockReportNs / 1000000000ull), where, holder, what);
    // snprintf returns the length the full text would have had, so a truncated line is cut to the
    // 199 characters that are really in the buffer.
    if (n > 0) {
        const ssize_t ignored = write(STDERR_FILENO, line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
        (void)ignored;
    }
}

// The slow path: timed waits in short slices of the wall clock (the one clock the process-shared
// timed lock takes), the report timed on the monotonic clock so that a step of the wall clock
// neither hastens it nor holds the lock back.
int WaitLong(RigMutex& lock, int board)
{
    // Waits without limit and returns the first result that is not a timeout: 0, EOWNERDEAD or
    // another error. EOWNERDEAD is passed on as it is, so the caller has to make the mutex
    // consistent.
    const uint64_t start = MonotonicNs();
    bool told = false;
    for (;;) {
        timespec deadline;
        clock_gettime(CLOCK_REALTIME, &deadline);
        // Each slice is 50 ms. The nanoseconds must stay below one second or the timed lock fails
        // with EINVAL, hence the carry: 980000000 + 50000000 gives 1030000000, which becomes
        // 30000000 with one second added.
        deadline.tv_nsec += 50000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_nsec -= 1000000000L;
            ++deadline.tv_sec;
        }
        const int result = pthread_mutex_timedlock(&lock.mutex, &deadline);
#ifdef ZORVEL48_TSAN
        // The race detector does not count a timed lock that returned EOWNERDEAD as held.
        if (result == EOWNERDEAD) {
            // Tells the detector by hand that the lock is now held; otherwise the later unlock
            // would look like one of a mutex that nobody had locked.
            __tsan_mutex_pre_lock(&lock.mutex, 0);
            __tsan_mutex_post_lock(&lock.mutex, 0, 0);
        }
#endif
        if (result != ETIMEDOUT) return result;
        // Checked only after a slice has run out, and said once per wait, so a lock held for
        // minutes does not flood the console.
        if (!told && MonotonicNs() - start >= kLockReportNs) {
            told = true;
            ReportLongWait(lock, board);
        }
    }
}

void PauseMs(int ms)
{
    // Everything goes into the nanosecond field, so ms must be below 1000. A signal may end the
    // pause early, which costs the polling loop in OpenRig no more than an early look.
    timespec ts{0, static_cast<long>(ms) * 1000000L};
    nanosleep(&ts, nullptr);
}

RigShared* Map(int fd)
{
    // The mapping stays valid after the descriptor is closed, which lets both callers close it at
    // once. MAP_FAILED is turned into null, with errno left for the caller's message.
    void* p = mmap(nullptr, sizeof(RigShared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return p == MAP_FAILED ? nullptr : static_cast<RigShared*>(p);
}

// Expects memory that ftruncate has just zeroed and that the caller holds under the file lock.
// Magic and ready are zero until the end, so a creator that dies anywhere in here leaves an object
// that Abandoned can recognise.
void Initialise(RigShared& rig, const std::vector<TopologyItem>& items, const std::string& topologyText, ClockMode clock)
{
    rig.header.layoutVersion = kRigLayoutVersion;
    rig.header.totalSize = sizeof(RigShared);
    rig.header.boardStateVersion = kBoardStateLayoutVersion;
    rig.header.boardStateSize = sizeof(BoardState);
    rig.header.creatorUid = static_cast<uint32_t>(geteuid());
    rig.header.clock = clock;
    // Copies at most one byte less than the field, so the zero byte already at its end stays as
    // terminator. CreateRig refuses longer texts, so nothing is cut here.
    std::strncpy(rig.header.topology, topologyText.c_str(), kMaxTopologyText - 1);
    InitRigMutex(rig.namesLock);
    InitRigMutex(rig.timeLock);
    for (BoardSlot& slot : rig.boards) InitRigMutex(slot.lock);
    // The clock kind and the virtual start time are in place before RigNow is asked for the time
    // that BuildMachine receives.
    rig.virtualNowNs = kVirtualClockStartNs;
    BuildMachine(rig, items, RigNow(&rig));
    // An opener that sees the magic sees a finished header; it then waits for the ready flag.
    std::atomic_ref<uint64_t>(rig.header.magic).store(kRigMagic, std::memory_order_release);
    // Comes last: OpenRig accepts the rig once it reads 1 here, so anything stored after this line
    // could be missed by an opener.
    StoreWord(rig.header.ready, 1);
}

// Every index that the platform follows, checked against its array.
std::string CheckStructure(const RigShared& rig)
{
    // The counts come first because the loops and comparisons below use them as bounds. The result
    // is the first thing found wrong, or an empty string when all is in range.
    if (rig.busCount == 0 || rig.busCount > kMaxBuses) return "bus count " + std::to_string(rig.busCount);
    if (rig.functionCount > kMaxFunctions) return "function count " + std::to_string(rig.functionCount);
    if (rig.windowCount > kMaxWindows) return "window count " + std::to_string(rig.windowCount);
    if (rig.boardCount > kMaxBoards) return "board count " + std::to_string(rig.boardCount);
    for (uint32_t bus = 0; bus < kMaxBuses; ++bus)
        for (uint32_t slot = 0; slot < 256; ++slot) {
            // The whole table is walked, including buses beyond busCount, so that no entry can
            // lead out of the function array.
            const int16_t f = rig.functionAt[bus][slot];
            if (f == kNone) continue;
            if (f < 0 || static_cast<uint32_t>(f) >= rig.functionCount) return "function table";
            const PciFunctionRecord& r = rig.functions[f];
            // The record must name the very bus and slot it was found under. This also keeps two
            // slots from sharing one record, since it can match only one position.
            if (r.bus != bus || static_cast<uint32_t>(r.device | r.function << PCI_SLOT_FUNCTION_SHIFT) != slot) return "function position";
        }
    for (uint32_t i = 0; i < rig.functionCount; ++i) {
        const PciFunctionRecord& f = rig.functions[i];
        // kNone is a legal "nothing here" for these two fields. Other negative values are caught
        // before the cast, which would otherwise turn them into large unsigned numbers.
        if (f.board != kNone && (f.board < 0 || static_cast<uint32_t>(f.board) >= rig.boardCount)) return "function's board";
        if (f.window != kNone && (f.window < 0 || static_cast<uint32_t>(f.window) >= rig.windowCount)) return "function's window";
    }
    for (uint32_t i = 0; i < rig.windowCount; ++i) {
        const WindowRecord& w = rig.windows[i];
        if (w.size != kWindowSize) return "window size";
        // Windows have no kNone case: each one must belong to a function.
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
        // Ranges run from 1 to 3; entry 0 is not a port range. The end may touch but not pass
        // 0x10000: range 1 has 256 ports, so a base of 0xFF00 is accepted and 0xFF01 is not.
        for (int k = 1; k < 4; ++k)
            if (s.ioBase[k] == 0 || s.ioBase[k] + kIoRangePorts[k] > 0x10000) return "board's port range";
    }
    // All slots are checked, whatever their state. The length limit matters later, when
    // CheckInvariants compares names by memcmp over that length.
    for (uint32_t m = 0; m < kMaxNamedMutexes; ++m) {
        const NamedMutexSlot& n = rig.mutexes[m];
        if (n.state > kMutexReady) return "named mutex state";
        if (n.length > kMaxMutexName) return "named mutex name";
        if (n.state == kMutexReady && (n.board < kNone || n.board >= static_cast<int32_t>(kMaxBoards))) return "named mutex board";
    }
    return "";
}

// A lock word names its holder's thread: one that is no thread of a process on the rig (a stranger's,
// or a thread gone without leaving the lock to the next waiter) would hold it for ever.
std::string CheckLockWord(const RigShared& rig, const pthread_mutex_t& mutex, const std::string& what)
{
    // Reads glibc's internal lock word. For a robust mutex it carries the owner's thread id in the
    // low bits, with flag bits above, which is why the mask is needed.
    const int word = std::atomic_ref<int>(const_cast<int&>(mutex.__data.__lock)).load(std::memory_order_acquire);
    const auto tid = static_cast<int32_t>(static_cast<uint32_t>(word) & FUTEX_TID_MASK);
    // A zero id means the lock is free. With the owner-died flag the next locker gets EOWNERDEAD
    // and recovers the mutex, so a dead holder is no problem in that case.
    if (tid == 0 || (static_cast<uint32_t>(word) & FUTEX_OWNER_DIED) != 0) return "";
    if (ThreadOfRigProcess(rig, tid)) return "";
    return what + " is held by thread " + std::to_string(tid) + ", which is no process on this rig";
}

std::string CheckHeader(const RigHeader& h, uint64_t fileSize)
{
    // Magic is judged first, then the two versions, then the size: a rig of another layout usually
    // differs in size too, and the version is the more useful message. An empty string means the
    // header fits.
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

// Under no creator's lock and unfinished: its creator is gone. Takes the lock (kept while fd is open)
// when it says so, so that nobody else can act on the same object meanwhile.
bool Abandoned(int fd, const struct stat& st)
{
    // Owner, mode, type and size are tested before the lock is tried, so a file that cannot be an
    // unfinished rig of this user is not locked even briefly.
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 07777) != kRigMode ||
        !CreatorSize(static_cast<uint64_t>(st.st_size)))
        return false;
    // The creator keeps this lock until it has finished, and the kernel drops it when the creator
    // dies. Failing to get it at once therefore means somebody is still at work.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
    RigHeader header{};
    // An object of size zero is not read: the header stays all zero and counts as unfinished
    // below.
    if (st.st_size != 0 && pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return false;
    // Unfinished means not ready, and either without magic or with a header that otherwise fits
    // this version. A rig of another version is left alone even when its flag is not 1.
    const bool unfinished = header.ready != 1 && (header.magic == 0 || CheckHeader(header, sizeof(RigShared)).empty());
    // The creator may have finished since the caller last read the header. The lock is then given
    // back, because OpenRig goes on using the same descriptor.
    if (!unfinished) flock(fd, LOCK_UN);
    return unfinished;
}

// Removes the object under the name when its creator abandoned it; true when it did.
bool RemoveAbandoned(const std::string& name)
{
    const int fd = shm_open(ShmName(name).c_str(), kOpenFlags, 0);
    if (fd < 0) return false;
    struct stat st;
    // The order matters: first the lock, then proof that the name still leads to the locked
    // object, then the unlink. Without the middle step a new rig made under the same name could be
    // removed. Closing the descriptor releases the lock.
    const bool removed = fstat(fd, &st) == 0 && Abandoned(fd, st) && StillNamed(fd, name) &&
                         shm_unlink(ShmName(name).c_str()) == 0;
    close(fd);
    return removed;
}

}  // namespace

uint32_t BoardCount(const RigShared& rig) { return rig.boardCount; }

std::string TopologyText(const RigShared& rig)
{
    // The text comes from shared memory, so the length is bounded by the field and not by a
    // terminator that might be absent.
    return std::string(rig.header.topology, strnlen(rig.header.topology, sizeof rig.header.topology));
}

bool ValidRigName(const std::string& name)
{
    // Slashes are among the refused characters, so the name stays a single entry of /dev/shm; the
    // two directory names that the character set would let through are refused at the end.
    if (name.empty() || name.size() > 100) return false;
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return name != "." && name != "..";
}

// One default per effective user, for example zorvel48-1000, so users do not collide on the same
// name.
std::string DefaultRigName() { return "zorvel48-" + std::to_string(geteuid()); }

// Process-shared, so that it works in the mapping of every process, and robust, so that a locker
// gets EOWNERDEAD instead of waiting for ever after the holder died.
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

void InitRigMutex(RigMutex& lock)
{
    // Not recursive: a thread must not lock a rig mutex that it already holds, or it waits for
    // itself.
    InitRobustMutex(lock.mutex, false);
    lock.holder = 0;
}

// Returns true when the previous holder died with the lock. The lock is held in that case too, but
// the data it guards may be half changed, and the caller is the one to deal with that.
bool LockRigMutex(RigMutex& lock, int board)
{
    // Has to come before the lock is taken: a forked child without a record would put a thread id
    // in the lock word that CheckLockWord cannot match to a process on the rig.
    TakeRecordsAfterFork();
    // A free lock is taken here directly; only a busy one goes to the timed waits and their clock
    // reads.
    int result = pthread_mutex_trylock(&lock.mutex);
    if (result == EBUSY) result = WaitLong(lock, board);
    const bool died = result == EOWNERDEAD;
    // Must happen before the unlock. A robust mutex released without it becomes permanently
    // unusable for everyone.
    if (died) pthread_mutex_consistent(&lock.mutex);
    StoreWord(lock.holder, g_pid.load(std::memory_order_relaxed));
    return died;
}

// Like LockRigMutex but gives up after boundNs. True means the lock is held; whether the previous
// holder died is not reported. A bound of 0 amounts to a single try.
bool LockRigMutexWithin(RigMutex& lock, uint64_t boundNs)
{
    int result = pthread_mutex_trylock(&lock.mutex);
    const uint64_t start = MonotonicNs();
    // Slices of the wall clock (the one the process-shared timed lock takes), the bound on the
    // monotonic clock, as WaitLong does.
    while (result == EBUSY || result == ETIMEDOUT) {
        const uint64_t spent = MonotonicNs() - start;
        if (spent >= boundNs) return false;
        // The last slice is cut to what remains: a bound of 120 ms gives waits of about 50, 50 and
        // 20 ms. The subtraction cannot wrap because the line above has returned once spent
        // reaches the bound, and a slice of at most 50 ms needs no more than one carry.
        const uint64_t slice = std::min<uint64_t>(boundNs - spent, 50000000ull);
        timespec deadline;
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_nsec += static_cast<long>(slice);
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_nsec -= 1000000000L;
            ++deadline.tv_sec;
        }
        result = pthread_mutex_timedlock(&lock.mutex, &deadline);
#ifdef ZORVEL48_TSAN
        if (result == EOWNERDEAD) {
            __tsan_mutex_pre_lock(&lock.mutex, 0);
            __tsan_mutex_post_lock(&lock.mutex, 0, 0);
        }
#endif
    }
    // A timeout does not reach this point, so any other nonzero result is a real error and the
    // lock is not held.
    if (result == EOWNERDEAD) pthread_mutex_consistent(&lock.mutex);
    else if (result != 0) return false;
    StoreWord(lock.holder, g_pid.load(std::memory_order_relaxed));
    return true;
}

// A momentary value: 0 may also mean that the lock was just taken and the id not yet written.
uint32_t RigMutexHolder(const RigMutex& lock) { return LoadWord(lock.holder); }

bool ProcessStopped(uint32_t pid)
{
    const char state = pid != 0 ? ProcessState(pid) : 0;
    // Linux shows T for a process stopped by a signal and t for one stopped by a tracer.
    return state == 'T' || state == 't';
}

void UnlockRigMutex(RigMutex& lock)
{
    // Cleared while the lock is still held. After the unlock the next holder may already have
    // written its own id, and this store would wipe it out.
    StoreWord(lock.holder, 0);
    pthread_mutex_unlock(&lock.mutex);
}

// Returns the mapped and joined rig, or null with a message in error. The exists flag is true only
// when the name is taken, which lets a caller tell that from a real failure. The object argument
// may be null.
RigShared* CreateRig(const std::string& name, const std::string& topologyText, ClockMode clock, std::string* error,
                     bool* exists, RigObject* object)
{
    *exists = false;
    if (!ValidRigName(name)) {
        *error = Quoted(name) + ": the name must be 1 to 100 characters of A-Z a-z 0-9 . _ -";
        return nullptr;
    }
    std::vector<TopologyItem> items;
    std::string reason;
    // The length is tested first, which skips the parser and leaves the reason empty; the message
    // then says "too long". The text must be shorter than the field so that its terminator fits.
    if (topologyText.size() >= kMaxTopologyText || !ParseTopology(topologyText, &items, &reason)) {
        *error = Quoted(name) + ": bad topology '" + topologyText + "' (" + (reason.empty() ? "too long" : reason) + ")";
        return nullptr;
    }
    // O_EXCL lets exactly one of several simultaneous creators succeed.
    const int createFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = shm_open(ShmName(name).c_str(), createFlags, kRigMode);
    // Saved at once, because the calls inside RemoveAbandoned overwrite errno.
    int cause = errno;
    // One retry only: if another process takes the freed name first, the second attempt fails with
    // EEXIST and is reported as an existing rig.
    if (fd < 0 && cause == EEXIST && RemoveAbandoned(name)) {
        fd = shm_open(ShmName(name).c_str(), createFlags, kRigMode);
        cause = errno;
    }
    if (fd < 0) {
        *exists = cause == EEXIST;
        *error = Quoted(name) + (*exists ? " already exists" : ": cannot create it: " + ErrnoText(cause));
        return nullptr;
    }
    // Held until the ready flag is set. Between the creation and this lock another process may have
    // found the object unlocked and taken it for abandoned: then it is no longer under the name, and
    // the rig is whatever that process made.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || !StillNamed(fd, name)) {
        // Closed without an unlink: whatever is under the name at this point may belong to another
        // process.
        close(fd);
        *exists = true;
        *error = Quoted(name) + " already exists";
        return nullptr;
    }
    // The mode must not depend on the umask: only the creating user may attach.
    fchmod(fd, kRigMode);
    // Growing the file yields zero bytes, which Initialise relies on. On failure here or in the
    // mapping below, the name is removed before the descriptor is closed, so the lock still covers
    // the removal.
    if (ftruncate(fd, static_cast<off_t>(sizeof(RigShared))) != 0) {
        *error = Quoted(name) + ": cannot size it: " + ErrnoText(errno);
        shm_unlink(ShmName(name).c_str());
        close(fd);
        return nullptr;
    }
    RigShared* rig = Map(fd);
    if (rig == nullptr) {
        *error = Quoted(name) + ": cannot map it: " + ErrnoText(errno);
        shm_unlink(ShmName(name).c_str());
        close(fd);
        return nullptr;
    }
    Initialise(*rig, items, topologyText, clock);
    // The rig is already marked ready by now, so others may open it before this process has its
    // record.
    JoinRig(*rig);
    MapEventRingsAhead(*rig);
    if (object != nullptr) *object = ObjectOf(fd);
    // Releases the creator's file lock; the mapping stays.
    close(fd);
    return rig;
}

// Returns the mapped rig with status Ok, or null with a message and the status Refused, Missing or
// Abandoned. With join false the rig is mapped and checked but the process takes no record, so
// other processes do not see it among those on the rig.
RigShared* OpenRig(const std::string& name, OpenStatus* status, std::string* error, RigObject* object, bool join)
{
    *status = OpenStatus::Refused;
    if (!ValidRigName(name)) {
        *error = Quoted(name) + ": the name must be 1 to 100 characters of A-Z a-z 0-9 . _ -";
        return nullptr;
    }
    const int fd = shm_open(ShmName(name).c_str(), kOpenFlags, 0);
    if (fd < 0) {
        // Kept before lstat can overwrite it. A link, directory or socket fails to open with an
        // errno that says little, so the entry itself is examined to name what it is.
        const int cause = errno;
        struct stat named;
        if (cause == ENOENT) *status = OpenStatus::Missing;
        if (cause != ENOENT && lstat(ShmPath(name).c_str(), &named) == 0 && !S_ISREG(named.st_mode))
            *error = Quoted(name) + " " + NotAnObject(named);
        else
            *error = Quoted(name) + (cause == ENOENT ? " does not exist" : " cannot be opened: " + ErrnoText(cause));
        return nullptr;
    }
    struct stat st;
    RigHeader header{};
    std::string problem;
    // A creator sizes and fills the object after creating it, holding it locked: wait a bounded time
    // for it; an unfinished object that nobody holds was abandoned.
    for (int waited = 0;; waited += 1) {
        // State is read afresh in each pass, since the creator may have sized or finished the
        // object during the pause.
        if (fstat(fd, &st) != 0) {
            problem = "cannot be examined: " + ErrnoText(errno);
            break;
        }
        if (!S_ISREG(st.st_mode)) {
            problem = NotAnObject(st);
            break;
        }
        if (st.st_uid != geteuid()) {
            problem = "belongs to another user (uid " + std::to_string(st.st_uid) + ")" + ChooseAnother(st.st_uid);
            break;
        }
        if ((st.st_mode & 07777) != kRigMode) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
            problem = std::string("has mode ") + mode + ", expected 0600";
            break;
        }
        // A file shorter than the header, such as one just created with size 0, is not read. The
        // header is fetched with pread because touching a mapping beyond the end of a file raises
        // SIGBUS.
        const bool bigEnough = static_cast<uint64_t>(st.st_size) >= sizeof(RigHeader);
        if (bigEnough && pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
            problem = "cannot be read: " + ErrnoText(errno);
            break;
        }
        const bool readyNow = bigEnough && header.ready == 1;
        // Another creator's object, or one of another version: no use waiting for it.
        const bool notOurs = !CreatorSize(static_cast<uint64_t>(st.st_size)) ||
                             (bigEnough && header.magic != 0 && !CheckHeader(header, static_cast<uint64_t>(st.st_size)).empty());
        // Asked only when the header is neither ready nor foreign. Abandoned takes the file lock
        // when it says yes, and the close after the loop lets it go; the object itself is left in
        // place for CreateRig to remove.
        if (!readyNow && !notOurs && Abandoned(fd, st)) {
            *status = OpenStatus::Abandoned;
            problem = "was left unfinished by a creator that is gone";
            break;
        }
        // Three ways out: finished, foreign or out of time. For a finished rig CheckHeader returns
        // an empty string and leads on to the mapping; for a foreign file of another size it
        // reports at least the wrong size.
        if (readyNow || notOurs || waited >= kReadyWaitMs) {
            if (!readyNow && !notOurs)
                problem = "is still being made by another process (not finished after " + std::to_string(kReadyWaitMs / 1000) +
                          " s)";
            else if (!bigEnough)
                problem = "is not a Zorvel48 rig (" + std::to_string(st.st_size) + " bytes)";
            else
                problem = CheckHeader(header, static_cast<uint64_t>(st.st_size));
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
    // Taken while the descriptor is open, so a caller can later ask StillNamed whether the name
    // still leads to the rig it has mapped.
    if (object != nullptr) *object = ObjectOf(fd);
    close(fd);
    if (rig == nullptr) {
        *error = Quoted(name) + " cannot be mapped: " + ErrnoText(errno);
        return nullptr;
    }
    const std::string structure = CheckStructure(*rig);
    if (!structure.empty()) {
        // Plain munmap and not UnmapRig, as this process has not joined yet and has no record to
        // give back.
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
    if (join) {
        // Joining writes to the shared records, so it waits until all checks have passed.
        JoinRig(*rig);
        MapEventRingsAhead(*rig);
    }
    *status = OpenStatus::Ok;
    return rig;
}

// For a caller that has kept only the identity and no descriptor. False once the name is gone or
// leads to another object.
bool StillNamed(const std::string& name, const RigObject& object)
{
    struct stat named;
    return lstat(ShmPath(name).c_str(), &named) == 0 && static_cast<uint64_t>(named.st_dev) == object.device &&
           static_cast<uint64_t>(named.st_ino) == object.inode;
}

void UnmapRig(RigShared* rig)
{
    if (rig == nullptr) return;
    // Leaving writes to the process record inside the mapping, so it must come before munmap. No
    // thread of the process may still be waiting on the rig.
    LeaveRig(*rig);
    munmap(rig, sizeof(RigShared));
}

// Removes only the name. Processes that have the rig mapped keep it, and a new, separate rig can
// be created under the same name at once.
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

// Returns the first broken rule, or an empty string. It changes nothing in the rig and takes no
// lock.
std::string CheckInvariants(const RigShared& rig)
{
    const std::string header = CheckHeader(rig.header, sizeof(RigShared));
    if (!header.empty()) return header;
    // Runs before the board loop, which uses the function index of each board without checking it
    // again.
    const std::string structure = CheckStructure(rig);
    if (!structure.empty()) return "corrupt: " + structure;
    for (uint32_t b = 0; b < rig.boardCount; ++b) {
        const BoardSlot& s = rig.boards[b];
        const PciFunctionRecord& f = rig.functions[s.function];
        if (ConfigWord(f, PCI_CFG_VENDOR_ID) != PCI_BOARD_VENDOR_ID || ConfigWord(f, PCI_CFG_DEVICE_ID) != PCI_BOARD_DEVICE_ID)
            return "board " + std::to_string(b) + ": its function is not a board";
        for (int k = 1; k < 4; ++k) {
            // The base address register carries flag bits that the mask removes; what is left must
            // equal the port base the rig keeps for the board. Register k sits 4 * k bytes after
            // the first one.
            if ((ConfigDword(f, PCI_CFG_BAR0 + 4 * static_cast<uint32_t>(k)) & BOARD_BAR_MASK) != s.ioBase[k])
                return "board " + std::to_string(b) + ": I/O range " + std::to_string(k) + " differs from its BAR";
            // Compares only with earlier boards, so each pair is seen once.
            for (uint32_t o = 0; o < b; ++o)
                for (int j = 1; j < 4; ++j) {
                    const BoardSlot& other = rig.boards[o];
                    // Ranges are half open: 256 ports from 0x2000 end at 0x2100, so a range
                    // starting at 0x2100 is a neighbour, while 16 ports from 0x20F0 overlap.
                    const bool overlap = s.ioBase[k] < other.ioBase[j] + kIoRangePorts[j] &&
                                         other.ioBase[j] < s.ioBase[k] + kIoRangePorts[k];
                    if (overlap) return "boards " + std::to_string(o) + " and " + std::to_string(b) + " share ports";
                }
        }
        if (s.latched > 1 || s.claimed > 1 || s.condition > 1) return "board " + std::to_string(b) + ": interrupt state";
        const std::string state = BoardStateProblem(s.state);
        if (!state.empty()) return "board " + std::to_string(b) + ": " + state;
    }
    for (uint32_t a = 0; a < kMaxTimedActions; ++a) {
        const TimedActionRecord& t = rig.timedActions[a];
        // The other fields of a free record have no meaning and may hold anything.
        if (t.kind == TimedActionKind::Free) continue;
        // Written as a negated comparison so that NaN is refused together with negative rates;
        // zero passes.
        if (t.kind >= TimedActionKind::Count || t.board >= rig.boardCount || t.unit >= COUNTER_COUNT || !(t.hertz >= 0))
            return "timed action " + std::to_string(a) + ": not an action on this rig";
    }
    const std::string events = EventRingProblem(rig);
    if (!events.empty()) return events;
    // A lock held by a live process on the rig is fine. Each later check runs only while the text
    // is empty, so the first bad lock is the one reported.
    std::string lock = CheckLockWord(rig, rig.namesLock.mutex, "the lock of the named mutexes");
    if (lock.empty()) lock = CheckLockWord(rig, rig.timeLock.mutex, "the lock of the rig's time");
    for (uint32_t b = 0; b < rig.boardCount && b < kMaxBoards && lock.empty(); ++b)
        lock = CheckLockWord(rig, rig.boards[b].lock.mutex, "the lock of board " + std::to_string(b));
    for (uint32_t m = 0; m < kMaxNamedMutexes && lock.empty(); ++m)
        if (rig.mutexes[m].state == kMutexReady) lock = CheckLockWord(rig, rig.mutexes[m].mutex, "mutex " + std::to_string(m));
    if (!lock.empty()) return lock;
    // Each pair of windows once; windows that merely touch do not count as overlapping.
    for (uint32_t i = 0; i < rig.windowCount; ++i)
        for (uint32_t j = 0; j < i; ++j)
            if (rig.windows[i].physical < rig.windows[j].physical + kWindowSize &&
                rig.windows[j].physical < rig.windows[i].physical + kWindowSize)
                return "windows " + std::to_string(j) + " and " + std::to_string(i) + " overlap";
    for (uint32_t m = 0; m < kMaxNamedMutexes; ++m) {
        const NamedMutexSlot& a = rig.mutexes[m];
        // Only ready, named slots can clash; anonymous mutexes have no name to be found by.
        if (a.state != kMutexReady || a.anonymous != 0) continue;
        for (uint32_t n = 0; n < m; ++n) {
            const NamedMutexSlot& b = rig.mutexes[n];
            // Lengths are compared first, so memcmp reads the same number of characters from both
            // names; CheckStructure has already bounded that length.
            if (b.state == kMutexReady && b.anonymous == 0 && b.length == a.length &&
                std::memcmp(a.name, b.name, a.length * sizeof a.name[0]) == 0)
                return "named mutexes " + std::to_string(n) + " and " + std::to_string(m) + " have one name";
        }
    }
    return "";
}

}  // namespace zorvel48::rig
