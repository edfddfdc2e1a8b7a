#pragma once
// purlsound's command line: [--volume <v>] [--speed <s>] [--at <offset>] [--pos <file>] [<file>].

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::player {

struct Options {
  float volume = 1;
  float speed = 1;
  std::optional<std::string> path;  // none: raw PCM from standard input
  std::int64_t at = 0;              // byte offset added to every published position
  std::optional<std::string> posFile;
  bool help = false;                  // --help or -h: print the usage and leave
  bool version = false;               // --version: print the version and leave
  std::vector<std::string> unknown;   // options this program does not have (arguments starting with "-")
  std::vector<std::string> warnings;  // option values that could not be read or were out of range, and what is used
};

// The loudest volume: the compressor's output gain, 20 log10(volume / 3) + 15.5 dB, reaches the
// unit's ceiling of 40 dB at about 50, so a larger volume plays no louder.
inline constexpr float loudestVolume = 50;

// What `purlsound --help` prints.
extern const char* const usageText;

// Reads the arguments after the program name, left to right. Each option consumes the next
// argument whatever it looks like; a missing or unparsable value gives the option's default
// (volume 1, speed 1, at 0, no position file); a speed outside the time-pitch unit's range (1/32 to
// 32) or a volume outside 0 to `loudestVolume` becomes the nearest value in range, with a warning
// that says which value is used; a repeated option keeps its last value; any other
// argument is the audio file path (the last one wins), except "--help"/"-h", "--version" and arguments that
// start with "-" (other than "-" itself), which are unknown options. Unreadable values are noted
// in `warnings`.
Options parseArguments(const std::vector<std::string>& arguments);

// Strict number parsing: the whole text must be the number (an optional sign, no blanks).
// Floats must be finite.
std::optional<float> parseFloat(std::string_view text);
std::optional<std::int64_t> parseInteger(std::string_view text);

}  // namespace corvane::player
