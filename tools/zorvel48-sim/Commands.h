// The rig tool's commands: a table of verbs, what each takes, and what each does to the rig.
#pragma once

#include <string>

namespace zorvel48::tool {

struct CommandLine;

std::string Usage();
int RunCommandLine(int argc, char** argv);

}  // namespace zorvel48::tool
