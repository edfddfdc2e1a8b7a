#pragma once
// French text to the phoneme string of the French Rivaru voice. Owns the French lexicon, a
// fallback for words the lexicon does not know (the multilingual G2P model), and a cache of the
// fallback's answers, so that each distinct word is asked of the model once over the life of the
// G2P (an empty answer is cached too).
//
// Every request runs the rules twice: a discovery pass collects the unknown words, the fallback is
// asked about the all-letter ones not yet cached, and the final pass reads them from the cache.
// Calls run one at a time (one lock over the whole request), like an actor.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "speech/frontend/TTS/RivaruAne/G2P/RivaruAneLexicon.hpp"

namespace vocastrand::frontend {

class FrenchG2P {
 public:
  // Phonemes for one word, or none; may throw (the error ends the request unchanged).
  using Fallback = std::function<std::optional<std::string>(const std::string& word)>;

  FrenchG2P(RivaruAneLexicon lexicon, Fallback fallback);

  std::string phonemize(std::string_view text);

  // The cached fallback answers (for inspection).
  std::size_t cachedWordCount() const;

 private:
  bool isLexiconEntry(const std::string& word) const;

  const RivaruAneLexicon lexicon_;
  const Fallback fallback_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> fallbackCache_;
};

}  // namespace vocastrand::frontend
