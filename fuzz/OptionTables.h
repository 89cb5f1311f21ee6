// Option tables in the shapes the programs use, for the parser's fuzzing: a fixed usage line with
// narrow fields, and a built usage line with fields as wide as the values.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "OptionModel.h"
#include "SampleFrame.h"

namespace zorvel48::fuzz {

struct OptionFields {
    uint8_t card;
    uint8_t timer;
    uint16_t reload;
    uint32_t count;
    int32_t offset;
};
inline OptionFields g_optionFields;

inline constexpr char kCardHelp[] = "\t/Card=C where C is the card number [0..7]\n";
inline constexpr char kTimerHelp[] = "\t/TimerNumber=N where N is the timer number [0..1]\n";
inline constexpr char kReloadHelp[] = "\t/ReloadValue=R where R is the reload value (max. 2048)\n";
inline constexpr char kCountHelp[] = "\t/Sequences=S where S is the number of sequence(s)\n";
inline constexpr char kOffsetHelp[] = "\t/Offset=O where O is an offset [0..100]\n";

struct Table {
    const char* label;
    std::vector<sample::OptionSpec> specs;   // the program's own; the frame's "Card=" comes first
    OptionTable rules;                       // the same options, the card's among them, for the model
    std::vector<int64_t> defaults;           // the card's first
};

inline std::vector<Table> OptionTables()
{
    OptionFields& f = g_optionFields;
    std::vector<Table> tables(2);
    tables[0].label = "fixed usage";
    tables[0].specs = {{"TimerNumber=", 'N', &f.timer, 0, 1, kTimerHelp},
                       {"ReloadValue=", 'R', &f.reload, 1, 2048, kReloadHelp}};
    tables[0].rules = {{{"Card=", 'C', 0, 7, kCardHelp},
                        {"TimerNumber=", 'N', 0, 1, kTimerHelp},
                        {"ReloadValue=", 'R', 1, 2048, kReloadHelp}},
                       "Usage: demo [/Card=C /TimerNumber=N /ReloadValue=R]\n"};
    tables[0].defaults = {0xFF, 0xFF, 1000};
    tables[1].label = "built usage";
    tables[1].specs = {{"Sequences=", 'S', &f.count, 1, INT32_MAX, kCountHelp},
                       {"Offset=", 'O', &f.offset, 0, 100, kOffsetHelp}};
    tables[1].rules = {{{"Card=", 'C', 0, 7, kCardHelp},
                        {"Sequences=", 'S', 1, INT32_MAX, kCountHelp},
                        {"Offset=", 'O', 0, 100, kOffsetHelp}},
                       nullptr};
    tables[1].defaults = {0xFF, 10, 50};
    return tables;
}

inline int64_t ValueOf(const sample::OptionField& field)
{
    return std::visit([](auto* target) { return static_cast<int64_t>(*target); }, field);
}

inline void SetValue(const sample::OptionField& field, int64_t value)
{
    std::visit([value](auto* target) { *target = static_cast<std::remove_pointer_t<decltype(target)>>(value); }, field);
}

// The card, which the frame parses into the field it is given, then the program's own fields.
inline void SetDefaults(const Table& table)
{
    g_optionFields.card = static_cast<uint8_t>(table.defaults[0]);
    for (size_t i = 0; i < table.specs.size(); ++i) SetValue(table.specs[i].field, table.defaults[i + 1]);
}

inline std::vector<int64_t> ParsedValues(const Table& table)
{
    std::vector<int64_t> values{g_optionFields.card};
    for (const sample::OptionSpec& spec : table.specs) values.push_back(ValueOf(spec.field));
    return values;
}

// How a parse that returned shows its values: one line.
inline std::string ValuesLine(const std::vector<int64_t>& values)
{
    std::string line = "values";
    for (int64_t v : values) {
        line += ' ';
        line += std::to_string(v);
    }
    return line + "\n";
}

}  // namespace zorvel48::fuzz
