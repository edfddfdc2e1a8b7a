/*
 * Reads quantities with units by matching a written unit at the end of the text and wording the
 * number in front of it. parse tries four shapes in turn: a decimal with a glued word, a pair of
 * dimensions, a number with a unit from the table, and a rate with a slash. The table is built
 * once and shared by the number and rate readers, and the rate reader calls parse again for its
 * left side. Each reader returns nothing when its shape does not fit, which lets the next one try.
 */
#include "normalization/src/tn/en/measure.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <vector>

#include "normalization/src/tn/en/number_words.hpp"
#include "normalization/src/tn/en/text.hpp"

namespace tn::en::measure {

namespace {

// Both spoken forms are stored because many plurals are irregular or unchanged, as with "feet" and
// "hertz".
struct UnitInfo {
  std::string_view singular;
  std::string_view plural;
};

struct Unit {
  std::string_view key;
  UnitInfo info;
};

// Written units, longest key first, so that "sq ft" is tried before "ft" and "mm" before "m".
const std::vector<Unit>& unitsByLength() {
  // Built on first use and const from then on, so the UnitInfo pointers that findUnit returns stay
  // valid.
  static const std::vector<Unit> kUnits = [] {
    std::vector<Unit> units = {
        {"mm", {"millimeter", "millimeters"}},
        {"cm", {"centimeter", "centimeters"}},
        {"m", {"meter", "meters"}},
        {"km", {"kilometer", "kilometers"}},
        {"in", {"inch", "inches"}},
        {"ft", {"foot", "feet"}},
        {"yd", {"yard", "yards"}},
        {"mi", {"mile", "miles"}},
        {"mg", {"milligram", "milligrams"}},
        {"g", {"gram", "grams"}},
        {"kg", {"kilogram", "kilograms"}},
        {"lb", {"pound", "pounds"}},
        {"lbs", {"pound", "pounds"}},
        {"oz", {"ounce", "ounces"}},
        {"t", {"ton", "tons"}},
        {"ml", {"milliliter", "milliliters"}},
        {"l", {"liter", "liters"}},
        {"L", {"liter", "liters"}},
        {"gal", {"gallon", "gallons"}},
        {"km/h", {"kilometer per hour", "kilometers per hour"}},
        {"kmh", {"kilometer per hour", "kilometers per hour"}},
        {"mph", {"mile per hour", "miles per hour"}},
        {"m/s", {"meter per second", "meters per second"}},
        {"kph", {"kilometer per hour", "kilometers per hour"}},
        {"mbps", {"megabit per second", "megabits per second"}},
        {"gbps", {"gigabit per second", "gigabits per second"}},
        {"kbps", {"kilobit per second", "kilobits per second"}},
        {"s", {"second", "seconds"}},
        {"min", {"minute", "minutes"}},
        {"h", {"hour", "hours"}},
        {"hr", {"hour", "hours"}},
        {"hrs", {"hour", "hours"}},
        {"\u00B0C", {"degree Celsius", "degrees Celsius"}},
        {"\u00B0F", {"degree Fahrenheit", "degrees Fahrenheit"}},
        {"\u00B0K", {"kelvin", "kelvin"}},
        {"C", {"degree Celsius", "degrees Celsius"}},
        {"F", {"degree Fahrenheit", "degrees Fahrenheit"}},
        {"KB", {"kilobyte", "kilobytes"}},
        {"MB", {"megabyte", "megabytes"}},
        {"GB", {"gigabyte", "gigabytes"}},
        {"TB", {"terabyte", "terabytes"}},
        {"sq ft", {"square foot", "square feet"}},
        {"sq m", {"square meter", "square meters"}},
        {"sq km", {"square kilometer", "square kilometers"}},
        {"mm\u00B3", {"cubic millimeter", "cubic millimeters"}},
        {"cm\u00B3", {"cubic centimeter", "cubic centimeters"}},
        {"m\u00B3", {"cubic meter", "cubic meters"}},
        {"km\u00B3", {"cubic kilometer", "cubic kilometers"}},
        {"Hz", {"hertz", "hertz"}},
        {"kHz", {"kilohertz", "kilohertz"}},
        {"MHz", {"megahertz", "megahertz"}},
        {"GHz", {"gigahertz", "gigahertz"}},
        {"psi", {"p s i", "p s i"}},
        {"atm", {"atmosphere", "atmospheres"}},
        {"%", {"percent", "percent"}},
        {"sec", {"second", "seconds"}},
    };
    // Lengths are counted in bytes, so keys with a degree sign or a raised digit sort as longer
    // than they look. New units can be added to the table in any position.
    std::stable_sort(units.begin(), units.end(),
                     [](const Unit& a, const Unit& b) { return a.key.size() > b.key.size(); });
    return units;
  }();
  return kUnits;
}

// Needs an exact match, including case: "MB" is found and "Mb" is not.
const UnitInfo* findUnit(std::string_view key) {
  for (const Unit& unit : unitsByLength()) {
    if (unit.key == key) return &unit.info;
  }
  return nullptr;
}

// Gives the plural alone, since a unit here always follows two numbers. An empty view means the
// unit is not known.
std::string_view dimensionUnit(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kDimensions = {{
      {"m2", "square meters"},        {"m\u00B2", "square meters"},
      {"km2", "square kilometers"},   {"km\u00B2", "square kilometers"},
      {"cm2", "square centimeters"},  {"cm\u00B2", "square centimeters"},
      {"mm2", "square millimeters"},  {"mm\u00B2", "square millimeters"},
      {"ft2", "square feet"},         {"m3", "cubic meters"},
      {"m\u00B3", "cubic meters"},    {"km3", "cubic kilometers"},
      {"km\u00B3", "cubic kilometers"},
  }};
  for (const auto& [written, spoken] : kDimensions) {
    if (written == key) return spoken;
  }
  return {};
}

bool isScaleWord(std::string_view word) {
  const std::string lower = text::asciiLower(word);
  return lower == "thousand" || lower == "million" || lower == "billion" || lower == "trillion";
}

// Whole digits (commas removed) read with "and"; nothing when not digits or beyond the tables.
std::optional<std::string> groupedWholeWords(std::string_view digits) {
  // Commas are removed wherever they stand, without checking the grouping: "1,000" and "10,00"
  // both parse as 1000.
  const auto value = text::parseU128(text::removeChar(digits, ','));
  if (!value) return std::nullopt;
  return number_to_words_and(*value);
}

// "2.5-inch", "1.5x": a decimal with a glued word.
std::optional<std::string> parseGluedSuffix(std::string_view s) {
  std::string_view number;
  std::string_view suffix;
  if (const std::size_t dash = s.find('-'); dash != std::string_view::npos) {
    suffix = s.substr(dash + 1);
    // Cutting at the first dash also turns away negative quantities: "-5 kg" would leave "5 kg" as
    // the suffix, which is not all letters.
    if (!text::allLetters(suffix)) return std::nullopt;
    number = s.substr(0, dash);
  } else if (!s.empty() && (s.back() == 'x' || s.back() == 'X')) {
    // A capital X is spoken as "x" too.
    suffix = "x";
    number = s.substr(0, s.size() - 1);
  } else {
    return std::nullopt;
  }
  const std::size_t point = number.find('.');
  // Only decimals are taken here, so "5-inch" and "2x" get no reading from this function.
  if (point == std::string_view::npos) return std::nullopt;
  const std::string_view fraction = number.substr(point + 1);
  if (!text::allDigits(fraction)) return std::nullopt;
  const auto whole = groupedWholeWords(number.substr(0, point));
  if (!whole) return std::nullopt;
  return *whole + " point " + spell_digits(fraction) + " " + std::string(suffix);
}

// Tells whether the text ends in this unit with a proper boundary before it. This stops "m" from
// matching inside "5 cm", where the character before it is "c".
bool isCandidate(std::string_view s, std::string_view key) {
  if (!text::endsWith(s, key)) return false;
  // Returning here keeps the index below in range when the unit is the whole text;
  // readNumberAndUnit then refuses the empty number.
  if (s.size() == key.size()) return true;
  const char before = s[s.size() - key.size() - 1];
  // Single letters need a space, so "5 m" is a length while "5m" is left alone. The percent sign
  // is not a letter and may touch its digit, as in "5%".
  if (key.size() == 1 && text::isAsciiLetter(key.front())) return before == ' ';
  return before == ' ' || text::isAsciiDigit(before);
}

// The reading of the number before one candidate unit; nothing moves on to the next candidate.
std::optional<std::string> readNumberAndUnit(std::string_view numberText, std::string_view key,
                                             const UnitInfo& unit) {
  numberText = text::trim(numberText);
  if (numberText.empty()) return std::nullopt;
  // "1990 s" is a decade, not a duration.
  if (key == "s" && numberText.size() == 4 && text::allDigits(numberText) &&
      *text::parseU32(numberText) % 10 == 0) {
    // Only the key "s" after a four-digit multiple of ten is held back: "1995 s" still reads as
    // seconds. The digit test before parseU32 is what allows its result to be used unchecked.
    return std::nullopt;
  }
  const auto words = text::splitWhiteSpace(numberText);
  if (words.size() >= 2 && isScaleWord(words.back())) {
    // The pointer difference gives the offset of the scale word, which works because the split
    // words are views into numberText. For "5 million km" it leaves "5" as the number.
    const std::string_view before = text::trimEnd(numberText.substr(0, words.back().data() - numberText.data()));
    const std::string digits = text::removeChar(before, ',');
    if (text::allDigits(digits)) {
      const auto value = text::parseU128(digits);
      if (value) {
        const auto whole = number_to_words_and(*value);
        if (!whole) return std::nullopt;
        // The unit is plural after a scale word even when the count is 1, as in "one million
        // meters".
        return *whole + " " + text::asciiLower(words.back()) + " " + std::string(unit.plural);
      }
    }
  }
  bool negative = false;
  if (numberText.front() == '-') {
    negative = true;
    // The minus is taken off before the character check below, which allows digits and points
    // only. The trim permits a space after the sign.
    numberText = text::trim(numberText.substr(1));
  }
  const std::string digits = text::removeChar(numberText, ',');
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (!text::isAsciiDigit(c) && c != '.') return std::nullopt;
  }
  const std::string sign = negative ? "minus " : "";
  if (const std::size_t point = digits.find('.'); point != std::string::npos) {
    const std::string_view view(digits);
    const std::string_view whole = view.substr(0, point);
    const std::string_view fraction = view.substr(point + 1);
    // Refuses a trailing point and a second point, so "5. kg" and "1.2.3 kg" get no reading.
    if (fraction.empty() || fraction.find('.') != std::string_view::npos) return std::nullopt;
    // A missing whole part counts as 0, so ".5 kg" is worded as 0.5. The value cannot be negative
    // because the sign is already gone, which makes the cast to unsigned exact.
    const auto value = whole.empty() ? std::optional<std::int64_t>(0) : text::parseI64(whole);
    if (!value) return std::nullopt;
    const auto wholeWords = number_to_words_and(static_cast<u128>(*value));
    if (!wholeWords) return std::nullopt;
    // A decimal always takes the plural, even "1.0 kg".
    return sign + *wholeWords + " point " + spell_digits(fraction) + " " + std::string(unit.plural);
  }
  const auto value = text::parseU128(digits);
  if (!value) return std::nullopt;
  const auto words128 = number_to_words_and(*value);
  if (!words128) return std::nullopt;
  // The comparison uses the magnitude without its sign, so both 1 and -1 take the singular.
  return sign + *words128 + " " + std::string(*value == 1 ? unit.singular : unit.plural);
}

std::optional<std::string> parseNumberAndUnit(std::string_view s) {
  for (const Unit& unit : unitsByLength()) {
    if (!isCandidate(s, unit.key)) continue;
    // A unit that matches but has no readable number before it does not end the search; shorter
    // keys are still tried.
    if (auto reading = readNumberAndUnit(s.substr(0, s.size() - unit.key.size()), unit.key, unit.info)) {
      return reading;
    }
  }
  return std::nullopt;
}

// "5 kg/m³", "100/s".
std::optional<std::string> parsePer(std::string_view s) {
  const std::size_t slash = s.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view left = text::trim(s.substr(0, slash));
  const UnitInfo* unit = findUnit(text::trim(s.substr(slash + 1)));
  if (unit == nullptr) return std::nullopt;
  // The left side stops at the first slash and so holds none itself, which ends the recursion
  // after one level. "5 kg" is read by parse, while the bare "100" of "100/s" falls back to
  // groupedWholeWords.
  auto leftWords = parse(left);
  if (!leftWords) leftWords = groupedWholeWords(left);
  if (!leftWords) return std::nullopt;
  // The unit after "per" is singular whatever the amount: "5 kg/m³" ends in "per cubic meter".
  return *leftWords + " per " + std::string(unit->singular);
}

}  // namespace

