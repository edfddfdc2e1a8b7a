#pragma once
// The first step of the English speech road: rewrites written English so that roman-numeral
// list markers, clock times with a.m./p.m., decades, decimals, ordinals, numbers with leading
// zeros, years and plain numbers are spelled out before phonemisation. Roman list markers are
// spelled here; then the English grammars of the normalization library run; only when they
// return nothing or leave the text unchanged do the number passes run. Stateless; the patterns
// are compiled once and shared, so every operation may run on any thread at once.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "speech/text/IcuRegex.hpp"

namespace vocastrand::frontend {

class EnglishTextNormalizer {
 public:
  // The grammars' cost on one sentence grows faster than its length, so a longer text is cut
  // (at line breaks, sentence ends or white space, see TextSegments.hpp) into pieces of at most this
  // many Unicode scalars, each normalised on its own after the roman list markers of the whole
  // text are spelled; the white space of each cut is kept. A text that fits goes whole.
  static constexpr std::size_t kMaxSegmentScalars = 1000;

  // Never fails; ill-formed UTF-8 bytes are read as U+FFFD.
  static std::string normalizeForFrontend(std::string_view text);

  // The same three steps with another grammar step in place of the English grammars: the grammar
  // returns its rewriting of the text, or nothing.
  using Grammar = std::function<std::optional<std::string>(const std::string&)>;
  static std::string normalizeWithGrammar(std::string_view text, const Grammar& grammar);

  // Step 1: roman-numeral list markers, (iv) and "ii." at a line start or after ;:,.
  static std::string spellRomanEnumerators(std::string_view text);
  // The roman candidates of a text that have a value from 1 to 39, in order.
  static std::vector<std::string> romanEnumeratorMatches(std::string_view text);
  static bool isSelfEvidentEnumerator(std::string_view candidate);
  static std::optional<int> romanValue(std::string_view candidate);
  // Step 3: the seven number passes, in order.
  static std::string spellNumericForms(std::string_view text);
  // True when any character of the text has a Unicode numeric type.
  static bool containsDigit(std::string_view text);
  static std::string pluralizeLastWord(std::string_view words);

  // One rewriting pass: every match, from the last to the first, replaced by the transform's
  // result or left as written when it returns nothing.
  static std::string apply(const text::IcuRegex& regex, std::string_view text, const text::IcuRegex::Transform& transform);

  static std::optional<std::string> spellMeridiemTime(const std::vector<std::string>& groups);
  static std::optional<std::string> spellDecade(const std::vector<std::string>& groups);
  static std::optional<std::string> spellOrdinal(const std::vector<std::string>& groups);
  static std::optional<std::string> spellYear(const std::vector<std::string>& groups);
};

}  // namespace vocastrand::frontend
