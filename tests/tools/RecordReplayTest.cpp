// A recording of outside actions made by two processes at random real moments while two programs run
// on a two-board rig replays byte for byte, every time: the program's output, the other program's,
// the events as JSON Lines and as VCD; and a recording edited by hand names where its replay parts.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

#include "BackgroundTool.h"
#include "ToolFixture.h"

namespace zorvel48::test {
namespace {

std::string BinDir() { return std::getenv("ZORVEL48_BIN_DIR"); }

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The digest by a program nobody here wrote.
std::string Sha256Of(const std::string& path)
{
    const ToolResult r = RunProgram("/usr/bin/sha256sum", {path}, {});
    EXPECT_TRUE(r.exited && r.code == 0) << r;
    return r.out.substr(0, 64);
}

std::map<std::string, std::string> Environment(const std::string& rig)
{
    std::map<std::string, std::string> env = {{"ZORVEL48_RIG", rig}};
#if defined(__SANITIZE_THREAD__)
    env["TSAN_OPTIONS"] = "atexit_sleep_ms=0";
#endif
    return env;
}

// Outside actions through the sim API of a forked child: inputs, shorts, supply, counter signals,
// each after a random pause of 0 to 30 ms of real time.
void ActFromOutside(unsigned seed, int count)
{
    std::mt19937 random(seed);
    for (int i = 0; i < count; ++i) {
        usleep(static_cast<useconds_t>(random() % 31) * 1000);
        const int board = static_cast<int>(random() % 2);
        switch (random() % 4) {
        case 0: sim::SetInputs(board, static_cast<uint32_t>(random()) & 0xFFFF0); break;
        case 1: sim::ShortOutputs(board, static_cast<uint32_t>(random()) & 0x3); break;
        case 2: sim::SetSupplyMillivolts(board, random() % 2 == 0 ? 2000 : 24000); break;
        case 3: sim::FeedCounterSignal(board, static_cast<int>(random() % 3), static_cast<double>(random() % 500)); break;
        }
    }
}

class RecordReplay : public ::testing::Test {
protected:
    // The two programs, the second writing to a file of its own so that the run's output is the first's.
    std::vector<std::string> Programs(const std::string& morvainOut) const
    {
        return {"/bin/sh", "-c",
                BinDir() + "/Morvain /Card=1 > " + morvainOut + " & " + BinDir() +
                    "/demo-eventlogic-opts /Card=0 /Sequences=10; status=$?; wait; exit $status"};
    }

    struct Replay {
        ToolResult result;
        std::string report;
        std::string digests;   // of the program's output, the other program's, the JSON Lines and the VCD
    };

    Replay Run(const std::string& file, int n)
    {
        const std::string tag = dir_.Path() + "/replay" + std::to_string(n);
        std::vector<std::string> args = {"run",       file,           "--topology", "2*bridge",   "--report", tag + ".txt",
                                         "--events", tag + ".jsonl", "--vcd",      tag + ".vcd", "--processes", "2", "--"};
        for (const std::string& a : Programs(tag + ".morvain")) args.push_back(a);
        Replay r;
        const std::string rig = "z48rep-" + std::to_string(getpid()) + "-" + std::to_string(n);
        r.result = RunTool(args, Environment(rig));
        EXPECT_FALSE(ShmMode(rig).has_value());
        r.report = ReadFile(tag + ".txt");
        std::ofstream(tag + ".out", std::ios::binary) << r.result.out;
        for (const char* kind : {".out", ".morvain", ".jsonl", ".vcd"}) r.digests += Sha256Of(tag + kind) + " ";
        return r;
    }