std::optional<std::string> parse_dimension(std::string_view s) {
  // Everything after the first space must be the unit, so the numbers have to be written together:
  // "10x20 m2" reads "ten by twenty square meters", and "10 x 20 m2" is refused.
  const std::size_t space = s.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view spoken = dimensionUnit(s.substr(space + 1));
  if (spoken.empty()) return std::nullopt;
  const std::string_view numbers = s.substr(0, space);
  const std::size_t by = numbers.find_first_of("xX");
  if (by == std::string_view::npos) return std::nullopt;
  const std::string_view first = numbers.substr(0, by);
  const std::string_view second = numbers.substr(by + 1);
  // The digit test on the second part also rejects a third dimension, since "2x3x4" leaves "3x4"
  // there.
  if (!text::allDigits(first) || !text::allDigits(second)) return std::nullopt;
  const auto firstWords = groupedWholeWords(first);
  const auto secondWords = groupedWholeWords(second);
  if (!firstWords || !secondWords) return std::nullopt;
  return *firstWords + " by " + *secondWords + " " + std::string(spoken);
}

std::optional<std::string> parse(std::string_view input) {
  const std::string_view s = text::trim(input);
  if (s.empty()) return std::nullopt;
  if (auto reading = parseGluedSuffix(s)) return reading;
  if (auto reading = parse_dimension(s)) return reading;
  // Runs before the rate reader so that units listed with a slash, such as "km/h", use their own
  // table entry instead of being split at the slash.
  if (auto reading = parseNumberAndUnit(s)) return reading;
  return parsePer(s);
}

}  // namespace tn::en::measure
