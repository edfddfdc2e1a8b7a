/*
 * Turns French text into phonemes by running FrenchPhonology::phonemize twice over the same text
 * with different resolvers. The first run's output is thrown away; it only collects the words that
 * the lexicon lookup misses. The cache must be filled before the second run, which reads it and
 * never calls the fallback itself. Both runs share the same lexicon test, so they cut the text
 * alike.
 */
#include "speech/frontend/TTS/RivaruAne/G2P/French/FrenchG2P.hpp"

#include <vector>

#include "speech/frontend/TTS/RivaruAne/G2P/French/FrenchPhonology.hpp"
#include "speech/frontend/TTS/RivaruAne/G2P/PhonemeText.hpp"
#include "speech/text/Utf8.hpp"

using namespace vocastrand::text;

namespace vocastrand::frontend {
namespace {

bool isAllLetters(std::string_view word) {
  if (word.empty()) return false;
  for (const char32_t c : toScalars(word)) {
    if (!isLetterOrMark(c)) return false;
  }
  return true;
}

}  // namespace

FrenchG2P::FrenchG2P(RivaruAneLexicon lexicon, Fallback fallback)
    : lexicon_(std::move(lexicon)), fallback_(std::move(fallback)) {}

bool FrenchG2P::isLexiconEntry(const std::string& word) const {
  return RivaruAneLexicon::find(lexicon_.caseSensitive, word) != nullptr ||
         RivaruAneLexicon::find(lexicon_.lower, lowercased(word)) != nullptr;
}

std::string FrenchG2P::phonemize(std::string_view text) {
  std::lock_guard lock(mutex_);
  const auto lexiconTest = [this](const std::string& word) { return isLexiconEntry(word); };

  std::vector<std::string> misses;
  FrenchPhonology::phonemize(text, lexiconTest, [&](const std::string& word) {
    auto found = FrenchPhonology::lookup(word, lexicon_);
    if (!found) misses.push_back(word);
    return found;
  });

  for (const std::string& word : misses) {
    // A repeated miss is asked once, since its first turn in this loop caches it. Compounds such
    // as "a-b" are skipped because the rules look up their parts separately.
    if (fallbackCache_.contains(word) || !isAllLetters(word)) continue;
    if (!fallback_) {
      fallbackCache_.emplace(word, "");
      continue;
    }
    // If this throws, words answered earlier stay cached and this one does not.
    std::optional<std::string> answer = fallback_(word);
    fallbackCache_.insert_or_assign(word, answer.value_or(""));
  }

  return FrenchPhonology::phonemize(text, lexiconTest, [&](const std::string& word) -> std::optional<FrenchPhonology::Pronunciation> {
    if (auto found = FrenchPhonology::lookup(word, lexicon_)) return found;
    const auto cached = fallbackCache_.find(word);
    if (cached == fallbackCache_.end() || cached->second.empty()) return std::nullopt;
    // Marked as a citation so that wordPhonemes respells it with mapToEspeak and checks it for a
    // leading ʼ.
    return FrenchPhonology::Pronunciation{FrenchPhonology::Pronunciation::Source::citation, cached->second, false};
  });
}

std::size_t FrenchG2P::cachedWordCount() const {
  std::lock_guard lock(mutex_);
  return fallbackCache_.size();
}

}  // namespace vocastrand::frontend
