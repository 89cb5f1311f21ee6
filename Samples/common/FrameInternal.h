// Frame steps that only the frame's own sources call.
#pragma once

#include "SampleFrame.h"

namespace sample {

void PrintOptionBanner(const Banner& banner);
// Fills `card` (the frame's own "Card=" option, always the first) and the program's option fields
// from the command line; /? and wrong values end the program.
void ParseOptions(int argc, char** argv, const OptionProgram& program, uint8_t& card);

}  // namespace sample
