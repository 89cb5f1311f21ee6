/*
 * Renders the same rig summaries as an aligned text table or as one JSON object. Both give a rig
 * with a problem only its name, size and reason, and leave out clock, topology, boards and
 * processes.
 */
#include "RigList.h"

#include <algorithm>

#include "Format.h"
#include "Json.h"
#include "Snapshot.h"

namespace zorvel48::tool {

namespace {

const char* ClockName(sim::ClockKind clock) { return clock == sim::ClockKind::Virtual ? "virtual" : "monotonic"; }

std::string Megabytes(uint64_t bytes) { return cli::Format("%.1f MB", static_cast<double>(bytes) / 1e6); }

std::string Processes(const sim::RigSummary& r)
{
    std::string text;
    for (const sim::RigProcess& p : r.processes) text += (text.empty() ? "" : ", ") + ProcessName(p.pid, p.program.c_str());
    return text.empty() ? "none" : text;
}

// The platform's reason names the rig, which its row names already.
std::string Problem(const sim::RigSummary& r)
{
    // The prefix goes only when it starts the text: for rig "lab", "rig 'lab' is busy" becomes "is
    // busy".
    const std::string named = "rig '" + r.name + "' ";
    return r.problem.rfind(named, 0) == 0 ? r.problem.substr(named.size()) : r.problem;
}

}  // namespace

std::string RigListText(const std::vector<sim::RigSummary>& rigs)
{
    if (rigs.empty()) return "no rigs of this user on the machine\n";
    // The name column is at least 4 wide plus 2 spaces. The header's "rig" and width - 1 spaces
    // fill the same width + 2 columns as each row.
    size_t width = 4;
    for (const sim::RigSummary& r : rigs) width = std::max(width, r.name.size());
    std::string text = "rig" + std::string(width - 1, ' ') + "size     clock      boards  topology / processes\n";
    for (const sim::RigSummary& r : rigs) {
        text += r.name + std::string(width + 2 - r.name.size(), ' ') + cli::Format("%-8s ", Megabytes(r.bytes).c_str());
        if (!r.problem.empty()) {
            text += "cannot be used: " + Problem(r) + "\n";
            continue;
        }
        text += cli::Format("%-10s %6d  ", ClockName(r.clock), r.boards) + r.topology + "\n";
        // Indents to the topology column: the name, then 9 for the size, 11 for the clock and 8
        // for the board count. A change to those formats or to the header must change these
        // numbers too.
        text += std::string(width + 2 + 9 + 11 + 8, ' ') + "processes " + Processes(r) + "\n";
    }
    return text;
}

std::string RigListJson(const std::vector<sim::RigSummary>& rigs)
{
    nlohmann::ordered_json j;
    j["rigs"] = nlohmann::ordered_json::array();
    for (const sim::RigSummary& r : rigs) {
        nlohmann::ordered_json rig;
        rig["rig"] = r.name;
        rig["bytes"] = r.bytes;
        // Scripts should test this first: "problem" exists only when it is false, the keys from
        // "clock" to "processes" only when it is true. A usable rig without processes has an empty
        // array, where the table says "none".
        rig["usable"] = r.problem.empty();
        if (!r.problem.empty()) {
            rig["problem"] = Problem(r);
        } else {
            rig["clock"] = ClockName(r.clock);
            rig["topology"] = r.topology;
            rig["board_count"] = r.boards;
            rig["processes"] = nlohmann::ordered_json::array();
            for (const sim::RigProcess& p : r.processes) {
                nlohmann::ordered_json process;
                process["pid"] = p.pid;
                process["program"] = p.program;
                rig["processes"].push_back(process);
            }
        }
        j["rigs"].push_back(rig);
    }
    return JsonLine(j);
}

}  // namespace zorvel48::tool
