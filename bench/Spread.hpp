#pragma once
// A figure measured several times, reported with its spread: one run on a shared machine says
// little, and the summary shows the least and most beside the median.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace benchsupport {

// A set of measurements of one figure as three counters: <name>_min, <name>_median and
// <name>_max (for figures taken in alternating runs beside a peer).
inline void reportSpread(benchmark::State& state, const std::string& name, std::vector<double> values) {
  if (values.empty()) return;
  std::sort(values.begin(), values.end());
  state.counters[name + "_min"] = values.front();
  state.counters[name + "_median"] = values[values.size() / 2];
  state.counters[name + "_max"] = values.back();
}

// The middle value (the upper of the two middle ones for an even count); 0 for none.
inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

inline double least(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }
inline double most(const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); }

// For Benchmark::Apply: five runs of the benchmark, reported as aggregates only, with "min" and
// "max" beside the mean and median.
inline void withSpread(benchmark::internal::Benchmark* bench) {
  bench->Repetitions(5)->ReportAggregatesOnly(true)->ComputeStatistics("min", least)->ComputeStatistics("max", most);
}

}  // namespace benchsupport
