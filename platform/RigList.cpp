// The rigs on the machine, looked at from outside: every Zorvel48 object of this user in /dev/shm,
// mapped for the look without taking a process record on it, so listing changes no rig.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "Clock.h"
#include "Processes.h"
#include "Rig.h"
#include <zorvel48/Zorvel48Sim.h>

namespace zorvel48::sim {

namespace {

// Whether the object at `path` starts with the rig's magic; a look that cannot wait (no FIFO opens).
bool LooksLikeRig(const std::string& path, uint64_t* bytes)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    uint64_t magic = 0;
    const bool rig = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                     pread(fd, &magic, sizeof magic, 0) == static_cast<ssize_t>(sizeof magic) && magic == rig::kRigMagic;
    *bytes = static_cast<uint64_t>(st.st_size);
    close(fd);
    return rig;
}

std::vector<RigProcess> LiveProcesses(rig::RigShared& r)
{
    std::vector<RigProcess> processes;
    int32_t pids[rig::kMaxProcessRecords];
    const int count = rig::LiveProcessesOf(r, pids);
    for (int i = 0; i < count; ++i) {
        const int32_t pid = pids[i];
        char program[rig::kProgramName];
        rig::ProgramOf(r, pid, program);
        processes.push_back({pid, program});
    }
    std::sort(processes.begin(), processes.end(), [](const RigProcess& a, const RigProcess& b) { return a.pid < b.pid; });
    return processes;
}

}  // namespace

std::vector<RigSummary> ListRigs()
{
    std::vector<std::string> names;
    if (DIR* d = opendir("/dev/shm")) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            struct stat st {};
            if (!rig::ValidRigName(name) || name[0] == '.' || lstat(("/dev/shm/" + name).c_str(), &st) != 0) continue;
            if (S_ISREG(st.st_mode) && st.st_uid == geteuid()) names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::vector<RigSummary> rigs;
    for (const std::string& name : names) {
        RigSummary s;
        s.name = name;
        if (!LooksLikeRig("/dev/shm/" + name, &s.bytes)) continue;
        rig::OpenStatus status{};
        std::string error;
        rig::RigShared* r = rig::OpenRig(name, &status, &error, nullptr, false);
        if (r == nullptr) {
            // Gone since the directory was read: not on the machine any more.
            if (status == rig::OpenStatus::Missing) continue;
            s.problem = error;
            rigs.push_back(s);
            continue;
        }
        s.topology = rig::TopologyText(*r);
        s.clock = rig::ClockOf(*r) == rig::ClockMode::Virtual ? ClockKind::Virtual : ClockKind::Monotonic;
        s.boards = static_cast<int>(rig::BoardCount(*r));
        s.processes = LiveProcesses(*r);
        munmap(r, sizeof(rig::RigShared));
        rigs.push_back(s);
    }
    return rigs;
}

}  // namespace zorvel48::sim
