/*
 * Maps a rig's shared-memory object read-only and reads single values from it as other processes
 * change them. Open checks the object, then its header, and sets the members only when both pass.
 * The reading methods use that mapping without further checks, so they need a successful Open and
 * indexes that exist on the rig. The device and inode noted by Open let Removed tell this object
 * from a later one of the same name.
 */
#include "RigConditions.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "RigLayout.h"

namespace zorvel48::tool {

namespace {

// Other processes write these words while we read them: load each one whole.
template <typename T>
T Load(const T& word)
{
    // Relaxed order keeps one word whole but promises nothing between words: two values read one
    // after the other may come from different moments.
    return __atomic_load_n(&word, __ATOMIC_RELAXED);
}

// On Linux, POSIX shared memory objects appear as files in this directory, so Removed can use
// stat() without opening the object.
std::string ObjectPath(const std::string& name) { return "/dev/shm/" + name; }

}  // namespace

RigConditions::~RigConditions()
{
    if (rig_ != nullptr) munmap(const_cast<rig::RigShared*>(rig_), size_);
}

bool RigConditions::Open(const std::string& rigName, std::string* error)
{
    const std::string object = "/" + rigName;
    // Never waits: only a regular object of this user, of mode 0600 and a rig's size, is mapped.
    int fd = shm_open(object.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    struct stat st {};
    // The size is checked before mapping because touching pages past the end of a shorter object
    // would raise SIGBUS.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 07777) != 0600 ||
        static_cast<size_t>(st.st_size) != sizeof(rig::RigShared)) {
        close(fd);
        *error = "the object is not a rig of this user";
        return false;
    }
    void* map = mmap(nullptr, sizeof(rig::RigShared), PROT_READ, MAP_SHARED, fd, 0);
    // The mapping stays valid after the descriptor is closed.
    close(fd);
    if (map == MAP_FAILED) {
        *error = std::strerror(errno);
        return false;
    }
    const auto* rig = static_cast<const rig::RigShared*>(map);
    const rig::RigHeader& h = rig->header;
    // The size of BoardState is compared as well as the version numbers, since a different layout
    // would put the fields read below at other offsets.
    if (h.magic != rig::kRigMagic || h.layoutVersion != rig::kRigLayoutVersion ||
        h.boardStateVersion != rig::kBoardStateLayoutVersion || h.boardStateSize != sizeof(rig::BoardState) ||
        Load(rig->boardCount) > rig::kMaxBoards) {
        munmap(map, sizeof(rig::RigShared));
        *error = "not a rig of this version";
        return false;
    }
    rig_ = rig;
    size_ = sizeof(rig::RigShared);
    name_ = rigName;
    device_ = st.st_dev;
    inode_ = st.st_ino;
    return true;
}

uint32_t RigConditions::ShortedOutputs(int board) const
{
    return Load(rig_->boards[board].state.outputs.shortedOutputs);
}

uint32_t RigConditions::SupplyMillivolts(int board) const
{
    return Load(rig_->boards[board].state.outputs.supplyMillivolts);
}

double RigConditions::SignalHertz(int board, int counter) const
{
    // Stored in millionths of a hertz: 1000000000 is 1000 Hz.
    return static_cast<double>(Load(rig_->boards[board].state.counters[counter].signalMicrohertz)) / 1e6;
}

std::string RigConditions::Topology() const
{
    const char* text = rig_->header.topology;
    // The length is bounded by the array, so text that fills it without a terminating zero is
    // still read correctly.
    return std::string(text, strnlen(text, sizeof(rig_->header.topology)));
}

// An object that cannot be looked up counts as removed, whatever the error. The mapping itself
// stays readable after removal, so the values alone would not show it.
bool RigConditions::Removed() const
{
    struct stat st {};
    if (stat(ObjectPath(name_).c_str(), &st) != 0) return true;
    return st.st_dev != device_ || st.st_ino != inode_;
}

}  // namespace zorvel48::tool
