/*
 * Splits a spoken measure into a number and a unit phrase and joins the written forms with a
 * space. parse lowers and trims the text, then tries two fixed endings, then a rate around "per",
 * and last parse_number_and_unit for a plain number and unit. Numbers go through numberOf, while
 * unit phrases come from one ordered table that is searched by ending in parse_number_and_unit and
 * by whole phrase in get_unit_symbol. The matching is case-sensitive, so the helpers need text
 * that is already lower-case. Any part that does not read gives nothing instead of a partial
 * result.
 */
#include "normalization/src/itn/en/measure.hpp"

#include <array>

#include "normalization/src/itn/en/cardinal.hpp"
#include "normalization/src/itn/en/decimal.hpp"
#include "normalization/src/itn/en/text.hpp"

namespace itn::en::measure {

namespace {

// The number of a number part: a decimal when it holds "point", otherwise a cardinal.
std::optional<std::string> numberOf(std::string_view part) {
  const std::string_view p = text::trim(part);
  // Trimming removes the space that " point " needs in front, so a part that opens with "point"
  // has its own test. Text without "point" must not go to decimal::parse, which would keep the
  // scale word ("five million" as "5 million") where the cardinal reading gives plain digits.
  if (text::contains(p, " point ") || (p.size() > 5 && text::startsWith(p, "point "))) return decimal::parse(p);
  const auto value = cardinal::words_to_int64(p);
  if (!value) return std::nullopt;
  return std::to_string(*value);
}

}  // namespace

// Row order matters, because parse_number_and_unit takes the topmost row that ends the text: "
// kilo watt hours" must stand above " watt hours", and that above " hours", or "three kilo watt
// hours" would leave "three kilo watt" as its number. The leading space makes a match begin at a
// word, so " meters" does not match the end of "five kilometers". A new row belongs above any
// shorter row that is its ending.
const std::vector<std::pair<std::string_view, std::string_view>>& get_unit_mappings() {
  static const std::vector<std::pair<std::string_view, std::string_view>> table = {
      {" kilo watt hours", "kWh"},      {" giga watt hours", "gWh"},    {" mega watt hours", "MWh"},
      {" watt hours", "Wh"},            {" kilograms force", "kgf"},    {" astronomical units", "au"},
      {" miles per hour", "mph"},       {" kilometers per hour", "km/h"}, {" square kilometers", "km\u00B2"},
      {" square kilometer", "km\u00B2"}, {" square meters", "m\u00B2"},  {" square meter", "m\u00B2"},
      {" square feet", "sq ft"},        {" square foot", "sq ft"},      {" square miles", "sq mi"},
      {" square mile", "sq mi"},        {" cubic meters", "m\u00B3"},   {" cubic meter", "m\u00B3"},
      {" cubic deci meters", "dm\u00B3"}, {" cubic decimeters", "dm\u00B3"}, {" peta bytes", "pb"},
      {" petabytes", "pb"},             {" giga bytes", "gb"},          {" gigabytes", "gb"},
      {" mega bytes", "mb"},            {" megabytes", "mb"},           {" kilo bytes", "kb"},
      {" kilobytes", "kb"},             {" kilobits", "kb"},            {" bytes", "b"},
      {" megawatts", "mW"},             {" megawatt", "mW"},            {" kilowatts", "kW"},
      {" kilowatt", "kW"},              {" gigawatts", "gW"},           {" watts", "W"},
      {" watt", "W"},                   {" horsepower", "hp"},          {" gigabits per second", "gbps"},
      {" gigabit per second", "gbps"},  {" megabits per second", "mbps"}, {" megabit per second", "mbps"},
      {" degrees celsius", "\u00B0C"},  {" degree celsius", "\u00B0C"}, {" degrees fahrenheit", "\u00B0F"},
      {" degree fahrenheit", "\u00B0F"}, {" kelvin", "K"},              {" megahertz", "mhz"},
      {" kilohertz", "khz"},            {" hertz", "hz"},               {" milli volt", "mv"},
      {" millivolts", "mv"},            {" volts", "v"},                {" volt", "v"},
      {" mega siemens", "ms"},          {" micrometers", "\u03BCm"},    {" micrometer", "\u03BCm"},
      {" nanometers", "nm"},            {" nanometer", "nm"},           {" millimeters", "mm"},
      {" millimeter", "mm"},            {" centimeters", "cm"},         {" centimeter", "cm"},
      {" kilometers", "km"},            {" kilometer", "km"},           {" meters", "m"},
      {" meter", "m"},                  {" feet", "ft"},                {" foot", "ft"},
      {" miles", "mi"},                 {" mile", "mi"},                {" ounces", "oz"},
      {" ounce", "oz"},                 {" kilograms", "kg"},           {" kilogram", "kg"},
      {" grams", "g"},                  {" gram", "g"},                 {" kilo liters", "kl"},
      {" milliliters", "ml"},           {" milliliter", "ml"},          {" liters", "l"},
      {" liter", "l"},                  {" c c", "cc"},                 {" hectares", "ha"},
      {" hectare", "ha"},               {" hours", "h"},                {" hour", "h"},
      {" lumens", "lm"},                {" lumen", "lm"},               {" percent", "%"},
  };
  return table;
}

std::optional<std::string> get_unit_symbol(std::string_view input) {
  const std::string_view unit = text::trim(input);
  for (const auto& [spokenForm, symbol] : get_unit_mappings()) {
    const std::string_view spoken = text::trim(spokenForm);
    // Dropping the final "s" lets a plural row serve the singular too: "gigawatt" is found through
    // " gigawatts" although it has no row. This holds just for whole-phrase lookups; the search by
    // ending in parse_number_and_unit needs the row as spelled.
    if (unit == spoken || unit == text::stripTrailingRepeats(spoken, "s")) return std::string(symbol);
  }
  struct Fallback {
    std::initializer_list<std::string_view> words;
    std::string_view symbol;
  };
  // Consulted after the table, so a phrase found in both takes the table's symbol. Words that
  // stand only here, such as "second", "minute" and "litre", work after "per", "square" or "cubic"
  // but not straight after a number: "five seconds" gives nothing, while "five meters per second"
  // gives "5 m/s".
  static const std::array<Fallback, 17> kFallback = {{
      {{"foot", "feet"}, "ft"},
      {{"mile", "miles"}, "mi"},
      {{"hour", "hours"}, "h"},
      {{"gram", "grams"}, "g"},
      {{"meter", "meters"}, "m"},
      {{"liter", "liters", "litre", "litres"}, "l"},
      {{"second", "seconds"}, "s"},
      {{"minute", "minutes"}, "min"},
      {{"hectare", "hectares"}, "ha"},
      {{"kilogram", "kilograms"}, "kg"},
      {{"kilometer", "kilometers"}, "km"},
      {{"decimeter", "decimeters", "deci meter", "deci meters"}, "dm"},
      {{"nanometer", "nanometers"}, "nm"},
      {{"centimeter", "centimeters"}, "cm"},
      {{"millimeter", "millimeters"}, "mm"},
      {{"micrometer", "micrometers"}, "\u03BCm"},
      {{"milliliter", "milliliters"}, "ml"},
  }};
  for (const Fallback& fallback : kFallback) {
    for (const std::string_view word : fallback.words) {
      if (unit == word) return std::string(fallback.symbol);
    }
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> parse_number_and_unit(std::string_view input) {
  std::string_view r = input;
  bool negative = false;
  // The sign is taken off before the unit is sought and put back on the finished number, so
  // numberOf sees the magnitude alone.
  if (r.size() > 5 && text::startsWith(r, "minus ")) {
    r.remove_prefix(6);
    negative = true;
  }
  std::string_view numberPart;
  std::string unit;
  // Tested before the table search; the 15 characters cut off are the length of " miles per hour".
  if (r.size() > 14 && text::endsWith(r, " miles per hour")) {
    unit = "mph";
    numberPart = r.substr(0, r.size() - 15);
  } else if (const std::size_t at = r.rfind(" square "); at != std::string_view::npos) {
    // The area unit is built from the plain unit after "square": "ten square meters" looks up
    // "meters" and appends the superscript to "m". Feet and miles take the "sq" form instead. An
    // unknown unit ends the reading here, with no second try in the table.
    const auto symbol = get_unit_symbol(r.substr(at + 8));
    if (!symbol) return std::nullopt;
    unit = *symbol == "ft" ? "sq ft" : *symbol == "mi" ? "sq mi" : *symbol + "\u00B2";
    numberPart = r.substr(0, at);
  } else if (const std::size_t cubic = r.rfind(" cubic "); cubic != std::string_view::npos) {
    const auto symbol = get_unit_symbol(r.substr(cubic + 7));
    if (!symbol) return std::nullopt;
    unit = *symbol + "\u00B3";
    numberPart = r.substr(0, cubic);
  } else {
    // The first hit must stop the loop, since a later and shorter row could match as well and
    // overwrite the longer unit.
    for (const auto& [spoken, symbol] : get_unit_mappings()) {
      if (!text::endsWith(r, spoken)) continue;
      unit = std::string(symbol);
      numberPart = r.substr(0, r.size() - spoken.size());
      break;
    }
    // No symbol in the table is empty, so an empty unit means that no row matched.
    if (unit.empty()) return std::nullopt;
  }
  const auto number = numberOf(numberPart);
  if (!number) return std::nullopt;
  return std::make_pair((negative ? "-" : "") + *number, unit);
}

std::optional<std::string> parse(std::string_view input) {
  const std::string lowered = text::lower(text::trim(input));
  const std::string_view l = lowered;
  bool fixedEnding = false;
  // The shorter of the two endings has 15 characters, so shorter text cannot match either.
  if (l.size() > 14) {
    constexpr std::string_view kMph = " miles per hour";
    constexpr std::string_view kPressure = " kilograms force per square centimeter";
    // Without this case the rate loop would read "sixty miles per hour" as 60 mi/h, from "miles"
    // and "hour" looked up separately.
    if (text::endsWith(l, kMph)) {
      fixedEnding = true;
      if (const auto number = numberOf(l.substr(0, l.size() - kMph.size()))) return *number + " mph";
    } else if (text::endsWith(l, kPressure)) {
      // Set even when the number fails to read, because the flag records that the ending matched
      // and so keeps the rate loop out.
      fixedEnding = true;
      if (const auto number = numberOf(l.substr(0, l.size() - kPressure.size()))) return *number + " kgf/cm\u00B2";
    }
  }
  // A number that does not read before a fixed ending is left to the general reading, not to
  // the rates ("minus five miles per hour" is -5 mph, not -5 mi/h).
  for (const std::string_view connector : {std::string_view(" per square "), std::string_view(" per cubic "),
                                           std::string_view(" per ")}) {
    if (fixedEnding) break;
    // The plain " per " has to come last in the list: it also occurs in "per square" and "per
    // cubic", and would leave "square meter" to be looked up as the rate unit.
    const std::size_t at = l.find(connector);
    if (at == std::string_view::npos) continue;
    const std::string_view before = l.substr(0, at);
    const std::string_view after = l.substr(at + connector.size());
    // A plain rate needs a unit on both sides: "sixty kilometers per hour" splits into 60 with
    // "km" and then "h", giving "60 km/h".
    if (connector == " per ") {
      const auto numberAndUnit = parse_number_and_unit(before);
      const auto rateUnit = get_unit_symbol(after);
      if (numberAndUnit && rateUnit) return numberAndUnit->first + " " + numberAndUnit->second + "/" + *rateUnit;
    } else {
      // Here a bare number stands before the connector, with no unit of its own: "five per square
      // meter" becomes "5 /m²".
      const auto number = numberOf(before);
      const auto unit = get_unit_symbol(after);
      if (number && unit) return *number + " /" + *unit + (connector == " per square " ? "\u00B2" : "\u00B3");
    }
    // Just the first connector found is tried. When its sides do not read, the whole text goes on
    // to the general reading, which is how "ten gigabits per second" still reaches its table row
    // and gives "10 gbps": "gigabits" alone has no row.
    break;
  }
  const auto numberAndUnit = parse_number_and_unit(l);
  if (!numberAndUnit) return std::nullopt;
  return numberAndUnit->first + " " + numberAndUnit->second;
}

}  // namespace itn::en::measure
