// Command-line options of the option-form programs: /? and /Name=value, decimal values only.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "FrameInternal.h"
#include "RtApi.h"

namespace sample {
namespace {

void PrintUsage(const char* programPath, const OptionProgram& program)
{
    if (program.fixedUsage != nullptr) {
        RtPrintf("%s", program.fixedUsage);
    } else {
        RtPrintf("Usage: %s", programPath);
        for (const OptionSpec& option : program.options) RtPrintf(" [/%s%c]", option.name, option.placeholder);
        RtPrintf("\n");
    }
    RtPrintf("\nParameters:\n");
    for (const OptionSpec& option : program.options) RtPrintf("%s", option.help);
}

void Store(const OptionField& field, int32_t value)
{
    std::visit([value](auto* target) { *target = static_cast<std::remove_pointer_t<decltype(target)>>(value); },
               field);
}

}  // namespace

void ParseOptions(int argc, char** argv, const OptionProgram& program)
{
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (argument[0] != '/') break;
        if (argument[1] == '?') {
            PrintUsage(argv[0], program);
            ExitProcess(0);
        }
        for (const OptionSpec& option : program.options) {
            const size_t nameLength = strlen(option.name);
            if (strncmp(argument + 1, option.name, nameLength) != 0) continue;
            const char* text = argument + 1 + nameLength;
            char* stop = nullptr;
            errno = 0;
            const long number = strtol(text, &stop, 10);
            if (stop == text || errno == ERANGE || number < INT32_MIN || number > INT32_MAX) continue;
            const int32_t value = static_cast<int32_t>(number);
            if (value < option.min || value > option.max) {
                RtPrintf("/%s%d : Wrong parameter value.\n", option.name, value);
                ExitProcess(0);
            }
            Store(option.field, value);
        }
    }
    RtPrintf("\n\n");
}

}  // namespace sample
