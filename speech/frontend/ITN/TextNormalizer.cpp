/*
 * Passes text to the nemo library for spoken-to-written and written-to-spoken conversion and
 * returns owned strings. The conversions go through one helper that refuses text with a NUL and
 * takes over the library's result; when that gives nothing, the caller gets its own text back.
 * Sentence conversion adds a step on either side: ambiguous words used as ordinary words are
 * swapped for private-use characters before the call and put back afterwards. Custom rules are
 * kept by the library, not by the instance, so a rule added through one instance is there for all
 * of them.
 */
#include "speech/frontend/ITN/TextNormalizer.hpp"

#include <memory>
#include <unordered_set>
#include <vector>

#include "normalization/nemo.h"
#include "platform/nlp/LexicalTagger.hpp"
#include "speech/text/CanonicalText.hpp"
#include "speech/text/Utf8.hpp"

using namespace vocastrand::text;

namespace vocastrand::frontend {

namespace {

// Copies a library string (ill-formed UTF-8 repaired to U+FFFD) and releases it at once.
std::optional<std::string> take(char* result) {
  if (result == nullptr) return std::nullopt;
  std::string copy = repairUtf8(result);
  nemo_free_string(result);
  return copy;
}

// The library sees a text only up to its first NUL: such a text is not handed over, so that
// nothing after the NUL is lost; the caller keeps the text unchanged.
template <typename Call>
std::optional<std::string> callWithText(std::string_view text, Call&& call) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  // A string_view need not end in NUL, so the C call gets a terminated copy that lives until the
  // call has returned.
  const std::string terminated(text);
  return take(call(terminated.c_str()));
}

std::string utf8Of(char32_t scalar) {
  std::string out;
  appendUtf8(out, scalar);
  return out;
}

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not expanded again. The searched text must not be empty; the one caller passes an encoded
// placeholder.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// An ambiguous word with another class, or with none, is not masked and stays open to conversion.
bool isOrdinaryWordClass(platform::nlp::LexicalClass lexicalClass) {
  using platform::nlp::LexicalClass;
  return lexicalClass == LexicalClass::Noun || lexicalClass == LexicalClass::Verb ||
         lexicalClass == LexicalClass::Adjective || lexicalClass == LexicalClass::Adverb;
}

}  // namespace

TextNormalizer& TextNormalizer::shared() {
  static TextNormalizer instance;
  return instance;
}

// The entries are lower case, so a word must be lower-cased before it is looked up.
const std::set<std::string, std::less<>>& TextNormalizer::ambiguousWords() {
  static const std::set<std::string, std::less<>> words = {"period", "dash", "colon", "pipe",   "slash",
                                                           "dot",    "plus", "hash",  "percent"};
  return words;
}

TextNormalizer::MaskResult TextNormalizer::maskAmbiguousWords(std::string_view text) {
  struct Word {
    std::string_view text;
    std::size_t offset;  // where this word itself stands in the text
  };
  std::vector<Word> words;
  // Only the space character separates words, so "period," with its comma is a different word and
  // is not matched. "a long period" gives the offsets 0, 2 and 7.
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    const std::size_t end = std::min(text.find(' ', i), text.size());
    words.push_back({text.substr(i, end - i), i});
    i = end;
  }
  bool anyAmbiguous = false;
  for (const Word& word : words) anyAmbiguous = anyAmbiguous || ambiguousWords().count(lowercased(word.text)) > 0;
  // Without an ambiguous word the text comes back byte for byte and the tagger is not run.
  if (!anyAmbiguous) return {std::string(text), {}};

  // Placeholders must not be characters the text already holds, or restoring would turn them
  // into words too.
  std::unordered_set<char32_t> present;
  for (std::size_t i = 0; i < text.size();) {
    const DecodedScalar scalar = decodeScalar(text, i);
    present.insert(scalar.value);
    i += scalar.length;
  }
  char32_t next = 0xE000;
  const auto freePlaceholder = [&] {
    while (present.count(next) > 0) ++next;
    // Stepping on after each use gives every masked word its own placeholder, even when a word
    // repeats. If the text already holds U+E000, the first one handed out is U+E001.
    return next++;
  };

  platform::nlp::EnglishLexicalTagger tagger;
  tagger.setString(text);
  MaskResult result;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const Word& word = words[i];
    std::string piece(word.text);
    // A word that is the whole text has no context to judge it by, so a lone "period" is left to
    // the library.
    if (ambiguousWords().count(lowercased(word.text)) > 0 && words.size() > 1) {
      const auto lexicalClass = tagger.lexicalClass(word.offset);
      if (lexicalClass && isOrdinaryWordClass(*lexicalClass)) {
        const char32_t placeholder = freePlaceholder();
        // The piece is stored as it was written, so "Period" returns with its capital. With
        // "period" tagged as a noun, "the period ended" becomes "the", U+E000, "ended".
        result.restore.emplace(placeholder, piece);
        piece = utf8Of(placeholder);
      }
    }
    // Words are joined by one space each, so runs of spaces shrink once the text holds an
    // ambiguous word.
    if (i > 0) result.masked.push_back(' ');
    result.masked += piece;
  }
  return result;
}

