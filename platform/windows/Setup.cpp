// ZORVEL48_RIG_SETUP: what the rig tool does to a Linux rig before a program starts, for a machine
// that lives inside the program's process. Comma-separated commands of the rig tool's words, run in
// order on the machine as it is built: "inputs BOARD VALUE", "short BOARD MASK", "supply BOARD
// MILLIVOLTS", "pulses BOARD COUNTER N", "signal BOARD COUNTER HZ", "clock-toggle BOARD MASK
// PERIOD_MS", and "outputs BOARD VALUE" for outputs a program before this one left driven.
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "Registers.h"
#include "Rtss.h"

namespace zorvel48::rtss {
namespace {

// Decimal or 0x hex, all of it, 32 bits.
bool Number(const std::string& text, uint32_t* value)
{
    if (text.empty()) return false;
    char* end = nullptr;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (!hex && (text[0] < '0' || text[0] > '9')) return false;
    const unsigned long long v = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
    if (*end != 0 || v > UINT32_MAX) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

bool Hertz(const std::string& text, double* value)
{
    if (text.empty() || !(text[0] >= '0' && text[0] <= '9')) return false;
    char* end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    return *end == 0 && *value >= 0 && *value <= 1e9;
}

// One command; an empty string when it was done, else what is wrong with it.
std::string Run(rig::RigShared& r, const std::vector<std::string>& words)
{
    static const struct {
        const char* verb;
        size_t arguments;
    } kVerbs[] = {{"inputs", 2}, {"short", 2}, {"supply", 2}, {"outputs", 2},
                  {"pulses", 3}, {"signal", 3}, {"clock-toggle", 3}};
    size_t arguments = 0;
    for (const auto& v : kVerbs)
        if (words[0] == v.verb) arguments = v.arguments;
    if (arguments == 0) return "no such command";
    if (words.size() != arguments + 1) return "takes " + std::to_string(arguments) + " arguments";
    uint32_t board = 0, a = 0, b = 0;
    double hertz = 0;
    if (!Number(words[1], &board) || board >= r.boardCount) return "no board " + words[1];
    if (!Number(words[2], &a)) return "not a number: " + words[2];
    if (arguments == 3 && words[0] != "signal" && !Number(words[3], &b)) return "not a number: " + words[3];
    if (words[0] == "signal" && !Hertz(words[3], &hertz)) return "not a frequency: " + words[3];
    if ((words[0] == "pulses" || words[0] == "signal") && a >= COUNTER_COUNT) return "no counter " + words[2];
    rig::BoardRequest request;
    request.wake = rig::Wake::Always;
    if (words[0] == "inputs") request = {.act = rig::BoardAct::SetInputs, .value = a};
    if (words[0] == "short") request = {.act = rig::BoardAct::ShortOutputs, .value = a};
    if (words[0] == "supply") request = {.act = rig::BoardAct::SetSupply, .value = a};
    if (words[0] == "outputs") request = {.act = rig::BoardAct::Write, .offset = DO_BLOCK + DO_VALUE, .value = a};
    if (words[0] == "pulses") request = {.act = rig::BoardAct::FeedPulses, .value = b, .unit = static_cast<int>(a)};
    if (words[0] == "signal") request = {.act = rig::BoardAct::FeedSignal, .unit = static_cast<int>(a), .hertz = hertz};
    if (words[0] == "clock-toggle")
        request = {.act = rig::BoardAct::ToggleInputs, .value = a, .periodNs = uint64_t{b} * 1000000ull};
    rig::ActOnBoard(r, static_cast<int>(board), request);
    return "";
}

}  // namespace

bool ApplySetup(rig::RigShared& r, const std::string& setup, std::string* error)
{
    std::stringstream commands(setup);
    std::string command;
    while (std::getline(commands, command, ',')) {
        std::stringstream split(command);
        std::vector<std::string> words;
        for (std::string w; split >> w;) words.push_back(w);
        if (words.empty()) continue;
        const std::string problem = Run(r, words);
        if (!problem.empty()) {
            *error = "'" + command + "': " + problem;
            return false;
        }
    }
    return true;
}

}  // namespace zorvel48::rtss
