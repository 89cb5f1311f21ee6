// Who owns what, as a user of the rig tool sees it: processes on a private rig open board 0, hold its
// locks and install routines on it, the tool (a process of its own) names them by pid and program,
// and a process killed with SIGKILL leaves no entry, only its locks marked abandoned until the next
// process takes them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RunRigProcess.h"
#include "ToolFixture.h"

namespace zorvel48::test {
namespace {

// The kernel's name of reliability_RigProcess: its first 15 characters.
constexpr char kProgram[] = "reliability_Rig";

const char* const kFamilies[] = {"DigitalOutput", "EventLogic", "Counter", "Timer"};

struct Expected {
    pid_t pid;
    bool routine;
    bool shares;
};

// The board's users are exactly these, in this order.
void ExpectUsers(const Json& board, const std::vector<Expected>& expected)
{
    const Json& users = board["users"];
    ASSERT_EQ(users.items.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("user " + std::to_string(i));
        EXPECT_EQ(users[i]["pid"].U(), static_cast<uint64_t>(expected[i].pid));
        EXPECT_EQ(users[i]["program"].text, kProgram);
        EXPECT_EQ(users[i]["routine"].boolean, expected[i].routine);
        EXPECT_EQ(users[i]["shares_events"].boolean, expected[i].shares);
    }
}

// Every one of the board's four locks is in `state`, named by the driver's name for board 0; held and
// abandoned ones name `holder`, with its program while it lives.
void ExpectLocks(const Json& board, const std::string& state, pid_t holder = 0, bool holderLives = true)
{
    const Json& locks = board["locks"];
    ASSERT_EQ(locks.items.size(), 4u);
    for (size_t family = 0; family < 4; ++family) {
        const Json& lock = locks[family];
        SCOPED_TRACE(kFamilies[family]);
        EXPECT_EQ(lock["lock"].text, kFamilies[family]);
        EXPECT_EQ(lock["state"].text, state);
        EXPECT_EQ(lock["name"].text, std::string("Zorvel48 API DRIVER ") + kFamilies[family] + " MUTEX0");
        if (state == "free") {
            EXPECT_FALSE(lock.Has("holder"));
            continue;
        }
        EXPECT_EQ(lock["holder"]["pid"].U(), static_cast<uint64_t>(holder));
        if (holderLives) EXPECT_EQ(lock["holder"]["program"].text, kProgram);
        else EXPECT_EQ(lock["holder"]["program"].type, Json::Type::Null);
    }
}

// The text of `show`: the line that starts with `lead`.
std::string ShowLine(const ToolRig& rig, const std::string& lead)
{
    const ToolResult r = rig.Run({"show", "0"});
    EXPECT_TRUE(r.exited && r.code == 0) << r;
    const size_t at = r.out.find("\n" + lead);
    if (at == std::string::npos) return "(no line '" + lead + "' in)\n" + r.out;
    return r.out.substr(at + 1, r.out.find('\n', at + 1) - at - 1);
}

void IgnoringRoutine(uint64_t, uint8_t, uint32_t, uint32_t, uint32_t*, uint32_t) {}

class Ownership : public ::testing::Test {
protected:
    Ownership() : rig_("2*bridge") {}
    void SetUp() override { ASSERT_TRUE(rig_.Ok()); }