std::string TextNormalizer::normalizeMasked(std::string_view text, std::optional<std::uint32_t> maxSpanTokens) const {
  const MaskResult mask = maskAmbiguousWords(text);
  const auto normalized = callWithText(mask.masked, [&](const char* masked) {
    return maxSpanTokens ? nemo_normalize_sentence_with_options(masked, 0, *maxSpanTokens, 0)
                         : nemo_normalize_sentence(masked);
  });
  // The fallback is the original text, not the masked one, which could still hold placeholders.
  if (!normalized) return std::string(text);
  std::string restored = *normalized;
  // The order of replacement does not matter: no placeholder occurs in the original text, so a
  // restored word cannot contain another one.
  for (const auto& [placeholder, word] : mask.restore) restored = replaceAll(std::move(restored), utf8Of(placeholder), word);
  return restored;
}

std::string TextNormalizer::normalize(std::string_view text) const {
  return callWithText(text, nemo_normalize).value_or(std::string(text));
}

std::string TextNormalizer::normalizeSentence(std::string_view text) const { return normalizeMasked(text, std::nullopt); }

std::string TextNormalizer::normalizeSentence(std::string_view text, std::uint32_t maxSpanTokens) const {
  return normalizeMasked(text, maxSpanTokens);
}

std::optional<std::string> TextNormalizer::rewrittenSentence(std::string_view text) const {
  std::string written = normalizeSentence(text);
  // A difference in Unicode composition alone counts as no change, so normalize(result) then keeps
  // the performance metrics.
  if (canonicallyEqual(written, text)) return std::nullopt;
  return written;
}

std::string TextNormalizer::tnNormalize(std::string_view text) const {
  return callWithText(text, nemo_tn_normalize).value_or(std::string(text));
}

std::string TextNormalizer::tnNormalizeSentence(std::string_view text) const {
  return callWithText(text, nemo_tn_normalize_sentence).value_or(std::string(text));
}

void TextNormalizer::addRule(std::string_view spoken, std::string_view written) const {
  // A NUL would cut the rule short inside the library: such a rule is not added.
  if (spoken.find('\0') != std::string_view::npos || written.find('\0') != std::string_view::npos) return;
  nemo_add_rule(std::string(spoken).c_str(), std::string(written).c_str());
}

bool TextNormalizer::removeRule(std::string_view spoken) const {
  // addRule refuses such a phrase, so there is no rule to remove; cut at the NUL, it could match a
  // different one.
  if (spoken.find('\0') != std::string_view::npos) return false;
  return nemo_remove_rule(std::string(spoken).c_str()) != 0;
}

void TextNormalizer::clearRules() const { nemo_clear_rules(); }

std::int64_t TextNormalizer::ruleCount() const { return static_cast<std::int64_t>(nemo_rule_count()); }

std::optional<std::string> TextNormalizer::version() const {
  // Unlike the conversion results, this string is copied but not released.
  const char* text = nemo_version();
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

}  // namespace vocastrand::frontend
