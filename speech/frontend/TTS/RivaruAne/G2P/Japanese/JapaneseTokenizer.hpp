#pragma once
// Cuts Japanese text into words the way a MeCab-format analyser does: a lattice of every
// dictionary word and every unknown-word guess that can start at each character, each node
// keeping only its cheapest path from the start, and the words of the cheapest path to the end.
// Whitespace never becomes a word: the paths that reach it go on after it.
//
// A value over an immutable dictionary; each call builds and drops its own lattice, so calls may
// run on any thread. Never fails: text that no path crosses gives no words.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "speech/frontend/TTS/RivaruAne/G2P/Japanese/JapaneseMecabDictionary.hpp"

namespace vocastrand::frontend {

class JapaneseTokenizer {
 public:
  struct Word {
    std::string surface;
    std::string pron;  // second feature column; empty for unknown words or when missing
    std::string kana;  // third feature column; empty under the same conditions
    std::int64_t charType = 0;  // default category of the word's first character
    bool isUnknown = false;
    bool operator==(const Word&) const = default;
  };

  explicit JapaneseTokenizer(std::shared_ptr<const JapaneseMecabDictionary> dictionary);

  std::vector<Word> tokenize(std::string_view text) const;

  const JapaneseMecabDictionary& dictionary() const { return *dictionary_; }

 private:
  const std::vector<JapaneseMecabDictionary::Entry>& unknownEntries(std::int64_t category) const;

  std::shared_ptr<const JapaneseMecabDictionary> dictionary_;
  // The unknown-word templates of each category, looked up once; the last is "DEFAULT".
  std::vector<std::vector<JapaneseMecabDictionary::Entry>> unknownByCategory_;
};

}  // namespace vocastrand::frontend
