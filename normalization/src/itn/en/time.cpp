/*
 * Reads a spoken clock time and writes it as two-digit hour and minute with an optional day period
 * and zone. parse works inwards from the end: it removes the zone, then the day period, and
 * matches the remaining body against the spoken shapes, ending with a plain hour-and-minutes
 * reading. Whether a period or zone was found also decides how doubtful wordings are treated. The
 * body stays a view into the lowered text throughout, so offsets in it can be carried back to the
 * typed text. parse_span adds a stricter test for wordings with "to", which inside a sentence need
 * not be times.
 */
#include "normalization/src/itn/en/time.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "normalization/src/itn/en/cardinal.hpp"
#include "normalization/src/itn/en/text.hpp"

namespace itn::en::time {

namespace {

using Words = std::vector<std::string_view>;

// The hour is kept as spoken and is not shifted by the day period: "seven p m" is hour 7 and is
// written "07:00 p.m.".
struct Clock {
  std::int64_t hour;
  std::int64_t minute;
};

// Used for times said before the hour. It wraps on a twelve-hour clock, so "quarter to one" is
// 12:45.
std::int64_t hourBefore(std::int64_t hour) { return hour == 1 ? 12 : hour - 1; }

std::optional<std::int64_t> hourWord(std::string_view word) {
  const auto value = cardinal::ones_value(word);
  if (value && *value >= 1 && *value <= 12) return value;
  return std::nullopt;
}

bool isDigitWord(std::string_view word) {
  const auto value = cardinal::ones_value(word);
  return value && *value >= 1 && *value <= 9;
}

bool isMinuteTens(std::string_view word) {
  return word == "twenty" || word == "thirty" || word == "forty" || word == "fifty";
}

// Shape 6: the hour word and the minute words read one by one.
std::optional<Clock> wordByWord(std::string_view body, bool periodOrZone) {
  const Words words = text::splitWhiteSpace(body);
  if (words.size() == 1) {
    // A lone number is a time only with a period or zone beside it: "seven p m" is one, "seven" is
    // not.
    if (!periodOrZone) return std::nullopt;
    const auto hour = cardinal::words_to_int64(words[0]);
    // A lone hour may go up to 24, while an hour followed by minutes must be a single word from
    // one to twelve.
    if (!hour || *hour < 1 || *hour > 24) return std::nullopt;
    return Clock{*hour, 0};
  }
  if (words.size() < 2) return std::nullopt;
  const auto hour = hourWord(words[0]);
  if (!hour) return std::nullopt;
  std::optional<std::int64_t> minute;
  if (words.size() == 2) {
    // "seven thirty" takes 30 from its second word. A value of 60 or more leaves no minute, and
    // the reading fails.
    minute = cardinal::words_to_int64(words[1]);
    if (minute && *minute >= 60) minute.reset();
  } else if (words.size() == 3 && (words[1] == "o" || words[1] == "oh")) {
    minute = cardinal::words_to_int64(words[2]);
    // After "o" or "oh" only a single digit fits: "seven oh five" is 7:05, but "seven oh fifteen"
    // is refused.
    if (minute && *minute >= 10) minute.reset();
  } else if (words.size() == 3 && isMinuteTens(words[1]) && isDigitWord(words[2])) {
    // The last two words are read together, so "seven forty five" gives minute 45.
    minute = cardinal::words_to_int64(text::joinWords(words, 1));
    if (minute && *minute > 59) minute.reset();
  }
  if (!minute) return std::nullopt;
  const bool restricted = words[0] == "ten" || words[0] == "eleven" || words[0] == "twelve";
  // After ten, eleven or twelve, minutes above 9 need a period or zone. "ten thirty" alone is
  // refused, "ten thirty p m" gives "10:30 p.m.", and "ten oh five" passes either way.
  if (restricted && !periodOrZone && *minute > 9) return std::nullopt;
  return Clock{*hour, *minute};
}

}  // namespace

std::string format_time(std::int64_t hour, std::int64_t minute, std::string_view period, std::string_view zone) {
  std::string out = text::twoDigits(hour) + ":" + text::twoDigits(minute);
  if (!period.empty()) out.append(" ").append(period);
  if (!zone.empty()) out.append(" ").append(zone);
  return out;
}

std::optional<std::string> parse(std::string_view input) {
  const text::Lowered lowered(text::trim(input));
  const std::string_view s = lowered.text();

  // Zone: the typed tail keeps its case, its spaces go.
  constexpr std::array<std::string_view, 10> kZones = {"g m t", "gmt", "e s t", "est", "p s t",
                                                       "pst",   "c s t", "cst", "m s t", "mst"};
  std::string zone;
  std::string_view body = s;
  for (const std::string_view candidate : kZones) {
    if (!text::endsWith(s, candidate)) continue;
    // The body is cut only at its end, so its length stays a valid offset into s. Here and for the
    // day period, that offset finds the typed spelling.
    const auto typedZone = lowered.typedSlice(s.size() - candidate.size(), s.size());
    if (!typedZone) return std::nullopt;
    // "P S T" becomes "PST", and "pst" stays in lower case.
    zone = text::removeChar(*typedZone, ' ');
    body = text::trimEnd(s.substr(0, s.size() - candidate.size()));
    break;
  }

  // Day period.
  struct Period {
    std::string_view suffix;
    bool morning;
    bool spelledOut;
  };
  constexpr std::array<Period, 7> kPeriods = {{{" a m", true, false},
                                               {" am", true, false},
                                               {" p m", false, false},
                                               {" pm", false, false},
                                               {" in the morning", true, true},
                                               {" in the afternoon", false, true},
                                               {" in the evening", false, true}}};
  std::string period;
  if (body.size() >= 4) {
    for (const Period& candidate : kPeriods) {
      if (!text::endsWith(body, candidate.suffix)) continue;
      if (candidate.spelledOut) {
        period = candidate.morning ? "a.m." : "p.m.";
      } else {
        const auto typedPeriod = lowered.typedSlice(body.size() - candidate.suffix.size(), body.size());
        if (!typedPeriod) return std::nullopt;
        // One lower-case letter is enough for the lower-case form. Only a period typed wholly in
        // capitals, as in "seven P M", gives "P.M.".
        bool hasLower = false;
        for (const char c : *typedPeriod) hasLower = hasLower || text::isAsciiLower(c);
        if (hasLower) {
          period = candidate.morning ? "a.m." : "p.m.";
        } else {
          period = typedPeriod->find('A') != std::string_view::npos ? "A.M." : "P.M.";
        }
      }
      body = text::trimEnd(body.substr(0, body.size() - candidate.suffix.size()));
      break;
    }
  }
  const bool periodOrZone = !period.empty() || !zone.empty();
  const auto format = [&](const Clock& clock) { return format_time(clock.hour, clock.minute, period, zone); };

  if (body.size() >= 13 && text::startsWith(body, "quarter past ")) {
    // If the rest is not a number, control falls through to the shapes below instead of failing.
    if (const auto hour = cardinal::words_to_int64(text::stripLeadingRepeats(body, "quarter past "))) return format({*hour, 15});
  }
  if (body.size() >= 10 && text::startsWith(body, "half past ")) {
    if (const auto hour = cardinal::words_to_int64(text::stripLeadingRepeats(body, "half past "))) return format({*hour, 30});
  }
  if (text::endsWith(body, " o'clock") || text::endsWith(body, " oclock")) {
    // Either spelling may end the body, so both are stripped before the hour is read.
    const std::string_view hourWords = text::stripTrailingRepeats(text::stripTrailingRepeats(body, " o'clock"), " oclock");
    if (const auto hour = cardinal::words_to_int64(hourWords)) return format({*hour, 0});
  }
  bool quarterToFailed = false;
  if (body.size() > 10 && text::startsWith(body, "quarter to ")) {
    // The prefix is eleven characters long. "quarter to seven" gives the hour before, 6, with
    // minute 45.
    if (const auto hour = cardinal::words_to_int64(body.substr(11))) return format({hourBefore(*hour), 45});
    // Remembered so that the general "to" shape below does not try the same words again.
    quarterToFailed = true;
  }
  if (!quarterToFailed && text::contains(body, " to ")) {
    const auto parts = text::splitAtEvery(body, " to ");
    // Exactly one " to " is allowed; with more, the split into minutes and hour would be
    // ambiguous.
    const auto hour = parts.size() == 2 ? cardinal::words_to_int64(parts[1]) : std::nullopt;
    if (hour) {
      std::string_view minutes = parts[0];
      for (const std::string_view unit : {" min", " mins", " minute", " minutes"}) {
        // "ten minutes to seven" leaves "ten", which gives hour 6 and minute 60 - 10 = 50.
        minutes = text::stripTrailingRepeats(minutes, unit);
      }
      if (const auto m = cardinal::words_to_int64(minutes)) return format({hourBefore(*hour), 60 - *m});
      // These words must remain views into the buffer of s: the pointer difference below is the
      // offset of the minute word in the lowered text. Reading the last word alone is allowed only
      // with a period or zone, since the words in front may be ordinary speech.
      const Words minuteWords = text::splitWhiteSpace(minutes);
      if (periodOrZone && minuteWords.size() >= 2 && *hour >= 1 && *hour <= 24) {
        const auto m = cardinal::words_to_int64(minuteWords.back());
        if (m && *m >= 1 && *m <= 59) {
          // "meet at ten to seven p m": the words in front stay as typed.
          const auto lead = lowered.typedSlice(0, static_cast<std::size_t>(minuteWords.back().data() - s.data()));
          if (!lead) return std::nullopt;
          // Splitting and joining again reduces runs of spaces to one, so the example becomes
          // "meet at 06:50 p.m.".
          const Words leadWords = text::splitWhiteSpace(*lead);
          return text::joinWords(leadWords) + " " + format({hourBefore(*hour), 60 - *m});
        }
      }
    }
  }
  // Tried last, once the shapes with fixed words have failed.
  if (const auto clock = wordByWord(body, periodOrZone)) return format(*clock);
  return std::nullopt;
}

std::optional<std::string> parse_span(std::string_view span) {
  const std::string_view trimmed = text::trim(span);
  const std::string lowered = text::lower(trimmed);
  const Words words = text::splitWhiteSpace(lowered);
  // Only "to" is doubtful, because it also joins ranges and scores. Other spans go straight to
  // parse.
  if (std::find(words.begin(), words.end(), "to") == words.end()) return parse(span);
  // A leading "at" is evidence enough for a time, so "at ten to seven" gives "at 06:50" without
  // the test below. The typed bytes are checked as well because the cut is made in the typed text,
  // where "At" keeps its capital.
  if (words.size() > 1 && words[0] == "at" && text::asciiLower(trimmed.substr(0, 2)) == "at") {
    const std::optional<std::string> clock = parse(trimmed.substr(2));
    if (!clock) return std::nullopt;
    return std::string(trimmed.substr(0, 2)) + " " + *clock;
  }
  std::optional<std::string> clock = parse(span);
  if (!clock) return std::nullopt;
  constexpr std::array<std::string_view, 8> kTimeWords = {"quarter", "half", "minute", "minutes", "min", "mins", "o'clock", "oclock"};
  const bool timeWord = std::any_of(words.begin(), words.end(), [&](std::string_view word) {
    return std::find(kTimeWords.begin(), kTimeWords.end(), word) != kTimeWords.end();
  });
  // A day period or zone is written after the clock ("06:50 p.m.", "09:00 a.m. pst").
  const bool periodOrZone = clock->find(' ', clock->rfind(':')) != std::string::npos;
  // A bare "ten to seven" is refused here, while "ten minutes to seven" and "ten to seven p m"
  // pass. The space is searched for after the last colon, so words in front of the clock don't
  // count as a period.
  if (!timeWord && !periodOrZone) return std::nullopt;
  return clock;
}

}  // namespace itn::en::time
