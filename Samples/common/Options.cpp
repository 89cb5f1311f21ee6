// Command-line options of the option-form programs: /? and /Name=value, decimal values only.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "FrameInternal.h"
#include <zorvel48/RtApi.h>

namespace sample {
namespace {

// The frame's option, before the program's own: the card the program works on.
OptionSpec CardOption(uint8_t& card)
{
    // The entry keeps the address of the caller's card variable, which must outlive it. The upper
    // limit of 7 follows from the size of the handle table and also keeps NO_CARD_CHOSEN from
    // being typed.
    return {"Card=", 'C', &card, 0, MAX_SAMPLE_CARDS - 1, "\t/Card=C where C is the card number [0..7]\n"};
}

// The frame's "Card=" first, then the program's options, in their order.
template <class Visit>
void ForEachOption(const OptionSpec& cardOption, const OptionProgram& program, Visit&& visit)
{
    visit(cardOption);
    for (const OptionSpec& option : program.options) visit(option);
}

void PrintUsage(const char* programPath, const OptionProgram& program, const OptionSpec& cardOption)
{
    // A fixed usage text replaces only the usage line; the help lines below are printed in both
    // cases.
    if (program.fixedUsage != nullptr) {
        RtPrintf("%s", program.fixedUsage);
    } else {
        RtPrintf("Usage: %s", programPath);
        ForEachOption(cardOption, program,
                      [](const OptionSpec& option) { RtPrintf(" [/%s%c]", option.name, option.placeholder); });
        RtPrintf("\n");
    }
    RtPrintf("\nParameters:\n");
    ForEachOption(cardOption, program, [](const OptionSpec& option) { RtPrintf("%s", option.help); });
}

void Store(const OptionField& field, int32_t value)
{
    // The lambda is instantiated for each pointer type in the variant, and the cast narrows to the
    // type pointed at. The limits in the option entry must therefore fit that type, as 0 to 7 fits
    // uint8_t.
    std::visit([value](auto* target) { *target = static_cast<std::remove_pointer_t<decltype(target)>>(value); },
               field);
}

}  // namespace

// Works from left to right, so when an option is repeated the last valid value stays.
void ParseOptions(int argc, char** argv, const OptionProgram& program, uint8_t& card)
{
    const OptionSpec cardOption = CardOption(card);
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        // The first argument without a slash ends parsing, and whatever follows it is ignored. An
        // empty argument ends it too.
        if (argument[0] != '/') break;
        if (argument[1] == '?') {
            PrintUsage(argv[0], program, cardOption);
            ExitProcess(0);
        }
        ForEachOption(cardOption, program, [argument](const OptionSpec& option) {
            const size_t nameLength = strlen(option.name);
            // A return here leaves only the lambda, so the next option in the table is tried.
            if (strncmp(argument + 1, option.name, nameLength) != 0) return;
            // For "/Card=3" the name "Card=" has length 5, so text points at "3".
            const char* text = argument + 1 + nameLength;
            char* stop = nullptr;
            // strtol sets errno on overflow but does not reset it on success, so an old ERANGE
            // would otherwise reject a good number.
            errno = 0;
            const long number = strtol(text, &stop, 10);
            // Text without a number, or one beyond 32 bits, leaves the field unchanged, while a
            // readable number outside the option's limits, such as /Card=9, ends the program.
            if (stop == text || errno == ERANGE || number < INT32_MIN || number > INT32_MAX) return;
            const int32_t value = static_cast<int32_t>(number);
            if (value < option.min || value > option.max) {
                RtPrintf("/%s%d : Wrong parameter value.\n", option.name, value);
                ExitProcess(0);
            }
            Store(option.field, value);
        });
    }
    RtPrintf("\n\n");
}

}  // namespace sample
