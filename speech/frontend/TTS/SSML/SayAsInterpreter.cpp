/*
 * Turns the content of a say-as tag into words according to its interpret-as value. The interpret
 * method normalises that value, trims the content and dispatches to one reading, which filters or
 * splits the content, parses the numbers and spells them through spellOutCardinal or ordinalWord.
 * The cardinal, ordinal, year, date, time and fraction readings hand the content back when they
 * cannot read it, so the caller still has something to speak. Apart from regular expressions built
 * once, nothing is shared between calls.
 */
#include "speech/frontend/TTS/SSML/SayAsInterpreter.hpp"

#include <array>

#include "speech/foundation/StringUtils.hpp"
#include "speech/frontend/TTS/SSML/EnglishSpellOut.hpp"
#include "speech/text/Graphemes.hpp"
#include "speech/text/IcuRegex.hpp"
#include "speech/text/Utf8.hpp"

using namespace vocastrand::text;

namespace vocastrand::frontend {
namespace {

// Indexed by the number itself, so slot 0 is an unused filler; kMonthNames below follows the same
// scheme.
constexpr std::array<std::string_view, 20> kOrdinalWords = {
    "",           "first",      "second",      "third",      "fourth",    "fifth",     "sixth",
    "seventh",    "eighth",     "ninth",       "tenth",      "eleventh",  "twelfth",   "thirteenth",
    "fourteenth", "fifteenth",  "sixteenth",   "seventeenth", "eighteenth", "nineteenth"};
constexpr std::array<std::string_view, 13> kMonthNames = {"",      "January",  "February", "March",  "April",
                                                          "May",   "June",     "July",     "August", "September",
                                                          "October", "November", "December"};
constexpr std::array<std::string_view, 10> kDigitWords = {"zero", "one", "two",   "three", "four",
                                                          "five", "six", "seven", "eight", "nine"};

// Like the two patterns below, built on first use and then shared by later calls.
const IcuRegex& digitPattern() {
  static const IcuRegex pattern("\\d+");
  return pattern;
}
const IcuRegex& minutePattern() {
  static const IcuRegex pattern("(\\d+)'");
  return pattern;
}
const IcuRegex& secondPattern() {
  static const IcuRegex pattern("(\\d+)\\\"");
  return pattern;
}

// A user-perceived character that is a number: its first scalar has a Unicode numeric type.
bool isNumberCharacter(std::string_view character) {
  return !character.empty() && isNumeric(firstScalar(character));
}

// Drops separators and symbols so that "1,234" becomes "1234". Only the plain hyphen counts as a
// minus, and it is kept wherever it stands, not just in front.
std::string keepCharacters(std::string_view text, bool keepMinus) {
  std::string kept;
  for (std::string_view character : graphemes(text)) {
    if (isNumberCharacter(character) || (keepMinus && character == "-")) kept += character;
  }
  return kept;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// The neighbours are checked for existence before they are read. A point that ends a sentence, as
// in "3.", therefore does not count.
bool pointBetweenDigitsAt(const std::vector<std::string_view>& characters, std::size_t i) {
  return characters[i] == "." && i > 0 && i + 1 < characters.size() && isNumberCharacter(characters[i - 1]) &&
         isNumberCharacter(characters[i + 1]);
}

bool hasPointBetweenDigits(std::string_view text) {
  const std::vector<std::string_view> characters = graphemes(text);
  for (std::size_t i = 0; i < characters.size(); ++i) {
    if (pointBetweenDigitsAt(characters, i)) return true;
  }
  return false;
}

// Reads "<integer>.<digits>" (the number characters, "-" and the points that stand between two
// number characters of the content) as a decimal: three point five. Anything else — two points,
// a sign inside, no digits on one side — is not a decimal.
std::optional<std::string> spellDecimal(std::string_view text) {
  const std::vector<std::string_view> characters = graphemes(text);
  std::string kept;
  for (std::size_t i = 0; i < characters.size(); ++i) {
    const std::string_view character = characters[i];
    const bool pointBetweenDigits = pointBetweenDigitsAt(characters, i);
    if (isNumberCharacter(character) || character == "-" || pointBetweenDigits) kept += character;
  }
  // The caller must have found a point between digits first; this search then succeeds, and both
  // parts can be cut around it.
  const std::size_t point = kept.find('.');
  // A second point, as in "1.2.3", rules out a decimal.
  if (kept.find('.', point + 1) != std::string::npos) return std::nullopt;
  std::string_view whole = std::string_view(kept).substr(0, point);
  const std::string_view fraction = std::string_view(kept).substr(point + 1);
  // The sign is taken off and spoken separately, since the integer part of "-0.5" is 0 and would
  // lose it: the result is "minus zero point five".
  const bool negative = !whole.empty() && whole.front() == '-';
  if (negative) whole.remove_prefix(1);
  if (whole.empty() || whole.front() == '+' || whole.front() == '-') return std::nullopt;
  const std::optional<std::int64_t> integer = SayAsInterpreter::parseInteger(whole);
  if (!integer || fraction.empty()) return std::nullopt;
  // interpretDigits would silently skip anything but ASCII digits, so such a fraction is refused
  // here instead of being read with gaps.
  for (char c : fraction) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::string words = negative ? "minus " : "";
  words += spellOutCardinal(*integer);
  words += " point ";
  // The fraction is read digit by digit, which keeps its zeros: "3.05" becomes "three point zero
  // five".
  words += SayAsInterpreter::interpretDigits(fraction);
  return words;
}

}  // namespace

std::optional<std::int64_t> SayAsInterpreter::parseInteger(std::string_view text) {
  return StringUtils::parseDecimalInteger(text);
}

std::string SayAsInterpreter::cardinalWords(std::int64_t number) { return spellOutCardinal(number); }

std::string SayAsInterpreter::interpret(std::string_view content, std::string_view interpretAs,
                                        std::optional<std::string_view> format) {
  // Letter case and surrounding blanks in the attribute do not matter: " Cardinal " selects the
  // same reading as "cardinal".
  const std::string kind = trimSpacesAndTabs(lowercased(interpretAs));
  const std::string text = trimSpacesAndTabs(content);
  if (kind == "characters" || kind == "spell-out") return interpretCharacters(text);
  if (kind == "cardinal" || kind == "number") return interpretCardinal(text);
  if (kind == "ordinal") return interpretOrdinal(text);
  if (kind == "year") {
    const std::string digits = keepCharacters(text, false);
    if (!digits.empty()) {
      if (const auto year = parseInteger(digits)) return interpretYear(*year);
    }
    // An unreadable year and an unknown kind return the content untrimmed, unlike the other
    // fallbacks, which return the trimmed text.
    return std::string(content);
  }
  if (kind == "digits") return interpretDigits(text);
  if (kind == "date") return interpretDate(text, format);
  if (kind == "time") return interpretTime(text);
  if (kind == "telephone") return interpretTelephone(text);
  if (kind == "fraction") return interpretFraction(text);
  return std::string(content);
}

// Splits by user-perceived characters, not bytes, so a letter with a combining accent stays in one
// piece: "ABC" becomes "A B C".
std::string SayAsInterpreter::interpretCharacters(std::string_view text) {
  std::string out;
  bool first = true;
  for (std::string_view character : graphemes(text)) {
    if (!first) out += ' ';
    out += character;
    first = false;
  }
  return out;
}

// The decimal test must come first, because the filter below drops points. For whole numbers,
// "$1,234" is reduced to "1234" and read as "one thousand two hundred thirty-four".
std::string SayAsInterpreter::interpretCardinal(std::string_view text) {
  // A point between two digits makes the content a decimal (3.5 is three point five, never
  // thirty-five); content that is not a readable decimal comes back unchanged.
  if (hasPointBetweenDigits(text)) return spellDecimal(text).value_or(std::string(text));
  const std::string kept = keepCharacters(text, true);
  if (!kept.empty()) {
    if (const auto value = parseInteger(kept)) return cardinalWords(*value);
  }
  return std::string(text);
}

// Letters are filtered out, so "21st" is read from "21" and becomes "twenty-first". A minus is
// dropped as well.
std::string SayAsInterpreter::interpretOrdinal(std::string_view text) {
  const std::string kept = keepCharacters(text, false);
  if (!kept.empty()) {
    if (const auto value = parseInteger(kept)) return ordinalWord(*value);
  }
  return std::string(text);
}

std::string SayAsInterpreter::ordinalWord(std::int64_t number) {
  if (number >= 1 && number <= 19) return std::string(kOrdinalWords[static_cast<std::size_t>(number)]);
  return addOrdinalSuffix(spellOutCardinal(number), number);
}

// Changes only the last word of the cardinal, chosen by the number's last digits; spelled must be
// the cardinal words of the same number. Thus 21 goes from "twenty-one" to "twenty-first", and 112
// from "one hundred twelve" to "one hundred twelfth".
std::string SayAsInterpreter::addOrdinalSuffix(std::string spelled, std::int64_t number) {
  const auto replaceEnding = [&](std::string_view ending, std::string_view replacement) {
    if (!endsWith(spelled, ending)) return false;
    spelled.replace(spelled.size() - ending.size(), ending.size(), replacement);
    return true;
  };
  const std::int64_t lastTwo = number % 100;
  // The teens are tested before the last digit: 112 ends in 2, but its words do not end in "two",
  // and plain suffixing would give "twelveth".
  if (lastTwo == 11 || lastTwo == 12 || lastTwo == 13) {
    if (replaceEnding("eleven", "eleventh") || replaceEnding("twelve", "twelfth") ||
        replaceEnding("thirteen", "thirteenth")) {
      return spelled;
    }
  } else {
    bool replaced = false;
    switch (number % 10) {
      // Applies to the tens words, as in "twenty" to "twentieth". Numbers such as 100 or 110 do
      // not end in "y" and fall through to the plain suffix: "one hundredth", "one hundred tenth".
      case 0: replaced = replaceEnding("y", "ieth"); break;
      case 1: replaced = replaceEnding("one", "first"); break;
      case 2: replaced = replaceEnding("two", "second"); break;
      case 3: replaced = replaceEnding("three", "third"); break;
      case 5: replaced = replaceEnding("five", "fifth"); break;
      case 8: replaced = replaceEnding("eight", "eighth"); break;
      case 9: replaced = replaceEnding("nine", "ninth"); break;
      default: break;
    }
    if (replaced) return spelled;
  }
  // Reached when no irregular ending applied, for example 24, which becomes "twenty-fourth".
  return spelled + "th";
}

// Four-digit years are read in two halves: 1984 is "nineteen eighty-four", 1905 is "nineteen oh
// five" and 1900 is "nineteen hundred". Values outside 1000 to 9999 are read as plain cardinals.
std::string SayAsInterpreter::interpretYear(std::int64_t year) {
  if (year < 1000 || year > 9999) return cardinalWords(year);
  const std::int64_t hi = year / 100;
  const std::int64_t lo = year % 100;
  if (lo == 0) return year == 2000 ? "two thousand" : cardinalWords(hi) + " hundred";
  // Must precede the "oh" case below, or 2005 would become "twenty oh five" instead of "two
  // thousand five".
  if (year >= 2001 && year <= 2009) return "two thousand " + cardinalWords(lo);
  if (lo >= 10) return cardinalWords(hi) + " " + cardinalWords(lo);
  return cardinalWords(hi) + " oh " + cardinalWords(lo);
}

// Speaks ASCII digits one by one and skips everything else, so "4-0-7" gives "four zero seven".
// Text without such a digit gives an empty string.
std::string SayAsInterpreter::interpretDigits(std::string_view text) {
  std::vector<std::string> words;
  for (std::string_view character : graphemes(text)) {
    if (character.size() == 1 && character[0] >= '0' && character[0] <= '9') {
      words.emplace_back(kDigitWords[static_cast<std::size_t>(character[0] - '0')]);
    }
  }
  return joined(words);
}

std::string SayAsInterpreter::interpretTelephone(std::string_view text) {
  return interpretDigits(keepCharacters(text, false));
}

// Takes runs of digits in text order, whatever separates them: "2024-03-15" gives {2024, 3, 15}.
// Month names are not recognised.
std::vector<std::int64_t> SayAsInterpreter::extractDateComponents(std::string_view text) {
  std::vector<std::int64_t> components;
  for (const RegexMatch& match : digitPattern().findAll(text)) {
    if (const auto value = parseInteger(match.group(text, 0))) components.push_back(*value);
  }
  return components;
}

std::string SayAsInterpreter::interpretDate(std::string_view text, std::optional<std::string_view> format) {
  const std::vector<std::int64_t> components = extractDateComponents(text);
  if (components.empty()) return std::string(text);
  // The default order is month, day, year; lowercasing lets "DMY" match the table in formatDate.
  const std::string order = format ? lowercased(*format) : std::string("mdy");
  std::string formatted = formatDate(components, order);
  // formatDate signals failure by an empty string, and the original text is then used.
  return formatted.empty() ? std::string(text) : formatted;
}

// With "ymd", {2024, 3, 15} becomes "twenty twenty-four March fifteenth". Components beyond the
// length of the format are ignored.
std::string SayAsInterpreter::formatDate(const std::vector<std::int64_t>& components, std::string_view format) {
  // Each format: the parts it says, in order ('m' month, 'd' day, 'y' year), each taken from the
  // component at the same position.
  static constexpr std::array<std::string_view, 8> kFormats = {"mdy", "dmy", "ymd", "md", "dm", "y", "m", "d"};
  // An unknown format keeps this order.
  std::string_view order = "mdy";
  for (std::string_view known : kFormats) {
    if (format == known) order = known;
  }
  // This check also guards the indexing in the loop below.
  if (components.size() < order.size()) return {};
  std::vector<std::string> words;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::int64_t component = components[i];
    switch (order[i]) {
      case 'm':
        // The range check protects the table lookup and rejects a date in the wrong order:
        // 2024-03-15 read as "mdy" would have month 2024.
        if (component < 1 || component > 12) return {};
        words.emplace_back(kMonthNames[static_cast<std::size_t>(component)]);
        break;
      case 'd': words.push_back(ordinalWord(component)); break;
      default: words.push_back(interpretYear(component)); break;
    }
  }
  return joined(words);
}

// Quote marks are tested before the colon, so content with both is treated as a duration.
std::string SayAsInterpreter::interpretTime(std::string_view text) {
  if (text.find('\'') != std::string_view::npos || text.find('"') != std::string_view::npos) {
    return interpretDuration(text);
  }
  if (text.find(':') != std::string_view::npos) return interpretClockTime(text);
  return std::string(text);
}

std::string SayAsInterpreter::interpretDuration(std::string_view text) {
  // A missing or unparsable amount counts as 0, which leaves that unit out of the result.
  const auto amount = [&](const IcuRegex& pattern) -> std::int64_t {
    const std::optional<RegexMatch> match = pattern.firstMatch(text);
    if (!match) return 0;
    return parseInteger(match->group(text, 1)).value_or(0);
  };
  const std::int64_t minutes = amount(minutePattern());
  const std::int64_t seconds = amount(secondPattern());
  std::vector<std::string> parts;
  // 1'30" becomes "one minute thirty seconds", and 0'45" just "forty-five seconds". When both
  // amounts are zero the text comes back unchanged.
  if (minutes >= 1) parts.push_back(cardinalWords(minutes) + (minutes == 1 ? " minute" : " minutes"));
  if (seconds >= 1) parts.push_back(cardinalWords(seconds) + (seconds == 1 ? " second" : " seconds"));
  if (parts.empty()) return std::string(text);
  return joined(parts);
}

// Reads the first two numbers as hour and minute: "3:00" is "three o'clock", "3:05" is "three oh
// five" and "10:30" is "ten thirty". The values are not checked against a clock's range.
std::string SayAsInterpreter::interpretClockTime(std::string_view text) {
  std::vector<std::int64_t> numbers;
  for (const std::string& piece : splitDroppingEmpty(text, ':')) {
    if (const auto value = parseInteger(trimSpacesAndTabs(piece))) numbers.push_back(*value);
  }
  if (numbers.size() < 2) return std::string(text);
  const std::int64_t hour = numbers[0];
  const std::int64_t minute = numbers[1];
  if (minute == 0) return cardinalWords(hour) + " o'clock";
  if (minute >= 1 && minute <= 9) return cardinalWords(hour) + " oh " + cardinalWords(minute);
  return cardinalWords(hour) + " " + cardinalWords(minute);
}

// A plus sign counts as a space, so "1 1/2" and "1+1/2" both split into a whole part and a
// fraction and give "one and one half".
std::string SayAsInterpreter::interpretFraction(std::string_view text) {
  std::string spaced(text);
  for (char& c : spaced) {
    if (c == '+') c = ' ';
  }
  const std::vector<std::string> pieces = splitDroppingEmpty(spaced, ' ');
  if (pieces.size() == 2) {
    if (const auto whole = parseInteger(pieces[0])) {
      if (const auto fraction = parseFractionPart(pieces[1])) return cardinalWords(*whole) + " and " + *fraction;
    }
  }
  // Also catches spaces around the slash. "1 /2" splits into two pieces, but "/2" alone is no
  // fraction, so the full text is tried and gives "one half".
  if (const auto fraction = parseFractionPart(text)) return *fraction;
  return std::string(text);
}

// Needs exactly two non-empty pieces around the slashes. A denominator below 1 is refused, so
// "1/0" is not spelled as a fraction.
std::optional<std::string> SayAsInterpreter::parseFractionPart(std::string_view text) {
  const std::vector<std::string> pieces = splitDroppingEmpty(text, '/');
  if (pieces.size() != 2) return std::nullopt;
  const auto numerator = parseInteger(trimSpacesAndTabs(pieces[0]));
  const auto denominator = parseInteger(trimSpacesAndTabs(pieces[1]));
  if (!numerator || !denominator || *denominator < 1) return std::nullopt;
  return spellFraction(*numerator, *denominator);
}

// Halves and quarters have their own words; other denominators use the ordinal, with an "s" unless
// the numerator is 1: 1/3 is "one third", 2/3 is "two thirds".
std::string SayAsInterpreter::spellFraction(std::int64_t numerator, std::int64_t denominator) {
  if (denominator == 2) return numerator == 1 ? "one half" : cardinalWords(numerator) + " halves";
  if (denominator == 4) return numerator == 1 ? "one quarter" : cardinalWords(numerator) + " quarters";
  std::string words = cardinalWords(numerator) + " " + ordinalWord(denominator);
  if (numerator != 1) words += "s";
  return words;
}

}  // namespace vocastrand::frontend
