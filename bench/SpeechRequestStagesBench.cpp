// Where the time of one speech request goes, stage by stage, for a caption chunk of two sentences
// on the demo voice. Every counter is milliseconds per request:
//  - http_parse_ms: reading the request's bytes and choosing its route;
//  - normalize_ms: the English text normalizer;
//  - phonemize_ms: the English phonemizer (lexicon and G2P) on the normalised text;
//  - chunk_ms: cutting the phoneme string into model chunks;
//  - chain_ms: the v3 chain on the chunk, with its parts: each model stage's own time as the
//    chain reports it (<stage>_ms, conversions of that stage's inputs and outputs included),
//    forward_ms (the models' `forward` alone) and chain_outside_forward_ms (chain less forward
//    and the harmonic source: tensor creation, padding, float16 conversions, lookups);
//  - pcm_ms: float samples to the 16-bit PCM body;
//  - engine_ms: the whole engine call (front end and chain) as the server makes it, and
//    engine_outside_forward_ms = engine less forward less the harmonic source.
// Goal: everything beside the models' own time small against it. Each benchmark first sets up
// the process as the corvane-rivaru program does (freed memory kept for reuse, model programs
// optimised once without shape specialisation); for comparison, MEMORY_DEFAULTS=1 in the
// environment leaves the C library's memory defaults and SPECIALIZE_SHAPES=1 the model runtime's.
// BM_FirstRequestsAfterStart and BM_VariedCaptions time the first requests after start-up (below).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "server/HttpReply.hpp"
#include "server/HttpRequest.hpp"
#include "server/ProcessMemory.hpp"
#include "server/Routes.hpp"
#include "speech/frontend/TTS/Shared/EnglishTextNormalizer.hpp"
#include "speech/frontend/TTS/Shared/PhonemeChunker.hpp"
#include "speech/rivaru/RivaruAneManager.hpp"
#include "tests/support/TempDir.hpp"
#include "tools/demo_voice/DemoVoice.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using vocastrand::rivaru::RivaruAneManager;
using vocastrand::rivaru::RivaruAneSynthesisResult;

// A caption chunk as the writer sends it: two sentences of an agent's reply.
constexpr const char* kCaption =
    "I finished the refactor of the parser module. Nested lists and quoted strings now work, every unit "
    "test passes and the build is green again.";

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double forwardMilliseconds() {
  return static_cast<double>(platform::ml::MLModel::forwardNanosecondsOnThisThread()) / 1e6;
}

bool environmentSays(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && std::string(value) == "1";
}

void configureAsTheServer() {
  if (!environmentSays("MEMORY_DEFAULTS")) corvane::server::keepFreedMemoryForReuse();
  platform::ml::MLModel::setShapeSpecialization(environmentSays("SPECIALIZE_SHAPES"));
}

