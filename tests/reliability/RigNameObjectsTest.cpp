// What may lie under a rig's name besides a rig: a FIFO, a directory or a link that anyone could
// plant under the predictable default name, an object its creator left half made, one whose creator
// is still at work, another user's rig. Nothing but a regular shared-memory object of ours is ever
// opened for use or waited on; an object whose creator is gone is made anew. Every program and tool
// run here has a time bound, so that a hang fails the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "BoundedProcess.h"
#include "PrivateRig.h"
#include "RigLayout.h"
#include "RunRigProcess.h"
#include <zorvel48/Zorvel48Sim.h>

namespace zorvel48::test {
namespace {

std::string Path(const std::string& rig) { return "/dev/shm/" + rig; }

BoundedResult Program(const std::string& rig) { return RunBounded({BinaryPath("reliability_RigProcess"), "count"}, {{"ZORVEL48_RIG", rig}}); }

BoundedResult Tool(const std::string& rig, const std::vector<std::string>& args)
{
    std::vector<std::string> argv{BinaryPath("zorvel48-sim")};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunBounded(argv, {{"ZORVEL48_RIG", rig}});
}

class RigNameObjects : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ours_.Ok());
        name_ = ours_.Name() + "-planted";
    }
    void TearDown() override
    {
        unlink(Path(name_).c_str());
        rmdir(Path(name_).c_str());
    }

    PrivateRig ours_{"bridge"};
    std::string name_;
};

struct Planted {
    const char* what;
    bool (*plant)(const std::string& path, const std::string& real);
    const char* kind;   // how the line names it
};

const Planted kPlanted[] = {
    {"Fifo", [](const std::string& path, const std::string&) { return mkfifo(path.c_str(), 0600) == 0; }, "a FIFO"},
    {"Directory", [](const std::string& path, const std::string&) { return mkdir(path.c_str(), 0700) == 0; },
     "a directory"},
    {"LinkToARig", [](const std::string& path, const std::string& real) { return symlink(Path(real).c_str(), path.c_str()) == 0; },
     "a symbolic link"},
};

// Every command of the tool and a program end at once with one line; remove takes the thing away.
TEST_F(RigNameObjects, SomethingElseThanAFileIsNeverWaitedOn)
{
    for (const Planted& p : kPlanted) {
        ASSERT_TRUE(p.plant(Path(name_), ours_.Name())) << p.what;
        const std::string line = "rig '" + name_ + "' is " + p.kind + ", not a shared-memory object";
        const BoundedResult program = Program(name_);
        EXPECT_EQ(program.err, "zorvel48: " + line + "\n") << p.what << ": " << program;
        EXPECT_EQ(program.out, "boards 0 status 0\n") << p.what << ": " << program;
        for (const char* command : {"show", "reset", "panel"}) {
            const BoundedResult r = Tool(name_, {command});
            EXPECT_EQ(r.code, 1) << p.what << " " << command << ": " << r;
            EXPECT_NE(r.err.find(line), std::string::npos) << p.what << " " << command << ": " << r;
        }
        const BoundedResult create = Tool(name_, {"create"});
        EXPECT_EQ(create.code, 1) << p.what << ": " << create;
        EXPECT_NE(create.err.find("rig '" + name_ + "' already exists"), std::string::npos) << p.what << ": " << create;
        if (std::string(p.what) != "Directory") {
            const BoundedResult remove = Tool(name_, {"remove"});
            EXPECT_EQ(remove.code, 0) << p.what << ": " << remove;
            struct stat st {};
            EXPECT_NE(lstat(Path(name_).c_str(), &st), 0) << p.what << ": still there after remove";
        }
        unlink(Path(name_).c_str());
        rmdir(Path(name_).c_str());
        // The rig a link pointed at is untouched.
        EXPECT_EQ(sim::CheckRigInvariants(), "") << p.what;
    }
}

// What a creator leaves when it dies before it is done: nothing written yet, or not the ready flag.
struct HalfMade {
    const char* what;
    size_t size;
    bool header;   // a finished header but for the ready flag
};

const HalfMade kHalfMade[] = {
    {"NotSizedYet", 0, false},
    {"NothingWritten", sizeof(rig::RigShared), false},
    {"NotReady", sizeof(rig::RigShared), true},
};

