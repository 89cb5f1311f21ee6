// Futex words in shared memory. The words are plain uint32_t fields of the rig; every access goes
// through std::atomic_ref so that processes and threads see one order of changes.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>

#include "SharedWords.h"

namespace zorvel48::rig {

// Waits while `word` still holds `expected`, at most `timeout` (null: no limit). Not private: the word
// may be shared with other processes.
inline void FutexWait(uint32_t& word, uint32_t& waiters, uint32_t expected, const timespec* timeout)
{
    std::atomic_ref<uint32_t>(waiters).fetch_add(1, std::memory_order_seq_cst);
    if (std::atomic_ref<uint32_t>(word).load(std::memory_order_seq_cst) == expected)
        syscall(SYS_futex, &word, FUTEX_WAIT, expected, timeout, nullptr, 0);
    std::atomic_ref<uint32_t>(waiters).fetch_sub(1, std::memory_order_seq_cst);
}

// Moves the word on and wakes its waiters; the system call only when someone waits.
inline void FutexBump(uint32_t& word, uint32_t& waiters)
{
    std::atomic_ref<uint32_t>(word).fetch_add(1, std::memory_order_seq_cst);
    if (std::atomic_ref<uint32_t>(waiters).load(std::memory_order_seq_cst) != 0)
        syscall(SYS_futex, &word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// The same for a word of the rig, whose waiters are a mask of process records (RigLayout.h): a
// thread that dies asleep leaves its process's bit, which is cleared once the process is found gone
// (Processes.cpp), so the words never stay raised for the dead.
void FutexWait(uint32_t& word, uint64_t& waiterMask, uint32_t expected, const timespec* timeout);
void FutexBump(uint32_t& word, uint64_t& waiterMask);

}  // namespace zorvel48::rig
