// The rig tool's bash completion as installed: a copy of the build installed into a prefix of the
// test's own, an interactive bash in tmux that loads completions the way bash-completion does, and
// what Tab offers there; and the man pages installed with it.
#include <gtest/gtest.h>

#include <sstream>

#include "ToolFixture.h"

namespace zorvel48::test {
namespace {

std::string BinDir()
{
    const char* bin = std::getenv("ZORVEL48_BIN_DIR");
    return bin != nullptr ? bin : ".";
}

std::string OnPath(const std::string& program)
{
    std::istringstream path(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin");
    for (std::string dir; std::getline(path, dir, ':');) {
        if (access((dir + "/" + program).c_str(), X_OK) == 0) return dir + "/" + program;
    }
    return "";
}

constexpr char kBashCompletion[] = "/usr/share/bash-completion/bash_completion";

class Completion : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (access(kBashCompletion, R_OK) != 0) GTEST_SKIP() << "bash-completion is not installed";
        tmux_ = OnPath("tmux");
        if (tmux_.empty()) GTEST_SKIP() << "tmux is not installed";
        const std::string cmake = OnPath("cmake");
        ASSERT_FALSE(cmake.empty());
        prefix_ = dir_.Path() + "/prefix";
        const ToolResult install = RunProgram(cmake, {"--install", BinDir() + "/..", "--prefix", prefix_}, {});
        ASSERT_EQ(install.code, 0) << install;
        ASSERT_EQ(access((prefix_ + "/share/bash-completion/completions/zorvel48-sim").c_str(), R_OK), 0)
            << "the completion is not installed where bash-completion looks";
        // A bash with nothing of the user's, bash-completion loaded, the prefix's share/ among the
        // data folders and its bin/ on PATH; the prompt a fixed word.
        started_ = Tmux({"new-session", "-d", "-s", "bash", "-x", "150", "-y", "20", "--", "env", "-i",
                         "HOME=" + dir_.Path(), "TERM=screen", "PATH=" + prefix_ + "/bin:/usr/bin:/bin",
                         "XDG_DATA_DIRS=" + prefix_ + "/share:/usr/share", "PS1=ready$ ", "bash", "--norc",
                         "--noprofile", "-i"})
                       .code == 0;
        ASSERT_TRUE(started_);
        ASSERT_TRUE(Keys({std::string("source ") + kBashCompletion + "; echo loaded$((1+1))", "Enter"}));
        ASSERT_TRUE(Shows("loaded2")) << Screen();
    }
    void TearDown() override
    {
        if (started_) Tmux({"kill-server"});
    }

    ToolResult Tmux(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {"-S", dir_.Path() + "/tmux", "-f", "/dev/null"});
        return RunProgram(tmux_, args, {{"LC_ALL", "C.UTF-8"}});   // tmux's locale, whatever the caller's
    }
    bool Keys(const std::vector<std::string>& keys) const
    {
        std::vector<std::string> args = {"send-keys", "-t", "bash"};
        args.insert(args.end(), keys.begin(), keys.end());
        return Tmux(args).code == 0;
    }
    std::string Screen() const { return Tmux({"capture-pane", "-p", "-t", "bash"}).out; }
    bool Shows(const std::string& text) const
    {
        return WaitUntil([&] { return Screen().find(text) != std::string::npos; }, std::chrono::seconds(10));
    }

    TemporaryDirectory dir_;
    std::string tmux_, prefix_;
    bool started_ = false;
};

// Two commands begin with "sh": Tab completes what they share, and then lists both.
TEST_F(Completion, CommandsOfTheInstalledTool)
{
    ASSERT_TRUE(Keys({"zorvel48-sim sh", "Tab"}));
    ASSERT_TRUE(Shows("ready$ zorvel48-sim sho")) << Screen();
    ASSERT_TRUE(Keys({"Tab", "Tab"}));
    EXPECT_TRUE(Shows("\nshort  show\n")) << Screen();
}

// One match is completed on the line (the screen drops the space after it); an option is one of that
// command's own.
TEST_F(Completion, AWordWithOneMatchAndACommandsOption)
{
    ASSERT_TRUE(Keys({"C-u", "zorvel48-sim sett", "Tab"}));
    EXPECT_TRUE(Shows("ready$ zorvel48-sim settings\n")) << Screen();
    ASSERT_TRUE(Keys({"C-u", "zorvel48-sim trace --p", "Tab"}));
    EXPECT_TRUE(Shows("ready$ zorvel48-sim trace --ports\n")) << Screen();
}

// The man pages built beside the tools are installed with them.
TEST_F(Completion, ManPagesInstalledBesideIt)
{
    for (const char* tool : {"zorvel48-sim", "zorvel48-latency"}) {
        const std::string built = BinDir() + "/../man/" + tool + ".1";
        if (access(built.c_str(), R_OK) != 0) GTEST_SKIP() << built << " is not built (help2man was not found)";
        EXPECT_EQ(access((prefix_ + "/share/man/man1/" + tool + ".1").c_str(), R_OK), 0) << tool;
    }
}

}  // namespace
}  // namespace zorvel48::test
