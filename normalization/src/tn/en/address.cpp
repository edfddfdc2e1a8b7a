/*
 * Reads a street address aloud by turning it into a list of spoken items and joining them. The
 * text must start with a house number, may have a compass direction next, and must reach a street
 * type; after that it may only end or go on with a comma and a tail of city, state and ZIP code.
 * Any token that breaks this shape makes the whole text decline, so no partial reading is
 * returned. House numbers borrow the year reading of the date class.
 */
#include "normalization/src/tn/en/address.hpp"

#include <unordered_map>
#include <vector>

#include "normalization/src/tn/en/date.hpp"
#include "normalization/src/tn/en/number_words.hpp"
#include "normalization/src/tn/en/ordinal.hpp"
#include "normalization/src/tn/en/text.hpp"

namespace tn::en::address {

namespace {

using Table = std::unordered_map<std::string_view, std::string_view>;

// Keys are in lower case because the street token is lowered before the lookup, so "St" and "ST"
// both match.
const Table& suffixes() {
  static const Table kSuffix = {
      {"st", "Street"},   {"ave", "Avenue"},  {"blvd", "Boulevard"}, {"rd", "Road"},
      {"dr", "Drive"},    {"ln", "Lane"},     {"ct", "Court"},       {"pl", "Place"},
      {"ter", "Terrace"}, {"cir", "Circle"},  {"way", "Way"},        {"pkwy", "Parkway"},
      {"hwy", "Highway"}, {"expy", "Expressway"}, {"sq", "Square"},  {"trl", "Trail"},
  };
  return kSuffix;
}

// Matched as typed, so only capitals count as a direction: "N" is North, while "n" stays a plain
// street word.
const Table& directions() {
  static const Table kDirectional = {
      {"N", "North"},     {"S", "South"},     {"E", "East"},          {"W", "West"},
      {"NE", "Northeast"}, {"NW", "Northwest"}, {"SE", "Southeast"}, {"SW", "Southwest"},
  };
  return kDirectional;
}

// Matched as typed, which keeps ordinary lower-case words such as "in" and "or" in the tail from
// turning into Indiana and Oregon.
const Table& states() {
  static const Table kState = {
      {"AL", "Alabama"},        {"AK", "Alaska"},         {"AZ", "Arizona"},       {"AR", "Arkansas"},
      {"CA", "California"},     {"CO", "Colorado"},       {"CT", "Connecticut"},   {"DE", "Delaware"},
      {"FL", "Florida"},        {"GA", "Georgia"},        {"HI", "Hawaii"},        {"ID", "Idaho"},
      {"IL", "Illinois"},       {"IN", "Indiana"},        {"IA", "Iowa"},          {"KS", "Kansas"},
      {"KY", "Kentucky"},       {"LA", "Louisiana"},      {"ME", "Maine"},         {"MD", "Maryland"},
      {"MA", "Massachusetts"},  {"MI", "Michigan"},       {"MN", "Minnesota"},     {"MS", "Mississippi"},
      {"MO", "Missouri"},       {"MT", "Montana"},        {"NE", "Nebraska"},      {"NV", "Nevada"},
      {"NH", "New Hampshire"},  {"NJ", "New Jersey"},     {"NM", "New Mexico"},    {"NY", "New York"},
      {"NC", "North Carolina"}, {"ND", "North Dakota"},   {"OH", "Ohio"},          {"OK", "Oklahoma"},
      {"OR", "Oregon"},         {"PA", "Pennsylvania"},   {"RI", "Rhode Island"},  {"SC", "South Carolina"},
      {"SD", "South Dakota"},   {"TN", "Tennessee"},      {"TX", "Texas"},         {"UT", "Utah"},
      {"VT", "Vermont"},        {"VA", "Virginia"},       {"WA", "Washington"},    {"WV", "West Virginia"},
      {"WI", "Wisconsin"},      {"WY", "Wyoming"},
  };
  return kState;
}

std::optional<std::string_view> lookup(const Table& table, std::string_view key) {
  const auto hit = table.find(key);
  if (hit == table.end()) return std::nullopt;
  return hit->second;
}

// The items after the street type's comma: commas, city words, state names and ZIP codes (digit
// by digit). Anything else (other numbers, symbols, punctuation) is not part of an address, so
// the text declines and a sentence driver tries the shorter span that ends before it.
std::optional<std::string> readTail(std::string_view token) {
  if (token == ",") return std::string(",");
  // States must be tried before plain words, since "IL" is all letters and would otherwise be kept
  // as typed.
  if (const auto state = lookup(states(), token)) return std::string(*state);
  if (token.size() == 5 && text::allDigits(token)) return spell_digits(token);
  if (text::allLetters(token)) return std::string(token);
  return std::nullopt;
}

}  // namespace

std::string read_house_number(std::uint32_t n) {
  // The year reading of 105 is "one oh five"; swapping the single word gives "one zero five". In
  // the same way 1205 gives "twelve zero five".
  const std::string year = date::verbalize_year(n);
  std::vector<std::string> out;
  for (std::string_view word : text::splitWhiteSpace(year)) out.emplace_back(word == "oh" ? "zero" : word);
  return text::join(out, " ");
}

std::optional<std::string> parse(std::string_view input) {
  const std::string_view s = text::trim(input);
  // Text ending in a mark declines, so "12 Main St." is not read with its full stop.
  if (s.empty() || !text::isAsciiAlnum(s.back())) return std::nullopt;
  // Spaces around each comma make it a token of its own, which the checks below rely on.
  const std::string spaced = text::replaceAll(s, ",", " , ");
  const auto tokens = text::splitWhiteSpace(spaced);
  if (tokens.size() < 2) return std::nullopt;
  const auto house = text::parseU32(tokens[0]);
  if (!house) return std::nullopt;
  std::vector<std::string> items = {read_house_number(*house)};
  std::size_t i = 1;
  // Only the token right after the house number can be a direction. "NE" is Northeast here but
  // Nebraska in the tail.
  if (const auto direction = lookup(directions(), tokens[1])) {
    items.emplace_back(*direction);
    i = 2;
  }
  bool complete = false;
  for (; i < tokens.size(); ++i) {
    const std::string_view token = tokens[i];
    // A comma before the street type means that the street name was cut off, as in "12 Main, St".
    if (token == ",") return std::nullopt;
    // The first street type ends the street name, and the next token must then be a comma. "12 St
    // James Rd" therefore declines at "James".
    if (const auto type = lookup(suffixes(), text::asciiLower(token))) {
      items.emplace_back(*type);
      if (i + 1 < tokens.size() && tokens[i + 1] != ",") return std::nullopt;
      for (std::size_t j = i + 1; j < tokens.size(); ++j) {
        auto item = readTail(tokens[j]);
        if (!item) return std::nullopt;
        items.push_back(std::move(*item));
      }
      complete = true;
      break;
    }
    // Numbered streets such as "5th" are read as ordinals; other name words are kept as typed.
    if (auto ordinalWords = ordinal::parse(token)) {
      items.push_back(std::move(*ordinalWords));
    } else {
      items.emplace_back(token);
    }
  }
  // Without a street type the text is only a number and some words, as in "12 apples", so it
  // declines.
  if (!complete) return std::nullopt;
  std::string out;
  for (const std::string& item : items) {
    // A comma joins the item before it, and the item after it still gets a space: "Street,
    // Springfield".
    if (!out.empty() && item != ",") out.push_back(' ');
    out += item;
  }
  return out;
}

}  // namespace tn::en::address
