// Random argument vectors through the programs' option parser: it never crashes, ends the program
// only with status 0, prints what the rules say and leaves the option values the rules give. Most
// vectors run in this process, with the parser's console and its end of the program caught on the
// way to the platform; some run in a process of their own, which must end by itself with status 0.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "FrameInternal.h"
#include "OptionModel.h"
#include "OptionTables.h"
#include <zorvel48/RtApi.h>

namespace {

bool g_catching = false;
std::string g_printed;
std::jmp_buf g_programEnd;
uint32_t g_exitCode = 0;

}  // namespace

extern "C" int __real_RtPrintf(const char* format, ...);
extern "C" [[noreturn]] void __real_ExitProcess(uint32_t exitCode);

extern "C" int __wrap_RtPrintf(const char* format, ...)
{
    char text[4096];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (g_catching) g_printed += text;
    else std::fputs(text, stdout);
    return n;
}

extern "C" [[noreturn]] void __wrap_ExitProcess(uint32_t exitCode)
{
    if (!g_catching) __real_ExitProcess(exitCode);
    g_exitCode = exitCode;
    std::longjmp(g_programEnd, 1);
}

namespace zorvel48::test {
namespace {

using fuzz::OptionTables;
using fuzz::ParseOutcome;
using fuzz::ParsedValues;
using fuzz::SetDefaults;
using fuzz::Table;
using fuzz::ValuesLine;

constexpr uint64_t kSeed = 0x0B7105;
constexpr int kVectorsPerTable = 2000;
constexpr int kProcessesPerTable = 25;
constexpr int kReportedMismatches = 10;

struct ParseRun {
    std::string out;    // what it printed, and the values line when the parse returned
    int status = -1;    // the program's exit status; -1 when it did not end normally
    int signal = 0;
};

// The argument vector as a program's main receives it; the strings stay owned by `strings`.
std::vector<char*> Arguments(std::vector<std::string>& strings)
{
    std::vector<char*> args;
    for (std::string& a : strings) args.push_back(a.data());
    args.push_back(nullptr);
    return args;
}

// Nothing here may own memory: a parse that ends the program leaves it by a long jump.
void Parse(const Table& table, std::vector<char*>& args)
{
    SetDefaults(table);
    const sample::OptionProgram program{{"", {}}, table.specs, table.rules.fixedUsage};
    sample::ParseOptions(static_cast<int>(args.size() - 1), args.data(), program, fuzz::g_optionFields.card);
}

std::string Values(const Table& table)
{
    return ValuesLine(ParsedValues(table));
}

// A parse that returns goes on with the program, which later ends with status 0 as well.
ParseRun InThisProcess(const Table& table, const std::vector<std::string>& argv)
{
    ParseRun run;
    std::vector<std::string> strings = argv;
    std::vector<char*> args = Arguments(strings);
    g_printed.clear();
    g_exitCode = 0;
    g_catching = true;
    if (setjmp(g_programEnd) == 0) {
        Parse(table, args);
        g_printed += Values(table);
        g_exitCode = 0;
    }
    g_catching = false;
    run.out = g_printed;
    run.status = static_cast<int>(g_exitCode);
    return run;
}

ParseRun InAProcess(const Table& table, const std::vector<std::string>& argv)
{
    ParseRun run;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return run;
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        std::vector<std::string> strings = argv;
        std::vector<char*> args = Arguments(strings);
        Parse(table, args);
        std::fputs(Values(table).c_str(), stdout);
        std::fflush(stdout);
        _exit(0);
    }
    close(pipeFds[1]);
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) run.out.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return run;
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    return run;
}

TEST(OptionFuzz, RandomVectorsEndWithStatusZeroAsTheRulesSay)
{
    std::mt19937_64 random(kSeed);
    int mismatches = 0, vectors = 0, ended = 0, processes = 0;
    for (const Table& table : OptionTables()) {
        for (int v = 0; v < kVectorsPerTable && mismatches < kReportedMismatches; ++v) {
            std::vector<uint8_t> bytes(256);
            for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
            fuzz::ByteSource source(bytes.data(), bytes.size());
            const std::vector<std::string> argv = fuzz::RandomArguments(source, table.rules, "demo");
            const ParseOutcome expected = fuzz::ExpectedParse(table.rules, table.defaults, argv);
            const bool ownProcess = v < kProcessesPerTable;
            const ParseRun run = ownProcess ? InAProcess(table, argv) : InThisProcess(table, argv);
            ++vectors;
            processes += ownProcess ? 1 : 0;
            ended += expected.ends ? 1 : 0;
            const std::string expectedOut = expected.printed + (expected.ends ? "" : ValuesLine(expected.values));
            if (run.status == 0 && run.signal == 0 && run.out == expectedOut) continue;
            ++mismatches;
            ADD_FAILURE() << table.label << (ownProcess ? ", own process: " : ": ") << fuzz::Quoted(argv)
                          << "\n  status " << run.status << ", signal " << run.signal
                          << "\n  printed:  " << ::testing::PrintToString(run.out)
                          << "\n  expected: " << ::testing::PrintToString(expectedOut);
        }
    }
    std::printf("option fuzzing: %d argument vectors (seed 0x%llx, %d in a process of their own), %d ended the "
                "program at the parsing; %d differed from the rules\n",
                vectors, static_cast<unsigned long long>(kSeed), processes, ended, mismatches);
}

}  // namespace
}  // namespace zorvel48::test
