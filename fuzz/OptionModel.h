// The command-line rules of the option-form programs, written out on their own: what a program
// prints for an argument vector, whether it ends there, and which values its options end with.
// Also random argument vectors that favour the rules' edges.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ByteSource.h"

namespace zorvel48::fuzz {

struct OptionRule {
    const char* name;    // with its "="
    char placeholder;
    int32_t min;
    int32_t max;
    const char* help;
};

struct OptionTable {
    std::vector<OptionRule> rules;
    const char* fixedUsage;   // null: "Usage: <path>" and one "[/<name><placeholder>]" per option
};

struct ParseOutcome {
    bool ends = false;          // the usage text or a wrong value ends the program (with status 0)
    std::string printed;        // everything the parsing prints
    std::vector<int64_t> values;   // the options' values afterwards
};

ParseOutcome ExpectedParse(const OptionTable& table, const std::vector<int64_t>& defaults,
                           const std::vector<std::string>& argv);

// argv[0] is `path`; up to six arguments follow.
std::vector<std::string> RandomArguments(ByteSource& s, const OptionTable& table, const std::string& path);

// For a failure message: the vector as a shell would show it.
std::string Quoted(const std::vector<std::string>& argv);

}  // namespace zorvel48::fuzz
