// A warm load of the tiny Parakeet v3 set (cache complete, no request): AsrModels::downloadAndLoad
// beside the floor of the same model loads with nothing around them, the bare MLModel::load of each
// folder the set loads (preprocessor, encoder, its 5 s ladder function, decoder, joint) with the
// same configurations. What the set adds is the presence checks, the hub's cache check and
// recovery wrapper, the ladder listing and the vocabulary (8192 pieces). Set load and floor
// alternate in one loop so machine noise hits both alike.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "bench/Spread.hpp"
#include "platform/ml/MLModel.hpp"
#include "speech/asr/AsrModels.hpp"
#include "tests/support/FakeHub.hpp"
#include "tests/support/TdtForge.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand::asr;
using platform::ml::MLComputeUnits;
using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;
namespace fs = std::filesystem;

struct Fixture {
  testsupport::FakeHub hub;
  testsupport::TempDir home{"corvane-bench"};
  testsupport::TempDir forged{"corvane-bench"};
  testsupport::ScopedEnv registry{"REGISTRY_URL", hub.baseURL().c_str()};
  testsupport::ScopedEnv data{"XDG_DATA_HOME", home.path().c_str()};
  fs::path repository;

  Fixture() {
    testsupport::TdtSetOptions options;
    options.jointFile = "JointDecisionv3.mlmodelc";
    options.frontEnd.ladderMilliseconds = {5000, 15000};
    testsupport::writeTdtSet(forged.path(), options);
    hub.addFolder(repo(AsrModelVersion::v3).remotePath(), forged.path());
    repository = AsrModels::download(std::nullopt, false, AsrModelVersion::v3);  // the one cold download
    hub.clearLog();
  }
};

MLModelConfiguration configuration(MLComputeUnits units, std::string function = "forward") {
  MLModelConfiguration made;
  made.computeUnits = units;
  made.allowLowPrecisionAccumulationOnGPU = true;
  made.functionName = std::move(function);
  return made;
}

void bareLoads(const fs::path& repository) {
  const auto units = MLComputeUnits::cpuAndNeuralEngine;
  benchmark::DoNotOptimize(MLModel::load(repository / "Preprocessor.mlmodelc", configuration(MLComputeUnits::cpuOnly)));
  benchmark::DoNotOptimize(MLModel::load(repository / "Encoder.mlmodelc", configuration(units)));
  benchmark::DoNotOptimize(MLModel::load(repository / "Encoder.mlmodelc", configuration(units, "enc_5000ms")));
  benchmark::DoNotOptimize(MLModel::load(repository / "Decoder.mlmodelc", configuration(units)));
  benchmark::DoNotOptimize(MLModel::load(repository / "JointDecisionv3.mlmodelc", configuration(units)));
}

void AsrModelSetWarmLoad(benchmark::State& state) {
  static Fixture f;
  using Clock = std::chrono::steady_clock;
  std::chrono::duration<double, std::milli> loaded{0}, floor{0};
  bool setFirst = true;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      const auto started = Clock::now();
      if (setFirst == (turn == 0)) {
        auto set = AsrModels::downloadAndLoad(std::nullopt, AsrModelVersion::v3);
        if (set.encoderLadder.size() != 2) throw std::runtime_error("the ladder did not load");
        benchmark::DoNotOptimize(set);
        loaded += Clock::now() - started;
      } else {
        bareLoads(f.repository);
        floor += Clock::now() - started;
      }
    }
    setFirst = !setFirst;
  }
  if (!f.hub.requests().empty()) throw std::runtime_error("a warm load asked the hub");
  const double runs = static_cast<double>(state.iterations());
  state.counters["set_ms"] = loaded.count() / runs;
  state.counters["bare_ms"] = floor.count() / runs;
  state.counters["added_pct"] = 100.0 * (loaded.count() - floor.count()) / floor.count();
}

BENCHMARK(AsrModelSetWarmLoad)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Apply(benchsupport::withSpread);

}  // namespace

BENCHMARK_MAIN();
