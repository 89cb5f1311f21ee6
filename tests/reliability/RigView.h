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

private:
    static uint32_t Load(const uint32_t& word)
    {
        return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(word)).load(std::memory_order_acquire);
    }

    const rig::RigShared* rig_ = nullptr;
};

}  // namespace zorvel48::test
