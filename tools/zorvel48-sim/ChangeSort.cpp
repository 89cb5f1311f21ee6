/*
 * Sorts trace changes that may not fit in memory, as an external merge sort. Add collects them in
 * a vector; a full vector is sorted and written out as one run of raw Change records, and runs are
 * merged into longer ones as they accumulate. ForEach writes out the rest as a last run and hands
 * the merged changes to its caller, or works from memory alone when nothing was spilled. The first
 * failure is kept in error_, and from then on Add and ForEach refuse to work.
 */
#include "ChangeSort.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <queue>

namespace zorvel48::tool {
namespace {

// Order numbers are handed out once each, so two changes never compare equal and std::sort, which
// is not stable, still gives one fixed result.
bool Before(const Change& a, const Change& b) { return a.time != b.time ? a.time < b.time : a.order < b.order; }

bool WriteAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size != 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // write sets no errno when it returns 0, and the callers report errno, so one is put
            // there.
            if (n == 0) errno = EIO;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// One run read back in blocks.
class RunReader {
public:
    RunReader(int fd, uint64_t count) : fd_(fd), left_(count) {}
    // False at the end or on an error (errno set, *failed true).
    bool Next(Change* c, bool* failed)
    {
        if (at_ == block_.size()) {
            if (left_ == 0) return false;
            const size_t want = static_cast<size_t>(std::min<uint64_t>(left_, kBlock));
            block_.resize(want);
            const size_t bytes = want * sizeof(Change);
            size_t got = 0;
            while (got < bytes) {
                // pread takes its own offset and ignores the descriptor's position, which WriteAll
                // left at the end of the file; no seek is needed and a run can be read more than
                // once.
                const ssize_t n = pread(fd_, reinterpret_cast<char*>(block_.data()) + got, bytes - got,
                                        static_cast<off_t>(offset_ + got));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    if (n == 0) errno = EIO;
                    *failed = true;
                    return false;
                }
                got += static_cast<size_t>(n);
            }
            offset_ += bytes;
            left_ -= want;
            at_ = 0;
        }
        *c = block_[at_++];
        return true;
    }

private:
    static constexpr size_t kBlock = 2048;   // 64 KiB
    int fd_;
    uint64_t left_;
    uint64_t offset_ = 0;
    std::vector<Change> block_;
    size_t at_ = 0;
};

}  // namespace

int OpenScratchFile(const std::string& folder)
{
    int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    // A file system without unnamed files: a named one, removed at once.
    std::string name = folder + "/.zorvel48-sim-trace-XXXXXX";
    // mkostemp replaces the X's in name itself, which is why unlink can be given the same string.
    fd = mkostemp(name.data(), O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) unlink(name.c_str());
    return fd;
}

ChangeSort::ChangeSort(std::string folder, size_t chunk) : folder_(std::move(folder)), chunk_(std::max<size_t>(chunk, 1))
{
    changes_.reserve(chunk_);
}

ChangeSort::~ChangeSort()
{
    for (const Run& r : runs_) close(r.fd);
}

bool ChangeSort::Fail(const std::string& what, int error)
{
    if (error_.empty()) error_ = what + ": " + std::strerror(error);
    return false;
}

int ChangeSort::OpenScratch() { return OpenScratchFile(folder_); }

bool ChangeSort::Add(uint64_t time, uint32_t variable, uint64_t value, uint32_t flags)
{
    if (!error_.empty()) return false;
    changes_.push_back({time, order_++, value, variable, flags});
    return changes_.size() < chunk_ || Spill();
}

bool ChangeSort::WriteRun(const std::vector<Change>& changes, Run* run)
{
    const int fd = OpenScratch();
    if (fd < 0) return Fail("cannot keep the trace's changes in '" + folder_ + "'", errno);
    if (!WriteAll(fd, changes.data(), changes.size() * sizeof(Change))) {
        // close may change errno, so the reason is saved first.
        const int error = errno;
        close(fd);
        return Fail("cannot keep the trace's changes in '" + folder_ + "'", error);
    }
    *run = {fd, changes.size(), 0};
    return true;
}

