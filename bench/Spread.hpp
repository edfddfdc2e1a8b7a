#pragma once
// Reports a set of measurements of one figure as three counters: <name>_min, <name>_median and
// <name>_max (for figures taken in alternating runs beside a peer).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace benchsupport {

inline void reportSpread(benchmark::State& state, const std::string& name, std::vector<double> values) {
  if (values.empty()) return;
  std::sort(values.begin(), values.end());
  state.counters[name + "_min"] = values.front();
  state.counters[name + "_median"] = values[values.size() / 2];
  state.counters[name + "_max"] = values.back();
}

}  // namespace benchsupport
