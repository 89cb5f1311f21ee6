// Input togglers: toggle-every inverts the masked inputs every period, in the foreground or detached;
// stop finds the detached ones of this rig by their registration and waits until they have ended.
#include <gtest/gtest.h>
#include <sys/file.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>

#include "ToolFixture.h"

namespace zorvel48::test {
namespace {

class TogglerTest : public ::testing::Test {
protected:
    TogglerTest() : rig_("bridge", sim::ClockKind::Monotonic) {}
    void SetUp() override { ASSERT_TRUE(rig_.Ok()); }

    // Starts a detached toggler and returns its pid (0 on failure).
    pid_t Start(const std::vector<std::string>& args, const ToolRig& on)
    {
        std::vector<std::string> all = {"toggle-every"};
        all.insert(all.end(), args.begin(), args.end());
        all.push_back("--background");
        const ToolResult r = on.Run(all);
        EXPECT_TRUE(r.exited && r.code == 0) << r;
        EXPECT_EQ(Lines(r.out), 1u) << r;
        return r.code == 0 ? static_cast<pid_t>(std::stol(r.out)) : 0;
    }
    std::string Entry(const ToolRig& on, pid_t pid) const
    {
        return on.TogglerDirectory() + "/" + on.Name() + "." + std::to_string(pid) + ".toggler";
    }
    // Both states of the masked inputs seen through the driver, each within the bound.
    void ExpectToggling(uint32_t mask, uint32_t others)
    {
        DriverBoard board;
        ASSERT_TRUE(board.Ok());
        EXPECT_TRUE(WaitUntil([&] { return board.Inputs() == (others | mask); })) << "masked inputs never on";
        EXPECT_TRUE(WaitUntil([&] { return board.Inputs() == others; })) << "masked inputs never back off";
    }

