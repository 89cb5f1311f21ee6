// Frame steps that only the frame's own sources call.
#pragma once

#include "SampleFrame.h"

namespace sample {

void PrintOptionBanner(const Banner& banner);
// Fills the option fields from the command line; /? and wrong values end the program.
void ParseOptions(int argc, char** argv, const OptionProgram& program);

}  // namespace sample
