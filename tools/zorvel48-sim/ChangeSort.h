// A trace's value changes put in rig-time order in bounded memory, however long the recording: a
// chunk that fills is sorted and spilled to an unnamed file in the trace's folder, chunks are merged
// sixteen at a time as they pile up, and the end reads one merge of what is left.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zorvel48::tool {

struct Change {
    uint64_t time;
    uint64_t order;      // made before the changes of a higher order at the same time
    uint64_t value;      // 0 or 1 for a wire
    uint32_t variable;   // index of the variable
    uint32_t flags;      // the caller's, kept as given
};

class ChangeSort {
public:
    // Spills go to `folder`; `chunk` changes are held in memory at most.
    explicit ChangeSort(std::string folder, size_t chunk = kChunk);
    ~ChangeSort();
    ChangeSort(const ChangeSort&) = delete;
    ChangeSort& operator=(const ChangeSort&) = delete;

    // False once a spill failed (Error() says why); changes added after that are dropped.
    bool Add(uint64_t time, uint32_t variable, uint64_t value, uint32_t flags);
    // Every change, by time and then in the order added; stops at the first `use` that returns false.
    // False on a failed spill or read.
    bool ForEach(const std::function<bool(const Change&)>& use);
    const std::string& Error() const { return error_; }
    // Changes spilled so far (for the memory test's report).
    uint64_t Spilled() const { return spilled_; }

    static constexpr size_t kChunk = 1 << 18;   // 8 MiB of changes
    static constexpr size_t kFanIn = 16;

private:
    struct Run {
        int fd;
        uint64_t count;
        int level;
    };
    bool Spill();
    bool WriteRun(const std::vector<Change>& changes, Run* run);
    bool Merge(size_t first, Run* merged);
    bool MergeInto(const std::vector<Run>& runs, const std::function<bool(const Change&)>& use);
    int OpenScratch();
    bool Fail(const std::string& what, int error);

    std::string folder_;
    size_t chunk_;
    std::vector<Change> changes_;
    std::vector<Run> runs_;
    uint64_t order_ = 0;
    uint64_t spilled_ = 0;
    std::string error_;
};

// An unnamed file in `folder` for scratch data (nothing left behind however the process ends);
// -1 with errno when the folder takes none.
int OpenScratchFile(const std::string& folder);

}  // namespace zorvel48::tool
