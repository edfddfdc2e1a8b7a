/*
 * Prepares and compares text for the rescorer: it normalises words and vocabulary terms, scores
 * their similarity by edit distance, carries capitalisation over to a replacement, and finds where
 * each transcript word sits in the full text. Text is handled by grapheme cluster, so an offset
 * that would split a character is refused. Term forms pass through normalizeForSimilarity, which
 * also drops duplicates that differ only in case or punctuation. Word alignment builds a
 * CharacterIndex over the text, searches for a single way to place all the words, and then trims
 * each match to its lexical part.
 */
#include "speech/asr/vocabulary/rescorer/RescorerText.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <unordered_set>

#include "speech/foundation/StringUtils.hpp"
#include "speech/text/CanonicalText.hpp"
#include "speech/text/Graphemes.hpp"
#include "speech/text/Utf8.hpp"

namespace vocastrand::asr::vocabulary {

namespace {

// Gives the scalar's general category as one bit, so a single AND can test several categories.
std::uint32_t categoryMask(char32_t c) { return U_GET_GC_MASK(static_cast<UChar32>(c)); }

// A character is a letter or a number by its first scalar (Alphabetic, or any numeric type).
bool isLetterOrNumber(std::string_view character) {
  if (character.empty()) return false;
  const char32_t first = text::firstScalar(character);
  return text::isAlphabetic(first) || text::isNumeric(first);
}

template <std::size_t N>
bool isOneOf(std::string_view character, const std::array<std::string_view, N>& set) {
  return std::find(set.begin(), set.end(), character) != set.end();
}

// Only the straight quote is in both lists, so a closing mark at the front of a word is not
// stripped, nor an opening one at its end.
constexpr std::array<std::string_view, 6> leadingQuotationWrappers{"\"", "\u201C", "\u00AB", "\u2039", "\u300C", "\u300E"};
constexpr std::array<std::string_view, 6> trailingQuotationWrappers{"\"", "\u201D", "\u00BB", "\u203A", "\u300D", "\u300F"};
constexpr std::array<std::string_view, 7> trailingSentencePunctuation{".", ",", ";", "\u2026", "\u3002", "\u3001", "\uFF1B"};
// The full stop is also sentence punctuation, which lexicalUTF8Range strips from the end first; as
// an edge it therefore counts only at the front, as in ".NET".
constexpr std::array<std::string_view, 14> technicalPunctuation{"#", ".", "@", "%", "&", "*",  "/",
                                                                "\\", "_", "-", "`", "'", "\u2019", "^"};

// Letters and numbers, the technical punctuation, and characters made only of math or currency
// symbols (marks aside) may start or end a word's range.
bool isSafeLexicalBoundary(std::string_view character) {
  if (isLetterOrNumber(character) || isOneOf(character, technicalPunctuation)) return true;
  bool any = false;
  for (char32_t c : text::scalars(character)) {
    const std::uint32_t mask = categoryMask(c);
    // Marks are skipped without setting any, so a character made of marks alone is no boundary,
    // while a currency sign with a combining mark still is.
    if (mask & U_GC_M_MASK) continue;
    if (!(mask & (U_GC_SM_MASK | U_GC_SC_MASK))) return false;
    any = true;
  }
  return any;
}

// Swift-style case tests of one character: a single scalar with the property, or a cased
// character that case mapping leaves unchanged.
bool isCased(std::string_view character) {
  for (char32_t c : text::scalars(character)) {
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASED)) return true;
  }
  return false;
}

bool isUppercase(std::string_view character) {
  const auto scalars = text::scalars(character);
  if (scalars.size() == 1 && u_isUUppercase(static_cast<UChar32>(scalars[0]))) return true;
  // Digits and uncased scripts also survive case mapping unchanged, so isCased is needed to keep
  // "5" from counting as uppercase.
  return text::uppercased(character) == character && isCased(character);
}

bool isLowercase(std::string_view character) {
  const auto scalars = text::scalars(character);
  if (scalars.size() == 1 && u_isULowercase(static_cast<UChar32>(scalars[0]))) return true;
  return text::lowercased(character) == character && isCased(character);
}

std::string_view firstCharacter(std::string_view text) {
  const auto boundaries = text::graphemeBoundaries(text);
  // A text of n characters has n + 1 boundaries, so fewer than two means it is empty.
  return boundaries.size() < 2 ? std::string_view{} : text.substr(0, boundaries[1]);
}

}  // namespace

