// The offline diarizer's clustering beside its peers, on the same inputs (each figure the best of
// its runs; the peers are timed inside Python around the call alone):
//   AhcCentroidLinkage/n — AHCClustering::cluster of n = 1,000, 2,000 and 5,000 embeddings of 256
//     values (30 loose speakers) against scipy.cluster.hierarchy.linkage(X, 'centroid') on the
//     same unit rows: ours_ms, scipy_ms, ratio = ours / scipy (goal: <= 1 at every size); at 5,000
//     also peak_mb, how far the peak resident size grew during one clustering (goal: O(n * d),
//     input_mb beside it), and scipy's.
//   VBx5000x128 — VBxClustering::refine of 5,000 rho vectors of 128 values warm-started from 20
//     clusters against the NumPy port of the model: ours_ms, numpy_ms, ratio (goal: <= 1).
//   MaxScoreAssignment/n — HungarianAssignment::maxScoreAssignment of n x n random scores, n = 300,
//     1,000 and 2,000, against scipy.optimize.linear_sum_assignment(maximize=True): ours_ms,
//     scipy_ms, ratio (goal: <= 1 at every size).
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "bench/PeakMemory.hpp"
#include "speech/diarization/AHCClustering.hpp"
#include "speech/diarization/HungarianAssignment.hpp"
#include "speech/diarization/VBxClustering.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Rows = std::vector<std::vector<double>>;
using namespace vocastrand::diarization;
using benchsupport::peakGrowthMegabytes;

// `n` rows of `dimension` values around `groups` random centres (unit rows when `unit`).
Rows speakers(std::size_t n, std::size_t dimension, std::size_t groups, double spread, bool unit, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> normal;
  Rows centres(groups, std::vector<double>(dimension));
  for (auto& centre : centres) {
    for (auto& value : centre) value = normal(random);
  }
  Rows rows(n);
  for (std::size_t i = 0; i < n; ++i) {
    rows[i] = centres[random() % groups];
    for (auto& value : rows[i]) value += spread * normal(random);
    if (!unit) continue;
    double squares = 0;
    for (double value : rows[i]) squares += value * value;
    for (auto& value : rows[i]) value /= std::sqrt(squares);
  }
  return rows;
}

template <class Value>
void writeValues(const std::filesystem::path& file, const std::vector<Value>& values) {
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(Value)));
}

// Writes X.f64 and shape.json (with `extra` fields) for the peer script.
void writeInput(const std::filesystem::path& folder, const Rows& rows, nlohmann::json extra = nlohmann::json::object()) {
  std::vector<double> flat;
  for (const auto& row : rows) flat.insert(flat.end(), row.begin(), row.end());
  writeValues(folder / "X.f64", flat);
  extra["rows"] = rows.size();
  extra["columns"] = rows.empty() ? 0 : rows[0].size();
  std::ofstream(folder / "shape.json") << extra.dump();
}

// The peer's report (see bench/clustering_peers.py); empty when it failed.
nlohmann::json runPeer(const std::string& mode, const std::filesystem::path& folder, int runs) {
  const auto script = testsupport::sourceDir() / "bench/clustering_peers.py";
  testsupport::ProcessOptions options;
  options.timeout = std::chrono::minutes(20);
  const auto result =
      testsupport::runProcess({"/usr/bin/python3", script.string(), mode, folder.string(), std::to_string(runs)}, options);
  if (result.exitStatus != 0) return {};
  return nlohmann::json::parse(result.standardOutput, nullptr, false);
}

double bestMilliseconds(int runs, const std::function<void()>& body) {
  double best = std::numeric_limits<double>::infinity();
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    body();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return best;
}

void reportAgainst(benchmark::State& state, const char* peer, double ours, const nlohmann::json& report) {
  state.counters["ours_ms"] = ours;
  if (!report.is_object() || !report.contains("ms")) {
    state.SkipWithError("the peer failed");
    return;
  }
  const double theirs = report["ms"].get<double>();
  state.counters[std::string(peer) + "_ms"] = theirs;
  state.counters["ratio"] = ours / theirs;
}

