// printf-style formatting into a string, for the tools' fixed-width table lines.
#pragma once

#include <cstdio>
#include <string>

namespace zorvel48::cli {

template <typename... Args>
std::string Format(const char* format, Args... args)
{
    char text[256];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

}  // namespace zorvel48::cli
