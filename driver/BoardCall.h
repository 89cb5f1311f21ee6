// The common shape of an exported board function: handle check, the function's own checks and
// register work, the family lock around that work, and the recording of the status.
#pragma once

#include <cstdint>

#include "BoardTable.h"
#include "Registers.h"

namespace zorvel48 {

// Two plain stores: a concurrent reader may see a name and a status from two different calls.
inline int16_t Record(BoardContext& board, const char* functionName, int16_t status)
{
    board.LastError.pc_FunctionName = functionName;
    board.LastError.i_Code = status;
    return status;
}

inline uint32_t ReadPort(uint64_t port) { return RtReadPortUlong(port); }
inline void WritePort(uint64_t port, uint32_t value) { RtWritePortUlong(port, value); }

inline uint64_t DiPort(const BoardContext& board, uint32_t reg) { return board.qw_DiBase + reg; }
inline uint64_t DoPort(const BoardContext& board, uint32_t reg) { return board.qw_DoBase + reg; }
inline uint64_t IrqPort(const BoardContext& board) { return board.qw_IrqBase + IRQ_ENABLE; }
inline uint64_t TimerPort(const BoardContext& board, uint32_t timer, uint32_t reg)
{
    return board.qw_TimerBase[timer] + reg;
}
inline uint64_t CounterPort(const BoardContext& board, uint32_t counter, uint32_t reg)
{
    return board.qw_CounterBase[counter] + reg;
}

// Waits at most 1000 ms for a family lock and releases it on every path. An abandoned lock (its
// holder died) is held like any other.
class FamilyLock {
public:
    explicit FamilyLock(HANDLE mutex) : mutex_(mutex)
    {
        const uint32_t result = RtWaitForSingleObject(mutex_, LOCK_WAIT_MS);
        held_ = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
    }
    ~FamilyLock()
    {
        if (held_) RtReleaseMutex(mutex_);
    }
    FamilyLock(const FamilyLock&) = delete;
    FamilyLock& operator=(const FamilyLock&) = delete;
    bool Held() const { return held_; }

private:
    HANDLE mutex_;
    bool held_ = false;
};

// Runs `work` (returning its status) under the family lock; a lock not obtained in time touches no
// register and gives ZORVEL48_ERR_LOCK_TIMEOUT.
template <class Work>
int16_t WithLock(HANDLE mutex, Work&& work)
{
    FamilyLock lock(mutex);
    if (!lock.Held()) return ZORVEL48_ERR_LOCK_TIMEOUT;
    return work();
}

// Handle check (-1 with no side effect), then the body with the board; the body's status is recorded
// under the exported name that the caller passes (__func__).
template <class Body>
int16_t BoardCall(uint64_t h_DeviceHandle, const char* functionName, Body&& body)
{
    BoardContext* board = BoardFromHandle(h_DeviceHandle);
    if (board == nullptr) return ZORVEL48_INVALID_HANDLE;
    return Record(*board, functionName, body(*board));
}

}  // namespace zorvel48
