// The rig's shared-memory object is never trusted blindly: an object that is not a rig of this
// version, has the wrong size or mode gives one clear line and a machine without buses, never a
// crash or a hang. One that its creator left unfinished is refused by UseRig and made anew by a
// program's first use.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "PrivateRig.h"
#include "RigLayout.h"
#include <zorvel48/RtApi.h>
#include <zorvel48/Zorvel48Sim.h>

namespace zorvel48::test {
namespace {

// The same in the processes that death tests start again from the top, so that the parent knows the
// name a child used.
std::string UniqueName(const char* what)
{
    const char* token = std::getenv("ZORVEL48_TEST_TOKEN");
    if (token == nullptr) {
        setenv("ZORVEL48_TEST_TOKEN", std::to_string(getpid()).c_str(), 1);
        token = std::getenv("ZORVEL48_TEST_TOKEN");
    }
    return std::string("z48test-") + what + "-" + token;
}

// Writes a raw object under the rig's name: the bytes of a real rig, then `spoil` applied.
void PlantObject(const std::string& name, size_t size, mode_t mode, const std::function<void(uint8_t*)>& spoil)
{
    const std::string shm = "/" + name;
    shm_unlink(shm.c_str());
    const int fd = shm_open(shm.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchmod(fd, mode), 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    if (size > 0) {
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ASSERT_NE(p, MAP_FAILED);
        spoil(static_cast<uint8_t*>(p));
        munmap(p, size);
    }
    close(fd);
}

// A real rig's bytes, copied into `bytes` (size of the layout).
void CopyOfRealRig(uint8_t* bytes)
{
    const std::string name = UniqueName("source");
    std::string error;
    ASSERT_TRUE(sim::CreateRig(name, "bridge", sim::ClockKind::Virtual, &error)) << error;
    const int fd = shm_open(("/" + name).c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pread(fd, bytes, sizeof(rig::RigShared), 0), static_cast<ssize_t>(sizeof(rig::RigShared)));
    close(fd);
    sim::RemoveRig(name, &error);
}

struct BadObject {
    const char* what;
    size_t size;
    mode_t mode;
    std::function<void(uint8_t*)> spoil;
    std::string message;
};

const size_t kSize = sizeof(rig::RigShared);
const std::string kAbandoned = "was left unfinished by a creator that is gone";

std::vector<BadObject> BadObjects()
{
    return {
        {"foreign bytes", kSize, 0600, [](uint8_t* p) { std::memset(p, 0x5A, 4096); }, "is not a Zorvel48 rig"},
        {"empty object", 0, 0600, [](uint8_t*) {}, kAbandoned},
        {"a few bytes", 100, 0600, [](uint8_t*) {}, "is not a Zorvel48 rig (100 bytes)"},
        {"another layout version", kSize, 0600,
         [](uint8_t* p) {
             CopyOfRealRig(p);
             reinterpret_cast<rig::RigShared*>(p)->header.layoutVersion = 99;
         },
         "is not a Zorvel48 rig of this version (layout 99, expected " + std::to_string(rig::kRigLayoutVersion) + ")"},
        {"wrong size", kSize / 2, 0600,
         [](uint8_t* p) {
             std::vector<uint8_t> real(kSize);
             CopyOfRealRig(real.data());
             std::memcpy(p, real.data(), kSize / 2);
         },
         "has the wrong size"},
        {"readable by others", kSize, 0644, [](uint8_t* p) { CopyOfRealRig(p); }, "has mode 0644, expected 0600"},
        {"never finished", kSize, 0600,
         [](uint8_t* p) {
             CopyOfRealRig(p);
             reinterpret_cast<rig::RigShared*>(p)->header.ready = 0;
         },
         kAbandoned},
        {"board index out of range", kSize, 0600,
         [](uint8_t* p) {
             CopyOfRealRig(p);
             reinterpret_cast<rig::RigShared*>(p)->boards[0].function = 2000;
         },
         "is corrupt"},
        {"board count out of range", kSize, 0600,
         [](uint8_t* p) {
             CopyOfRealRig(p);
             reinterpret_cast<rig::RigShared*>(p)->boardCount = 999;
         },
         "is corrupt (board count 999)"},
    };
}

TEST(RigObject, UseRigRefusesABadObjectWithItsReason)
{
    for (const BadObject& bad : BadObjects()) {
        const std::string name = UniqueName("bad");
        PlantObject(name, bad.size, bad.mode, bad.spoil);
        std::string error;
        EXPECT_FALSE(sim::UseRig(name, &error)) << bad.what;
        EXPECT_NE(error.find("rig '" + name + "' " + bad.message), std::string::npos) << bad.what << ": " << error;
        sim::RemoveRig(name, &error);
    }
}

// A program that meets a bad object on first use: one line on stderr, then a machine without buses.
TEST(RigObject, FirstUseOfABadObjectPrintsOneLineAndShowsNoBuses)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const BadObject& bad : BadObjects()) {
        // A program makes an abandoned object anew (tests/reliability/RigNameObjectsTest).
        if (bad.message == kAbandoned) continue;
        const std::string name = UniqueName("first");
        PlantObject(name, bad.size, bad.mode, bad.spoil);
        setenv("ZORVEL48_RIG", name.c_str(), 1);
        EXPECT_EXIT(
            {
                uint8_t header[64];
                const bool noBus = RtGetBusDataByOffset(PCIConfiguration, 0, 0, header, 0, 64) == 0;
                const bool noMap = RtMapMemory(0xF0000000, 0x200, 0) == nullptr;
                const bool noBoards = sim::BoardCount() == 0;
                RtGetBusDataByOffset(PCIConfiguration, 0, 0, header, 0, 64);  // no second line
                std::exit(noBus && noMap && noBoards ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "^zorvel48: rig '" + name + "' [^\n]*\n$")
            << bad.what;
        unsetenv("ZORVEL48_RIG");
        std::string error;
        sim::RemoveRig(name, &error);
    }
}

TEST(RigObject, FirstUseCreatesTheRigFromTheEnvironment)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string name = UniqueName("env");
    setenv("ZORVEL48_RIG", name.c_str(), 1);
    setenv("ZORVEL48_RIG_TOPOLOGY", "2*direct:nomsi", 1);
    setenv("ZORVEL48_RIG_CLOCK", "virtual", 1);
    EXPECT_EXIT(
        {
            const bool asAsked = sim::BoardCount() == 2 && sim::ClockIsVirtual() && !sim::Position(1).msiCapable &&
                                 sim::CurrentRigName() == sim::DefaultRigName();
            std::exit(asAsked ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // The object stays after the program, with mode 0600.
    struct stat st;
    const int fd = shm_open(("/" + name).c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fstat(fd, &st), 0);
    close(fd);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    std::string error;
    EXPECT_TRUE(sim::RemoveRig(name, &error)) << error;
    unsetenv("ZORVEL48_RIG");
    unsetenv("ZORVEL48_RIG_TOPOLOGY");
    unsetenv("ZORVEL48_RIG_CLOCK");
}

TEST(RigObject, NamesOutsideTheAllowedCharactersAreRefused)
{
    for (const char* name : {"", "a/b", "rig name", "../x"}) {
        std::string error;
        EXPECT_FALSE(sim::CreateRig(name, "bridge", sim::ClockKind::Virtual, &error)) << "'" << name << "'";
        EXPECT_FALSE(error.empty());
    }
    std::string error;
    EXPECT_FALSE(sim::CreateRig(std::string(101, 'x'), "bridge", sim::ClockKind::Virtual, &error));
    const std::string longest(100, 'y');
    EXPECT_TRUE(sim::CreateRig(longest, "bridge", sim::ClockKind::Virtual, &error)) << error;
    EXPECT_FALSE(sim::CreateRig(longest, "bridge", sim::ClockKind::Virtual, &error)) << "exists already";
    EXPECT_NE(error.find("already exists"), std::string::npos);
    EXPECT_TRUE(sim::RemoveRig(longest, &error));
    EXPECT_FALSE(sim::RemoveRig(longest, &error)) << "removed already";
}

TEST(RigObject, InvariantsHoldOnAFreshRig)
{
    PrivateRig rig("2*bridge,foreign,direct:nomsi,empty-bridge");
    EXPECT_EQ(sim::CheckRigInvariants(), "");
}

}  // namespace
}  // namespace zorvel48::test

namespace zorvel48::test {
namespace {

// A process that dies inside the rig (holding a board's lock) must not leave the board locked forever.
TEST(RigObject, BoardLockLeftByADeadProcessIsRecovered)
{
    PrivateRig rig("direct");
    ASSERT_TRUE(rig.Ok());
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = shm_open(("/" + rig.Name()).c_str(), O_RDWR, 0);
        void* p = mmap(nullptr, sizeof(rig::RigShared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) _exit(1);
        pthread_mutex_lock(&static_cast<rig::RigShared*>(p)->boards[0].lock.mutex);
        _exit(0);  // dies holding it
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    rig.SetInputs(0xC0FFEE);
    EXPECT_EQ(sim::Inputs(0), 0xC0FFEEu);
    EXPECT_EQ(sim::CheckRigInvariants(), "");
}

}  // namespace
}  // namespace zorvel48::test
