// zorvel48-sim trace --vcd and the file it writes: never through a link or into a FIFO planted in its
// place, the old file kept whole when the new one cannot be written, and memory bounded however much
// the run makes.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "SanitizedBuild.h"
#include "BackgroundTool.h"
#include "ToolFixture.h"

namespace zorvel48::test {
namespace {

constexpr uint64_t kMs = 1000000;
constexpr uint64_t kS = 1000000000;

std::string Contents(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class TraceFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rig_.Ok());
        ASSERT_FALSE(dir_.Path().empty());
    }
    ToolRig rig_{"bridge"};
    TemporaryDirectory dir_;
};

struct Planted {
    const char* name;
    const char* kind;   // as the refusal names it
    const char* at;     // the trace or a file written beside it
};

class TraceRefuses : public TraceFile, public ::testing::WithParamInterface<Planted> {};

// A link planted where the trace or its save file goes (another user's, in a sticky folder) would
// have the trace overwrite what it points to; a FIFO would block the tool after the whole recording.
TEST_P(TraceRefuses, APlantedLinkOrFifoIsLeftAsItIsWithAClearRefusal)
{
    const std::string victim = dir_.Path() + "/victim";
    const std::string target = dir_.Path() + "/" + GetParam().at;
    WriteText(victim, "root's own file\n");
    const bool link = std::string(GetParam().kind) == "a symbolic link";
    ASSERT_EQ(link ? symlink(victim.c_str(), target.c_str()) : mkfifo(target.c_str(), 0600), 0);

    BackgroundTool trace({"trace", "--vcd", dir_.Path() + "/run.vcd", "--duration", "1ms", "--ports", "0"}, rig_.Environment());
    // Refused before any recording: nobody steps the virtual clock here, so a trace that started
    // would not end.
    EXPECT_EQ(trace.Finish(0, std::chrono::seconds(10)), 1) << trace.Err();
    EXPECT_NE(trace.Err().find("will not write '" + target + "': it is " + GetParam().kind + " (left as it is)"),
              std::string::npos)
        << trace.Err();
    struct stat st;
    ASSERT_EQ(lstat(target.c_str(), &st), 0);
    EXPECT_TRUE(link ? S_ISLNK(st.st_mode) : S_ISFIFO(st.st_mode));
    EXPECT_EQ(Contents(victim), "root's own file\n");
    EXPECT_EQ(Entries(dir_.Path()), (std::vector<std::string>{GetParam().at, "victim"}));
}

INSTANTIATE_TEST_SUITE_P(Trace, TraceRefuses,
                         ::testing::Values(Planted{"symlink", "a symbolic link", "run.vcd"},
                                           Planted{"fifo", "a FIFO", "run.vcd"},
                                           Planted{"symlink_at_the_save_file", "a symbolic link", "run.gtkw"},
                                           Planted{"fifo_at_the_translate_file", "a FIFO", "run.registers.txt"}),
                         [](const ::testing::TestParamInfo<Planted>& p) { return std::string(p.param.name); });

// A small file system of its own, unmounted at the end.
class SmallFileSystem {
public:
    SmallFileSystem(const std::string& path, const char* size) : path_(path)
    {
        std::filesystem::create_directory(path);
        mounted_ = mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                         (std::string("size=") + size + ",mode=0700").c_str()) == 0;
        error_ = mounted_ ? 0 : errno;
    }
    ~SmallFileSystem()
    {
        if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }
    int Error() const { return error_; }

private:
    std::string path_;
    bool mounted_ = false;
    int error_ = 0;
};

