// Only the rig's owner can truncate its object (mode 0600); a process that has it mapped then gets a
// bus error on its next access. It says so in one line before it ends of the signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "PrivateRig.h"
#include "RunRigProcess.h"

namespace zorvel48::test {
namespace {

void TruncateUnderReader(const char* command, const char* topology)
{
    // This process moves to another rig before it truncates the reader's: its own next access to
    // the truncated one would be a bus error too (a later rig's attach leaves the current one).
    PrivateRig parking("bridge");
    ASSERT_TRUE(parking.Ok());
    PrivateRig rig(topology);
    ASSERT_TRUE(rig.Ok());
    RigProcess reader(rig.Name(), command, RigProcess::Errors::WithOutput);
    ASSERT_TRUE(reader.Started());
    ASSERT_EQ(reader.Line(), "open 0");
    ASSERT_EQ(reader.Line(), "reading");
    std::string error;
    ASSERT_TRUE(sim::UseRig(parking.Name(), &error)) << error;
    const int fd = shm_open(("/" + rig.Name()).c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 0), 0);
    close(fd);
    int status = 0, signal = 0;
    const std::string rest = reader.Rest(&status, &signal);
    EXPECT_TRUE(std::regex_match(rest, std::regex("zorvel48: rig '" + rig.Name() +
                                                  "' was truncated while this process used it \\(bus error at "
                                                  "offset 0x[0-9a-f]+\\): the process ends\n")))
        << "'" << rest << "'";
    EXPECT_EQ(signal, SIGBUS);
}

struct ReaderCase {
    const char* name;
    const char* command;
    const char* topology;
    int runs;
};

void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

class TruncatedRig : public ::testing::TestWithParam<ReaderCase> {};

// With eight threads reading, each its own board, several meet the bus error at once: the one that
// says the line must get it out before another one's fault ends the process.
TEST_P(TruncatedRig, AProcessOnItSaysWhatHappenedBeforeItEnds)
{
    for (int run = 0; run < GetParam().runs && !HasFailure(); ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        TruncateUnderReader(GetParam().command, GetParam().topology);
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, TruncatedRig,
                         ::testing::Values(ReaderCase{"one_thread", "read-loop", "bridge", 1},
                                           ReaderCase{"eight_threads", "read-loop-threads", "8*bridge", 20}),
                         [](const ::testing::TestParamInfo<ReaderCase>& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace zorvel48::test
