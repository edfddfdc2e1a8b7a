// What the model runtime adds to a prediction: the time of MLModel::prediction minus the bare
// TorchScript forward of the same program on the same inputs, for a small and large inputs.
// Both are timed in the same loop, alternately, so machine noise hits them alike.
// CORVANE_BENCH_THREADS sets the intra-op thread count (default: one per core).
//
// The allocator is pinned for the whole run: blocks of any size come from the heap and freed
// memory stays there. Otherwise every megabyte-sized tensor is a fresh mmap whose page faults
// (hundreds of microseconds at 4 MB) swamp the few microseconds the runtime adds, and the
// difference of the two timings comes out negative.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include "platform/ml/MLModel.hpp"
#include "tests/support/BareForward.hpp"
#include "tests/support/ModelForge.hpp"

namespace {

using namespace platform::ml;
namespace fs = std::filesystem;

struct Fixture {
  fs::path folder;
  std::shared_ptr<MLModel> model;
  std::unique_ptr<testsupport::BareForward> bare;
  std::shared_ptr<MLMultiArray> x, b;
};

fs::path scratchFolder() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "corvane-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a scratch folder");
    return fs::path(pattern);
  }();
  return folder;
}

Fixture& fixture(std::int64_t elements) {
  static std::map<std::int64_t, Fixture> fixtures;
  auto found = fixtures.find(elements);
  if (found != fixtures.end()) return found->second;
  Fixture made;
  made.folder = testsupport::ModelForge(R"(
def forward(self, x: Tensor, b: Tensor) -> Dict[str, Tensor]:
    return {"y": 2.0 * x + b}
)")
                    .input("x", MLMultiArrayDataType::float32, {1, elements})
                    .input("b", MLMultiArrayDataType::float32, {1, elements})
                    .output("y", MLMultiArrayDataType::float32, {1, elements})
                    .write(scratchFolder() / ("Affine" + std::to_string(elements) + ".mlmodelc"));
  MLModelConfiguration configuration;
  if (const char* threads = std::getenv("CORVANE_BENCH_THREADS")) configuration.intraOpThreads = std::atoi(threads);
  made.model = MLModel::load(made.folder, configuration);
  made.bare = std::make_unique<testsupport::BareForward>(made.folder);
  made.x = MLMultiArray::make({1, elements}, MLMultiArrayDataType::float32);
  made.b = MLMultiArray::make({1, elements}, MLMultiArrayDataType::float32);
  for (std::int64_t i = 0; i < elements; ++i) {
    made.x->data<float>()[i] = static_cast<float>(i % 97);
    made.b->data<float>()[i] = 1.0f;
  }
  made.bare->bind("x", *made.x);
  made.bare->bind("b", *made.b);
  return fixtures.emplace(elements, std::move(made)).first->second;
}

void PredictionOverhead(benchmark::State& state) {
  auto& f = fixture(state.range(0));
  MLDictionaryFeatureProvider input({{"x", f.x}, {"b", f.b}});
  for (int warm = 0; warm < 5; ++warm) {  // let the graph executor settle first
    f.bare->run();
    benchmark::DoNotOptimize(f.model->prediction(input));
  }
  using Clock = std::chrono::steady_clock;
  std::chrono::duration<double, std::micro> bare{0}, predicted{0};
  bool bareFirst = true;  // the order alternates, so neither call always meets the other's leftovers
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      const auto started = Clock::now();
      if (bareFirst == (turn == 0)) {
        f.bare->run();
        bare += Clock::now() - started;
      } else {
        auto output = f.model->prediction(input);
        benchmark::DoNotOptimize(output);
        output = MLDictionaryFeatureProvider();
        predicted += Clock::now() - started;
      }
    }
    bareFirst = !bareFirst;
  }
  const double iterations = static_cast<double>(state.iterations());
  const double bareMicros = bare.count() / iterations;
  const double predictMicros = predicted.count() / iterations;
  state.counters["input_bytes"] = static_cast<double>(state.range(0) * 4);
  state.counters["bare_us"] = bareMicros;
  state.counters["predict_us"] = predictMicros;
  state.counters["overhead_us"] = predictMicros - bareMicros;
  state.counters["overhead_pct"] = 100.0 * (predictMicros - bareMicros) / bareMicros;
}

// 256 B, 64 KB, 1 MB and 4 MB of float32 per input.
BENCHMARK(PredictionOverhead)->Arg(64)->Arg(16384)->Arg(262144)->Arg(1048576)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  mallopt(M_MMAP_THRESHOLD, 512 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_TOP_PAD, 64 << 20);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(scratchFolder(), ignored);
  return 0;
}