bool isWordBoundary(std::string_view token) { return token.starts_with(wordBoundaryMark) || token.starts_with(' '); }

// Removes one whole leading character, not all leading blanks: two spaces before a word leave one.
std::string stripWordBoundaryPrefix(std::string_view token) {
  if (!isWordBoundary(token)) return std::string(token);
  return std::string(token.substr(firstCharacter(token).size()));
}

// Keeps letters, marks, numbers, straight apostrophes and hyphens in lower case, and folds blanks
// to single spaces. " Wi-Fi,  5GHz! " becomes "wi-fi 5ghz". Other characters vanish without
// leaving a space, so "a/b" becomes "ab".
std::string normalizeForSimilarity(std::string_view input) {
  const std::string lowered = text::lowercased(input);
  std::string result;
  result.reserve(lowered.size());
  bool afterSpace = true;
  for (char32_t c : text::scalars(lowered)) {
    if ((categoryMask(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) || c == U'\'' || c == U'-') {
      text::appendUtf8(result, c);
      afterSpace = false;
    } else if (c == U' ' || c == U'\t' || c == U'\n') {
      // A dropped character does not reset afterSpace, so "a & b" gives one space between the
      // letters, not two.
      if (!afterSpace && !result.empty()) result += ' ';
      afterSpace = true;
    }
  }
  // At most one space can be left at the end, and it goes here.
  return text::trimWhitespaceAndNewlines(result);
}

// Builds both texts and the work rows anew on each call; callers with many pairs can keep these
// objects and reuse them.
float stringSimilarity(std::string_view a, std::string_view b) {
  SimilarityScratch scratch;
  return scratch.similarity(SimilarityText(a), SimilarityText(b));
}

SimilarityText::SimilarityText(std::string_view text) : lowercased_(text::lowercased(text)) {
  // ASCII without a CR LF pair: every byte is a character and its own decomposition.
  ascii_ = text::isAscii(lowercased_) && lowercased_.find("\r\n") == std::string::npos;
  if (ascii_) {
    characters_ = lowercased_;
    bounds_.resize(characters_.size() + 1);
    // The bounds are filled in for ASCII as well, because the other text of a pair may not be
    // ASCII and the comparison then goes character by character.
    for (std::size_t i = 0; i < bounds_.size(); ++i) bounds_[i] = static_cast<std::uint32_t>(i);
    return;
  }
  for (std::string_view cluster : text::graphemes(lowercased_)) {
    // Decomposing each cluster makes a precomposed "é" equal to "e" with a combining accent, while
    // the cluster still counts as one character.
    characters_ += text::nfd(cluster);
    bounds_.push_back(static_cast<std::uint32_t>(characters_.size()));
  }
}

// Edit distance over two rows, scored as 1 - distance / longer length. Below the floor the result
// may be higher than the true similarity, since an early exit uses only a lower bound of the
// distance; it then tells no more than that the floor was missed.
float SimilarityScratch::similarityAtLeast(const SimilarityText& a, const SimilarityText& b, float floor) {
  const std::size_t m = a.length();
  const std::size_t n = b.length();
  const std::size_t longer = std::max(m, n);
  // Two empty texts count as identical, which also avoids dividing by zero.
  if (longer == 0) return 1.0F;
  const auto similarityOf = [longer](std::size_t distance) {
    return 1.0F - static_cast<float>(distance) / static_cast<float>(longer);
  };
  // A distance above this cannot reach the floor. The slack of 0.001 keeps float rounding on the
  // safe side: every similarity at or above the floor is computed in full.
  const std::size_t allowed =
      floor > 0.0F ? static_cast<std::size_t>(std::floor((1.0 - floor) * static_cast<double>(longer) + 1e-3)) : longer;
  const std::size_t lengthGap = m > n ? m - n : n - m;
  // The distance is at least the difference in length. For lengths 10 and 6 with a floor of 0.7,
  // allowed is 3 and the gap is 4, so 0.6 comes back without filling a row.
  if (lengthGap > allowed) return similarityOf(lengthGap);
  // The rows only grow and are reused between calls. Leftover values do no harm, because each
  // entry is written before it is read.
  if (previous_.size() < n + 1) {
    previous_.resize(n + 1);
    current_.resize(n + 1);
  }
  const bool bytes = a.isAscii() && b.isAscii();
  const std::string_view aBytes = a.lowercased();
  const std::string_view bBytes = b.lowercased();
  // Building the first j characters from nothing takes j insertions.
  for (std::size_t j = 0; j <= n; ++j) previous_[j] = static_cast<int>(j);
  for (std::size_t i = 1; i <= m; ++i) {
    current_[0] = static_cast<int>(i);
    int rowLeast = current_[0];
    for (std::size_t j = 1; j <= n; ++j) {
      const bool same = bytes ? aBytes[i - 1] == bBytes[j - 1] : a.character(i - 1) == b.character(j - 1);
      // The cheapest of a match or substitution, an insertion and a deletion.
      current_[j] = std::min({previous_[j - 1] + (same ? 0 : 1), current_[j - 1] + 1, previous_[j] + 1});
      rowLeast = std::min(rowLeast, current_[j]);
    }
    std::swap(previous_, current_);
    // The distance never falls below the least entry of a row.
    if (static_cast<std::size_t>(rowLeast) > allowed) return similarityOf(static_cast<std::size_t>(rowLeast));
  }
  // After the last swap the finished row is in previous_. "kitten" and "sitting" have distance 3
  // and longer length 7, which gives about 0.57.
  return similarityOf(static_cast<std::size_t>(previous_[n]));
}

// The term's own text is added first, so an alias that normalises to the same string is dropped
// and the form keeps no alias. "Wi-Fi" with the aliases "wifi", "WiFi" and "why fi" gives "wi-fi",
// "wifi" and "why fi", with word counts 1, 1 and 2.
std::vector<NormalizedForm> normalizedForms(const std::string& canonicalTerm, const std::vector<std::string>& aliases) {
  std::vector<NormalizedForm> forms;
  auto add = [&forms](const std::string& source, std::optional<std::string> alias) {
    std::string normalized = normalizeForSimilarity(source);
    if (normalized.empty()) return;
    if (std::any_of(forms.begin(), forms.end(), [&](const NormalizedForm& f) { return f.normalized == normalized; })) return;
    // Counted before the push below moves the string away.
    const auto words = static_cast<std::int64_t>(text::splitDroppingEmpty(normalized, ' ').size());
    forms.push_back({std::move(normalized), words, std::move(alias)});
  };
  add(canonicalTerm, std::nullopt);
  for (const std::string& alias : aliases) add(alias, alias);
  return forms;
}

TermFormKey termFormKey(const ctc::CustomVocabularyTerm& term) {
  // Absent aliases and an empty list give the same key.
  return {term.text, term.aliases.value_or(std::vector<std::string>{})};
}

// The caller must pass text that is already in lower case, as it is compared with textLowercased
// unchanged. Repeated aliases stay in the result.
std::vector<std::string> pooledAliases(const ctc::CustomVocabularyContext& vocabulary, const std::string& lowercasedText) {
  std::vector<std::string> pooled;
  for (const ctc::CustomVocabularyTerm& term : vocabulary.terms) {
    if (term.textLowercased == lowercasedText && term.aliases) {
      pooled.insert(pooled.end(), term.aliases->begin(), term.aliases->end());
    }
  }
  return pooled;
}

// Works in two passes, because a term also receives the aliases of later terms with the same
// lowercased text. Such terms share their aliases but keep separate entries, since the key uses
// each term's text as written and its own aliases.
NormalizedFormMap prepareNormalizedForms(const ctc::CustomVocabularyContext& vocabulary) {
  std::unordered_map<std::string, std::vector<std::string>> groups;
  for (const ctc::CustomVocabularyTerm& term : vocabulary.terms) {
    auto& group = groups[term.textLowercased];
    if (term.aliases) group.insert(group.end(), term.aliases->begin(), term.aliases->end());
  }
  NormalizedFormMap forms;
  for (const ctc::CustomVocabularyTerm& term : vocabulary.terms) {
    std::vector<std::string> aliases = groups[term.textLowercased];
    // Aliases repeated by this step are removed again in normalizedForms.
    if (term.aliases) aliases.insert(aliases.end(), term.aliases->begin(), term.aliases->end());
    forms.insert_or_assign(termFormKey(term), normalizedForms(term.text, aliases));
  }
  return forms;
}

// Only ever raises the first character: "Kubernets" with "kubernetes" gives "Kubernetes", while a
// lowercase original leaves a capitalised replacement as it is.
std::string preserveCapitalization(std::string_view original, std::string_view replacement) {
  const std::string_view originalFirst = firstCharacter(original);
  const std::string_view replacementFirst = firstCharacter(replacement);
  if (originalFirst.empty() || replacementFirst.empty()) return std::string(replacement);
  if (!isUppercase(originalFirst) || !isLowercase(replacementFirst)) return std::string(replacement);
  // The rest is cut by the size of the old first character, because uppercasing can change the
  // length, as "ß" to "SS" does.
  return text::uppercased(replacementFirst) + std::string(replacement.substr(replacementFirst.size()));
}

// The result is a view into text and must not outlive it. An empty range on a character boundary
// gives an empty view, not an absent one.
std::optional<std::string_view> substring(std::string_view text, IndexRange utf8Range) {
  // Checked before the casts to size_t, where a negative offset would become huge.
  if (utf8Range.lowerBound < 0 || utf8Range.upperBound > static_cast<std::int64_t>(text.size()) ||
      utf8Range.lowerBound > utf8Range.upperBound) {
    return std::nullopt;
  }
  const auto boundaries = text::graphemeBoundaries(text);
  auto onBoundary = [&](std::int64_t offset) {
    return std::binary_search(boundaries.begin(), boundaries.end(), static_cast<std::size_t>(offset));
  };
  if (!onBoundary(utf8Range.lowerBound) || !onBoundary(utf8Range.upperBound)) return std::nullopt;
  return text.substr(static_cast<std::size_t>(utf8Range.lowerBound),
                     static_cast<std::size_t>(utf8Range.upperBound - utf8Range.lowerBound));
}

namespace {

// The text as characters: their byte boundaries, and for every character position the first
// letter or number at or after it.
class CharacterIndex {
 public:
  explicit CharacterIndex(std::string_view text) : text_(text), boundaries_(text::graphemeBoundaries(text)) {
    const std::size_t n = count();
    // The extra entry n means that no letter or number follows. Filling from the right lets each
    // position copy its neighbour: "a, b" gives 0, 3, 3, 3, 4.
    nextLetterOrNumber_.assign(n + 1, n);
    for (std::size_t i = n; i-- > 0;) {
      nextLetterOrNumber_[i] = isLetterOrNumber(character(i)) ? i : nextLetterOrNumber_[i + 1];
    }
    // Bytes inside a character stay at -1, which is how matchEnd notices a word that ends in the
    // middle of one.
    characterAtByte_.assign(text.size() + 1, -1);
    for (std::size_t i = 0; i < boundaries_.size(); ++i) characterAtByte_[boundaries_[i]] = static_cast<std::int64_t>(i);
  }

  std::size_t count() const { return boundaries_.size() - 1; }
  std::string_view character(std::size_t i) const { return text_.substr(boundaries_[i], boundaries_[i + 1] - boundaries_[i]); }
  std::size_t byteOffset(std::size_t i) const { return boundaries_[i]; }
  std::size_t nextLetterOrNumber(std::size_t i) const { return nextLetterOrNumber_[i]; }

  // The character position where `word` ends when it is spelled exactly from position `at` and
  // ends on a character boundary.
  std::optional<std::size_t> matchEnd(std::string_view word, std::size_t at) const {
    const std::size_t start = boundaries_[at];
    // Near the end substr returns a shorter slice, which cannot equal the word, so the byte lookup
    // below stays within the table.
    if (text_.substr(start, word.size()) != word) return std::nullopt;
    const std::int64_t end = characterAtByte_[start + word.size()];
    if (end < 0) return std::nullopt;
    return static_cast<std::size_t>(end);
  }

  // The occurrence's byte range without wrapping quotation marks and trailing sentence
  // punctuation, when both remaining ends are safe word edges.
  std::optional<IndexRange> lexicalUTF8Range(std::size_t start, std::size_t end) const {
    // For the occurrence "Hello," in straight quotes at the start of the text, the opening quote,
    // the closing quote and the comma go, which leaves bytes 1..6.
    if (start >= end) return std::nullopt;
    while (isOneOf(character(start), leadingQuotationWrappers)) {
      // An occurrence made only of opening marks ends here, before a character past its end is
      // read.
      if (++start == end) return std::nullopt;
    }
    while (isOneOf(character(end - 1), trailingQuotationWrappers) || isOneOf(character(end - 1), trailingSentencePunctuation)) {
      if (end - 1 == start) return std::nullopt;
      --end;
    }
    if (!isSafeLexicalBoundary(character(start)) || !isSafeLexicalBoundary(character(end - 1))) return std::nullopt;
    return IndexRange{static_cast<std::int64_t>(byteOffset(start)), static_cast<std::int64_t>(byteOffset(end))};
  }

 private:
  std::string_view text_;
  std::vector<std::size_t> boundaries_;
  std::vector<std::size_t> nextLetterOrNumber_;
  std::vector<std::int64_t> characterAtByte_;
};

}  // namespace

// Depth-first search with its own stack for a way to place all words in order, skipping only
// characters that are neither letters nor numbers. Ranges are given only if exactly one placement
// exists. In "--a" the words "-" and "a" can be placed with either hyphen, so both get no range.
std::vector<std::optional<IndexRange>> alignBaseWordsToUTF8Ranges(std::string_view baseText,
                                                                  const std::vector<std::string>& words) {
  if (words.empty()) return {};
  std::vector<std::optional<IndexRange>> none(words.size());
  // An empty word would match at every position, so no alignment is tried.
  if (std::any_of(words.begin(), words.end(), [](const std::string& w) { return w.empty(); })) return none;

  const CharacterIndex index(baseText);
  const std::size_t end = index.count();
  const std::size_t wordCount = words.size();
  struct Frame {
    std::size_t wordIndex;
    std::size_t cursor;
    std::size_t limit;  // the last position this word may start at
    std::optional<std::size_t> next;
    // If complete still has this value when the frame runs out of starts, nothing below it
    // succeeded and the pair is marked as failed.
    int alignmentsAtEntry;
  };
  struct Match {
    std::size_t start, end;
  };
  // A (word index, position) pair from which no complete alignment was found: never expanded again.
  std::unordered_set<std::uint64_t> failed;
  auto key = [end](std::size_t wordIndex, std::size_t position) {
    // Positions run from 0 to end, so the factor end + 1 keeps the pairs apart.
    return static_cast<std::uint64_t>(wordIndex) * (end + 1) + position;
  };
  std::vector<Frame> stack{{0, 0, index.nextLetterOrNumber(0), 0, 0}};
  std::vector<Match> path, firstAlignment;
  int complete = 0;
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.wordIndex < wordCount) {
      if (frame.next && *frame.next < end) {
        const std::size_t at = *frame.next;
        // Advanced before the child is pushed, because the push can reallocate the stack and leave
        // frame dangling.
        frame.next = at < frame.limit ? std::optional<std::size_t>(at + 1) : std::nullopt;
        const auto matchEnd = index.matchEnd(words[frame.wordIndex], at);
        if (!matchEnd || failed.contains(key(frame.wordIndex + 1, *matchEnd))) continue;
        const Frame child{frame.wordIndex + 1, *matchEnd, index.nextLetterOrNumber(*matchEnd), *matchEnd, complete};
        path.push_back({at, *matchEnd});
        stack.push_back(child);
      } else {
        if (complete == frame.alignmentsAtEntry) failed.insert(key(frame.wordIndex, frame.cursor));
        stack.pop_back();
        // The first frame was pushed without a path entry, so the path may already be empty here.
        if (!path.empty()) path.pop_back();
      }
      continue;
    }
    // Every word placed: complete when only non-letters, non-numbers follow.
    if (frame.limit == end) {
      if (complete == 0) firstAlignment = path;
      ++complete;
    }
    stack.pop_back();
    if (!path.empty()) path.pop_back();
    // A second alignment settles that the text is ambiguous, so further search cannot change the
    // result.
    if (complete == 2) break;
  }
  if (complete != 1) return none;
  std::vector<std::optional<IndexRange>> ranges;
  ranges.reserve(wordCount);
  // A word can still lack a range here, when its trimmed match has no acceptable edge, while the
  // others keep theirs.
  for (const Match& match : firstAlignment) ranges.push_back(index.lexicalUTF8Range(match.start, match.end));
  return ranges;
}

}  // namespace vocastrand::asr::vocabulary
