// The two-terminal workflow: a program runs on the rig while the rig tool, another process, changes
// an input; the change reaches the program's interrupt path.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ToolFixture.h"

namespace zorvel48::test {
namespace {

class RunningProgram : public ChildProcess {
public:
    RunningProgram(const std::string& program, const std::map<std::string, std::string>& environment)
        : ChildProcess(Spec(program, environment))
    {
    }

    // Reads until `text` has appeared (true) or the program closed its output or the bound passed.
    bool ReadUntil(const std::string& text, std::chrono::seconds bound)
    {
        return ChildProcess::ReadUntil([&] { return Out().find(text) != std::string::npos; }, bound);
    }
    int Wait() { return Finish(0, std::chrono::seconds(60)).Status(); }
    const std::string& Output() const { return Out(); }

private:
    static ChildSpec Spec(const std::string& program, const std::map<std::string, std::string>& environment)
    {
        ChildSpec spec;
        spec.path = BinaryPath(program);
        spec.argv = {spec.path};
        spec.environment = ToolEnvironment(environment);
        spec.inheritInput = true;
        spec.err = Stream::Inherited;
        return spec;
    }
};

TEST(ProgramAndTool, InputChangeFromTheToolPrintsTheEventLogicInterrupt)
{
    // Real time: the program sleeps in half seconds while the tool acts from outside.
    ToolRig rig("bridge", sim::ClockKind::Monotonic);
    ASSERT_TRUE(rig.Ok());
    RunningProgram program("demo-eventlogic", rig.Environment());
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.ReadUntil("i_Zorvel48_StartDigitalInputEventLogic OK\n", std::chrono::seconds(20)))
        << program.Output();

    // Input 4 rises: selected by the first mask of the program's OR logic.
    const ToolResult r = rig.Run({"inputs", "0", "0x10"});
    ASSERT_TRUE(r.exited && r.code == 0) << r;

    EXPECT_TRUE(program.ReadUntil("i_Zorvel48_ResetBoardIntRoutine OK\n", std::chrono::seconds(30)));
    EXPECT_EQ(program.Wait(), 0);
    EXPECT_NE(program.Output().find("\nDigitalInputEventLogic interrupt!\n"
                                    "Irq Nr. 1 - Handle: 0 - Interrupt source: 0x1 - Interrupt mask: 0x10\n\n"),
              std::string::npos)
        << program.Output();
    // The status line shows the recorded event: count, mask and the inputs captured with it.
    EXPECT_NE(program.Output().find("\rInt #1, Overflow: no, Event mask: 10      , Input status: 10      "),
              std::string::npos)
        << program.Output();
}

}  // namespace
}  // namespace zorvel48::test