TEST_F(TraceFile, AFullFileSystemKeepsTheOldFileAndNamesTheReason)
{
    const std::string folder = dir_.Path() + "/small";
    SmallFileSystem fs(folder, "256k");
    if (!fs.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(fs.Error());
    const std::string target = folder + "/run.vcd";
    WriteText(target, "the old trace\n");
    // All but 32 KiB taken; the trace below makes well over 100 KiB.
    WriteText(folder + "/filler", std::string(256 * 1024 - 4096 - 32 * 1024, 'x'));

    const uint64_t start = sim::NowNs();
    BackgroundTool trace({"trace", "--vcd", target, "--duration", "30ms", "0"}, rig_.Environment());
    ASSERT_TRUE(trace.WaitForErr("tracing board 0", std::chrono::seconds(30))) << trace.Err();
    for (uint32_t k = 0; k < 2000; ++k) {
        sim::SetInputs(0, (k & 1) != 0 ? 0xFFFFFFFF : 0);   // 32 lines change each time
        if (k % 100 == 0) sim::Step(1 * kMs);
    }
    sim::Step(start + 31 * kMs - sim::NowNs());
    EXPECT_EQ(trace.Finish(0, std::chrono::seconds(30)), 1) << trace.Err();
    EXPECT_NE(trace.Err().find("cannot write '" + target + "': No space left on device; '" + target +
                               "' is left as it was"),
              std::string::npos)
        << trace.Err();
    EXPECT_EQ(Contents(target), "the old trace\n");
    EXPECT_EQ(Entries(folder), (std::vector<std::string>{"filler", "run.vcd"})) << "the unfinished file is removed";
}

// The ring's events of a busy minute pass through the trace's memory, not into it.
TEST_F(TraceFile, ASixtySecondRunOfAPollingProgramStaysUnder64MBResident)
{
    DriverBoard board;
    ASSERT_TRUE(board.Ok());
    const std::string target = dir_.Path() + "/run.vcd";
    const uint64_t start = sim::NowNs();
    BackgroundTool trace({"trace", "--vcd", target, "--duration", "60s", "--ports", "0"}, rig_.Environment());
    ASSERT_TRUE(trace.WaitForErr("tracing board 0", std::chrono::seconds(30))) << trace.Err();
    // A sanitizer's shadow memory counts in the resident size: its builds take the spill path with a
    // tenth of the reads, and the bound is not theirs.
    const bool sanitized = kThreadSanitizer || kAddressSanitizer;
    const int perSecond = sanitized ? 4000 : 40000;
    // Polling the inputs: each read is a port access event, six value changes in the file.
    for (int second = 0; second < 60; ++second) {
        for (int k = 0; k < perSecond; ++k) board.Inputs();
        sim::Step(1 * kS);
    }
    sim::Step(start + 61 * kS - sim::NowNs());
    ASSERT_EQ(trace.Finish(0, std::chrono::seconds(120)), 0) << trace.Err();
    const long residentKb = trace.MaxResidentKb();
    // Reads counted in the file: enough that keeping them all would pass the bound twice over.
    std::ifstream in(target);
    std::string code;
    for (std::string line; std::getline(in, line);)
        if (line.ends_with(" b0_port_read $end")) code = line.substr(std::string("$var wire 1 ").size(), line.find(' ', 12) - 12);
    ASSERT_FALSE(code.empty());
    in.clear();
    in.seekg(0);
    uint64_t reads = 0;
    for (std::string line; std::getline(in, line);) reads += line == "1" + code ? 1 : 0;
    RecordProperty("port_reads_in_file", std::to_string(reads));
    RecordProperty("max_resident_kb", std::to_string(residentKb));
    // Kept as the changes they make (six of at least 48 bytes each) 240,000 reads would take over
    // 69 MB. The trace only observes, so time does not wait for it: a reader starved on a busy machine
    // misses many of the 2.4 million (three quarters at load 17), which the ring counts as missed.
    EXPECT_GT(reads, static_cast<uint64_t>(perSecond) * 60 / 10) << trace.Err();
    if (!sanitized) {
        EXPECT_LT(residentKb, 64 * 1024) << reads << " reads";
    }
}

// On a virtual clock near its end, an end past 2^63 ns never comes: such a duration is refused.
TEST_F(TraceFile, ADurationPastTheClocksEndIsRefused)
{
    sim::Step((uint64_t{1} << 63) - sim::NowNs() - 1 * kS);
    BackgroundTool trace({"trace", "--vcd", dir_.Path() + "/run.vcd", "--duration", "2s"}, rig_.Environment());
    EXPECT_EQ(trace.Finish(0, std::chrono::seconds(10)), 2) << trace.Err();
    EXPECT_NE(trace.Err().find("--duration '2s' goes past the end of the rig's clock (2^63 ns; 1000000000 ns from now)"),
              std::string::npos)
        << trace.Err();
    EXPECT_TRUE(Entries(dir_.Path()).empty());
}

}  // namespace
}  // namespace zorvel48::test