    ToolRig rig_;
};

TEST_F(Ownership, TwoProcessesOnOneBoardThenOneKilled)
{
    RigProcess holder(rig_.Name(), "hold-locks");
    ASSERT_TRUE(holder.Started());
    ASSERT_EQ(holder.Line(), "open 0");
    ASSERT_EQ(holder.Line(), "holding");
    RigProcess installer(rig_.Name(), "routine");
    ASSERT_TRUE(installer.Started());
    ASSERT_EQ(installer.Line(), "open 0");
    ASSERT_EQ(installer.Line(), "install 0");
    const pid_t holderPid = holder.Pid(), installerPid = installer.Pid();

    Json json = rig_.Show();
    // The routine's process first, then the others by pid: only one of the two has a routine.
    ExpectUsers(json["boards"][0], {{installerPid, true, false}, {holderPid, false, false}});
    ExpectLocks(json["boards"][0], "held", holderPid);
    // Board 1: nobody has opened it, so the driver has made none of its locks.
    EXPECT_TRUE(json["boards"][1]["users"].items.empty());
    for (size_t family = 0; family < 4; ++family) EXPECT_EQ(json["boards"][1]["locks"][family]["state"].text, "none");
    const std::string h = std::to_string(holderPid), i = std::to_string(installerPid);
    EXPECT_EQ(ShowLine(rig_, "  open by"), "  open by  " + i + " reliability_Rig (routine)  " + h + " reliability_Rig");
    EXPECT_EQ(ShowLine(rig_, "  locks"),
              "  locks    DigitalOutput held by " + h + " reliability_Rig  EventLogic held by " + h +
                  " reliability_Rig  Counter held by " + h + " reliability_Rig  Timer held by " + h + " reliability_Rig");

    // Killed in the middle of its register work: its entry goes, its locks wait for the next taker.
    ASSERT_TRUE(holder.Kill());
    json = rig_.Show();
    ExpectUsers(json["boards"][0], {{installerPid, true, false}});
    ExpectLocks(json["boards"][0], "abandoned", holderPid, false);
    EXPECT_EQ(ShowLine(rig_, "  locks"), "  locks    DigitalOutput abandoned by " + h + "  EventLogic abandoned by " + h +
                                             "  Counter abandoned by " + h + "  Timer abandoned by " + h);

    ASSERT_TRUE(installer.Kill());
    ExpectUsers(rig_.Show()["boards"][0], {});
    // The next process goes through every family, taking each lock past its abandoned wait.
    RigProcess next(rig_.Name(), "next");
    ASSERT_TRUE(next.Started());
    int status = -1;
    const std::string transcript = next.Rest(&status);
    EXPECT_EQ(status, 0) << transcript;
    EXPECT_NE(transcript.find("close 0\nnothing left\n"), std::string::npos) << transcript;
    json = rig_.Show();
    ExpectUsers(json["boards"][0], {});
    ExpectLocks(json["boards"][0], "free");
    EXPECT_EQ(ShowLine(rig_, "  open by"), "  open by  nobody");
    EXPECT_EQ(ShowLine(rig_, "  locks"), "  locks    DigitalOutput free  EventLogic free  Counter free  Timer free");
    EXPECT_EQ(sim::CheckRigInvariants(), "");
}

// Two routines on one board split its events (a status that clears on read has one reader): the later
// one is shown as sharing, until the earlier one's process is gone.
TEST_F(Ownership, ASecondRoutineSharesTheBoardsEvents)
{
    RigProcess first(rig_.Name(), "routine");
    ASSERT_TRUE(first.Started());
    ASSERT_EQ(first.Line(), "open 0");
    ASSERT_EQ(first.Line(), "install 0");
    RigProcess second(rig_.Name(), "routine");
    ASSERT_TRUE(second.Started());
    ASSERT_EQ(second.Line(), "open 0");
    ASSERT_EQ(second.Line(), "install 0");
    const pid_t firstPid = first.Pid(), secondPid = second.Pid();

    ExpectUsers(rig_.Show()["boards"][0], {{firstPid, true, false}, {secondPid, true, true}});
    EXPECT_EQ(ShowLine(rig_, "  open by"), "  open by  " + std::to_string(firstPid) + " reliability_Rig (routine)  " +
                                               std::to_string(secondPid) + " reliability_Rig (routine, shares events)");
    ASSERT_TRUE(first.Kill());
    ExpectUsers(rig_.Show()["boards"][0], {{secondPid, true, false}});
    ASSERT_TRUE(second.Kill());
    ExpectUsers(rig_.Show()["boards"][0], {});
}

// Open means open as the platform sees it: from the first open until the final close of the board's
// reference count, which unmaps its windows and disables its ports.
TEST_F(Ownership, OpenUntilTheFinalClose)
{
    uint64_t first = 0, again = 0;
    ASSERT_EQ(i_Zorvel48_OpenBoardViaIndex(0, &first), ZORVEL48_OK);
    ASSERT_EQ(i_Zorvel48_OpenBoardViaIndex(0, &again), ZORVEL48_OK);
    const auto ownPid = static_cast<uint64_t>(getpid());
    Json users = rig_.Show()["boards"][0]["users"];
    ASSERT_EQ(users.items.size(), 1u);
    EXPECT_EQ(users[0]["pid"].U(), ownPid);
    EXPECT_EQ(users[0]["program"].text, "reliability_Own");
    EXPECT_FALSE(users[0]["routine"].boolean);
    ExpectLocks(rig_.Show()["boards"][0], "free");

    ASSERT_EQ(i_Zorvel48_SetBoardIntRoutine(first, IgnoringRoutine), ZORVEL48_OK);
    EXPECT_TRUE(rig_.Show()["boards"][0]["users"][0]["routine"].boolean);
    ASSERT_EQ(i_Zorvel48_ResetBoardIntRoutine(first), ZORVEL48_OK);
    EXPECT_FALSE(rig_.Show()["boards"][0]["users"][0]["routine"].boolean);

    ASSERT_EQ(i_Zorvel48_CloseBoard(again), ZORVEL48_OK);
    users = rig_.Show()["boards"][0]["users"];
    ASSERT_EQ(users.items.size(), 1u) << "one reference is still open";
    EXPECT_EQ(users[0]["pid"].U(), ownPid);
    ASSERT_EQ(i_Zorvel48_CloseBoard(first), ZORVEL48_OK);
    EXPECT_TRUE(rig_.Show()["boards"][0]["users"].items.empty());
    // The locks outlive the close, as named objects of the rig.
    ExpectLocks(rig_.Show()["boards"][0], "free");
}

}  // namespace
}  // namespace zorvel48::test
