// The LuxTTS text front end: building the converter from its bundle (inflating and parsing the
// whole lexicon), and phonemized words per second beside `espeak-ng -q --ipa -v en-us` on the same
// text (espeak-ng's start-up, timed on an empty input, is taken off its time).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "speech/tts/luxtts/frontend/LuxTtsG2p.hpp"
#include "speech/tts/luxtts/frontend/LuxTtsG2pResources.hpp"
#include "tests/support/ChildProcess.hpp"

namespace {

namespace fs = std::filesystem;
namespace resources = vocastrand::luxtts::LuxTtsG2pResources;
using vocastrand::luxtts::LuxTtsG2p;

// The bundle the build put beside the programs (build/bin), seen from build/bench.
fs::path bundleFolder() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / resources::bundleName; }

LuxTtsG2p buildConverter() {
  return LuxTtsG2p(bundleFolder() / resources::lexiconResource, bundleFolder() / resources::auxResource);
}

// An agent's reply of plain prose, 100 words, said 50 times: 5,000 words.
constexpr int copies = 50;
constexpr int wordsPerCopy = 100;
const std::string& replyText() {
  static const std::string text = [] {
    const std::string paragraph =
        "I looked through the failing test and found that the parser reads the configuration file before the "
        "environment is ready, so the default values win every time. The change moves the read into the start "
        "method, keeps the old behaviour for callers that pass their own settings, and adds a test that sets the "
        "variable first. Everything else in the suite still passes on my machine, although the network tests "
        "were skipped because the proxy was down. Let me know whether you want the warning to stay in the log. ";
    std::string all;
    for (int k = 0; k < copies; ++k) all += paragraph;
    return all;
  }();
  return text;
}

void BM_LuxTtsG2pBuild(benchmark::State& state) {
  std::size_t entries = 0;
  for (auto _ : state) {
    auto g2p = std::make_unique<LuxTtsG2p>(buildConverter());
    entries = g2p->entries().size();
    benchmark::DoNotOptimize(entries);
    // Freeing the tables is not part of building them.
    state.PauseTiming();
    g2p.reset();
    state.ResumeTiming();
  }
  state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_LuxTtsG2pBuild)->Unit(benchmark::kMillisecond)->Iterations(10);

double espeakSeconds(const std::string& input) {
  testsupport::ProcessOptions options;
  options.standardInput = input;
  const auto start = std::chrono::steady_clock::now();
  testsupport::runProcess({"espeak-ng", "-q", "--ipa", "-v", "en-us"}, options);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_LuxTtsG2pPhonemizeWords(benchmark::State& state) {
  static const LuxTtsG2p g2p = buildConverter();
  const std::string& text = replyText();
  for (auto _ : state) benchmark::DoNotOptimize(g2p.phonemize(text));
  const double words = static_cast<double>(copies * wordsPerCopy);
  state.counters["words_per_s"] = benchmark::Counter(words, benchmark::Counter::kIsIterationInvariantRate);
  if (!testsupport::programAvailable("espeak-ng")) return;
  double best = 1e9;
  for (int run = 0; run < 3; ++run) best = std::min(best, espeakSeconds(text) - espeakSeconds(""));
  state.counters["espeak_words_per_s"] = words / std::max(best, 1e-6);
}
BENCHMARK(BM_LuxTtsG2pPhonemizeWords)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
