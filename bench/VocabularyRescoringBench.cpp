// The rescorer's default pass over a 300-word transcript against 100 vocabulary terms from Debian's
// word list (wamerican), with synthetic CTC log-probabilities for 2 minutes of audio (1500 frames
// of 80 ms over a letter tokenizer), beside the keyword spotter's search of the same terms over the
// same rows. Every tenth transcript word is a term with one letter changed, spoken in the rows, so
// that candidates reach the constrained-CTC comparison.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <random>
#include <stdexcept>

#include "speech/asr/vocabulary/rescorer/VocabularyRescorer.hpp"
#include "tests/speech/asr/vocabulary/TokenizerFixture.hpp"

namespace {

using namespace vocastrand::asr::vocabulary;
using namespace vocastrand::asr::ctc;

constexpr std::size_t frames = 1500;
constexpr double frameSeconds = 0.08;
constexpr std::size_t width = vocabularytests::letterBlankId + 1;

struct Fixture {
  std::shared_ptr<const CtcKeywordSpotter> spotter;
  std::optional<VocabularyRescorer> rescorer;
  std::string transcript;
  std::vector<RescorerWordTiming> words;
  LogProbRows rows;
};

std::vector<std::string> plainWords() {
  std::ifstream list("/usr/share/dict/american-english");
  if (!list) throw std::runtime_error("/usr/share/dict/american-english is missing (scripts/setup installs wamerican)");
  std::vector<std::string> plain;
  for (std::string word; std::getline(list, word);) {
    bool letters = word.size() >= 3;
    for (char c : word) letters = letters && c >= 'a' && c <= 'z';
    if (letters) plain.push_back(word);
  }
  return plain;
}

Fixture& fixture() {
  static Fixture made = [] {
    Fixture f;
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "vocabulary-rescoring-bench";
    vocabularytests::writeLetterTokenizerJson(folder);
    const CtcTokenizer tokenizer = CtcTokenizer::load(folder);
    const std::vector<std::string> plain = plainWords();
    CustomVocabularyContext vocabulary;
    for (std::size_t i = 0; vocabulary.terms.size() < 100; i += 97) {
      CustomVocabularyTerm term(plain.at(i));
      term.ctcTokenIds = tokenizer.encode(term.text);
      vocabulary.terms.push_back(std::move(term));
    }
    std::mt19937 random(2026);
    f.rows.assign(frames, std::vector<float>(width, -18.0F));
    for (auto& row : f.rows) row[vocabularytests::letterBlankId] = -0.02F;
    const double wordSeconds = frames * frameSeconds / 300.0;
    for (std::size_t k = 0; k < 300; ++k) {
      std::string word = plain.at(50 + 97 * k);
      if (k % 10 == 0) {
        // A term misheard by one letter, the term itself spoken in the rows.
        const std::string& spoken = vocabulary.terms[(k / 10) % 100].text;
        word = spoken;
        word[word.size() / 2] = word[word.size() / 2] == 'e' ? 'i' : 'e';
        auto frame = static_cast<std::size_t>(k * wordSeconds / frameSeconds);
        for (std::int64_t token : tokenizer.encode(spoken)) {
          if (frame >= frames) break;
          f.rows[frame][vocabularytests::letterBlankId] = -18.0F;
          f.rows[frame++][static_cast<std::size_t>(token)] = -0.05F;
        }
      }
      f.transcript += (k ? " " : "") + word;
      const auto index = static_cast<std::int64_t>(k);
      f.words.push_back({word, k * wordSeconds, (k + 0.9) * wordSeconds, IndexRange{index, index + 1}});
    }
    f.spotter = std::make_shared<const CtcKeywordSpotter>(CtcModels{}, vocabularytests::letterBlankId);
    f.rescorer.emplace(f.spotter, vocabulary, VocabularyRescorer::Config{}, tokenizer);
    return f;
  }();
  return made;
}

void VocabularyRescoring300Words(benchmark::State& state) {
  Fixture& f = fixture();
  using Clock = std::chrono::steady_clock;
  std::chrono::duration<double, std::milli> rescoring{0}, spotting{0};
  std::size_t replaced = 0, detections = 0;
  for (auto _ : state) {
    // Alternating, so that both see the same machine.
    auto started = Clock::now();
    const RescoreOutput output = f.rescorer->rescoreWithConstrainedCTCTermCentric(f.transcript, f.words, f.rows,
                                                                                  frameSeconds, 4.5F, 0.5, 0.55F);
    rescoring += Clock::now() - started;
    replaced = output.replacements.size();
    started = Clock::now();
    const auto found = f.spotter->spotTerms(f.rows, frameSeconds, f.rescorer->vocabulary());
    spotting += Clock::now() - started;
    detections = found.size();
    benchmark::DoNotOptimize(found);
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["rescore_ms"] = rescoring.count() / runs;
  state.counters["spot_ms"] = spotting.count() / runs;
  state.counters["replacements"] = static_cast<double>(replaced);
  state.counters["detections"] = static_cast<double>(detections);
}

BENCHMARK(VocabularyRescoring300Words)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
