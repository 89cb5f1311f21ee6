// The tools' man pages, made from their --help when they are built: read back with man, each shows
// all of its tool's --help, every command and option in the order --help gives them.
#include <gtest/gtest.h>

#include <sstream>

#include "ToolFixture.h"

namespace zorvel48::test {
namespace {

std::vector<std::string> Words(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

std::string BinDir()
{
    const char* bin = std::getenv("ZORVEL48_BIN_DIR");
    return bin != nullptr ? bin : ".";
}

class ManPage : public ::testing::TestWithParam<const char*> {};

TEST_P(ManPage, ShowsAllOfHelp)
{
    const std::string tool = GetParam();
    const std::string page = BinDir() + "/../man/" + tool + ".1";
    if (access(page.c_str(), R_OK) != 0) GTEST_SKIP() << page << " is not built (help2man was not found)";
    if (access("/usr/bin/man", X_OK) != 0) GTEST_SKIP() << "man is not installed (Debian: man-db)";
    const ToolResult help = RunProgram(BinDir() + "/" + tool, {"--help"}, {});
    ASSERT_EQ(help.code, 0) << help;
    // Wide enough that no word is hyphenated at a line's end; plain ASCII.
    const ToolResult man = RunProgram("/usr/bin/man", {"-l", page}, {{"MANWIDTH", "1000"}, {"LC_ALL", "C"}});
    ASSERT_EQ(man.code, 0) << man;
    EXPECT_NE(man.out.find(tool + " - "), std::string::npos) << "no NAME line:\n" << man.out;

    const std::vector<std::string> want = Words(help.out), have = Words(man.out);
    size_t at = 0;
    for (const std::string& word : want) {
        const auto found = std::find(have.begin() + static_cast<std::ptrdiff_t>(at), have.end(), word);
        ASSERT_NE(found, have.end()) << "'" << word << "' of --help is not in the man page (after word " << at
                                     << "):\n" << man.out;
        at = static_cast<size_t>(found - have.begin()) + 1;
    }
    // The commands and options a reader looks for, written out.
    for (const char* word : {"--rig", "create", "--virtual-clock", "monitor", "--kind", "trace", "--ports", "settings",
                             "--loops", "--spread-installers", "--histogram-max"}) {
        if (help.out.find(word) != std::string::npos) {
            EXPECT_NE(man.out.find(word), std::string::npos) << word;
        }
    }
}

std::string ToolName(const ::testing::TestParamInfo<const char*>& tool)
{
    std::string name = tool.param;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Tools, ManPage, ::testing::Values("zorvel48-sim", "zorvel48-latency"), ToolName);

}  // namespace
}  // namespace zorvel48::test
