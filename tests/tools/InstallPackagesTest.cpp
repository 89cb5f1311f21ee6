// tools/install-packages, the one installer of ./run-demo, ./run-tests and CI, against stand-ins for
// dpkg-query and apt-get on PATH: what it installs as root, what it tells a user who cannot install,
// and that it stays silent when nothing is missing.
#include <gtest/gtest.h>

#include <fstream>

#include "ToolFixture.h"

namespace zorvel48::test {
namespace {

std::string SourceDir()
{
    const char* tests = std::getenv("ZORVEL48_TEST_DATA");
    return std::string(tests != nullptr ? tests : "tests") + "/..";
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteScript(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << "#!/bin/sh\n" << text;
    chmod(path.c_str(), 0755);
}

// A machine with every package but those in STUB_MISSING; apt-get writes what it was asked to the log,
// and fails an install when STUB_FAIL is set.
class InstallPackages : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir_.Path().empty());
        chmod(dir_.Path().c_str(), 0755);   // the unprivileged case runs the stand-ins too
        WriteScript(dir_.Path() + "/dpkg-query",
                    "shift 2\nfor p; do case \" $STUB_MISSING \" in *\" $p \"*) ;; *) echo \"ii  $p\" ;; esac; done\n");
        WriteScript(dir_.Path() + "/apt-get",
                    "echo \"${DEBIAN_FRONTEND:-} $*\" >>\"$STUB_LOG\"\n"
                    "if [ \"$1\" = install ] && [ -n \"${STUB_FAIL:-}\" ]; then echo \"E: Unable to locate package $4\" >&2; exit 100; fi\n");
    }
    std::map<std::string, std::string> Env(const std::string& missing, bool fail = false) const
    {
        std::map<std::string, std::string> env = {{"PATH", dir_.Path() + ":/usr/bin:/bin"},
                                                  {"STUB_MISSING", missing},
                                                  {"STUB_LOG", Log()}};
        if (fail) env["STUB_FAIL"] = "1";
        return env;
    }
    std::string Script() const { return SourceDir() + "/tools/install-packages"; }
    std::string Log() const { return dir_.Path() + "/apt.log"; }

    TemporaryDirectory dir_;
};

TEST_F(InstallPackages, AsRootInstallsWhatIsMissingOnly)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    const ToolResult r = RunProgram(Script(), {"--for", "run-demo", "build"}, Env("libcli11-dev libncurses-dev"));
    EXPECT_EQ(r.code, 0) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "run-demo: installing libcli11-dev libncurses-dev from the Debian archive\n");
    EXPECT_EQ(ReadFile(Log()), "noninteractive update\n"
                               "noninteractive install -y --no-install-recommends libcli11-dev libncurses-dev\n");
}

TEST_F(InstallPackages, AFailedInstallationShowsAptsMessages)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    const ToolResult r = RunProgram(Script(), {"--for", "run-tests", "build", "tests"}, Env("sigrok-cli", true));
    EXPECT_EQ(r.code, 1) << r;
    EXPECT_NE(r.err.find("E: Unable to locate package sigrok-cli"), std::string::npos) << r;
    EXPECT_NE(r.err.find("run-tests: installing sigrok-cli failed"), std::string::npos) << r;
}

// Without root, sudo or a terminal (stdin is /dev/null) nothing can be installed: the user is given
// the line to run, and apt-get is never tried.
TEST_F(InstallPackages, WithoutRootNamesTheLineToRun)
{
    std::string program = Script();
    std::vector<std::string> args = {"--for", "run-demo", "build"};
    if (geteuid() == 0) {
        if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed (Debian: util-linux)";
        args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", program});
        program = "/usr/bin/setpriv";
    }
    const ToolResult r = RunProgram(program, args, Env("libcli11-dev"));
    EXPECT_EQ(r.code, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "run-demo: Debian packages missing: libcli11-dev; install them as root with\n"
                     "    apt-get install --no-install-recommends libcli11-dev\n");
    EXPECT_EQ(ReadFile(Log()), "") << "apt-get was run";
}

TEST_F(InstallPackages, NothingMissingNothingSaid)
{
    const ToolResult r = RunProgram(Script(), {"build", "tests", "ci"}, Env(""));
    EXPECT_EQ(r.code, 0) << r;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(ReadFile(Log()), "") << "apt-get was run";
}

// ./run-demo asks for a program and the rig tool only; the suite's own needs come with the tests.
TEST_F(InstallPackages, ADemonstrationNeedsNoTestTools)
{
    const ToolResult build = RunProgram(Script(), {"--list", "build"}, {});
    const ToolResult all = RunProgram(Script(), {"--list", "build", "tests"}, {});
    ASSERT_EQ(build.code, 0) << build;
    ASSERT_EQ(all.code, 0) << all;
    for (const char* p : {"cmake", "g++", "libcli11-dev", "nlohmann-json3-dev", "libncurses-dev", "libgtest-dev"}) {
        EXPECT_NE(build.out.find(std::string(p) + "\n"), std::string::npos) << p;
    }
    for (const char* p : {"python3-pytest", "sigrok-cli", "tmux", "help2man", "bash-completion"}) {
        EXPECT_EQ(build.out.find(std::string(p) + "\n"), std::string::npos) << p << " is not needed for a demonstration";
        EXPECT_NE(all.out.find(std::string(p) + "\n"), std::string::npos) << p << " is needed by the suite";
    }
}

}  // namespace
}  // namespace zorvel48::test
