// Only the rig's owner can truncate its object (mode 0600); a process that has it mapped then gets a
// bus error on its next access. It says so in one line before it ends of the signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <regex>

#include "PrivateRig.h"
#include "RunRigProcess.h"

namespace zorvel48::test {
namespace {

TEST(TruncatedRig, AProcessOnItSaysWhatHappenedBeforeItEnds)
{
    PrivateRig rig("bridge");
    ASSERT_TRUE(rig.Ok());
    RigProcess reader(rig.Name(), "read-loop", RigProcess::Errors::WithOutput);
    ASSERT_TRUE(reader.Started());
    ASSERT_EQ(reader.Line(), "open 0");
    ASSERT_EQ(reader.Line(), "reading");
    const int fd = shm_open(("/" + rig.Name()).c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 0), 0);
    close(fd);
    int status = 0, signal = 0;
    const std::string rest = reader.Rest(&status, &signal);
    EXPECT_TRUE(std::regex_match(rest, std::regex("zorvel48: rig '" + rig.Name() +
                                                  "' was truncated while this process used it \\(bus error at "
                                                  "offset 0x[0-9a-f]+\\): the process ends\n")))
        << rest;
    EXPECT_EQ(signal, SIGBUS);
}

}  // namespace
}  // namespace zorvel48::test
