// PocketTTS text side. Encoding speed of our SentencePiece tokenizer beside Debian's spm_encode on
// the same trained model and text (spm_encode's start-up, timed on an empty input, is taken off its
// time; goal: ours within 5 x), and chunking a 5,000-word agent reply the way the synthesizer does
// (goal: under 100 ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "speech/tts/pockettts/PocketTtsTextPreparation.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/SentencePieceTrainer.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand::tts::pockettts;

struct Fixture {
  testsupport::TempDir dir{"pockettts-bench"};
  std::string corpus;
  std::vector<std::string> lines;
  std::size_t characters = 0;
  std::string model;

  Fixture() : corpus(testsupport::commonLicensesText()) {
    std::istringstream stream(corpus);
    for (std::string line; std::getline(stream, line);) {
      characters += line.size();
      lines.push_back(line);
    }
    model = testsupport::readFile(testsupport::trainSentencePieceModel(dir.path(), corpus));
  }
  std::string modelPath() const { return (dir / "m.model").string(); }
};

const Fixture& fixture() {
  static const Fixture instance;
  return instance;
}

double spmEncodeSeconds(const std::string& input) {
  testsupport::ProcessOptions options;
  options.standardInput = input;
  const auto start = std::chrono::steady_clock::now();
  testsupport::runProcess({"spm_encode", "--model=" + fixture().modelPath(), "--output_format=id"}, options);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_PocketTtsEncode(benchmark::State& state) {
  const Fixture& f = fixture();
  const SentencePieceTokenizer tokenizer(f.model);
  for (auto _ : state) {
    for (const auto& line : f.lines) benchmark::DoNotOptimize(tokenizer.encode(line));
  }
  const double ours = static_cast<double>(state.iterations() * f.characters);
  state.counters["chars_per_s"] = benchmark::Counter(ours, benchmark::Counter::kIsRate);
  // The peer: ten copies of the text through one spm_encode, less its start-up on an empty input.
  std::string input;
  for (int i = 0; i < 10; ++i) input += f.corpus;
  double best = 1e9;
  for (int run = 0; run < 3; ++run) best = std::min(best, spmEncodeSeconds(input) - spmEncodeSeconds(""));
  state.counters["spm_chars_per_s"] = static_cast<double>(10 * f.characters) / std::max(best, 1e-6);
}
BENCHMARK(BM_PocketTtsEncode)->Unit(benchmark::kMillisecond);

void BM_PocketTtsChunkAgentReply(benchmark::State& state) {
  const SentencePieceTokenizer tokenizer(fixture().model);
  // A 5,000-word reply: the licence text's words in sentences of 8 to 30 words, some with commas.
  std::istringstream words(fixture().corpus);
  std::string reply;
  int count = 0;
  for (std::string word; count < 5000 && words >> word;) {
    ++count;
    reply += word;
    reply += count % 23 == 0 ? ". " : count % 11 == 0 ? ", " : " ";
  }
  const int maxTokens = PocketTtsSynthesizer::effectiveMaxTokensPerChunk(512, 216);
  std::size_t chunks = 0;
  for (auto _ : state) {
    const auto result = PocketTtsSynthesizer::chunkTextWithMetadata(reply, tokenizer, maxTokens, std::min(maxTokens, 50), 216,
                                                                     PocketTtsLanguage::english);
    chunks = result.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["chunks"] = static_cast<double>(chunks);
  state.counters["words"] = count;
}
BENCHMARK(BM_PocketTtsChunkAgentReply)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