void AhcCentroidLinkage(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const Rows rows = speakers(n, 256, 30, 0.6, true, 1);
  testsupport::TempDir dir("ahc-bench");
  writeInput(dir.path(), rows);
  const AHCClustering ahc;
  // The peak first, before any clustering has grown this process's heap (freed blocks stay mapped
  // for reuse and would hide the child's growth); only for the largest size.
  const bool measurePeak = n == 5000;
  const double peak =
      measurePeak ? peakGrowthMegabytes([&] { benchmark::DoNotOptimize(ahc.cluster(rows, 0.6)); }) : 0.0;
  std::size_t clusters = 0;
  const int runs = n >= 5000 ? 3 : 5;
  for (auto _ : state) {
    const double ours = bestMilliseconds(runs, [&] {
      const auto labels = ahc.cluster(rows, 0.6);
      clusters = static_cast<std::size_t>(*std::max_element(labels.begin(), labels.end()) + 1);
    });
    const auto report = runPeer("linkage", dir.path(), runs);
    reportAgainst(state, "scipy", ours, report);
    if (measurePeak && report.contains("peak_mb")) state.counters["scipy_peak_mb"] = report["peak_mb"].get<double>();
  }
  if (measurePeak) {
    state.counters["peak_mb"] = peak;
    state.counters["input_mb"] = static_cast<double>(n) * 256.0 * 8.0 / (1024.0 * 1024.0);
  }
  state.counters["clusters"] = static_cast<double>(clusters);
}
BENCHMARK(AhcCentroidLinkage)->Arg(1000)->Arg(2000)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);

void VBx5000x128(benchmark::State& state) {
  const std::size_t groups = 20;
  const Rows rows = speakers(5000, 128, groups, 1.0, false, 2);
  std::vector<std::int64_t> labels(rows.size());
  std::mt19937 random(3);
  for (auto& label : labels) label = static_cast<std::int64_t>(random() % groups);
  std::vector<double> phi(128);
  for (std::size_t d = 0; d < phi.size(); ++d) phi[d] = 0.2 + 0.05 * static_cast<double>(d % 40);
  OfflineDiarizerConfig config;
  testsupport::TempDir dir("vbx-bench");
  writeInput(dir.path(), rows,
             {{"Fa", config.clustering.warmStartFa}, {"Fb", config.clustering.warmStartFb},
              {"maxIterations", config.vbx.maxIterations}, {"epsilon", config.vbx.convergenceTolerance}});
  writeValues(dir.path() / "labels.i64", labels);
  writeValues(dir.path() / "phi.f64", phi);
  const VBxClustering vbx(config, PLDATransform(nullptr, phi));
  std::size_t iterations = 0;
  for (auto _ : state) {
    const double ours = bestMilliseconds(5, [&] { iterations = vbx.refine(rows, labels).elbos.size(); });
    const auto report = runPeer("vbx", dir.path(), 5);
    reportAgainst(state, "numpy", ours, report);
    if (report.contains("iterations")) state.counters["numpy_iterations"] = report["iterations"].get<double>();
  }
  state.counters["iterations"] = static_cast<double>(iterations);
}
BENCHMARK(VBx5000x128)->Iterations(1)->Unit(benchmark::kMillisecond);

void MaxScoreAssignment(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::mt19937 random(4);
  std::uniform_real_distribution<double> score(0.0, 1.0);
  Rows scores(n, std::vector<double>(n));
  for (auto& row : scores) {
    for (auto& value : row) value = score(random);
  }
  testsupport::TempDir dir("assignment-bench");
  writeInput(dir.path(), scores);
  const int runs = n <= 300 ? 20 : n <= 1000 ? 5 : 3;
  for (auto _ : state) {
    const double ours =
        bestMilliseconds(runs, [&] { benchmark::DoNotOptimize(HungarianAssignment::maxScoreAssignment(scores)); });
    reportAgainst(state, "scipy", ours, runPeer("lsa", dir.path(), runs));
  }
}
BENCHMARK(MaxScoreAssignment)->Arg(300)->Arg(1000)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
