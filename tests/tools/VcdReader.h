// A trace's edges as a viewer sees them: read from the file itself (the last value of a wire at each
// time, kept where it differs from the time before), or from sigrok-cli's own VCD of the file (a
// reader nobody here wrote, that makes one sample per tick). Times are ticks from the first one.
#pragma once

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ToolProcess.h"

namespace zorvel48::test {

struct Edge {
    std::string signal;
    uint64_t time;   // ticks from the first time in the file
    char value;
    bool operator==(const Edge& o) const { return signal == o.signal && time == o.time && value == o.value; }
    bool operator<(const Edge& o) const
    {
        return time != o.time ? time < o.time : signal != o.signal ? signal < o.signal : value < o.value;
    }
};

inline std::ostream& operator<<(std::ostream& os, const Edge& e) { return os << e.signal << "@" << e.time << "=" << e.value; }

inline std::string FileText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The wires' edges of a VCD text; reals and strings are left out, as sigrok leaves them.
inline std::vector<Edge> EdgesOfVcd(const std::string& vcd)
{
    std::map<std::string, std::string> wires;   // code -> name
    std::map<std::string, char> value, atTime;
    std::vector<Edge> edges;
    bool started = false;
    uint64_t first = 0, now = 0;
    auto close = [&] {
        for (const auto& [code, v] : atTime) {
            auto it = value.find(code);
            if (it == value.end() || it->second != v) edges.push_back({wires[code], now - first, v});
            value[code] = v;
        }
        atTime.clear();
    };
    std::istringstream in(vcd);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string word;
        while (words >> word) {
            if (word == "$var") {
                std::string type, size, code, name;
                words >> type >> size >> code >> name;
                if (type == "wire" && size == "1") wires[code] = name;
            } else if (word[0] == '$' && word != "$end" && word != "$dumpvars") {
                // A comment, the timescale, a scope: up to its $end, which may be on a later line.
                while (word != "$end") {
                    if (words >> word) continue;
                    if (!std::getline(in, line)) break;
                    words.clear();
                    words.str(line);
                }
            } else if (word[0] == '#') {
                close();
                now = std::stoull(word.substr(1));
                if (!started) first = now;
                started = true;
            } else if (word[0] == 'r' || word[0] == 's' || word[0] == 'b') {
                words >> word;   // the code of a real, a string or a vector
            } else if ((word[0] == '0' || word[0] == '1') && wires.count(word.substr(1)) != 0) {
                atTime[word.substr(1)] = word[0];
            }
        }
    }
    close();
    std::sort(edges.begin(), edges.end());
    return edges;
}

// sigrok-cli -I vcd -i FILE -O vcd, read back; empty with *diagnostics when it fails.
inline std::vector<Edge> EdgesBySigrok(const std::string& file, std::string* diagnostics)
{
    const ToolResult r = RunProgram("/usr/bin/sigrok-cli", {"-I", "vcd", "-i", file, "-O", "vcd"}, {});
    *diagnostics = r.err;
    if (!r.exited || r.code != 0) {
        *diagnostics += r.exited ? " (exit " + std::to_string(r.code) + ")" : " (signal " + std::to_string(r.signal) + ")";
        return {};
    }
    return EdgesOfVcd(r.out);
}

inline std::vector<Edge> Of(const std::vector<Edge>& edges, const std::vector<std::string>& signals)
{
    std::vector<Edge> picked;
    for (const Edge& e : edges)
        if (std::find(signals.begin(), signals.end(), e.signal) != signals.end()) picked.push_back(e);
    return picked;
}

}  // namespace zorvel48::test
