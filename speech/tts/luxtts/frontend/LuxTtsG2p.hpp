#pragma once
// The LuxTTS English grapheme-to-phoneme converter: text is normalized, cut into clauses at
// punctuation, and each clause is pronounced from a lexicon with context variants, multi-word
// phrases, homographs and pause words; words the lexicon lacks are split at case changes or
// spelled. All pronunciations come from two data files (a raw-DEFLATE TSV lexicon and an auxiliary
// JSON file). A built converter is immutable and may be used from several threads at once.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vocastrand::luxtts {

class LuxTtsG2p {
 public:
  // One lexicon line: the default pronunciation and its context variants. The texts are views
  // into the converter's inflated lexicon, which every copy of the converter shares and keeps.
  struct Row {
    std::string_view mid;
    std::optional<std::string_view> final;
    std::optional<std::string_view> unstr;
    std::optional<std::string_view> vowel;
    std::optional<std::string_view> pause;
    std::optional<std::string_view> start;
    std::optional<std::string_view> rvar;
  };

  // One multi-word phrase of the auxiliary file.
  struct PhraseEntry {
    std::optional<std::string> mid;
    std::optional<std::string> midcap;
    std::optional<std::string> final;
    std::optional<std::string> vowel;
    std::optional<std::string> start;
    std::optional<std::string> startcap;
    std::optional<std::string> rvar;
    bool atEndOnly = false;
    std::vector<std::string> flagWords;
  };

  // What the clause pass knows about a unit's surroundings when it chooses a pronunciation.
  struct Context {
    bool atEnd = false;
    bool atStart = false;
    std::optional<std::string> nextFirstPhone;
    bool nextIsBreak = false;
    bool stressedAfter = false;
  };

  // A word as written, the parts of a hyphenated word, or a ready phoneme string.
  struct Item {
    enum class Kind { word, hyph, literal };
    Kind kind = Kind::word;
    std::string text;                // word or literal
    std::vector<std::string> parts;  // hyph
    static Item word(std::string text) { return {Kind::word, std::move(text), {}}; }
    static Item hyph(std::vector<std::string> parts) { return {Kind::hyph, {}, std::move(parts)}; }
    static Item literal(std::string phonemes) { return {Kind::literal, std::move(phonemes), {}}; }
  };

  // The data of the resource bundle "Vocastrand_LuxTtsG2pResources.bundle" (see
  // LuxTtsG2pResources). Throws LuxTtsError::tokenizerFailed("bundled G2P resources missing") when
  // the bundle or one of its two files cannot be found.
  LuxTtsG2p();
  // Any lexicon and auxiliary file in the formats above. Throws the file-reading error
  // (std::filesystem::filesystem_error), the JSON parser's error, or LuxTtsError::tokenizerFailed
  // for a lexicon that does not decompress or is not UTF-8 and for a malformed auxiliary file.
  LuxTtsG2p(const std::filesystem::path& lexiconFile, const std::filesystem::path& auxFile);

  // Normalizes, then phonemizeNormalized. Never fails; text that yields nothing gives "".
  std::string phonemize(std::string_view text) const;
  std::string phonemizeNormalized(std::string_view text) const;

  // One pronunciation per unit of the clause (a pronunciation may be empty).
  std::vector<std::string> phonemizeClause(const std::vector<Item>& items, bool clauseInitial,
                                           const std::vector<bool>& breakBefore) const;

  // The row of the word as written ("’" read as "'"), else of its lower-case form; null when absent.
  const Row* lookup(std::string_view word) const;
  // A word that is not in the lexicon: derived plural or possessive, split at case changes, or spelled.
  std::string oovPron(std::string_view word) const;
  std::string selectWord(std::string_view word, const std::optional<std::string>& flag, const Context& context) const;
  std::string selectHyph(const std::vector<std::string>& parts, const std::optional<std::string>& flag,
                         const Context& context) const;
  // The letter names of the word's letters, the last with primary stress, the others secondary.
  std::string spellLetters(std::string_view word) const;

  static std::string suffixS(std::string_view pronunciation);
  static std::string letterNameWithStress(std::string_view name, std::string_view mark);
  static std::vector<std::string> camelParts(std::string_view word);
  static std::optional<std::string> firstPhone(std::string_view pronunciation);

  // Keyed by the word as written; keys view the inflated lexicon too.
  const std::unordered_map<std::string_view, Row>& entries() const noexcept { return entries_; }
  const std::unordered_map<std::string, PhraseEntry>& phrases() const noexcept { return phrases_; }
  std::size_t maxPhraseLength() const noexcept { return maxPhraseLength_; }
  const std::unordered_map<std::string, std::unordered_map<std::string, std::string>>& homographs() const noexcept {
    return homographs_;
  }
  const std::unordered_set<std::string>& verbf() const noexcept { return verbf_; }
  const std::unordered_set<std::string>& verbsf() const noexcept { return verbsf_; }
  const std::unordered_set<std::string>& nounf() const noexcept { return nounf_; }
  const std::unordered_set<std::string>& pastf() const noexcept { return pastf_; }
  const std::unordered_set<std::string>& verbextend() const noexcept { return verbextend_; }
  const std::unordered_set<std::string>& pauseWords() const noexcept { return pauseWords_; }
  const std::unordered_set<std::string>& allcapsWords() const noexcept { return allcapsWords_; }
  const std::unordered_map<std::string, std::string>& letters() const noexcept { return letters_; }

 private:
  void readLexicon(const std::filesystem::path& lexiconFile);
  void readAux(const std::filesystem::path& auxFile);
  // The variant of `row` the context asks for; `allowStart` is false for the last part of a
  // hyphenated word, which never takes the clause-start form.
  static std::string chooseVariant(const Row& row, const Context& context, bool allowStart = true);
  // Whether the word is spelled as capitals: more than one character, all letters, all upper case,
  // and its lower-case form not listed as a word said whole.
  bool spelledAsCapitals(std::string_view word) const;

  std::shared_ptr<const std::string> lexiconText_;
  std::unordered_map<std::string_view, Row> entries_;
  std::unordered_map<std::string, PhraseEntry> phrases_;
  std::size_t maxPhraseLength_ = 1;
  std::unordered_map<std::string, std::unordered_map<std::string, std::string>> homographs_;
  std::unordered_set<std::string> verbf_;
  std::unordered_set<std::string> verbsf_;
  std::unordered_set<std::string> nounf_;
  std::unordered_set<std::string> pastf_;
  std::unordered_set<std::string> verbextend_;
  std::unordered_set<std::string> pauseWords_;
  std::unordered_set<std::string> allcapsWords_;
  std::unordered_map<std::string, std::string> letters_;
};

}  // namespace vocastrand::luxtts
