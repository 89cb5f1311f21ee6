// Shared-memory objects under a rig's name that are not a rig of ours: too small, the wrong size,
// another layout version, garbage, a rig whose contents were damaged, another mode, another owner.
// Attaching to one gives a clear one-line error and leaves the platform on the rig it had; a
// process started on one says so in one line and sees a machine without boards.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>

#include "PrivateRig.h"
#include "RigLayout.h"
#include "RunRigProcess.h"

namespace zorvel48::test {
namespace {

constexpr mode_t kRigMode = 0600;
constexpr uid_t kOtherUser = 65534;

std::string ShmName(const std::string& rig) { return "/" + rig; }

int CreateObject(const std::string& rig, off_t size)
{
    const int fd = shm_open(ShmName(rig).c_str(), O_RDWR | O_CREAT | O_EXCL, kRigMode);
    if (fd < 0) return -1;
    fchmod(fd, kRigMode);
    if (ftruncate(fd, size) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

rig::RigHeader FinishedHeader()
{
    rig::RigHeader h{};
    h.magic = rig::kRigMagic;
    h.layoutVersion = rig::kRigLayoutVersion;
    h.ready = 1;
    h.totalSize = sizeof(rig::RigShared);
    h.boardStateVersion = rig::kBoardStateLayoutVersion;
    h.boardStateSize = sizeof(rig::BoardState);
    h.creatorUid = static_cast<uint32_t>(geteuid());
    h.clock = rig::ClockMode::Virtual;
    return h;
}

// An object of `size` bytes that begins with `header`, as much of it as fits.
bool WithHeader(const std::string& rig, const rig::RigHeader& header, size_t size)
{
    const int fd = CreateObject(rig, static_cast<off_t>(size));
    if (fd < 0) return false;
    const size_t length = size < sizeof header ? size : sizeof header;
    const bool written = pwrite(fd, &header, length, 0) == static_cast<ssize_t>(length);
    close(fd);
    return written;
}

// A real rig, then changed through a mapping of its object.
template <class Change>
bool DamagedRig(const std::string& rig, Change&& change)
{
    std::string error;
    if (!sim::CreateRig(rig, "2*bridge", sim::ClockKind::Virtual, &error)) return false;
    const int fd = shm_open(ShmName(rig).c_str(), O_RDWR, 0);
    if (fd < 0) return false;
    void* p = mmap(nullptr, sizeof(rig::RigShared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    const bool mapped = p != MAP_FAILED;
    if (mapped) {
        change(*static_cast<rig::RigShared*>(p), fd);
        munmap(p, sizeof(rig::RigShared));
    }
    close(fd);
    return mapped;
}

const std::string kSize = std::to_string(sizeof(rig::RigShared));
const std::string kLayout = std::to_string(rig::kRigLayoutVersion);
const std::string kBoardLayout = std::to_string(rig::kBoardStateLayoutVersion);

struct ForeignCase {
    const char* name;
    bool (*make)(const std::string& rig);
    std::string reason;   // what the error says after "rig '<name>' "
};

std::string CaseName(const ::testing::TestParamInfo<ForeignCase>& info) { return info.param.name; }

const ForeignCase kCases[] = {
    {"SmallerThanAHeader", [](const std::string& rig) { return WithHeader(rig, FinishedHeader(), 100); },
     "is not a Zorvel48 rig (100 bytes)"},
    {"HalfTheSize",
     [](const std::string& rig) { return WithHeader(rig, FinishedHeader(), sizeof(rig::RigShared) / 2); },
     "has the wrong size (" + std::to_string(sizeof(rig::RigShared) / 2) + " bytes, expected " + kSize + ")"},
    {"OneByteMore",
     [](const std::string& rig) { return WithHeader(rig, FinishedHeader(), sizeof(rig::RigShared) + 1); },
     "has the wrong size (" + std::to_string(sizeof(rig::RigShared) + 1) + " bytes, expected " + kSize + ")"},
    {"NextLayoutVersion",
     [](const std::string& rig) {
         rig::RigHeader h = FinishedHeader();
         ++h.layoutVersion;
         return WithHeader(rig, h, sizeof(rig::RigShared));
     },
     "is not a Zorvel48 rig of this version (layout " + std::to_string(rig::kRigLayoutVersion + 1) + ", expected " +
         kLayout + ")"},
    {"OtherBoardLayout",
     [](const std::string& rig) {
         rig::RigHeader h = FinishedHeader();
         ++h.boardStateVersion;
         return WithHeader(rig, h, sizeof(rig::RigShared));
     },
     "is not a Zorvel48 rig of this version (board layout " + std::to_string(rig::kBoardStateLayoutVersion + 1) +
         ", expected " + kBoardLayout + ")"},
    {"Garbage",
     [](const std::string& rig) {
         const int fd = CreateObject(rig, sizeof(rig::RigShared));
         if (fd < 0) return false;
         std::mt19937 random(48);
         char block[4096];
         for (size_t offset = 0; offset < sizeof(rig::RigShared); offset += sizeof block) {
             for (char& c : block) c = static_cast<char>(random());
             if (pwrite(fd, block, sizeof block, static_cast<off_t>(offset)) < 0) break;
         }
         close(fd);
         return true;
     },
     "is not a Zorvel48 rig"},
    // An object its creator left unfinished (nothing written, no ready flag) is not foreign: a program
    // makes it anew (RigNameObjectsTest).
    {"BoardCountBeyondTheTable",
     [](const std::string& rig) { return DamagedRig(rig, [](rig::RigShared& r, int) { r.boardCount = 33; }); },
     "is corrupt (board count 33)"},
    {"FunctionIndexBeyondTheTable",
     [](const std::string& rig) {
         return DamagedRig(rig, [](rig::RigShared& r, int) { r.functionAt[0][0] = 20000; });
     },
     "is corrupt (function table)"},
    {"PortRangeBeyondThePortSpace",
     [](const std::string& rig) {
         return DamagedRig(rig, [](rig::RigShared& r, int) { r.boards[1].ioBase[3] = 0xFFF0; });
     },
     "is corrupt (board's port range)"},
    {"ReadableByEveryone",
     [](const std::string& rig) { return DamagedRig(rig, [](rig::RigShared&, int fd) { fchmod(fd, 0644); }); },
     "has mode 0644, expected 0600"},
    {"WritableByTheGroup",
     [](const std::string& rig) { return DamagedRig(rig, [](rig::RigShared&, int fd) { fchmod(fd, 0660); }); },
     "has mode 0660, expected 0600"},
};

class ForeignSharedMemory : public ::testing::TestWithParam<ForeignCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ours_.Ok());
        foreign_ = ours_.Name() + "-foreign";
    }
    void TearDown() override { shm_unlink(ShmName(foreign_).c_str()); }

    // Attaching this process gives the one line; the platform stays on our rig.
    void ExpectRefused(const std::string& reason)
    {
        std::string error;
        EXPECT_FALSE(sim::UseRig(foreign_, &error));
        EXPECT_EQ(error, "rig '" + foreign_ + "' " + reason);
        EXPECT_EQ(sim::CurrentRigName(), ours_.Name());
        EXPECT_EQ(sim::BoardCount(), 1);
        EXPECT_EQ(sim::CheckRigInvariants(), "");
    }

    // A process started on it reports it once and finds no board.
    void ExpectAProcessSaysSo(const std::string& reason)
    {
        RigProcess counter(foreign_, "count", RigProcess::Errors::WithOutput);
        ASSERT_TRUE(counter.Started());
        int status = -1;
        EXPECT_EQ(counter.Rest(&status), "zorvel48: rig '" + foreign_ + "' " + reason + "\nboards 0 status 0\n");
        EXPECT_EQ(status, 0);
    }

    PrivateRig ours_{"bridge"};
    std::string foreign_;
};

TEST_P(ForeignSharedMemory, RefusedWithOneLine)
{
    ASSERT_TRUE(GetParam().make(foreign_));
    ExpectRefused(GetParam().reason);
    ExpectAProcessSaysSo(GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(Objects, ForeignSharedMemory, ::testing::ValuesIn(kCases), CaseName);

// Only a user who may give objects away can make one that belongs to another user.
TEST_F(ForeignSharedMemory, AnotherUsersRigIsRefused)
{
    bool given = false;
    ASSERT_TRUE(DamagedRig(foreign_, [&](rig::RigShared&, int fd) { given = fchown(fd, kOtherUser, kOtherUser) == 0; }));
    if (!given) GTEST_SKIP() << "this user cannot give an object to another user";
    const std::string reason =
        "belongs to another user (uid " + std::to_string(kOtherUser) + "); set ZORVEL48_RIG to use a rig of your own";
    ExpectRefused(reason);
    ExpectAProcessSaysSo(reason);
}

}  // namespace
}  // namespace zorvel48::test
