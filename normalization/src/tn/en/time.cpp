/*
 * Reads a clock time by peeling optional endings off a lower-cased copy, first the time zone and
 * then AM or PM, and reading what is left. A body with a colon may stand alone; a bare hour or a
 * dotted time counts only when AM or PM was present. The stripped endings are appended to the
 * reading in their spoken form, period before zone.
 */
#include "normalization/src/tn/en/time.hpp"

#include <array>
#include <vector>

#include "normalization/src/tn/en/number_words.hpp"
#include "normalization/src/tn/en/text.hpp"

namespace tn::en::time {

namespace {

std::string unit(std::uint32_t value, std::string_view name) {
  return number_to_words(value) + " " + std::string(name) + (value == 1 ? "" : "s");
}

// Accepts two or three parts on a 24-hour clock; a part that is empty or not a number rejects the
// whole text. Two parts read as hour and minute, three as counted units: "1:30:45" gives "one hour
// thirty minutes and forty five seconds".
std::optional<std::string> spell_colon_time(std::string_view body, bool noPeriod) {
  std::vector<std::uint32_t> values;
  for (std::string_view part : text::splitAll(body, ':')) {
    const auto value = parse_u32(part);
    if (!value) return std::nullopt;
    values.push_back(*value);
  }
  if (values.size() == 2 && values[0] <= 23 && values[1] <= 59) {
    return spell_hour_minute(values[0], values[1], noPeriod);
  }
  if (values.size() == 3 && values[0] <= 23 && values[1] <= 59 && values[2] <= 59) {
    return unit(values[0], "hour") + " " + unit(values[1], "minute") + " and " + unit(values[2], "second");
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> parse_u32(std::string_view s) { return text::parseU32(text::trim(s)); }

std::string spell_hour_minute(std::uint32_t hour, std::uint32_t minute, bool noPeriod) {
  const std::string h = number_to_words(hour);
  // Minutes 1 to 9 take "oh", so 7 and 5 give "seven oh five"; minute 0 is left out or becomes
  // "o'clock".
  if (minute >= 10) return h + " " + number_to_words(minute);
  if (minute >= 1) return h + " oh " + number_to_words(minute);
  return noPeriod ? h + " o'clock" : h;
}

std::optional<std::string> parse(std::string_view input) {
  // Markers are ASCII, so ASCII lower-casing keeps every byte offset of the trimmed text.
  const std::string s = text::asciiLower(text::trim(input));
  // rest views s, while zone and period view static literals and reading owns its text, so nothing
  // returned points into the local s.
  std::string_view rest(s);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kZones = {{
      {"e.s.t", "EST"}, {"est", "EST"}, {"p.s.t", "PST"}, {"pst", "PST"},
      {"c.s.t", "CST"}, {"cst", "CST"}, {"m.s.t", "MST"}, {"mst", "MST"},
      {"g.m.t", "GMT"}, {"gmt", "GMT"}, {"u.t.c", "UTC"}, {"utc", "UTC"},
  }};
  std::string_view zone;
  if (rest.size() >= 3) {
    for (const auto& [written, spoken] : kZones) {
      if (written.size() == 5 && rest.size() <= 4) continue;
      if (text::endsWith(rest, written)) {
        rest.remove_suffix(written.size());
        zone = spoken;
        break;
      }
    }
  }
  // The space between period and zone has to go before the period can match: "7 pm est" leaves "7
  // pm " at this point.
  rest = text::trimEnd(rest);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kPeriods = {{
      {"a.m.", "AM"}, {"p.m.", "PM"}, {"a.m", "AM"}, {"p.m", "PM"}, {"am", "AM"}, {"pm", "PM"},
  }};
  std::string_view period;
  for (const auto& [written, spoken] : kPeriods) {
    if (text::endsWith(rest, written)) {
      rest.remove_suffix(written.size());
      period = spoken;
      break;
    }
  }
  const std::string_view body = text::trim(rest);
  std::optional<std::string> reading;
  if (body.find(':') != std::string_view::npos) {
    reading = spell_colon_time(body, period.empty());
  } else if (period.empty()) {
    return std::nullopt;
  } else if (const std::size_t point = body.find('.'); point != std::string_view::npos) {
    // "7.30 pm" reads as "seven thirty PM"; noPeriod is false because this branch is reached only
    // with a period.
    const auto hour = parse_u32(body.substr(0, point));
    const auto minute = parse_u32(body.substr(point + 1));
    if (hour && minute && *hour <= 23 && *minute <= 59) reading = spell_hour_minute(*hour, *minute, false);
  } else if (const auto hour = parse_u32(body); hour && *hour <= 23) {
    reading = number_to_words(*hour);
  }
  if (!reading) return std::nullopt;
  if (!period.empty()) *reading += " " + std::string(period);
  if (!zone.empty()) *reading += " " + std::string(zone);
  return reading;
}

}  // namespace tn::en::time
