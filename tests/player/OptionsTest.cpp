#include "player/Options.hpp"

#include <gtest/gtest.h>

namespace corvane::player {
namespace {

TEST(OptionsTest, ArgumentsAreReadLeftToRight) {
  struct Case {
    std::vector<std::string> arguments;
    float volume;
    float speed;
    std::int64_t at;
    std::optional<std::string> pos;
    std::optional<std::string> path;
    // When given: what is said. A speed the time-pitch unit cannot play or a volume outside 0 to
    // the loudest becomes the nearest value that plays, and the warning says which.
    std::optional<std::vector<std::string>> warnings = std::nullopt;
  };
  const std::vector<Case> cases = {
      {{}, 1, 1, 0, {}, {}},
      {{"--volume", "0.5", "--speed", "1.5", "--at", "1000", "--pos", "/tmp/p", "a.wav"}, 0.5f, 1.5f, 1000, "/tmp/p", "a.wav"},
      {{"--volume", "abc"}, 1, 1, 0, {}, {}},
      {{"--volume"}, 1, 1, 0, {}, {}},                      // option at the end: its default
      {{"--volume", "--speed", "2"}, 1, 1, 0, {}, "2"},     // an option always takes the next word
      {{"--at", "x"}, 1, 1, 0, {}, {}},
      {{"--at", "-42"}, 1, 1, -42, {}, {}},
      {{"--at", "+42"}, 1, 1, 42, {}, {}},
      {{"--at", "4.2"}, 1, 1, 0, {}, {}},
      {{"--at", " 42"}, 1, 1, 0, {}, {}},                   // strict: no blanks
      {{"--at", "42 "}, 1, 1, 0, {}, {}},
      {{"--at", "99999999999999999999"}, 1, 1, 0, {}, {}},  // out of range: unparsable
      {{"--speed", "2", "--speed", "3"}, 1, 3, 0, {}, {}},  // the last occurrence wins
      {{"--pos", "a", "--pos"}, 1, 1, 0, {}, {}},           // --pos at the end: none
      {{"one.wav", "--unknown", "two.wav"}, 1, 1, 0, {}, "two.wav"},
      {{"--unknown"}, 1, 1, 0, {}, {}},                     // an unknown option is no file path
      {{"-"}, 1, 1, 0, {}, "-"},
      {{"--volume", "1e-3"}, 0.001f, 1, 0, {}, {}},
      {{"--volume", "-2"}, 0, 1, 0, {}, {}},                // below silent: silent
      {{"--volume", "inf"}, 1, 1, 0, {}, {}},               // only finite numbers count
      {{"--speed", ""}, 1, 1, 0, {}, {}},
      {{"--speed", "0"}, 1, 1.0f / 32, 0, {}, {}, {{"--speed 0 is below the slowest rate, 1/32; using 0.03125"}}},
      {{"--speed", "-2"}, 1, 1.0f / 32, 0, {}, {}, {{"--speed -2 is below the slowest rate, 1/32; using 0.03125"}}},
      {{"--speed", "100"}, 1, 32, 0, {}, {}, {{"--speed 100 is above the fastest rate, 32; using 32"}}},
      {{"--volume", "-1"}, 0, 1, 0, {}, {}, {{"--volume -1 is below 0 (0 is silent); using 0"}}},
      {{"--volume", "80"}, 50, 1, 0, {}, {}, {{"--volume 80 is above the loudest volume, 50; using 50"}}},
      {{"--speed", "0", "--volume", "-0.5"}, 0, 1.0f / 32, 0, {}, {},
       {{"--speed 0 is below the slowest rate, 1/32; using 0.03125", "--volume -0.5 is below 0 (0 is silent); using 0"}}},
      {{"--speed", "0", "--speed", "2"}, 1, 2, 0, {}, {}, std::vector<std::string>{}},  // only the value used counts
      {{"--speed", "0.03125", "--volume", "0"}, 0, 1.0f / 32, 0, {}, {}, std::vector<std::string>{}},
      {{"--speed", "32", "--volume", "50"}, 50, 32, 0, {}, {}, std::vector<std::string>{}},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const auto& argument : c.arguments) label += "[" + argument + "]";
    const Options options = parseArguments(c.arguments);
    EXPECT_FLOAT_EQ(options.volume, c.volume) << label;
    EXPECT_FLOAT_EQ(options.speed, c.speed) << label;
    EXPECT_EQ(options.at, c.at) << label;
    EXPECT_EQ(options.posFile, c.pos) << label;
    EXPECT_EQ(options.path, c.path) << label;
    if (c.warnings) {
      EXPECT_EQ(options.warnings, *c.warnings) << label;
    }
  }
}

// Unknown options, unreadable values and --help are told apart, so the program can say so.
TEST(OptionsTest, UnknownOptionsBadValuesAndHelpAreNoted) {
  Options options = parseArguments({"--volume", "loud", "--fast", "-x", "a.raw", "--at"});
  EXPECT_EQ(options.unknown, (std::vector<std::string>{"--fast", "-x"}));
  EXPECT_EQ(options.warnings, (std::vector<std::string>{"--volume takes a number, not 'loud'; using 1",
                                                        "--at needs a whole number; using 0"}));
  EXPECT_EQ(options.path, "a.raw");
  EXPECT_FALSE(options.help);
  EXPECT_TRUE(parseArguments({"--help"}).help);
  EXPECT_TRUE(parseArguments({"a.wav", "-h"}).help);
  EXPECT_TRUE(parseArguments({"--volume", "0.5"}).warnings.empty());
}

}  // namespace
}  // namespace corvane::player
