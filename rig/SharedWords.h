// Words in shared memory that processes and threads read and write: plain fields of the rig, every
// access through std::atomic_ref so that all see one order of changes. Portable: the Windows build
// of the rig takes them too.
#pragma once

#include <atomic>
#include <cstdint>

namespace zorvel48::rig {

inline uint32_t LoadWord(const uint32_t& word)
{
    return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(word)).load(std::memory_order_acquire);
}
inline void StoreWord(uint32_t& word, uint32_t value)
{
    std::atomic_ref<uint32_t>(word).store(value, std::memory_order_release);
}
inline uint64_t LoadWord64(const uint64_t& word)
{
    return std::atomic_ref<uint64_t>(const_cast<uint64_t&>(word)).load(std::memory_order_acquire);
}

}  // namespace zorvel48::rig
