/*
 * Turns written English into speakable words in a chain of rewrites, each working on the text the
 * one before it produced. Bytes are repaired and signs read first, then roman list markers are
 * spelled over the whole text, then each piece goes to the grammar or, failing that, to the number
 * passes. Symbols still left at the end are named. A pass pairs a pattern with a function that
 * gets the match's groups and returns either its words or nothing, which leaves the match as
 * written. The spelling itself comes from SayAsInterpreter.
 */
#include "speech/frontend/TTS/Shared/EnglishTextNormalizer.hpp"

#include <algorithm>
#include <array>

#include "speech/frontend/TTS/SSML/SayAsInterpreter.hpp"
#include "speech/frontend/TTS/Shared/EnglishSymbolReadings.hpp"
#include "speech/frontend/TTS/Shared/NemoTextNormalizer.hpp"
#include "speech/text/CanonicalText.hpp"
#include "speech/text/Graphemes.hpp"
#include "speech/text/TextSegments.hpp"
#include "speech/text/Utf8.hpp"

using namespace vocastrand::text;

namespace vocastrand::frontend {
namespace {

// Free-standing numbers only: not glued to letters, not part of 1,000 or 1.2.3 or 10:30.
#define FREE_BEFORE "(?<![A-Za-z0-9.,:])"
// A mark after the number blocks the match only when a digit follows it, so "42." at the end of a
// sentence is free and "42.5" is not.
#define FREE_AFTER "(?![A-Za-z0-9])(?![.,:][0-9])"

struct Patterns {
  IcuRegex romanParenthesized{"(?<!\\p{L})\\(([ivx]{1,7}|[IVX]{1,7})\\)(?![\\p{L}0-9])"};
  // Group 1 is what leads up to the numeral and group 3 what closes it; both are needed to rebuild
  // the text. A closing dot counts only before white space, which keeps "i.e." from being taken as
  // a marker.
  IcuRegex romanEnumerator{"(^[ \\t]*|[;:,.]\\s)([ivx]{1,7}|[IVX]{1,7})(\\)(?![\\p{L}0-9])|\\.(?=\\s))",
                           IcuRegex::multiline};
  // Every part is optional, so the empty string fits as well and has the value 0; callers
  // therefore test for a value above 0.
  IcuRegex romanForm{"^(X{0,3})(IX|IV|V?I{0,3})$"};
  IcuRegex meridiemTime{"(?<![A-Za-z0-9.,:])(1[0-2]|[1-9]):([0-5][0-9])\\s*([AaPp])(?:\\.[Mm]\\.?|[Mm])(?![A-Za-z])"};
  // The apostrophe stays outside the group, so "'90s" hands over just "90".
  IcuRegex decade{FREE_BEFORE "'?([0-9]{4}|[0-9]{2})s(?![A-Za-z0-9])"};
  IcuRegex decimal{FREE_BEFORE "([0-9]+)\\.([0-9]+)" FREE_AFTER};
  IcuRegex ordinal{FREE_BEFORE "([0-9]+)(st|nd|rd|th)(?![A-Za-z])"};
  IcuRegex leadingZero{FREE_BEFORE "(0[0-9]+)" FREE_AFTER};
  IcuRegex year{FREE_BEFORE "([0-9]{4})" FREE_AFTER};
  IcuRegex cardinal{FREE_BEFORE "([0-9]+)" FREE_AFTER};
};

#undef FREE_BEFORE
#undef FREE_AFTER

const Patterns& patterns() {
  static const Patterns compiled;
  return compiled;
}

// The position in the table is the value; the empty entry at 0 serves numerals without units, such
// as "XX".
constexpr std::array<std::string_view, 10> kRomanUnits = {"", "I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX"};

std::string hyphensToSpaces(std::string words) {
  std::replace(words.begin(), words.end(), '-', ' ');
  return words;
}

// The interpreter's words for the content, or nothing when they still hold a digit (the
// interpreter could not spell it).
std::optional<std::string> spelled(std::string_view content, std::string_view kind, bool hyphensAsSpaces = true) {
  std::string words = SayAsInterpreter::interpret(content, kind);
  if (hyphensAsSpaces) words = hyphensToSpaces(std::move(words));
  if (EnglishTextNormalizer::containsDigit(words)) return std::nullopt;
  return words;
}

// With spellAll false, only a numeral that can hardly be anything else is spelled: "iv" gives
// "four", while "v" gives nothing and stays as written.
std::optional<std::string> romanWords(std::string_view candidate, bool spellAll) {
  if (!spellAll && !EnglishTextNormalizer::isSelfEvidentEnumerator(candidate)) return std::nullopt;
  const std::optional<int> value = EnglishTextNormalizer::romanValue(candidate);
  if (!value || *value <= 0) return std::nullopt;
  return spelled(std::to_string(*value), "cardinal");
}

std::optional<std::int64_t> integerValue(std::string_view digits) { return SayAsInterpreter::parseInteger(digits); }

}  // namespace

// Tens are counted by their letters and units looked up in the table: "xiv" splits into "X" and
// "IV", giving 10 * 1 + 4 = 14. Forms outside the pattern, such as "iiii" or "vx", have no value.
std::optional<int> EnglishTextNormalizer::romanValue(std::string_view candidate) {
  std::string upper(candidate);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const std::optional<RegexMatch> match = patterns().romanForm.firstMatch(upper);
  // In ICU "$" also matches before a final line break, so the end is checked against the full
  // length.
  if (!match || match->begin() != 0 || match->end() != upper.size()) return std::nullopt;
  const std::string tens = match->group(upper, 1);
  const std::string units = match->group(upper, 2);
  const auto unit = std::find(kRomanUnits.begin(), kRomanUnits.end(), units);
  if (unit == kRomanUnits.end()) return std::nullopt;
  return static_cast<int>(10 * tens.size()) + static_cast<int>(unit - kRomanUnits.begin());
}

// Decides whether a marker that stands alone in its text may be spelled. Upper case is refused,
// and so are single letters other than "i" and runs of x alone: "xi" passes, "x", "xx" and "XI" do
// not.
bool EnglishTextNormalizer::isSelfEvidentEnumerator(std::string_view candidate) {
  if (lowercased(candidate) != candidate) return false;
  if (candidate == "i") return true;
  const std::size_t characters = graphemeCount(candidate);
  return characters >= 2 && std::any_of(candidate.begin(), candidate.end(), [](char c) { return c != 'x'; });
}

// Parenthesised markers come first in the result, wherever they stand in the text. No marker is
// counted twice, because the second pattern does not accept an opening parenthesis before the
// numeral.
std::vector<std::string> EnglishTextNormalizer::romanEnumeratorMatches(std::string_view text) {
  std::vector<std::string> candidates;
  for (const RegexMatch& match : patterns().romanParenthesized.findAll(text)) candidates.push_back(match.group(text, 1));
  for (const RegexMatch& match : patterns().romanEnumerator.findAll(text)) candidates.push_back(match.group(text, 2));
  std::vector<std::string> kept;
  for (std::string& candidate : candidates) {
    const std::optional<int> value = romanValue(candidate);
    if (value && *value > 0) kept.push_back(std::move(candidate));
  }
  return kept;
}

std::string EnglishTextNormalizer::apply(const IcuRegex& regex, std::string_view text,
                                         const IcuRegex::Transform& transform) {
  return regex.rewrite(text, transform);
}

std::string EnglishTextNormalizer::spellRomanEnumerators(std::string_view text) {
  // Counted once on the untouched text, since the first rewrite removes markers that the second
  // would still need to see. "(v) or (vi)" holds two, so both are spelled; a lone "(v)" stays.
  const std::size_t count = romanEnumeratorMatches(text).size();
  if (count == 0) return std::string(text);
  const bool spellAll = count != 1;
  std::string out = apply(patterns().romanParenthesized, text,
                          [spellAll](const std::vector<std::string>& groups) -> std::optional<std::string> {
                            const std::optional<std::string> words = romanWords(groups[1], spellAll);
                            if (!words) return std::nullopt;
                            return "(" + *words + ")";
                          });
  return apply(patterns().romanEnumerator, out,
               [spellAll](const std::vector<std::string>& groups) -> std::optional<std::string> {
                 const std::optional<std::string> words = romanWords(groups[2], spellAll);
                 if (!words) return std::nullopt;
                 return groups[1] + *words + groups[3];
               });
}

std::string EnglishTextNormalizer::normalizeForFrontend(std::string_view text) {
  return normalizeWithGrammar(text, [](const std::string& romanSpelled) {
    return NemoTextNormalizer::grammarResult(romanSpelled, NemoTextNormalizer::Language::english);
  });
}

std::string EnglishTextNormalizer::normalizeWithGrammar(std::string_view input, const Grammar& grammar) {
  // Signs first (≥, ±, ×, "5 €", ...): the grammars and the lexicon read none of them.
  const std::string text = spellRomanEnumerators(EnglishSymbolReadings::read(repairUtf8(input)));
  // The grammars first; their output is final whenever they change anything (canonically
  // equivalent spellings count as unchanged).
  const auto normalizePiece = [&grammar](const std::string& piece) {
    std::optional<std::string> rewritten = grammar(piece);
    if (rewritten && !canonicallyEqual(*rewritten, piece)) return std::move(*rewritten);
    return spellNumericForms(piece);
  };
  if (scalarCount(text) <= kMaxSegmentScalars) return EnglishSymbolReadings::nameUnreadSymbols(normalizePiece(text));
  // A longer text a bounded piece at a time, with the white space of each cut put back.
  std::string normalized;
  // The choice between grammar and number passes is made for each piece, so one piece may keep the
  // grammar's output while its neighbour falls back.
  for (const TextSegment& piece : cutIntoSegments(text, kMaxSegmentScalars)) {
    normalized += normalizePiece(std::string(piece.text));
    normalized += piece.separator;
  }
  // Naming must come last: done earlier, "¥5" would reach the grammar as "yen sign 5" and no
  // longer as an amount.
  return EnglishSymbolReadings::nameUnreadSymbols(normalized);
}

bool EnglishTextNormalizer::containsDigit(std::string_view text) {
  for (std::string_view character : graphemes(text)) {
    if (isNumeric(firstScalar(character))) return true;
  }
  return false;
}

// "nineteen ninety" becomes "nineteen nineties" and "two thousand" becomes "two thousands". Runs
// of spaces shrink to one, but text without a word comes back as it was.
std::string EnglishTextNormalizer::pluralizeLastWord(std::string_view words) {
  std::vector<std::string> pieces = splitDroppingEmpty(words, ' ');
  if (pieces.empty()) return std::string(words);
  std::string& last = pieces.back();
  if (last.back() == 'y') {
    last.pop_back();
    last += "ies";
  } else {
    last += "s";
  }
  std::string out;
  for (const std::string& piece : pieces) out += (out.empty() ? "" : " ") + piece;
  return out;
}

std::optional<std::string> EnglishTextNormalizer::spellMeridiemTime(const std::vector<std::string>& groups) {
  const std::optional<std::string> words = spelled(groups[1] + ":" + groups[2], "time");
  if (!words) return std::nullopt;
  // The pattern admits only A or P here, so whatever is not "p" is "a".
  return *words + (lowercased(groups[3]) == "p" ? " p m" : " a m");
}

std::optional<std::string> EnglishTextNormalizer::spellDecade(const std::vector<std::string>& groups) {
  const std::string& digits = groups[1];
  // Only round decades are read: "1995s" stays as written, and "00s" is refused below because its
  // value is 0.
  if (digits.empty() || digits.back() != '0') return std::nullopt;
  const std::optional<std::int64_t> value = integerValue(digits);
  if (!value || *value == 0) return std::nullopt;
  // Four digits are read as a year and two as a plain number, so "80s" goes from "eighty" to
  // "eighties".
  const std::optional<std::string> words = spelled(digits, digits.size() == 4 ? "year" : "cardinal");
  if (!words || words->empty()) return std::nullopt;
  return pluralizeLastWord(*words);
}

std::optional<std::string> EnglishTextNormalizer::spellOrdinal(const std::vector<std::string>& groups) {
  const std::optional<std::int64_t> value = integerValue(groups[1]);
  if (!value) return std::nullopt;
  // 11, 12 and 13 take "th" in every hundred, so the last two digits are tested before the last
  // one: 112 expects "th", 122 expects "nd". A wrong ending such as "22th" is left as written, and
  // the later passes skip it because letters follow the digits.
  const std::int64_t lastTwo = *value % 100;
  const std::int64_t last = *value % 10;
  std::string_view expected = "th";
  if (lastTwo < 11 || lastTwo > 13) {
    if (last == 1) expected = "st";
    if (last == 2) expected = "nd";
    if (last == 3) expected = "rd";
  }
  if (lowercased(groups[2]) != expected) return std::nullopt;
  return spelled(groups[1], "ordinal");
}

std::optional<std::string> EnglishTextNormalizer::spellYear(const std::vector<std::string>& groups) {
  const std::optional<std::int64_t> value = integerValue(groups[1]);
  // Four-digit numbers outside this range, such as 2100, are left for the cardinal pass.
  if (!value || *value < 1000 || *value > 2099) return std::nullopt;
  return spelled(groups[1], "year");
}

// The last three passes must keep their order. The cardinal pattern also matches "007" and "1999",
// so if run earlier it would take them before they could be read as digits or as a year.
std::string EnglishTextNormalizer::spellNumericForms(std::string_view input) {
  const Patterns& p = patterns();
  std::string text = apply(p.meridiemTime, input, spellMeridiemTime);
  text = apply(p.decade, text, spellDecade);
  // The whole part is read as a number and the fraction digit by digit: "3.14" is "three point one
  // four". If either part cannot be spelled, the match stays whole.
  text = apply(p.decimal, text, [](const std::vector<std::string>& groups) -> std::optional<std::string> {
    const std::optional<std::string> whole = spelled(groups[1], "cardinal");
    const std::optional<std::string> fraction = spelled(groups[2], "digits", false);
    if (!whole || !fraction) return std::nullopt;
    return *whole + " point " + *fraction;
  });
  text = apply(p.ordinal, text, spellOrdinal);
  // The pattern needs a second digit after the zero, so a lone "0" passes on to the cardinal pass.
  text = apply(p.leadingZero, text, [](const std::vector<std::string>& groups) {
    return spelled(groups[1], "digits", false);
  });
  text = apply(p.year, text, spellYear);
  return apply(p.cardinal, text, [](const std::vector<std::string>& groups) { return spelled(groups[1], "cardinal"); });
}

}  // namespace vocastrand::frontend
