// The latency histogram as a PNG drawn by gnuplot (an external program): timer arm beside its
// reference, input arm beside its reference, each with its medians marked.
#pragma once

#include <string>

#include "Measurement.h"

namespace zorvel48::latency {

// True when a gnuplot can be started (found on PATH).
bool GnuplotFound();
// Empty on success, otherwise why no picture was made.
std::string DrawPlot(const Options& o, const Samples& samples, const std::string& path);

}  // namespace zorvel48::latency
