#include "Recording.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "CurrentRig.h"
#include "Registers.h"

namespace zorvel48::platform {
namespace {

thread_local int t_applying = 0;

// The log's path for the attached rig, made once per rig and thread: after it a call allocates nothing.
const char* LogPath()
{
    static thread_local const rig::RigShared* built = nullptr;
    static thread_local char path[160];
    rig::RigShared* r = CurrentRig();
    if (r == nullptr) return nullptr;
    if (built != r) {
        char name[128];
        CopyRigName(name, sizeof name);
        std::snprintf(path, sizeof path, "/dev/shm/%s.record", name);
        built = r;
    }
    return path;
}

// Only a log of the user's own counts: a file another user left under the name neither delays the
// user's actions nor receives them.
bool OwnLog(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_uid == geteuid(); }

bool Recording()
{
    const char* path = LogPath();
    struct stat st;
    return path != nullptr && lstat(path, &st) == 0 && OwnLog(st);
}

}  // namespace

ApplyingTimedAction::ApplyingTimedAction() { ++t_applying; }
ApplyingTimedAction::~ApplyingTimedAction() { --t_applying; }

static void Log(const rig::TimedActionRecord& a, uint64_t atNs, uint64_t order)
{
    const char* path = LogPath();
    if (path == nullptr) return;
    const int fd = open(path, O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) != 0 || !OwnLog(st)) {
        close(fd);
        return;
    }
    char line[160];
    const int n = std::snprintf(line, sizeof line, "%llu %llu %u %u %u %u %.17g\n", static_cast<unsigned long long>(atNs),
                                static_cast<unsigned long long>(order), static_cast<unsigned>(a.kind), a.board, a.unit,
                                a.value, a.hertz);
    // One write of a short line to a file opened for appending: lines of several processes never mix.
    if (n > 0 && write(fd, line, static_cast<size_t>(n)) < 0) {
    }
    close(fd);
}

bool RecordInsteadOfApplying(rig::TimedActionKind kind, int board, int unit, uint32_t value, double hertz)
{
    if (t_applying != 0 || !VirtualClock() || !Recording()) return false;
    // What the table cannot name is left to the call, which refuses it as before.
    rig::RigShared* r = CurrentRig();
    if (r == nullptr || board < 0 || static_cast<uint32_t>(board) >= r->boardCount || unit < 0 ||
        static_cast<uint32_t>(unit) >= COUNTER_COUNT || !(hertz >= 0))
        return false;
    rig::TimedActionRecord action{};
    action.kind = kind;
    action.board = static_cast<uint32_t>(board);
    action.unit = static_cast<uint32_t>(unit);
    action.value = value;
    action.hertz = hertz;
    uint64_t atNs = 0, order = 0;
    // A full table applies it at once: the action is not lost, only its time is not the recorder's.
    if (!ScheduleTimedActionFor(action, true, &atNs, &order)) return false;
    Log(action, atNs, order);
    return true;
}

bool ScheduleForRecording(const rig::TimedActionRecord& action)
{
    if (t_applying != 0 || !Recording()) return false;
    uint64_t atNs = 0, order = 0;
    if (!ScheduleTimedActionFor(action, false, &atNs, &order)) return false;
    Log(action, atNs, order);
    return true;
}

}  // namespace zorvel48::platform
