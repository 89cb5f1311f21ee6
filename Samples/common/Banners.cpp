// The version banner and the program banners.
#include <cstdio>

#include <zorvel48/RtApi.h>
#include "SampleFrame.h"

namespace sample {
namespace {

// Prints the runtime version and the program banners. The version goes out through RtPrintf, the
// program banners through printf. Both program banner forms share the title and description step
// and differ only in what follows it. The asterisk constant carries its own line feed, so printing
// it with an extra one leaves an empty line below.
constexpr char kAsterisks[] = "******************************************************\n";

void PrintTitleAndDescription(const Banner& banner)
{
    printf("%s", kAsterisks);
    printf("%s\n", banner.title);
    printf("%s", kAsterisks);
    for (const char* line : banner.description) {
        // Unused description entries are null and must be skipped, since printing a null string
        // with %s is undefined.
        if (line != nullptr) printf("%s\n", line);
    }
}

}  // namespace

void PrintVersionBanner()
{
    uint32_t major = 0, minor = 0, servicePack = 0, build = 0;
    // When the version cannot be read, nothing is printed and the program carries on.
    if (!RtGetRuntimeVersionEx(&major, &minor, &servicePack, &build)) return;
    RtPrintf("%s", kAsterisks);
    RtPrintf("Running RTX64 v%d.%d.%d.%d\n", static_cast<int>(major), static_cast<int>(minor),
             static_cast<int>(servicePack), static_cast<int>(build));
    RtPrintf("%s\n", kAsterisks);
}

void PrintFixedBanner(const Banner& banner)
{
    PrintTitleAndDescription(banner);
    printf("%s\n", kAsterisks);
}

void PrintOptionBanner(const Banner& banner)
{
    PrintTitleAndDescription(banner);
    printf("%s", kAsterisks);
    if (banner.emptyLineBeforeStart) printf("\n");
    printf(" Start with /? option to get options list.            \n");
    printf("%s\n", kAsterisks);
}

}  // namespace sample
