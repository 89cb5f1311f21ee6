// libFuzzer: each input is a sequence of calls of the exported functions with random handles and
// arguments on a private rig of two boards; a call whose outcome differs from the model of the
// driver's checks is printed and ends the run.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "CallOracle.h"
#include <zorvel48/Zorvel48Sim.h>

namespace {

std::string g_rigName;

void RemoveRig()
{
    std::string error;
    zorvel48::sim::RemoveRig(g_rigName, &error);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    using namespace zorvel48;
    g_rigName = "z48fuzz-" + std::to_string(getpid());
    std::string error;
    if (!sim::CreateRig(g_rigName, "2*bridge", sim::ClockKind::Virtual, &error) || !sim::UseRig(g_rigName, &error)) {
        std::fprintf(stderr, "zorvel48_fuzz_calls: %s\n", error.c_str());
        std::abort();
    }
    std::atexit(RemoveRig);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static zorvel48::fuzz::CallOracle oracle;
    oracle.Reset();
    zorvel48::fuzz::ByteSource bytes(data, size);
    while (!bytes.Empty()) {
        const std::string wrong = oracle.CallOnce(bytes);
        if (wrong.empty()) continue;
        std::fprintf(stderr, "differs from the model: %s\n", wrong.c_str());
        std::abort();
    }
    return 0;
}
