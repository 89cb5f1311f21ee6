// zorvel48-sim: creates, inspects, drives and resets a simulated Zorvel48 rig from outside the programs.
#include <cstdio>
#include <exception>

#include "Arguments.h"
#include "Commands.h"

int main(int argc, char** argv)
{
    try {
        return zorvel48::tool::RunCommandLine(argc, argv);
    } catch (const zorvel48::tool::Failure& failure) {
        std::fprintf(stderr, "zorvel48-sim: %s\n", failure.what());
        return failure.ExitCode();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zorvel48-sim: %s\n", e.what());
        return zorvel48::tool::kExitFailed;
    }
}
