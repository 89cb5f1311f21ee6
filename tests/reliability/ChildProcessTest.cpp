// The tests' one way to run a program: what it prints reaches the right place, its end is told as it
// was, and a program that never ends is killed at the bound instead of hanging the suite.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "ChildProcess.h"

namespace zorvel48::test {
namespace {

ChildSpec Shell(const std::string& script)
{
    ChildSpec spec;
    spec.path = "/bin/sh";
    spec.argv = {"sh", "-c", script};
    spec.environment = ChildEnvironment({{"Z48_CHILD_WORD", "given"}}, [](const std::string& name) { return name == "HOME"; });
    return spec;
}

struct EndCase {
    const char* name;
    const char* script;
    bool hung, exited;
    int code, signal, status;
    const char* out;
    const char* err;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class ChildEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(ChildEnds, AsItEnded)
{
    const EndCase& c = GetParam();
    const ChildRun run = RunChild(Shell(c.script), std::chrono::milliseconds(1500));
    EXPECT_EQ(run.end.hung, c.hung) << run.end;
    EXPECT_EQ(run.end.exited, c.exited) << run.end;
    EXPECT_EQ(run.end.code, c.code) << run.end;
    EXPECT_EQ(run.end.signal, c.signal) << run.end;
    EXPECT_EQ(run.end.Status(), c.status) << run.end;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Child, ChildEnds,
    ::testing::Values(
        EndCase{"exit_status_and_both_streams", "echo out; echo err >&2; exit 3", false, true, 3, 0, 3, "out\n", "err\n"},
        // The set variable is there, the dropped one is not, and standard input is empty.
        EndCase{"environment_and_no_input", "echo \"$Z48_CHILD_WORD ${HOME-unset}\"; cat", false, true, 0, 0, 0,
                "given unset\n", ""},
        EndCase{"ended_by_a_signal", "echo before; kill -TERM $$", false, false, -1, 15, 128 + 15, "before\n", ""},
        // A runner that only waits would hang here; one that stops reading at the bound but never
        // kills would leave the child behind.
        EndCase{"never_ends", "echo started; exec sleep 600", true, false, -1, 9, -1, "started\n", ""}),
    [](const ::testing::TestParamInfo<EndCase>& row) { return std::string(row.param.name); });

TEST(Child, ErrorsJoinTheOutputAndLinesComeOneByOne)
{
    ChildSpec spec = Shell("echo one; echo two >&2; echo three");
    spec.err = Stream::WithOutput;
    ChildProcess child(spec);
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.Line(std::chrono::seconds(10)), "one");
    EXPECT_EQ(child.Line(std::chrono::seconds(10)), "two");
    EXPECT_EQ(child.Line(std::chrono::seconds(10)), "three");
    EXPECT_EQ(child.Line(std::chrono::seconds(10)), "") << "past the end";
    EXPECT_EQ(child.Finish(0, std::chrono::seconds(10)).Status(), 0);
    EXPECT_EQ(child.Err(), "");
}

TEST(Child, OutputToAFile)
{
    char name[] = "/tmp/z48child-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    ChildSpec spec = Shell("echo into the file");
    spec.out = Stream::File;
    spec.outFile = name;
    const ChildRun run = RunChild(spec, std::chrono::seconds(10));
    std::ostringstream text;
    text << std::ifstream(name).rdbuf();
    std::remove(name);
    EXPECT_EQ(run.end.Status(), 0) << run.end;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(text.str(), "into the file\n");
}

// A full-screen program sees a terminal of the size asked for, and what it writes is collected.
TEST(Child, RunsInATerminal)
{
    ChildSpec spec = Shell("stty size; test -t 0 && echo terminal");
    spec.terminalRows = 24;
    spec.terminalColumns = 80;
    ChildProcess child(spec);
    ASSERT_TRUE(child.Started());
    EXPECT_GE(child.Terminal(), 0);
    EXPECT_EQ(child.Finish(0, std::chrono::seconds(10)).Status(), 0);
    EXPECT_EQ(child.Out(), "24 80\r\nterminal\r\n");
    EXPECT_TRUE(child.Closed());
}

TEST(Child, AProgramThatCannotStartSaysSo)
{
    ChildSpec spec = Shell("");
    spec.path = "/nonexistent/z48-program";
    ChildProcess child(spec);
    EXPECT_FALSE(child.Started());
    EXPECT_EQ(RunChild(spec, std::chrono::seconds(1)).end.Status(), -1);
}

}  // namespace
}  // namespace zorvel48::test