void BM_SpeechRequestStages(benchmark::State& state) {
  configureAsTheServer();
  testsupport::TempDir folder("speech-request-stages");
  demovoice::writeDemoVoice(folder.path());
  RivaruAneManager manager(vocastrand::rivaru::RivaruAneVariant::english, std::nullopt, folder.path());
  manager.initialize();
  manager.synthesizeDetailed("Hi.");  // the server's warm-up

  const std::string body = std::string(R"({"input":")") + kCaption + R"(","voice":"af_heart"})";
  const std::string secret(64, 'a');
  const std::string request = "POST /v1/audio/speech HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + secret +
                              "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\n\r\n" + body;

  struct Sums {
    double parse = 0, normalize = 0, phonemize = 0, chunk = 0, chain = 0, chainForward = 0, chainOutside = 0;
    double pcm = 0, engine = 0, engineOutside = 0, audio = 0;
    vocastrand::rivaru::RivaruAneStageTimings stages;
  } sums;

  for (auto _ : state) {
    auto start = Clock::now();
    corvane::server::RequestReader reader;
    reader.append(request);
    const corvane::server::Route route = corvane::server::chooseRoute(reader.head(), reader.body(), secret);
    sums.parse += millisecondsSince(start);
    const auto& speech = std::get<corvane::server::SpeechRoute>(route);

    start = Clock::now();
    const std::string normalized = vocastrand::frontend::EnglishTextNormalizer::normalizeForFrontend(speech.input);
    const double normalizeMs = millisecondsSince(start);
    sums.normalize += normalizeMs;
    benchmark::DoNotOptimize(normalized);

    // englishPhonemes normalises as well: the phonemizer's own share is what is left after the
    // normalisation just timed.
    start = Clock::now();
    const std::string phonemes = manager.englishPhonemes(speech.input);
    sums.phonemize += millisecondsSince(start) - normalizeMs;

    start = Clock::now();
    const auto chunks = vocastrand::frontend::PhonemeChunker::chunk(phonemes, RivaruAneManager::maxChunkLength);
    sums.chunk += millisecondsSince(start);

    double forwardBefore = forwardMilliseconds();
    start = Clock::now();
    const RivaruAneSynthesisResult chain = manager.synthesizeFromPhonemesDetailed(chunks.front(), speech.voice);
    const double chainMs = millisecondsSince(start);
    const double chainForward = forwardMilliseconds() - forwardBefore;
    sums.chain += chainMs;
    sums.chainForward += chainForward;
    sums.chainOutside += chainMs - chainForward - chain.timings.nativeSource;
    sums.stages += chain.timings;

    start = Clock::now();
    benchmark::DoNotOptimize(corvane::server::pcmBody(chain.samples));
    sums.pcm += millisecondsSince(start);

    forwardBefore = forwardMilliseconds();
    start = Clock::now();
    const RivaruAneSynthesisResult whole = manager.synthesizeDetailed(speech.input, speech.voice);
    const double engineMs = millisecondsSince(start);
    sums.engine += engineMs;
    sums.engineOutside += engineMs - (forwardMilliseconds() - forwardBefore) - whole.timings.nativeSource;
    sums.audio += whole.durationSeconds();
    if (chunks.size() != 1 || whole.samples.size() != chain.samples.size()) {
      state.SkipWithError("the caption did not make one chunk, or the two runs differ");
      return;
    }
  }
  const double n = static_cast<double>(state.iterations());
  const auto& t = sums.stages;
  for (const auto& [name, value] :
       {std::pair<const char*, double>{"http_parse_ms", sums.parse}, {"normalize_ms", sums.normalize},
        {"phonemize_ms", sums.phonemize}, {"chunk_ms", sums.chunk}, {"chain_ms", sums.chain},
        {"albert_ms", t.albert}, {"post_albert_ms", t.postAlbert}, {"alignment_ms", t.alignment},
        {"prosody_ms", t.prosody}, {"native_source_ms", t.nativeSource}, {"decoder_ms", t.decoder},
        {"generator_ms", t.generator}, {"tail_ms", t.tail}, {"forward_ms", sums.chainForward},
        {"chain_outside_forward_ms", sums.chainOutside}, {"pcm_ms", sums.pcm}, {"engine_ms", sums.engine},
        {"engine_outside_forward_ms", sums.engineOutside}, {"audio_s", sums.audio}}) {
    state.counters[name] = value / n;
  }
}
BENCHMARK(BM_SpeechRequestStages)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// The first caption requests after the server's start-up (models loaded, warm-up "Hi." spoken),
// each timed on its own: first_ms, second_ms, third_ms, and steady_ms (the mean of the next five).
// What the first ones take beyond steady_ms is start-up work left to the first requests.
void BM_FirstRequestsAfterStart(benchmark::State& state) {
  configureAsTheServer();
  double first = 0, second = 0, third = 0, steady = 0;
  for (auto _ : state) {
    testsupport::TempDir folder("speech-first-requests");
    demovoice::writeDemoVoice(folder.path());
    RivaruAneManager manager(vocastrand::rivaru::RivaruAneVariant::english, std::nullopt, folder.path());
    manager.initialize();
    manager.synthesizeDetailed("Hi.");
    const auto timed = [&] {
      const auto start = Clock::now();
      manager.synthesizeDetailed(kCaption);
      return millisecondsSince(start);
    };
    first += timed();
    second += timed();
    third += timed();
    for (int i = 0; i < 5; ++i) steady += timed() / 5;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["first_ms"] = first / n;
  state.counters["second_ms"] = second / n;
  state.counters["third_ms"] = third / n;
  state.counters["steady_ms"] = steady / n;
}
BENCHMARK(BM_FirstRequestsAfterStart)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Ten captions of different lengths after start-up, each once (round1_ms, their sum), then the
// same ten again (round2_ms): what round 1 takes beyond round 2 is work done once per new text
// length or new word.
void BM_VariedCaptions(benchmark::State& state) {
  configureAsTheServer();
  const std::vector<std::string> captions = {
      "Done.", "I fixed the flaky test.", "The build is green again and every unit test passes.",
      "Next I would look at the error messages for unclosed brackets.",
      "Shall I go on with that now, or would you rather review the parser first?",
      "I finished the refactor of the parser module. Nested lists and quoted strings now work.",
      "The root cause was a retry that waited one and a half seconds while the server asked for three.",
      "Memory stayed low. The peak was on the fourth run, and it came back down after.",
      "I ran the whole suite three times. Nothing failed, and the timings stayed within a few percent of each other.",
      "Tell me which of the two options you prefer. I can keep the old names, or rename everything in one go and update the callers."};
  double round1 = 0, round2 = 0;
  for (auto _ : state) {
    testsupport::TempDir folder("speech-varied");
    demovoice::writeDemoVoice(folder.path());
    RivaruAneManager manager(vocastrand::rivaru::RivaruAneVariant::english, std::nullopt, folder.path());
    manager.initialize();
    manager.synthesizeDetailed("Hi.");
    for (double* round : {&round1, &round2}) {
      for (const auto& caption : captions) {
        const auto start = Clock::now();
        manager.synthesizeDetailed(caption);
        *round += millisecondsSince(start);
      }
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["round1_ms"] = round1 / n;
  state.counters["round2_ms"] = round2 / n;
}
BENCHMARK(BM_VariedCaptions)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
