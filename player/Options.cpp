/*
 * Turns the argument list into an Options value without ever failing: what cannot be used is
 * recorded for the caller rather than thrown. One pass over the arguments picks the values, using
 * the strict number parsers, and a second step then brings speed and volume into range. Both steps
 * append to the same warnings list, so complaints about unreadable values come before those about
 * range. Help, version and unknown options are only noted here; acting on them is left to the
 * caller.
 */
#include "player/Options.hpp"

#include <charconv>
#include <cmath>
#include <string>

#include "platform/audio/TimePitch.hpp"

namespace corvane::player {

namespace {

// from_chars takes a leading minus but not a plus; a single plus before a digit or dot is fine.
std::string_view withoutPlus(std::string_view text) {
  // "+5" becomes "5", while "+-5" keeps its plus so that from_chars rejects it instead of reading
  // -5. A lone "+" is kept and rejected too.
  if (text.size() > 1 && text[0] == '+' && text[1] != '+' && text[1] != '-') text.remove_prefix(1);
  return text;
}

}  // namespace

std::optional<float> parseFloat(std::string_view text) {
  text = withoutPlus(text);
  if (text.empty()) return std::nullopt;
  float value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so "1.5x" succeeds with `end` short of
  // the text's end. It also reads "inf" and "nan", which is why the finite test is needed;
  // keepWithin relies on never seeing a NaN.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
  text = withoutPlus(text);
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  // A number too large for 64 bits reports an error here and counts as unreadable, not as the
  // nearest limit.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

const char* const usageText =
    "usage: purlsound [--volume v] [--speed s] [--at offset] [--pos file] [audio file]\n"
    "Plays raw signed 16-bit little-endian 24 kHz mono PCM from standard input, or an audio file\n"
    "(WAV, FLAC, Ogg, MP3, ...; a file named *.raw, *.pcm or *.s16, or one without an extension that\n"
    "is no audio file, is read as raw PCM), through the levelling chain, and exits once it was heard.\n"
    "  --volume v   loudness, 1 by default; 0 mutes, 50 is the loudest\n"
    "  --speed s    playback rate, 1 by default, from 1/32 to 32\n"
    "  --at n       byte offset added to every published position, 0 by default\n"
    "  --pos file   keeps `file` at the byte offset the listener has reached\n"
    "  -h, --help   print this and leave; --version prints the version\n"
    "Exit status: 0 when everything was heard, 1 when the file or the sound server failed (the reason\n"
    "goes to standard error and the system log), 2 for an unknown option.\n";

namespace {

// The option's value, or its default with a warning when it is missing or unreadable.
template <typename Value, typename Parse>
Value valueOf(const std::string& option, const std::string* next, Value fallback, Parse parse, const char* kind,
              std::vector<std::string>& warnings) {
  // Going through an integer prints the float default as "1", where to_string on the float would
  // give "1.000000".
  const std::string fallbackText = std::to_string(static_cast<long long>(fallback));  // the defaults are whole
  if (!next) {
    warnings.push_back(option + " needs " + kind + "; using " + fallbackText);
    return fallback;
  }
  if (const auto value = parse(*next)) return *value;
  warnings.push_back(option + " takes " + kind + ", not '" + *next + "'; using " + fallbackText);
  return fallback;
}

// The shortest text that reads back as `value`.
std::string shown(float value) {
  char text[32];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return error == std::errc() ? std::string(text, end) : std::string("?");
}

// Keeps the option's value within [lowest, highest]; a value outside is said, with the value used.
void keepWithin(const char* option, float& value, float lowest, const char* belowLowest, float highest,
                const char* aboveHighest, std::vector<std::string>& warnings) {
  const float used = value < lowest ? lowest : value > highest ? highest : value;
  // For --speed 100, `used` is 32 and the warning ends in "using 32"; a value already in range
  // leaves without a word.
  if (used == value) return;
  warnings.push_back(std::string(option) + " " + shown(value) + " is " + (value < lowest ? belowLowest : aboveHighest) +
                     "; using " + shown(used));
  value = used;
}

}  // namespace

Options parseArguments(const std::vector<std::string>& arguments) {
  Options options;
  auto& warnings = options.warnings;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const std::string* next = i + 1 < arguments.size() ? &arguments[i + 1] : nullptr;
    if (argument == "--volume") {
      options.volume = valueOf(argument, next, 1.0f, parseFloat, "a number", warnings);
      // The value is skipped even if it looks like an option: in "--volume --speed 2", "--speed"
      // is the unreadable volume and "2" becomes the path. When the value is missing, the extra
      // step just ends the loop.
      ++i;
    } else if (argument == "--speed") {
      options.speed = valueOf(argument, next, 1.0f, parseFloat, "a number", warnings);
      ++i;
    } else if (argument == "--at") {
      options.at = valueOf(argument, next, std::int64_t{0}, parseInteger, "a whole number", warnings);
      ++i;
    } else if (argument == "--pos") {
      // A final --pos without a file also clears one given earlier.
      options.posFile = next ? std::optional<std::string>(*next) : std::nullopt;
      if (!next) warnings.push_back("--pos needs a file; no position is published");
      ++i;
    } else if (argument == "--help" || argument == "-h") {
      options.help = true;
    } else if (argument == "--version") {
      options.version = true;
    } else if (argument.size() > 1 && argument[0] == '-') {
      // This test has to follow the known options, which start with "-" as well.
      options.unknown.push_back(argument);
    } else {
      options.path = argument;
    }
  }
  // Checked after the loop, so only the last value of a repeated option counts: "--speed 100
  // --speed 2" gives no range warning.
  keepWithin("--speed", options.speed, platform::audio::TimePitch::minimumRate, "below the slowest rate, 1/32",
             platform::audio::TimePitch::maximumRate, "above the fastest rate, 32", warnings);
  keepWithin("--volume", options.volume, 0, "below 0 (0 is silent)", loudestVolume,
             "above the loudest volume, 50", warnings);
  return options;
}

}  // namespace corvane::player