    TemporaryDirectory dir_;
};

TEST_F(RecordReplay, TwoHundredOutsideActionsReplayTheSameEveryTime)
{
    const std::string rig = "z48rec-" + std::to_string(getpid());
    std::string error;
    ASSERT_TRUE(sim::CreateRig(rig, "2*bridge", sim::ClockKind::Virtual, &error)) << error;
    ASSERT_TRUE(sim::UseRig(rig, &error)) << error;
    const std::string file = dir_.Path() + "/rec.scn";
    std::vector<std::string> args = {"record", file, "--processes", "2", "--"};
    for (const std::string& a : Programs(dir_.Path() + "/recorded.morvain")) args.push_back(a);
    BackgroundTool recorder(args, Environment(rig));
    ASSERT_GT(recorder.Pid(), 0);
    // The recording has begun once the program runs on the rig.
    ASSERT_TRUE(recorder.ReadUntil(
        [&] { return recorder.Out().find("Card #0: i_Zorvel48_StartDigitalInputEventLogic OK") != std::string::npos; },
        std::chrono::seconds(60)))
        << recorder.Out() << recorder.Err();
    pid_t children[2] = {};
    for (int c = 0; c < 2; ++c) {
        children[c] = fork();
        if (children[c] == 0) {
            ActFromOutside(1234u + static_cast<unsigned>(c), 100);
            _exit(0);
        }
        ASSERT_GT(children[c], 0);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ASSERT_EQ(recorder.Finish(0, std::chrono::seconds(120)), 0) << recorder.Err();
    EXPECT_TRUE(sim::RemoveRig(rig, &error)) << error;
    EXPECT_FALSE(ShmMode(rig + ".record").has_value());

    const std::string recording = ReadFile(file);
    size_t actions = 0;
    for (size_t at = recording.find("\nat "); at != std::string::npos; at = recording.find("\nat ", at + 1)) ++actions;
    // Every action made while the program ran is in the file (an action the rig already had does
    // nothing and is kept all the same).
    EXPECT_EQ(actions, 200u) << recording.substr(0, 2000);
    EXPECT_NE(recording.find("# program: /bin/sh -c "), std::string::npos);
    EXPECT_NE(recording.find("# rig: topology 2*bridge, clock virtual"), std::string::npos);

    const char* env = std::getenv("ZORVEL48_REPLAYS");
    const int replays = env != nullptr ? std::atoi(env) : 5;
    std::string first;
    for (int n = 0; n < replays; ++n) {
        const Replay r = Run(file, n);
        ASSERT_TRUE(r.result.exited) << r.result;
        EXPECT_EQ(r.result.code, 0) << "replay " << n << ": " << r.report << r.result.err;
        // What the program wrote is what it wrote while it was recorded.
        EXPECT_EQ(r.result.out, recorder.Out()) << "replay " << n;
        if (n == 0) first = r.digests;
        else EXPECT_EQ(r.digests, first) << "replay " << n;
    }
    EXPECT_EQ(ReadFile(dir_.Path() + "/replay0.morvain"), ReadFile(dir_.Path() + "/recorded.morvain"));

    // One input changed by hand: the replay parts from the recording at that action, and says where.
    const size_t line = recording.find(" inputs 0 0x");
    ASSERT_NE(line, std::string::npos);
    const size_t begin = recording.rfind('\n', line) + 1;
    const std::string time = recording.substr(begin + 3, line - begin - 3);
    std::string edited = recording;
    const size_t value = line + std::strlen(" inputs 0 0x") + 6;   // the digit of inputs 4..7
    edited[value] = edited[value] == '1' ? '2' : '1';
    std::ofstream(dir_.Path() + "/edited.scn", std::ios::binary) << edited;
    const Replay r = Run(dir_.Path() + "/edited.scn", 99);
    ASSERT_TRUE(r.result.exited) << r.result;
    EXPECT_EQ(r.result.code, 1) << r.report;
    EXPECT_NE(r.report.find(": first divergence at event "), std::string::npos) << r.report;
    EXPECT_NE(r.report.find("(rig time " + time + ", board 0): expected '"), std::string::npos)
        << "edited at " << time << "\n" << r.report;
}

// A recording that ended the program (its --duration) says so in its end line, and its replay ends
// the program at the same rig time with the same output, without calling that a failure.
TEST(RecordDuration, EndsTheProgramWhereTheRecordingDid)
{
    TemporaryDirectory dir;
    const std::string file = dir.Path() + "/short.scn";
    const std::vector<std::string> program = {BinDir() + "/demo-eventlogic-opts", "/Sequences=1000"};
    std::vector<std::string> args = {"record", file, "--duration", "300ms", "--"};
    args.insert(args.end(), program.begin(), program.end());
    const std::string rig = "z48dur-" + std::to_string(getpid());
    const ToolResult recorded = RunTool(args, Environment(rig));
    ASSERT_TRUE(recorded.exited && recorded.code == 0) << recorded;
    const std::string text = ReadFile(file);
    EXPECT_NE(text.find("\nend 300ms stop\n"), std::string::npos) << text.substr(0, 600);
    std::vector<std::string> again = {"run", file, "--"};
    again.insert(again.end(), program.begin(), program.end());
    const ToolResult replayed = RunTool(again, Environment(rig));
    ASSERT_TRUE(replayed.exited) << replayed;
    EXPECT_EQ(replayed.code, 0) << replayed;
    EXPECT_EQ(replayed.out.substr(0, recorded.out.size()), recorded.out);
    EXPECT_NE(replayed.out.find("program: ended at 300ms, as the end line says\nscenario: 2 of 2 expectations hold\n"),
              std::string::npos)
        << replayed.out;
    EXPECT_FALSE(ShmMode(rig).has_value());
}

// A failing run leaves a recording of itself that fails the same way when run again, anywhere.
TEST(KeepOnFailure, LeavesARecordingThatReproducesTheFailure)
{
    TemporaryDirectory dir;
    const std::string scenario = dir.Path() + "/late.scn";
    // The fourth line is wrong: the inputs are 0x30 then.
    std::ofstream(scenario) << "at 1s set 0 4\nexpect interrupt 0 source 0x1 within 1ms\n"
                               "at 1.2s set 0 5\nexpect 1.2s inputs 0 0x20\n";
    const std::string kept = dir.Path() + "/kept";
    std::vector<std::string> program = {BinDir() + "/demo-eventlogic-opts", "/Sequences=4"};
    std::vector<std::string> args = {"run", scenario, "--keep-on-failure", kept, "--"};
    args.insert(args.end(), program.begin(), program.end());
    const std::string rig = "z48keep-" + std::to_string(getpid());
    const ToolResult failed = RunTool(args, Environment(rig));
    ASSERT_TRUE(failed.exited) << failed;
    EXPECT_EQ(failed.code, 1) << failed;
    EXPECT_EQ(failed.err, "zorvel48-sim: run failed; kept " + kept + "/late.failed.scn and its report\n");
    const std::string report = ReadFile(kept + "/late.report");
    EXPECT_NE(report.find("FAILED line 4: expect 1.2s inputs 0 0x20: inputs are 0x00000030"), std::string::npos) << report;

    std::vector<std::string> again = {"run", kept + "/late.failed.scn", "--"};
    again.insert(again.end(), program.begin(), program.end());
    const ToolResult reproduced = RunTool(again, Environment(rig + "-again"));
    ASSERT_TRUE(reproduced.exited) << reproduced;
    EXPECT_EQ(reproduced.code, 1) << reproduced;
    // The same program output, the same failure, and the run's own output and events as recorded.
    EXPECT_EQ(reproduced.out.substr(0, reproduced.out.find("ok     line")), failed.out.substr(0, failed.out.find("ok     line")));
    EXPECT_NE(reproduced.out.find("FAILED line 9: expect 1.2s inputs 0 0x20: inputs are 0x00000030, expected 0x00000020"),
              std::string::npos)
        << reproduced.out;
    EXPECT_NE(reproduced.out.find("ok     line 10: expect output sha256 "), std::string::npos) << reproduced.out;
    EXPECT_NE(reproduced.out.find("ok     line 11: expect events sha256 "), std::string::npos) << reproduced.out;
    EXPECT_FALSE(ShmMode(rig).has_value());
}

}  // namespace
}  // namespace zorvel48::test
