// A scenario run's report: for people (a line per expectation, the program's end, a summary), as one
// JSON document, and as JUnit XML for CI (one test case per expectation, and one for the program).
#pragma once

#include <string>

#include "Scenario.h"

namespace zorvel48::tool {

std::string ReportText(const Scenario& scenario, const ScenarioRun& run);
std::string ReportJson(const Scenario& scenario, const ScenarioRun& run, const std::string& name);
std::string ReportJunit(const Scenario& scenario, const ScenarioRun& run, const std::string& name);

}  // namespace zorvel48::tool
