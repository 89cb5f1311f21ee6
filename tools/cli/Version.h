// The version every tool of the project reports with --version: the project's own.
#pragma once

#include <string>

#ifndef ZORVEL48_VERSION
#error "ZORVEL48_VERSION comes from the build"
#endif

namespace zorvel48::cli {

inline std::string VersionLine(const std::string& program) { return program + " (Zorvel48) " ZORVEL48_VERSION "\n"; }

}  // namespace zorvel48::cli