bool ChangeSort::Spill()
{
    std::sort(changes_.begin(), changes_.end(), Before);
    Run run{};
    if (!WriteRun(changes_, &run)) return false;
    spilled_ += changes_.size();
    changes_.clear();
    runs_.push_back(run);
    // Runs of one level merged into one of the next as soon as there are kFanIn of them: the number
    // of open runs grows with the logarithm of the recording, each change is rewritten as often.
    while (runs_.size() >= kFanIn && runs_[runs_.size() - kFanIn].level == runs_.back().level) {
        // With equal levels at both ends of the last sixteen runs, those between are equal too, as
        // levels do not rise towards the back. Sixteen spills leave one run of level 1, and 256
        // leave one of level 2.
        Run merged{};
        if (!Merge(runs_.size() - kFanIn, &merged)) return false;
        // The sources are closed only once the merged run holds their changes; after a failed
        // merge they stay in runs_ for the destructor to close.
        for (size_t i = runs_.size() - kFanIn; i < runs_.size(); ++i) close(runs_[i].fd);
        runs_.resize(runs_.size() - kFanIn);
        runs_.push_back(merged);
    }
    return true;
}

bool ChangeSort::Merge(size_t first, Run* merged)
{
    const int fd = OpenScratch();
    if (fd < 0) return Fail("cannot keep the trace's changes in '" + folder_ + "'", errno);
    std::vector<Change> out;
    out.reserve(4096);
    uint64_t count = 0;
    int writeError = 0;
    const std::vector<Run> runs(runs_.begin() + static_cast<std::ptrdiff_t>(first), runs_.end());
    // MergeInto returns true when its callback stops it, so a failed write is told apart by
    // writeError, not by the result.
    const bool read = MergeInto(runs, [&](const Change& c) {
        out.push_back(c);
        ++count;
        if (out.size() == out.capacity()) {
            if (!WriteAll(fd, out.data(), out.size() * sizeof(Change))) {
                writeError = errno;
                return false;
            }
            out.clear();
        }
        return true;
    });
    if (writeError == 0 && read && !out.empty() && !WriteAll(fd, out.data(), out.size() * sizeof(Change))) writeError = errno;
    if (writeError != 0 || !read) {
        close(fd);
        return writeError != 0 ? Fail("cannot keep the trace's changes in '" + folder_ + "'", writeError) : false;
    }
    int level = 0;
    for (const Run& r : runs) level = std::max(level, r.level);
    *merged = {fd, count, level + 1};
    return true;
}

bool ChangeSort::MergeInto(const std::vector<Run>& runs, const std::function<bool(const Change&)>& use)
{
    std::vector<RunReader> readers;
    readers.reserve(runs.size());
    for (const Run& r : runs) readers.emplace_back(r.fd, r.count);
    struct Head {
        Change c;
        size_t reader;
    };
    // priority_queue puts the greatest element on top, so comparing the other way round brings up
    // the earliest change.
    auto later = [](const Head& a, const Head& b) { return Before(b.c, a.c); };
    std::priority_queue<Head, std::vector<Head>, decltype(later)> heads(later);
    bool failed = false;
    for (size_t i = 0; i < readers.size(); ++i) {
        Change c;
        if (readers[i].Next(&c, &failed)) heads.push({c, i});
    }
    while (!heads.empty() && !failed) {
        const Head h = heads.top();
        heads.pop();
        if (!use(h.c)) return true;
        Change c;
        // Each run is sorted, so its next change is the only candidate it has; the queue holds at
        // most one change per run.
        if (readers[h.reader].Next(&c, &failed)) heads.push({c, h.reader});
    }
    if (failed) return Fail("cannot read the trace's changes back from '" + folder_ + "'", errno);
    return true;
}

bool ChangeSort::ForEach(const std::function<bool(const Change&)>& use)
{
    if (!error_.empty()) return false;
    std::sort(changes_.begin(), changes_.end(), Before);
    if (runs_.empty()) {
        for (const Change& c : changes_)
            if (!use(c)) break;
        return true;
    }
    // The chunk in memory as one more run: the merge then reads everything the same way.
    if (!changes_.empty()) {
        Run run{};
        // The last chunk goes out as a level 0 run that Spilled() does not count. Being kept in
        // runs_, it is there again for a second ForEach.
        if (!WriteRun(changes_, &run)) return false;
        changes_.clear();
        runs_.push_back(run);
    }
    return MergeInto(runs_, use);
}

}  // namespace zorvel48::tool
