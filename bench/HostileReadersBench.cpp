// What hostile but small files cost the readers that take them (goals: time and memory linear in
// the file, a bound refused at once):
//   BM_SentencePieceLongEntry/<bytes>  loading a tokenizer.model whose one entry is <bytes> long, and
//                                      encoding that entry's text; counter peak_MB: the peak memory
//                                      growth of one load (goal: a few times the file)
//   BM_VocabularyMillionTerms          loading a JSON custom vocabulary of 1,000,000 terms; counters
//                                      python_s (python3's json.loads of the same bytes, parse only),
//                                      ratio (ours / python's; goal <= 2) and peak_MB
//   BM_SpeechBody/<kind>               the speech server choosing the route of an 8 MiB speech body
//                                      that is one array of 2.8 million empty objects beside its
//                                      input (kind 0) or 8 MiB of "[" (kind 1); counter peak_MB
//                                      (goal: no more than the body's own 8 MB)
//   BM_TinyRateWav                     file conversion of a 1 MB WAV declared at 16 Hz (8.7 hours)
//                                      to 16 kHz: refused; counter peak_MB (goal: no growth with the
//                                      declared duration)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/PeakMemory.hpp"
#include "platform/audio/AudioFile.hpp"
#include "server/HttpRequest.hpp"
#include "server/Routes.hpp"
#include "speech/asr/ctc/CustomVocabulary.hpp"
#include "speech/foundation/AudioConverter.hpp"
#include "speech/tts/pockettts/SentencePieceTokenizer.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/ProtobufBytes.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using vocastrand::tts::pockettts::SentencePieceTokenizer;

using testsupport::protobuf::lengthDelimited;

std::string model(const std::vector<std::string>& entries) {
  std::string out;
  for (const auto& entry : entries) out += lengthDelimited(1, lengthDelimited(1, entry));
  return out;
}

const testsupport::TempDir& folder() {
  static const testsupport::TempDir dir("hostile-readers-bench");
  return dir;
}

void BM_SentencePieceLongEntry(benchmark::State& state) {
  const std::string meta = "\xE2\x96\x81";
  const std::string entry(static_cast<std::size_t>(state.range(0)), 'a');
  const std::string bytes = model({meta, "a", meta + entry});
  for (auto _ : state) {
    const SentencePieceTokenizer tokenizer(bytes);
    benchmark::DoNotOptimize(tokenizer.encode(entry));
  }
  state.counters["peak_MB"] = benchsupport::peakGrowthMegabytes([&] {
    const SentencePieceTokenizer tokenizer(bytes);
    benchmark::DoNotOptimize(tokenizer.maxPieceLength());
  });
}
BENCHMARK(BM_SentencePieceLongEntry)->Arg(20000)->Arg(60000)->Unit(benchmark::kMillisecond);

void BM_VocabularyMillionTerms(benchmark::State& state) {
  const auto file = folder() / "million.json";
  if (!std::filesystem::exists(file)) {
    std::ofstream out(file, std::ios::binary);
    out << "{\"alpha\": 0.5, \"terms\": [";
    for (int i = 0; i < 1000000; ++i) {
      out << (i ? "," : "") << "{\"text\": \"" << (i % 3 == 0 ? "Caf\xC3\xA9 " : "term ") << i
          << "\", \"weight\": " << (i % 7) << ".5, \"aliases\": [\"alias" << i << "\"]}";
    }
    out << "]}";
  }
  double ours = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(vocastrand::asr::ctc::CustomVocabularyContext::load(file));
    ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const auto python = testsupport::runProcess(
      {"python3", "-c",
       "import json, sys, time\nb = open(sys.argv[1], 'rb').read()\nt = time.perf_counter()\njson.loads(b)\n"
       "print(time.perf_counter() - t)",
       file.string()});
  const double pythonSeconds = std::stod(python.standardOutput);
  state.counters["python_s"] = pythonSeconds;
  state.counters["ratio"] = ours / static_cast<double>(state.iterations()) / pythonSeconds;
  state.counters["peak_MB"] = benchsupport::peakGrowthMegabytes(
      [&] { benchmark::DoNotOptimize(vocastrand::asr::ctc::CustomVocabularyContext::load(file)); });
}
BENCHMARK(BM_VocabularyMillionTerms)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

void BM_SpeechBody(benchmark::State& state) {
  using namespace corvane::server;
  std::string body;
  if (state.range(0) == 0) {
    body = R"({"input":"Hello.","extra":[)";
    while (body.size() < kMaxBodyBytes - 4) body += "{},";
    body += "{}]}";
  } else {
    body.assign(kMaxBodyBytes, '[');
  }
  for (auto _ : state) benchmark::DoNotOptimize(routeByBody(body));
  state.counters["peak_MB"] = benchsupport::peakGrowthMegabytes([&] { benchmark::DoNotOptimize(routeByBody(body)); });
}
BENCHMARK(BM_SpeechBody)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_TinyRateWav(benchmark::State& state) {
  const auto file = folder() / "tiny-rate.wav";
  if (!std::filesystem::exists(file)) {
    platform::audio::AudioFileWriter writer(file, 16, 1);
    writer.write(std::vector<float>(500000, 0.25f));  // 1 MB of 16-bit samples: 8.7 hours at 16 Hz
  }
  const vocastrand::AudioConverter converter(16000.0);
  const auto convert = [&] {
    try {
      benchmark::DoNotOptimize(converter.resampleAudioFile(file));
    } catch (const vocastrand::AudioConverterError&) {
    }
  };
  for (auto _ : state) convert();
  state.counters["peak_MB"] = benchsupport::peakGrowthMegabytes(convert);
}
BENCHMARK(BM_TinyRateWav)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
