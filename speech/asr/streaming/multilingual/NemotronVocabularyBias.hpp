#pragma once
// A custom vocabulary as a per-step logit bonus for a greedy transducer decoder. Each usable
// surface of each term (its text and aliases) becomes an entry spelled as vocabulary pieces
// ("New York" → "▁new▁york", lower-cased and NFC; CJK surfaces without word marks). After every
// emitted token the bias knows which tokens would start an entry afresh or continue an entry
// that the recent output has begun; the decoder adds each candidate's bonus to its logit before
// picking the best token. Belongs to one recognizer and is used under its lock: no locking here.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "speech/asr/ctc/CustomVocabulary.hpp"

namespace vocastrand::asr::streaming {

class NemotronVocabularyBias {
 public:
  // The largest term weight taken as a logit bonus; larger weights use the default bonus.
  static constexpr float maxTermBoost = 6.0F;
  // The default bonus the recognizer gives.
  static constexpr float defaultBoost = 4.5F;

  struct Candidate {
    std::int64_t tokenId = 0;
    float boost = 0;
    bool operator==(const Candidate&) const = default;
  };

  // Nothing when no term yields a usable surface. `pieces`: token id → vocabulary piece; pieces
  // written "<...>" (blank, language tags, special tokens) are not indexed.
  static std::unique_ptr<NemotronVocabularyBias> make(const std::vector<ctc::CustomVocabularyTerm>& terms,
                                                      const std::map<std::int64_t, std::string>& pieces,
                                                      float defaultBoost);

  // The term's weight when it has one at most maxTermBoost, else `defaultBoost`; 0 or less (or
  // not a number) means the term is not used.
  static float effectiveBoost(const ctc::CustomVocabularyTerm& term, float defaultBoost);
  // The term's text and aliases, in order, that have at least 3 user-perceived characters that are
  // not white space (2 when the surface holds a CJK character).
  static std::vector<std::string> usableSurfaces(const ctc::CustomVocabularyTerm& term);
  // Lower-cased, NFC, white space dropped, "▁" before each word unless the first scalar is CJK.
  static std::u32string pieceForm(const std::string& surface);
  // Kana, CJK ideographs (with extension A and compatibility ideographs) and Hangul syllables.
  static bool isCjk(char32_t scalar) noexcept;

  // An emitted token: its indexed piece joins the tail (capped at the longest entry). Tokens
  // without an indexed piece change nothing.
  void observe(std::int64_t tokenId);
  // Forgets the emitted tokens (a finished or reset utterance).
  void resetMatchState();
  // The record of emitted pieces, to put back with restoreMatchState when the tokens observed
  // since are taken back (a failed chunk).
  const std::u32string& matchState() const noexcept { return tail_; }
  void restoreMatchState(std::u32string state);
  // The tokens that start any entry, and those that continue an entry the tail ends with, each
  // with the largest bonus that reaches it. Cached until the tail changes.
  const std::vector<Candidate>& candidates();

  std::size_t entryCount() const noexcept { return entries_.size(); }
  std::size_t tailCap() const noexcept { return tailCap_; }

 private:
  struct Entry {
    std::u32string pieceForm;
    float boost = 0;
  };
  struct TrieNode {
    std::unordered_map<char32_t, std::unique_ptr<TrieNode>> children;
    std::vector<std::size_t> entryIndices;
  };
  using BonusMap = std::unordered_map<std::int64_t, float>;

  NemotronVocabularyBias() = default;
  // Adds the tokens that spell the entry's next stretch from `offset`, each with the entry's bonus
  // where that is larger than what it has: into a map while building, into the answer list (fresh
  // starts first) while answering.
  template <class Add>
  void forEachContinuation(const Entry& entry, std::size_t offset, Add&& add) const;
  void accumulate(const Entry& entry, std::size_t offset, BonusMap& into) const;
  void accumulate(const Entry& entry, std::size_t offset, std::vector<Candidate>& into) const;

  std::vector<Entry> entries_;
  TrieNode trieRoot_;
  BonusMap freshStartCandidates_;
  // The fresh starts as the first candidates of every answer, and where each id stands among them.
  std::vector<Candidate> freshStartList_;
  std::unordered_map<std::int64_t, std::size_t> freshStartPosition_;
  std::unordered_map<std::string, std::vector<std::int64_t>> idsByPiece_;
  std::unordered_map<std::int64_t, std::u32string> pieceById_;
  std::u32string tail_;
  std::size_t tailCap_ = 0;
  std::optional<std::vector<Candidate>> cached_;
  std::vector<Candidate> spare_;  // the storage of the last answer, reused by the next one
  void dropCachedAnswer();
};

}  // namespace vocastrand::asr::streaming