int PlantHalfMade(const std::string& rig, const HalfMade& h)
{
    const int fd = shm_open(("/" + rig).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return -1;
    fchmod(fd, 0600);
    if (ftruncate(fd, static_cast<off_t>(h.size)) != 0) return -1;
    if (h.header) {
        rig::RigHeader header{};
        header.magic = rig::kRigMagic;
        header.layoutVersion = rig::kRigLayoutVersion;
        header.totalSize = sizeof(rig::RigShared);
        header.boardStateVersion = rig::kBoardStateLayoutVersion;
        header.boardStateSize = sizeof(rig::BoardState);
        header.creatorUid = static_cast<uint32_t>(geteuid());
        if (pwrite(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return -1;
    }
    return fd;
}

// The creator is gone: a program makes the rig anew and finds its board; so does the tool's create.
TEST_F(RigNameObjects, AnObjectWhoseCreatorIsGoneIsMadeAnew)
{
    for (const HalfMade& h : kHalfMade) {
        const int fd = PlantHalfMade(name_, h);
        ASSERT_GE(fd, 0) << h.what;
        close(fd);
        std::string error;
        EXPECT_FALSE(sim::UseRig(name_, &error)) << h.what;
        EXPECT_EQ(error, "rig '" + name_ + "' was left unfinished by a creator that is gone") << h.what;
        const BoundedResult program = Program(name_);
        EXPECT_EQ(program.err, "") << h.what << ": " << program;
        EXPECT_EQ(program.out, "boards 1 status 0\n") << h.what << ": " << program;
        EXPECT_TRUE(sim::RemoveRig(name_, &error)) << h.what;

        ASSERT_GE(PlantHalfMade(name_, h), 0);
        const BoundedResult create = Tool(name_, {"create", "--topology", "2*direct"});
        EXPECT_EQ(create.code, 0) << h.what << ": " << create;
        const BoundedResult show = Tool(name_, {"show", "--json"});
        EXPECT_EQ(show.code, 0) << h.what << ": " << show;
        EXPECT_NE(show.out.find("2*direct"), std::string::npos) << h.what << ": " << show;
        sim::RemoveRig(name_, &error);
    }
}

// A creator that is still at work (here: this process holds the object as a creator does) is waited
// for a bounded time, then reported; once it is gone the object is made anew.
TEST_F(RigNameObjects, ACreatorStillAtWorkIsWaitedForABoundedTime)
{
    const int fd = PlantHalfMade(name_, kHalfMade[1]);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    const BoundedResult program = Program(name_);
    EXPECT_EQ(program.err, "zorvel48: rig '" + name_ + "' is still being made by another process (not finished after 1 s)\n")
        << program;
    EXPECT_EQ(program.out, "boards 0 status 0\n") << program;
    close(fd);
    const BoundedResult after = Program(name_);
    EXPECT_EQ(after.out, "boards 1 status 0\n") << after;
    std::string error;
    sim::RemoveRig(name_, &error);
}

// Programs that start at once on a rig that does not exist yet: one of them creates it, each of the
// others either waits for that creator or takes a creator caught between creating and locking the
// object for gone and makes it anew; every one ends on a finished rig with its board.
TEST_F(RigNameObjects, ManyFirstUsesAtOnceAllFindTheBoard)
{
    constexpr int kRounds = 10;
    constexpr int kPrograms = 12;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::unique_ptr<RigProcess>> programs;
        for (int i = 0; i < kPrograms; ++i)
            programs.push_back(std::make_unique<RigProcess>(name_, "count", RigProcess::Errors::WithOutput));
        for (auto& p : programs) {
            ASSERT_TRUE(p->Started());
            int status = -1;
            EXPECT_EQ(p->Rest(&status), "boards 1 status 0\n") << "round " << round;
            EXPECT_EQ(status, 0);
        }
        std::string error;
        EXPECT_TRUE(sim::RemoveRig(name_, &error)) << error;
    }
}

// The default name of a user is taken by another user: the line says how to choose another rig.
TEST_F(RigNameObjects, ARigOfAnotherUserSaysHowToChooseAnother)
{
    const int fd = PlantHalfMade(name_, kHalfMade[2]);
    ASSERT_GE(fd, 0);
    const bool given = fchown(fd, 65534, 65534) == 0;
    close(fd);
    if (!given) GTEST_SKIP() << "this user cannot give an object to another user";
    const std::string line =
        "rig '" + name_ + "' belongs to another user (uid 65534); set ZORVEL48_RIG to use a rig of your own";
    const BoundedResult program = Program(name_);
    EXPECT_EQ(program.err, "zorvel48: " + line + "\n") << program;
    const BoundedResult show = Tool(name_, {"show"});
    EXPECT_EQ(show.code, 1) << show;
    EXPECT_NE(show.err.find(line), std::string::npos) << show;
    const BoundedResult create = Tool(name_, {"create"});
    EXPECT_EQ(create.code, 1) << create;
    EXPECT_NE(create.err.find("rig '" + name_ +
                              "' already exists and belongs to another user (uid 65534); set ZORVEL48_RIG or --rig to "
                              "use a rig of your own"),
              std::string::npos)
        << create;
}

}  // namespace
}  // namespace zorvel48::test
