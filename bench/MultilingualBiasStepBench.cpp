// One decoding step of the multilingual recognizer with a custom vocabulary: the bias's candidates
// and the token choice over 13,088 joint logits (13,087 pieces and the blank), beside its floor,
// reading the same 52 kB of logits once. 100 terms from Debian's word list (wamerican) over a
// vocabulary of 13,087 word-start and word-part pieces cut from the same list; every third step
// emits a token that starts a term, so the candidates are worked out again from the trie.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "speech/asr/streaming/multilingual/StreamingNemotronMultilingualAsrManager.hpp"

namespace {

using namespace vocastrand::asr::streaming;

constexpr std::int64_t kVocabulary = 13087;
const std::string kMark = "\u2581";

struct Setting {
  std::map<std::int64_t, std::string> pieces;
  std::vector<vocastrand::asr::ctc::CustomVocabularyTerm> terms;
  std::vector<std::int64_t> emitted;  // the word-start pieces of the terms, emitted in turn
};

const Setting& setting() {
  static const Setting made = [] {
    std::ifstream list("/usr/share/dict/american-english");
    if (!list) throw std::runtime_error("/usr/share/dict/american-english is missing (scripts/setup installs wamerican)");
    std::vector<std::string> words;
    for (std::string word; std::getline(list, word);) {
      bool letters = word.size() >= 5;
      for (char c : word) letters = letters && c >= 'a' && c <= 'z';
      if (letters) words.push_back(word);
    }
    Setting s;
    std::set<std::string> seen;
    const auto add = [&](const std::string& piece) {
      if (static_cast<std::int64_t>(s.pieces.size()) < kVocabulary && seen.insert(piece).second) {
        s.pieces.emplace(static_cast<std::int64_t>(s.pieces.size()), piece);
      }
    };
    for (std::size_t i = 0; i < words.size() && static_cast<std::int64_t>(s.pieces.size()) < kVocabulary; i += 3) {
      const std::string& word = words[i];
      add(kMark + word.substr(0, 2 + i % 4));
      add(word.substr(2, 2 + i % 3));
    }
    for (std::size_t i = 0; i < words.size() && s.terms.size() < 100; i += words.size() / 100) {
      s.terms.emplace_back(words[i]);
    }
    for (const auto& term : s.terms) {
      for (const auto& [id, piece] : s.pieces) {
        if (piece == kMark + term.text.substr(0, 3)) s.emitted.push_back(id);
      }
    }
    if (s.emitted.empty()) throw std::runtime_error("no term starts with a piece of the vocabulary");
    return s;
  }();
  return made;
}

void MultilingualBiasStep(benchmark::State& state) {
  const Setting& s = setting();
  StreamingNemotronMultilingualAsrManager manager;
  NemotronMultilingualStreamingConfig config;  // 13,087 pieces, blank 13,087
  manager.installModels(config, {}, std::make_shared<NemotronMultilingualTokenizer>(Tokenizer(s.pieces), std::set<std::int64_t>{}),
                        std::nullopt);
  manager.setCustomVocabulary(s.terms);
  if (!manager.hasVocabularyBias()) throw std::runtime_error("no bias");

  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0F, 2.0F);
  std::vector<std::vector<float>> logits(16, std::vector<float>(static_cast<std::size_t>(kVocabulary + 1)));
  for (auto& row : logits) {
    for (float& value : row) value = noise(random);
  }

  using Clock = std::chrono::steady_clock;
  std::chrono::duration<double, std::micro> ours{0}, floor{0};
  std::int64_t chosen = 0;
  float read = 0;
  std::size_t step = 0;
  for (auto _ : state) {
    const auto& row = logits[step % logits.size()];
    // Alternating, so that both see the same machine and the same row in cache.
    auto started = Clock::now();
    if (step % 3 == 0) manager.observeEmittedToken(s.emitted[(step / 3) % s.emitted.size()]);
    chosen += manager.selectToken(row);
    ours += Clock::now() - started;
    started = Clock::now();
    float lanes[8] = {};
    for (std::size_t i = 0; i + 8 <= row.size(); i += 8) {
      for (int k = 0; k < 8; ++k) lanes[k] += row[i + k];
    }
    for (float lane : lanes) read += lane;
    floor += Clock::now() - started;
    ++step;
  }
  benchmark::DoNotOptimize(chosen);
  benchmark::DoNotOptimize(read);
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["ours_us"] = ours.count() / iterations;
  state.counters["floor_us"] = floor.count() / iterations;
  state.counters["ratio"] = ours.count() / floor.count();
  state.counters["candidates"] = static_cast<double>(manager.vocabularyCandidates().size());
}

BENCHMARK(MultilingualBiasStep)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
