// Command-line options of the option-form programs: /? and /Name=value, decimal values only.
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

// The text as the C library's strtol with base 10 reads it into a signed 32-bit number: leading white
// space and a sign, digits up to the first other character. False when no digit was read or the
// number lies outside 32 bits. The frame's own: a real-time process has no C runtime.
bool ReadNumber(const char* text, int32_t* value)
{
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    constexpr int64_t kLimit = int64_t{INT32_MAX} + 1;
    int64_t magnitude = 0;
    const char* digits = p;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (magnitude <= kLimit) magnitude = magnitude * 10 + (*p - '0');
    }
    if (p == digits) return false;
    const int64_t number = negative ? -magnitude : magnitude;
    if (number < INT32_MIN || number > INT32_MAX) return false;
    *value = static_cast<int32_t>(number);
    return true;
}

// What follows the whole name at the start of the argument; null when the argument does not begin
// with it.
const char* AfterName(const char* argument, const char* name)
{
    for (; *name != 0; ++argument, ++name)
        if (*argument != *name) return nullptr;
    return argument;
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

void ParseOptions(int argc, char** argv, const OptionProgram& program, uint8_t& card)
{
    const OptionSpec cardOption = CardOption(card);
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (argument[0] != '/') break;
        if (argument[1] == '?') {
            PrintUsage(argv[0], program, cardOption);
            ExitProcess(0);
        }
        ForEachOption(cardOption, program, [argument](const OptionSpec& option) {
            const char* text = AfterName(argument + 1, option.name);
            int32_t value = 0;
            if (text == nullptr || !ReadNumber(text, &value)) return;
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
