// ./run-demo as users start it, in a copy of the source tree of the test's own (it configures and
// builds there, never in the tree under test): two started at once after a source change, a build
// that fails, and a rig whose creation settings the environment does not match.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "ToolFixture.h"

namespace zorvel48::test {
namespace {

// Starts run-demo as a child process in one private copy of the source tree and checks its exit
// status, stdout and stderr. The copy is made once for the suite and keeps its build folder from
// test to test, while the edited main.cpp is rewritten before each test and the rig is removed
// after it. Start() sends the output to files and Wait() reads them once the process has ended, so
// two runs can be under way together.
constexpr int kRounds = 10;

// ZORVEL48_TEST_DATA names the tests directory, so its parent is the tree to copy. Without the
// variable, "tests" is taken relative to the current directory.
std::string SourceDir()
{
    const char* tests = std::getenv("ZORVEL48_TEST_DATA");
    return std::string(tests != nullptr ? tests : "tests") + "/..";
}

struct Finished {
    ChildEnd end;
    std::string out, err;
    bool Ok() const { return end.exited && end.code == 0; }
    int Code() const { return end.Status(); }
};

std::ostream& operator<<(std::ostream& os, const Finished& f)
{
    return os << "exit " << f.Code() << ", stdout '" << f.out << "', stderr '" << f.err << "'";
}

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class RunDemo : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        tree_ = new TemporaryDirectory();
        // Build folders and .git stay out of the copy, so the first run-demo of the suite has to
        // configure and build from nothing. The quotes keep paths with spaces whole in the shell.
        const std::string copy = "tar -C '" + SourceDir() + "' --exclude=./build --exclude='./build-*' --exclude=./.git -cf - . | tar -C '" +
                                 tree_->Path() + "' -xf -";
        copied_ = !tree_->Path().empty() && std::system(copy.c_str()) == 0;
        source_ = tree_->Path() + "/Samples/demo-boardinfo/main.cpp";
        // Kept in memory so that SetUp() can undo whatever a test appends to the file.
        original_ = ReadFile(source_);
    }
    static void TearDownTestSuite()
    {
        delete tree_;
        tree_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(copied_) << "the source tree could not be copied";
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a build can read it. Without this rewrite the #error of one test would break the builds
        // of the next.
        std::ofstream(source_, std::ios::binary) << original_;
    }
    void TearDown() override
    {
        std::string error;
        // The rig is shared memory and outlives the processes that used it. Left in place, it
        // would hand its settings to the next test, which uses the same name.
        if (ShmMode(rig_)) sim::RemoveRig(rig_, &error);
    }

    // ./run-demo ARGS started, its output going to files; Wait() collects it.
    struct Started {
        std::unique_ptr<ChildProcess> child;
        std::string outFile, errFile;
    };
    Started Start(const std::vector<std::string>& args, std::map<std::string, std::string> env = {})
    {
        Started s;
        const std::string base = tree_->Path() + "/run." + std::to_string(++runs_);
        s.outFile = base + ".out";
        s.errFile = base + ".err";
        env["ZORVEL48_RIG"] = rig_;
        env["CMAKE_BUILD_PARALLEL_LEVEL"] = "4";
        ChildSpec spec = ProgramSpec(tree_->Path() + "/run-demo", args, env);
        spec.out = spec.err = Stream::File;
        spec.outFile = s.outFile;
        spec.errFile = s.errFile;
        s.child = std::make_unique<ChildProcess>(spec);
        return s;
    }
    // A first run builds the copied tree: minutes on a busy machine, never this long.
    static Finished Wait(const Started& s)
    {
        Finished f;
        if (s.child->Started()) f.end = s.child->Finish(0, std::chrono::minutes(15));
        f.out = ReadFile(s.outFile);
        f.err = ReadFile(s.errFile);
        return f;
    }
    Finished Run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {})
    {
        return Wait(Start(args, env));
    }
    void ChangeSource(const std::string& line) { std::ofstream(source_, std::ios::app) << line << "\n"; }
    std::string Tool() const { return tree_->Path() + "/build/default/bin/zorvel48-sim"; }

    static TemporaryDirectory* tree_;
    static bool copied_;
    static std::string source_, original_;
    // The process id keeps test processes that run at the same time on separate rigs.
    const std::string rig_ = "z48rundemo-" + std::to_string(getpid());
    int runs_ = 0;
};

TemporaryDirectory* RunDemo::tree_ = nullptr;
bool RunDemo::copied_ = false;
std::string RunDemo::source_, RunDemo::original_;

constexpr char kBuilding[] = "run-demo: building demo-boardinfo in build/default\n";

// Without the lock, one of the two ran the program while the other was still linking it ("Text file
// busy"), or both configured the folder at once. The one that builds says so in one line (stderr is
// not a terminal); the other finds nothing to build and says nothing.
TEST_F(RunDemo, TwoStartedTogetherAfterASourceChangeNeverFail)
{
    for (int round = 0; round < kRounds; ++round) {
        ChangeSource("// round " + std::to_string(round));
        const Started a = Start({"demo-boardinfo"});
        const Started b = Start({"demo-boardinfo"});
        const Finished fa = Wait(a), fb = Wait(b);
        for (const Finished* f : {&fa, &fb}) {
            EXPECT_TRUE(f->Ok()) << "round " << round << ": " << *f;
            EXPECT_NE(f->out.find("Found 1 Board(s).\n"), std::string::npos) << "round " << round << ": " << *f;
            EXPECT_NE(f->out.find("\tBase Address #3: 0x00002200\n"), std::string::npos) << "round " << round;
        }
        const bool aBuilt = fa.err == kBuilding, bBuilt = fb.err == kBuilding;
        EXPECT_TRUE((aBuilt && fb.err.empty()) || (bBuilt && fa.err.empty()))
            << "round " << round << ": stderr '" << fa.err << "' and '" << fb.err << "'";
        if (HasFailure()) break;
    }
}

