// Who has a board open, whose interrupt routine is on it and who holds its locks: read from the
// process records and the named mutexes of the rig, as a look from outside would see them.
#include <fcntl.h>
#include <linux/futex.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CurrentRig.h"
#include "Processes.h"
#include "Rig.h"
#include <zorvel48/Zorvel48Sim.h>

namespace zorvel48::platform {
namespace {

// The driver names a board's locks "Zorvel48 API DRIVER <family> MUTEX<index>".
const char* const kFamilyNames[sim::kBoardLocks] = {
    "Zorvel48 API DRIVER DigitalOutput MUTEX",
    "Zorvel48 API DRIVER EventLogic MUTEX",
    "Zorvel48 API DRIVER Counter MUTEX",
    "Zorvel48 API DRIVER Timer MUTEX",
};

// The family of a named mutex of the driver, -1 for any other name.
int FamilyOf(const rig::NamedMutexSlot& slot)
{
    for (int family = 0; family < sim::kBoardLocks; ++family) {
        const char* prefix = kFamilyNames[family];
        const uint32_t length = static_cast<uint32_t>(std::strlen(prefix));
        if (slot.length <= length) continue;
        bool same = true;
        for (uint32_t i = 0; i < length && same; ++i) same = slot.name[i] == static_cast<unsigned char>(prefix[i]);
        for (uint32_t i = length; i < slot.length && same; ++i) same = slot.name[i] >= '0' && slot.name[i] <= '9';
        if (same) return family;
    }
    return -1;
}

// The process a thread belongs to, 0 when the thread is gone.
int32_t ProcessOfThread(int32_t tid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(tid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[2048];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return 0;
    text[n] = '\0';
    const char* at = std::strstr(text, "\nTgid:");
    return at == nullptr ? 0 : static_cast<int32_t>(std::strtol(at + 6, nullptr, 10));
}

sim::BoardLockInfo LockInfo(const rig::RigShared& r, rig::NamedMutexSlot& slot)
{
    sim::BoardLockInfo info;
    for (uint32_t i = 0; i < slot.length && i + 1 < static_cast<uint32_t>(sim::kLockNameSize); ++i)
        info.name[i] = static_cast<char>(slot.name[i]);
    // The lock word names the holding thread; the kernel marks it when that thread died holding it.
    const auto word = static_cast<uint32_t>(std::atomic_ref<int>(slot.mutex.__data.__lock).load());
    const auto tid = static_cast<int32_t>(word & FUTEX_TID_MASK);
    const int32_t holder = std::atomic_ref<int32_t>(slot.holder).load();
    if (tid != 0) {
        info.state = sim::LockState::Held;
        info.holder = holder != 0 ? holder : ProcessOfThread(tid);
    } else if ((word & FUTEX_OWNER_DIED) != 0) {
        info.state = sim::LockState::Abandoned;
        info.holder = holder;
    } else {
        info.state = sim::LockState::Free;
    }
    if (info.holder != 0) {
        char program[rig::kProgramName];
        rig::ProgramOf(r, info.holder, program);
        std::memcpy(info.holderProgram, program, sizeof info.holderProgram);
    }
    return info;
}

}  // namespace
}  // namespace zorvel48::platform

namespace zorvel48::sim {

BoardOwnership Ownership(int board)
{
    BoardOwnership ownership;
    rig::RigShared* r = platform::CurrentRig();
    if (r == nullptr || board < 0 || static_cast<uint32_t>(board) >= rig::BoardCount(*r)) return ownership;

    rig::BoardUserRecord records[rig::kMaxProcessRecords];
    const int count = std::min(rig::BoardUsersOf(*r, board, records), kMaxBoardUsers);
    std::sort(records, records + count, [](const rig::BoardUserRecord& a, const rig::BoardUserRecord& b) {
        if ((a.routineSerial != 0) != (b.routineSerial != 0)) return a.routineSerial != 0;
        return a.routineSerial != b.routineSerial ? a.routineSerial < b.routineSerial : a.pid < b.pid;
    });
    for (int i = 0; i < count; ++i) {
        BoardUser& user = ownership.users[i];
        user.pid = records[i].pid;
        std::memcpy(user.program, records[i].program, sizeof user.program);
        user.routine = records[i].routineSerial != 0;
        user.sharesEvents = user.routine && i > 0;
    }
    ownership.userCount = count;

    for (rig::NamedMutexSlot& slot : r->mutexes) {
        if (std::atomic_ref<uint32_t>(slot.state).load() != rig::kMutexReady || slot.anonymous != 0) continue;
        if (std::atomic_ref<int16_t>(slot.board).load() != board) continue;
        const int family = platform::FamilyOf(slot);
        if (family >= 0) ownership.locks[family] = platform::LockInfo(*r, slot);
    }
    return ownership;
}

}  // namespace zorvel48::sim
