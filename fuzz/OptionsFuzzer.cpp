// libFuzzer: each input is an argument vector for the programs' option parser, which must print
// what the rules say, end the program (with status 0) exactly when they say so, and leave the
// option values they give. The parser's console and its end of the program are caught here, so
// that one process runs input after input.
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FrameInternal.h"
#include "OptionModel.h"
#include "OptionTables.h"
#include <zorvel48/RtApi.h>

namespace {

std::string g_printed;
std::jmp_buf g_programEnd;
uint32_t g_exitCode = 0;

}  // namespace

extern "C" int RtPrintf(const char* format, ...)
{
    char text[4096];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_printed += text;
    return n;
}

extern "C" void ExitProcess(uint32_t exitCode)
{
    g_exitCode = exitCode;
    std::longjmp(g_programEnd, 1);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace zorvel48::fuzz;
    static const std::vector<Table> tables = OptionTables();
    ByteSource bytes(data, size);
    const Table& table = tables[bytes.Byte() % tables.size()];
    const std::vector<std::string> argv = RandomArguments(bytes, table.rules, "demo");
    const ParseOutcome expected = ExpectedParse(table.rules, table.defaults, argv);

    SetDefaults(table);
    std::vector<std::string> strings = argv;
    std::vector<char*> args;
    for (std::string& a : strings) args.push_back(a.data());
    args.push_back(nullptr);
    const sample::OptionProgram program{{"", {}}, table.specs, table.rules.fixedUsage};
    g_printed.clear();
    g_exitCode = 0;
    bool ended = true;
    if (setjmp(g_programEnd) == 0) {
        sample::ParseOptions(static_cast<int>(argv.size()), args.data(), program, g_optionFields.card);
        ended = false;
    }
    const std::vector<int64_t> values = ParsedValues(table);

    if (ended == expected.ends && g_exitCode == 0 && g_printed == expected.printed && (ended || values == expected.values))
        return 0;
    std::fprintf(stderr, "%s: %s\n  ended %d with %u, printed \"%s\"\n  expected ended %d, printed \"%s\"\n  %s",
                 table.label, Quoted(argv).c_str(), ended ? 1 : 0, g_exitCode, g_printed.c_str(), expected.ends ? 1 : 0,
                 expected.printed.c_str(), ValuesLine(values).c_str());
    std::abort();
}
