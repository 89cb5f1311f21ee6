// What the rig holds beside the board registers: the signals wired to each board from outside
// (shorted outputs, the supply, the counters' square waves) and the rig's topology text. They are not
// registers, so the tool reads them from the rig's shared-memory object, mapped read-only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace zorvel48::rig {
struct RigShared;
}

namespace zorvel48::tool {

class RigConditions {
public:
    RigConditions() = default;
    ~RigConditions();
    RigConditions(const RigConditions&) = delete;
    RigConditions& operator=(const RigConditions&) = delete;

    // Maps the rig's object read-only after checking that it is a rig of this layout.
    bool Open(const std::string& rigName, std::string* error);
    bool IsOpen() const { return rig_ != nullptr; }

    uint32_t ShortedOutputs(int board) const;
    uint32_t SupplyMillivolts(int board) const;
    double SignalHertz(int board, int counter) const;   // 0: nothing connected
    std::string Topology() const;

    // The object this mapping came from has been removed (or replaced by a new rig of the same name).
    bool Removed() const;

private:
    const rig::RigShared* rig_ = nullptr;
    size_t size_ = 0;
    std::string name_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

}  // namespace zorvel48::tool
