/*
 * Turns custom vocabulary terms into bonuses for the tokens that would spell them, given what has
 * been emitted so far. The make function spells each usable surface as one string, indexes the
 * tokenizer's pieces by normalized text and hangs the entries in a prefix trie. From then on
 * observe appends each emitted piece to a tail, and candidates looks up every suffix of that tail
 * in the trie to find entries already begun. Tokens that start an entry are worked out once in
 * make and open every answer. An answer is kept until the tail changes.
 */
#include "speech/asr/streaming/multilingual/NemotronVocabularyBias.hpp"

#include <algorithm>
#include <cmath>

#include "speech/text/CanonicalText.hpp"
#include "speech/text/Graphemes.hpp"
#include "speech/text/Utf8.hpp"

namespace vocastrand::asr::streaming {

namespace {

constexpr char32_t kWordMark = U'\u2581';

bool isWhiteSpaceCluster(std::string_view cluster) {
  return !cluster.empty() && text::isWhiteSpace(text::firstScalar(cluster));
}

// The normalized text under which pieces and entries meet: lower-cased, then NFC.
std::string normalized(std::string_view piece) { return text::nfc(text::lowercased(piece)); }

bool isSpecialPiece(std::string_view piece) {
  return !piece.empty() && piece.front() == '<' && piece.back() == '>';
}

}  // namespace

bool NemotronVocabularyBias::isCjk(char32_t scalar) noexcept {
  return (scalar >= 0x3040 && scalar <= 0x30FF) || (scalar >= 0x3400 && scalar <= 0x4DBF) ||
         (scalar >= 0x4E00 && scalar <= 0x9FFF) || (scalar >= 0xAC00 && scalar <= 0xD7AF) ||
         (scalar >= 0xF900 && scalar <= 0xFAFF);
}

float NemotronVocabularyBias::effectiveBoost(const ctc::CustomVocabularyTerm& term, float defaultBoost) {
  // A weight of 6.0 is kept and 10.0 gives the default. Not-a-number fails the comparison and
  // gives the default too, while -1 is returned as it is and make then drops the term.
  return term.weight && *term.weight <= maxTermBoost ? *term.weight : defaultBoost;
}

std::vector<std::string> NemotronVocabularyBias::usableSurfaces(const ctc::CustomVocabularyTerm& term) {
  std::vector<std::string> candidates{term.text};
  if (term.aliases) candidates.insert(candidates.end(), term.aliases->begin(), term.aliases->end());
  std::vector<std::string> usable;
  for (auto& surface : candidates) {
    std::size_t visible = 0;
    for (const auto cluster : text::graphemes(surface)) {
      if (!isWhiteSpaceCluster(cluster)) ++visible;
    }
    const auto scalars = text::scalars(surface);
    const bool cjk = std::any_of(scalars.begin(), scalars.end(), isCjk);
    // "AI" is refused with two characters and "東京" is accepted with two; "a b" is refused, since
    // its space does not count.
    if (visible >= (cjk ? 2U : 3U)) usable.push_back(std::move(surface));
  }
  return usable;
}

std::u32string NemotronVocabularyBias::pieceForm(const std::string& surface) {
  const std::string folded = normalized(surface);
  const bool cjkFirst = !folded.empty() && isCjk(text::firstScalar(folded));
  std::u32string form;
  bool afterSpace = true;  // the start of the text counts as a word start
  for (const auto cluster : text::graphemes(folded)) {
    if (isWhiteSpaceCluster(cluster)) {
      afterSpace = true;
      continue;
    }
    // The mark is written when a word's first character arrives, not at the space, so "New  York "
    // with its extra spaces gives "▁new▁york" and no trailing mark. A form that begins with CJK
    // has no marks at all: "東京 tower" gives "東京tower".
    if (afterSpace && !cjkFirst) form.push_back(kWordMark);
    afterSpace = false;
    for (const char32_t scalar : text::scalars(cluster)) form.push_back(scalar);
  }
  return form;
}

std::unique_ptr<NemotronVocabularyBias> NemotronVocabularyBias::make(
    const std::vector<ctc::CustomVocabularyTerm>& terms, const std::map<std::int64_t, std::string>& pieces,
    float defaultBoost) {
  std::unique_ptr<NemotronVocabularyBias> bias(new NemotronVocabularyBias());
  for (const auto& term : terms) {
    const float boost = effectiveBoost(term, defaultBoost);
    if (!(boost > 0)) continue;  // also refuses not-a-number
    for (const auto& surface : usableSurfaces(term)) {
      bias->entries_.push_back({pieceForm(surface), boost});
      // No entry is longer than this, so older output could not take part in a match and observe
      // may cut it off.
      bias->tailCap_ = std::max(bias->tailCap_, bias->entries_.back().pieceForm.size());
    }
  }
  if (bias->entries_.empty()) return nullptr;

  for (const auto& [id, piece] : pieces) {
    if (isSpecialPiece(piece)) continue;
    // Pieces differing in case share a key: "▁New" and "▁new" both land under "▁new", and both ids
    // then receive the bonus.
    std::string key = normalized(piece);
    bias->pieceById_[id] = [&] {
      std::u32string scalars;
      for (const char32_t scalar : text::scalars(key)) scalars.push_back(scalar);
      return scalars;
    }();
    // The key is moved away here, so its scalars have to be copied into pieceById_ beforehand.
    bias->idsByPiece_[std::move(key)].push_back(id);
  }

  for (std::size_t e = 0; e < bias->entries_.size(); ++e) {
    TrieNode* node = &bias->trieRoot_;
    for (const char32_t scalar : bias->entries_[e].pieceForm) {
      auto& child = node->children[scalar];
      if (!child) child = std::make_unique<TrieNode>();
      node = child.get();
      // Every node on the path records the entry, not just the last, so one walk along a begun
      // prefix finds all entries that share it.
      node->entryIndices.push_back(e);
    }
  }
  // The map keeps one boost per token, the largest. The list and the positions below are built
  // from it once it is complete, because the answer-building accumulate relies on them.
  for (const auto& entry : bias->entries_) bias->accumulate(entry, 0, bias->freshStartCandidates_);
  for (const auto& [id, boost] : bias->freshStartCandidates_) {
    bias->freshStartPosition_.emplace(id, bias->freshStartList_.size());
    bias->freshStartList_.push_back({id, boost});
  }
  return bias;
}

template <class Add>
void NemotronVocabularyBias::forEachContinuation(const Entry& entry, std::size_t offset, Add&& add) const {
  const std::u32string& form = entry.pieceForm;
  std::string stretch;
  std::size_t letters = 0;
  for (std::size_t p = offset; p < form.size(); ++p) {
    // The stretch grows by one scalar and is looked up each time, so pieces of every length count:
    // from "▁new", offset 0, both "▁ne" and "▁new" are offered if they are pieces.
    text::appendUtf8(stretch, form[p]);
    if (form[p] != kWordMark) ++letters;
    if (letters == 0 && p == offset) continue;  // the word mark alone spells nothing
    const auto found = idsByPiece_.find(stretch);
    if (found == idsByPiece_.end()) continue;
    // A fresh start needs more than a word mark and one letter: "▁k" would boost every k-word.
    if (offset == 0 && form.front() == kWordMark && letters <= 1) continue;
    // A single CJK scalar gets here even at offset 0, since the one-letter rule applies to forms
    // with a leading word mark.
    for (const std::int64_t id : found->second) add(id, entry.boost);
  }
}

void NemotronVocabularyBias::accumulate(const Entry& entry, std::size_t offset, BonusMap& into) const {
  forEachContinuation(entry, offset, [&](std::int64_t id, float boost) {
    auto [slot, inserted] = into.try_emplace(id, boost);
    if (!inserted && slot->second < boost) slot->second = boost;
  });
}

void NemotronVocabularyBias::accumulate(const Entry& entry, std::size_t offset, std::vector<Candidate>& into) const {
  forEachContinuation(entry, offset, [&](std::int64_t id, float boost) {
    Candidate* slot = nullptr;
    if (const auto fresh = freshStartPosition_.find(id); fresh != freshStartPosition_.end()) {
      // The position is valid because every answer begins as a copy of freshStartList_ and later
      // tokens are appended behind it.
      slot = &into[fresh->second];
    } else {
      // Continuations that are not fresh starts are few: a linear search of them is enough.
      for (std::size_t i = freshStartList_.size(); i < into.size() && slot == nullptr; ++i) {
        if (into[i].tokenId == id) slot = &into[i];
      }
    }
    if (slot == nullptr) {
      into.push_back({id, boost});
    } else if (slot->boost < boost) {
      slot->boost = boost;
    }
  });
}

void NemotronVocabularyBias::observe(std::int64_t tokenId) {
  const auto found = pieceById_.find(tokenId);
  // Leaving before the cache is dropped keeps the answer valid over blanks and other tokens
  // without an indexed piece.
  if (found == pieceById_.end()) return;
  tail_ += found->second;
  if (tail_.size() > tailCap_) tail_.erase(0, tail_.size() - tailCap_);
  dropCachedAnswer();
}

void NemotronVocabularyBias::resetMatchState() {
  tail_.clear();
  dropCachedAnswer();
}

void NemotronVocabularyBias::restoreMatchState(std::u32string state) {
  tail_ = std::move(state);
  dropCachedAnswer();
}

void NemotronVocabularyBias::dropCachedAnswer() {
  // The vector's storage moves to spare_, so the next answer can be built without a new
  // allocation.
  if (cached_) spare_ = std::move(*cached_);
  cached_.reset();
}

// The returned reference holds until the next observe, resetMatchState or restoreMatchState call.
const std::vector<NemotronVocabularyBias::Candidate>& NemotronVocabularyBias::candidates() {
  if (cached_) return *cached_;
  std::vector<Candidate> answer = std::move(spare_);
  answer.assign(freshStartList_.begin(), freshStartList_.end());
  const std::size_t n = tail_.size();
  // A restored tail may be longer than the cap, so the start is limited here as well.
  for (std::size_t i = n - std::min(tailCap_, n); i < n; ++i) {
    const TrieNode* node = &trieRoot_;
    for (std::size_t j = i; j < n && node != nullptr; ++j) {
      const auto child = node->children.find(tail_[j]);
      node = child == node->children.end() ? nullptr : child->second.get();
    }
    if (node == nullptr) continue;
    // The n - i scalars already matched are the offset to spell on from. With the tail "▁new" and
    // the entry "▁new▁york", i = 0 gives offset 4 and "▁york" is offered. A completed entry has
    // nothing left and adds nothing.
    for (const std::size_t e : node->entryIndices) accumulate(entries_[e], n - i, answer);
  }
  cached_ = std::move(answer);
  return *cached_;
}

}  // namespace vocastrand::asr::streaming