    ToolRig rig_;
};

TEST_F(TogglerTest, BackgroundTogglerRunsUntilStopped)
{
    sim::SetInputs(0, 0x100);
    const pid_t pid = Start({"0", "0x3", "5"}, rig_);
    ASSERT_GT(pid, 0);
    const int pidfd = PidfdOpen(pid);
    ASSERT_GE(pidfd, 0) << "the printed pid is not a running process";
    struct stat st {};
    ASSERT_EQ(stat(Entry(rig_, pid).c_str(), &st), 0) << "not registered where stop looks";
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    struct stat dir {};
    ASSERT_EQ(stat(rig_.TogglerDirectory().c_str(), &dir), 0);
    EXPECT_EQ(dir.st_mode & 0777, 0700u);

    ExpectToggling(0x3, 0x100);

    const ToolResult r = rig_.Run({"stop", std::to_string(pid)});
    EXPECT_EQ(r.code, 0) << r;
    EXPECT_EQ(r.out, "stopped " + std::to_string(pid) + "\n");
    EXPECT_TRUE(Ended(pidfd)) << "stop returned before the toggler ended";
    EXPECT_FALSE(std::filesystem::exists(Entry(rig_, pid)));
    close(pidfd);

    const ToolResult again = rig_.Run({"stop", std::to_string(pid)});
    EXPECT_EQ(again.code, 1) << again;   // not found, as a missing rig
    EXPECT_EQ(rig_.Run({"stop"}).out, "");
}

// A toggler of another rig is not this rig's to stop.
TEST_F(TogglerTest, StopAllStopsOnlyThisRigsTogglers)
{
    ToolRig other("bridge", sim::ClockKind::Monotonic);
    ASSERT_TRUE(other.Ok());
    const pid_t a = Start({"0", "0x1", "50"}, rig_);
    const pid_t b = Start({"0", "0x2", "50"}, rig_);
    // The other rig's toggler registers in the same directory.
    std::map<std::string, std::string> env = other.Environment();
    env["XDG_RUNTIME_DIR"] = rig_.Environment().at("XDG_RUNTIME_DIR");
    std::string error;
    ToolResult started = RunTool({"toggle-every", "0", "0x4", "50", "--background", "--json"}, env);
    ASSERT_EQ(started.code, 0) << started;
    Json json;
    ASSERT_TRUE(JsonReader::Parse(started.out, &json, &error)) << error;
    const auto c = static_cast<pid_t>(json["pid"].U());
    EXPECT_EQ(json["rig"].text, other.Name());
    EXPECT_EQ(json["mask"].U(), 4u);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    const int pidfdC = PidfdOpen(c);
    ASSERT_GE(pidfdC, 0);

    const ToolResult r = rig_.Run({"stop", "all", "--json"});
    ASSERT_EQ(r.code, 0) << r;
    ASSERT_TRUE(JsonReader::Parse(r.out, &json, &error)) << error;
    std::set<uint64_t> stopped;
    for (const Json& pid : json["stopped"].items) stopped.insert(pid.U());
    EXPECT_EQ(stopped, (std::set<uint64_t>{static_cast<uint64_t>(a), static_cast<uint64_t>(b)}));
    EXPECT_FALSE(Ended(pidfdC)) << "the other rig's toggler was stopped";

    ASSERT_EQ(RunTool({"stop"}, env).code, 0);
    EXPECT_TRUE(Ended(pidfdC));
    close(pidfdC);
}

// An entry whose lock nobody holds is left over from a toggler that died: stop clears it and must not
// signal the process that now has that pid (here: the test itself).
TEST_F(TogglerTest, LeftoverRegistrationIsClearedWithoutSignalling)
{
    ASSERT_EQ(rig_.Run({"stop"}).code, 0);   // makes the directory
    const std::string leftover = Entry(rig_, getpid());
    {
        std::ofstream out(leftover);
        out << getpid() << "\n";
    }
    const ToolResult r = rig_.Run({"stop", "all"});
    EXPECT_EQ(r.code, 0) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::filesystem::exists(leftover));
}

TEST_F(TogglerTest, RemovingTheRigEndsItsTogglers)
{
    const pid_t pid = Start({"0", "0x1", "5"}, rig_);
    ASSERT_GT(pid, 0);
    const int pidfd = PidfdOpen(pid);
    ASSERT_GE(pidfd, 0);
    ASSERT_EQ(rig_.Run({"remove"}).code, 0);
    EXPECT_TRUE(Ended(pidfd));
    close(pidfd);
}

// Removed from outside (not through the tool), the toggler notices at its next period and ends.
TEST_F(TogglerTest, TogglerEndsWhenTheRigDisappears)
{
    const pid_t pid = Start({"0", "0x1", "5"}, rig_);
    ASSERT_GT(pid, 0);
    const int pidfd = PidfdOpen(pid);
    ASSERT_GE(pidfd, 0);
    std::string error;
    ASSERT_TRUE(sim::RemoveRig(rig_.Name(), &error)) << error;
    EXPECT_TRUE(Ended(pidfd, 10000));
    close(pidfd);
}

TEST_F(TogglerTest, ForegroundTogglerStopsOnSigint)
{
    sim::SetInputs(0, 0);
    ChildSpec spec = ToolSpec({"toggle-every", "0", "0x80000000", "5"}, rig_.Environment());
    spec.inheritInput = true;
    spec.out = Stream::File;
    spec.outFile = "/dev/null";
    spec.err = Stream::Inherited;
    ChildProcess tool(spec);
    ASSERT_TRUE(tool.Started());
    const pid_t pid = tool.Pid();
    ExpectToggling(0x80000000, 0);
    // Registered too, so that stop from another terminal finds it.
    EXPECT_TRUE(std::filesystem::exists(Entry(rig_, pid)));
    const ChildEnd end = tool.Finish(SIGINT, std::chrono::seconds(30));
    EXPECT_TRUE(end.exited && end.code == 0) << end;
    EXPECT_FALSE(std::filesystem::exists(Entry(rig_, pid)));
}

}  // namespace
}  // namespace zorvel48::test
