// What the latency tool reports: per arm the spread of its samples, the median ratios with their overheads, as a table,
// as JSON, and as cyclictest's histogram text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Measurement.h"

namespace zorvel48::latency {

struct Summary {
    size_t samples = 0;
    uint64_t min = 0, p50 = 0, p99 = 0, p999 = 0, max = 0;
    double mean = 0;
};

Summary Summarise(std::vector<uint64_t> v);
double Ratio(uint64_t a, uint64_t b);

std::string ResultTable(const Options& o, const Samples& samples, uint64_t foreignEvents, int dispatcherCpu,
                        uint64_t rigInputWorkNs, const std::string& routineThreadCpus,
                        const std::vector<BurstBoard>& burst);
std::string ResultJson(const Options& o, const Samples& samples, uint64_t foreignEvents, int dispatcherCpu,
                        uint64_t rigInputWorkNs, const std::string& routineThreadCpus,
                        const std::vector<BurstBoard>& burst);
bool WriteHistogram(const Options& o, const Samples& samples, const std::string& path);

}  // namespace zorvel48::latency
