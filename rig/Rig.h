// A rig's shared-memory object: creating it, attaching to it after checking that it is one of ours,
// removing it, and the robust process-shared locks inside it.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <string>
#include <vector>

#include "RigLayout.h"
#include "Topology.h"

namespace zorvel48::rig {

// Names: 1 to 100 characters of [A-Za-z0-9._-]; the object is "/" + name.
bool ValidRigName(const std::string& name);
std::string DefaultRigName();

// Abandoned: an object its creator left unfinished and no longer holds (it died or failed).
enum class OpenStatus { Ok, Missing, Refused, Abandoned };

// The object a rig was mapped from, so that its removal (or a new object under its name) is seen.
struct RigObject {
    uint64_t device = 0, inode = 0;
};
// The name still leads to that object.
bool StillNamed(const std::string& name, const RigObject& object);

// Creates a new rig (fails when one of that name exists) and returns it mapped. An object under the
// name that its creator abandoned is removed first. The creator holds the object locked (flock) from
// its creation until it is ready, which is how openers tell an unfinished rig at work from an
// abandoned one.
RigShared* CreateRig(const std::string& name, const std::string& topologyText, ClockMode clock, std::string* error,
                     bool* exists, RigObject* object = nullptr);
// Attaches to an existing rig after checking that it is a regular file (nothing else is ever waited
// on), its owner, mode, size, magic, layout version and contents. Without `join` the process takes no
// record on it: a look from outside, unmapped with munmap rather than UnmapRig.
RigShared* OpenRig(const std::string& name, OpenStatus* status, std::string* error, RigObject* object = nullptr,
                   bool join = true);
void UnmapRig(RigShared* rig);
bool UnlinkRig(const std::string& name, std::string* error);

// Boards of the rig's topology, fixed when it is created.
uint32_t BoardCount(const RigShared& rig);
// The topology text it was created with.
std::string TopologyText(const RigShared& rig);

// The rig's own invariants; empty when they hold.
std::string CheckInvariants(const RigShared& rig);

// A robust process-shared mutex (the named mutexes are recursive).
void InitRobustMutex(pthread_mutex_t& mutex, bool recursive);

// How long a wait for a rig lock runs before it says on the console who holds the lock.
inline constexpr uint64_t kLockReportNs = 2000000000ull;

// The `board` of the time lock in LockRigMutex (-1: the named mutex table).
inline constexpr int kTimeLockBoard = -2;

// Takes a rig lock and records this process as its holder; a holder that died leaves it to us, made
// consistent. A wait that runs past kLockReportNs says once on the console which process holds it
// (`board`: the board whose lock it is, or -1) and whether that process is stopped, then goes on
// waiting. True when the previous holder had died.
bool LockRigMutex(RigMutex& lock, int board);
// As LockRigMutex for a reader that must not hang with the lock (the rig tool): waits at most
// boundNs, without a report, and returns false with nothing held when the lock was not had by then.
bool LockRigMutexWithin(RigMutex& lock, uint64_t boundNs);
// The process recorded as holding the lock (0: none yet), and whether a process is stopped.
uint32_t RigMutexHolder(const RigMutex& lock);
bool ProcessStopped(uint32_t pid);
void UnlockRigMutex(RigMutex& lock);
void InitRigMutex(RigMutex& lock);

// A board's state, its interrupt bookkeeping and its bits of the controller window.
class BoardLock {
public:
    BoardLock(RigShared& rig, int board) : lock_(rig.boards[board].lock) { LockRigMutex(lock_, board); }
    ~BoardLock() { UnlockRigMutex(lock_); }
    BoardLock(const BoardLock&) = delete;
    BoardLock& operator=(const BoardLock&) = delete;

private:
    RigMutex& lock_;
};

}  // namespace zorvel48::rig
