// A second, read-only view of a rig's shared memory, the way a bus analyser watches a machine: the
// interrupt state the rig keeps per board, read without going through the platform.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "RigLayout.h"

namespace zorvel48::test {

class RigView {
public:
    explicit RigView(const std::string& rigName)
    {
        const int fd = shm_open(("/" + rigName).c_str(), O_RDONLY, 0);
        if (fd < 0) return;
        void* p = mmap(nullptr, sizeof(rig::RigShared), PROT_READ, MAP_SHARED, fd, 0);
        close(fd);
        if (p != MAP_FAILED) rig_ = static_cast<const rig::RigShared*>(p);
    }
    ~RigView()
    {
        if (rig_ != nullptr) munmap(const_cast<rig::RigShared*>(rig_), sizeof(rig::RigShared));
    }
    RigView(const RigView&) = delete;
    RigView& operator=(const RigView&) = delete;

    bool Ok() const { return rig_ != nullptr; }
    // Rising edges of the board's interrupt condition so far.
    uint32_t Rises(int board) const { return Load(rig_->boards[board].riseCount); }
    // The condition and the bridge latch at the rig's last evaluation of the board.
    bool ConditionRaised(int board) const { return Load(rig_->boards[board].condition) != 0; }
    bool Latched(int board) const { return Load(rig_->boards[board].latched) != 0; }
    // Threads asleep on the board's change word and on the clock word, as the processes' records
    // count them, and the words' waiter masks (one bit per record).
    uint32_t BoardSleepers(int board) const
    {
        uint32_t n = 0;
        for (const rig::ProcessRecord& r : rig_->processes) n += Load(r.boardWaiters[board]);
        return n;
    }
    uint32_t ClockSleepers() const
    {
        uint32_t n = 0;
        for (const rig::ProcessRecord& r : rig_->processes) n += Load(r.clockWaiters);
        return n;
    }
    uint64_t BoardMask(int board) const { return Load64(rig_->boards[board].waiters); }
    uint64_t ClockMask() const { return Load64(rig_->clockWaiters); }
    // Processes with a record on the rig.
    int Processes() const
    {
        int n = 0;
        for (const rig::ProcessRecord& r : rig_->processes) n += static_cast<int>(std::atomic_ref<int32_t>(const_cast<int32_t&>(r.pid)).load() > 0);
        return n;
    }
    // Named and unnamed mutexes that hold a slot of the table.
    int MutexSlotsInUse() const
    {
        int n = 0;
        for (const rig::NamedMutexSlot& m : rig_->mutexes) n += static_cast<int>(Load(m.state) != rig::kMutexFree);
        return n;
    }

private:
    static uint32_t Load(const uint32_t& word)
    {
        return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(word)).load(std::memory_order_acquire);
    }
    static uint64_t Load64(const uint64_t& word)
    {
        return std::atomic_ref<uint64_t>(const_cast<uint64_t&>(word)).load(std::memory_order_acquire);
    }

    const rig::RigShared* rig_ = nullptr;
};

}  // namespace zorvel48::test
