#pragma once
// Repetitions reported as their median, least and most: one run on a shared machine says little,
// and the summary shows the spread beside the median.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace benchspread {

inline double least(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }
inline double most(const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); }

// For Benchmark::Apply: five runs of the benchmark, reported as aggregates only, with "min" and
// "max" beside the mean and median.
inline void withSpread(benchmark::internal::Benchmark* bench) {
  bench->Repetitions(5)->ReportAggregatesOnly(true)->ComputeStatistics("min", least)->ComputeStatistics("max", most);
}

}  // namespace benchspread