// On a built tree nothing but the program's output; a setting the platform cannot use stops it with
// the platform's line and exit 2 before the program starts (the program itself would end with 0
// after "No board found.").
TEST_F(RunDemo, BuiltTreeIsQuietAndAnUnusableSettingStopsIt)
{
    ASSERT_TRUE(Run({"demo-boardinfo"}).Ok());   // builds
    const Finished quiet = Run({"demo-boardinfo"});
    EXPECT_TRUE(quiet.Ok()) << quiet;
    EXPECT_EQ(quiet.err, "") << quiet;
    EXPECT_EQ(quiet.out.rfind("******************************************************\nRunning RTX64 v4.0.0.19\n", 0), 0u) << quiet;

    const struct {
        const char* variable;
        const char* value;
        const char* line;
    } cases[] = {
        {"ZORVEL48_RIG_CLOCK", "virtul", "run-demo: ZORVEL48_RIG_CLOCK: cannot use 'virtul' (monotonic or virtual)\n"},
        {"ZORVEL48_RIG_TOPOLOGY", "bridge,", "run-demo: ZORVEL48_RIG_TOPOLOGY: cannot use 'bridge,'"},
        {"ZORVEL48_RIG_PORT_COST_NS", "-1",
         "run-demo: ZORVEL48_RIG_PORT_COST_NS: cannot use '-1' (nanoseconds, decimal 0 to 1000000000)\n"},
        {"ZORVEL48_FAULTS", "RtMapMemory", "run-demo: ZORVEL48_FAULTS: cannot use 'RtMapMemory' (Op@N or Op@N*K"},
    };
    for (const auto& c : cases) {
        const Finished f = Run({"demo-boardinfo"}, {{c.variable, c.value}});
        EXPECT_EQ(f.Code(), 2) << c.variable << ": " << f;
        EXPECT_EQ(f.out, "") << c.variable << ": the program started";
        EXPECT_EQ(Lines(f.err), 1u) << c.variable << ": " << f.err;
        EXPECT_EQ(f.err.rfind(c.line, 0), 0u) << c.variable << ": " << f.err;
    }
}

TEST_F(RunDemo, BuildFailureShowsTheCompilersMessage)
{
    ChangeSource("#error this program is broken on purpose");
    const Finished f = Run({"demo-boardinfo"});
    EXPECT_EQ(f.Code(), 1) << f;
    // Programs built by an earlier test may still be in the build folder; empty stdout shows that
    // no such leftover ran in place of the broken one.
    EXPECT_EQ(f.out, "") << f;
    EXPECT_NE(f.err.find("main.cpp"), std::string::npos) << f;
    EXPECT_NE(f.err.find("this program is broken on purpose"), std::string::npos) << f;
    EXPECT_NE(f.err.find("run-demo: building demo-boardinfo failed"), std::string::npos) << f;
}

struct NoticeCase {
    const char* name;
    std::map<std::string, std::string> env;
    std::vector<std::string> notices;
};

// The rig exists with the default settings (bridge, monotonic); what the environment asks then.
TEST_F(RunDemo, OneLineForEachSettingTheExistingRigDoesNotMatch)
{
    // "1*bridge" against a rig reported as "bridge" expects no notice: the two spellings mean the
    // same topology.
    const NoticeCase cases[] = {
        {"matching", {{"ZORVEL48_RIG_TOPOLOGY", "1*bridge"}, {"ZORVEL48_RIG_CLOCK", "monotonic"}}, {}},
        {"clock", {{"ZORVEL48_RIG_CLOCK", "virtual"}}, {"run-demo: rig '" + rig_ + "' has the monotonic clock, not ZORVEL48_RIG_CLOCK=virtual"}},
        {"topology", {{"ZORVEL48_RIG_TOPOLOGY", "2*bridge"}},
         {"run-demo: rig '" + rig_ + "' has topology bridge, not ZORVEL48_RIG_TOPOLOGY=2*bridge"}},
    };
    const Finished first = Run({"demo-boardinfo"});   // builds, and creates the rig with the defaults
    ASSERT_TRUE(first.Ok()) << first;
    for (const NoticeCase& c : cases) {
        const Finished f = Run({"demo-boardinfo"}, c.env);
        EXPECT_TRUE(f.Ok()) << c.name << ": " << f;
        EXPECT_NE(f.out.find("Found 1 Board(s).\n"), std::string::npos) << c.name << ": the program did not run";
        // One line for each notice, so the matching case must leave stderr empty.
        EXPECT_EQ(Lines(f.err), c.notices.size()) << c.name << ": " << f.err;
        for (const std::string& notice : c.notices) {
            // Searching backwards from position 0 can only match at the start, so this tests for a
            // prefix; the rest of the line carries the remove command checked next.
            EXPECT_EQ(f.err.rfind(notice, 0), 0u) << c.name << ": " << f.err;
            EXPECT_NE(f.err.find("build/default/bin/zorvel48-sim --rig " + rig_ + " remove"), std::string::npos)
                << c.name << ": no way to recreate it: " << f.err;
        }
    }
}

}  // namespace
}  // namespace zorvel48::test
