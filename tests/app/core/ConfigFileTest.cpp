/*
 * Checks how stored configuration text becomes settings. parseConfig splits the text into a table
 * of keys and values, readSettings fills a ConfigSettings from that table with defaults and
 * normalised values, and parseDecimal is tested by itself for its number rules. Most tests walk a
 * table of inputs with EXPECT checks, so one wrong case does not hide the ones after it. The first
 * test guards the others: it proves that the German pass really runs with a decimal comma.
 */
#include "app/core/ConfigFile.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

#include "tests/app/core/AppCoreTestSupport.hpp"

namespace corvane::app {
namespace {

class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override { apptest::ensureQtApp(); }
};

TEST_F(ConfigFileTest, TheGermanRunReallyHasADecimalComma) {
  // The second run of every test program sets LC_ALL to a German locale; if that locale were not
  // installed, every locale test would pass without proving anything.
  const char* locale = std::getenv("LC_ALL");
  // The null check must come first: building a string_view from a null pointer is undefined. The
  // match is exact, so another spelling such as "de_DE.utf8" skips the test too.
  if (!locale || std::string_view(locale) != "de_DE.UTF-8") GTEST_SKIP() << "runs only in the German pass";
  // A program starts in the "C" locale whatever LC_ALL says. A comma here therefore shows that
  // setlocale has run as well, which Qt's application object does on Unix.
  EXPECT_STREQ(std::localeconv()->decimal_point, ",");
}

// A leading "=" is dropped before the split, then the first one left divides key from value:
// "=KEY=x" gives KEY and "x", while "KEY==x" gives KEY and "=x".
TEST_F(ConfigFileTest, LinesSplitAtTheFirstUsableEqualsSign) {
  struct Case {
    const char* text;
    ConfigTable expected;
  };
  // The order of the steps shows in the results. The CR goes before the test for an empty value,
  // so "B=\r\n" leaves no entry instead of a lone CR. Quotes and backslashes are handled after
  // that test, so VX_en='' and a value of two backslashes do give entries, with empty values.
  const Case cases[] = {
      {"MODE=brief", {{"MODE", "brief"}}},
      {"MODE=brief\nMODE=full", {{"MODE", "full"}}},               // the last line wins
      {"MODE=", {}},                                               // an empty value is no line
      {"MODE", {}},                                                // no "=" at all
      {"===", {}},                                                 // only signs
      {"KEY==x", {{"KEY", "=x"}}},                                 // the value keeps its "="
      {"=KEY=x", {{"KEY", "x"}}},                                  // a leading "=" is skipped
      {"KEY=a=b", {{"KEY", "a=b"}}},
      {" MODE=brief", {{" MODE", "brief"}}},                       // keys are not trimmed
      {"MODE=brief \t", {{"MODE", "brief \t"}}},                   // nor are values
      {"A=1\n\n\nB=2\n", {{"A", "1"}, {"B", "2"}}},                // empty lines dropped
      {"A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},             // a CRLF line end is a line end
      {"A=1\r\r\nB=\r\n", {{"A", "1\r"}}},                        // only the one CR before the line feed
      {"A=x\ry", {{"A", "x\ry"}}},                                // a CR inside a value stays
      {"VX_en=''", {{"VX_en", ""}}},                               // quoted empty value
      {"NAME=a\\ b\\'c", {{"NAME", "a b'c"}}},                     // backslashes removed
      {"NAME=\\\\", {{"NAME", ""}}},                               // even an escaped one
      {"NAME='''", {{"NAME", "'''"}}},                             // only exactly '' is empty
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseConfig(c.text), c.expected) << c.text;
}

// The whole text must be a number with a point, in both passes. strtod would not do: it follows
// the locale's decimal sign, skips leading blanks and takes "inf", "nan" and "0x10".
TEST_F(ConfigFileTest, DecimalNumbersFollowNoLocale) {
  struct Case {
    const char* text;
    // nullopt keeps "not a number" apart from a real 0. It also stands for overflow: 1e999 is
    // beyond a double's range of about 1.8e308 and must not become infinity.
    std::optional<double> expected;
  };
  // "+2" is taken but "+-1" is not; a reader that just dropped the plus and parsed the rest would
  // return -1.
  const Case cases[] = {
      {"1.5", 1.5},  {"1", 1.0},      {"0.75", 0.75},  {"+2", 2.0},        {"-0.5", -0.5},
      {".5", 0.5},   {"1e1", 10.0},   {"1,5", std::nullopt}, {" 1.5", std::nullopt}, {"1.5 ", std::nullopt},
      {"fast", std::nullopt}, {"", std::nullopt}, {"inf", std::nullopt}, {"nan", std::nullopt},
      {"-inf", std::nullopt}, {"1e999", std::nullopt}, {"0x10", std::nullopt}, {"+-1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseDecimal(c.text), c.expected) << c.text;
}

TEST_F(ConfigFileTest, AnEmptyConfigGivesEveryDefault) {
  const ConfigSettings s = readSettings(parseConfig(""));
  EXPECT_EQ(s.mode, "summary");
  EXPECT_TRUE(s.autoRead);
  EXPECT_TRUE(s.pill);
  EXPECT_TRUE(s.captions);
  EXPECT_EQ(s.speed, 1.0);
  EXPECT_EQ(s.volume, 1.0);
  EXPECT_EQ(s.language, "en");
  EXPECT_EQ(s.altLanguage, "de");
  // No picks at all, rather than keys with empty values.
  EXPECT_TRUE(s.voicePicks.isEmpty());
  EXPECT_EQ(s.engine, "");
  EXPECT_TRUE(s.alerts);
  // This switch and grind start off and need "on"; the other switches start on and need "off".
  EXPECT_FALSE(s.projectVoices);
  EXPECT_TRUE(s.duck);
  EXPECT_TRUE(s.welcome);
  EXPECT_EQ(s.welcomeLevel, "summary");
  EXPECT_FALSE(s.grind);
  // Unset is nullopt, not an empty name, so callers can tell that no MODEL was stored.
  EXPECT_EQ(s.model, std::nullopt);
  EXPECT_EQ(s.cloud, "openrouter");
  // This default belongs to "openrouter"; with CLOUD=anthropic or mistral the fallback is
  // "claude-haiku-4-5".
  EXPECT_EQ(s.cloudModel, "google/gemini-2.5-flash-lite");
}

TEST_F(ConfigFileTest, ValuesAreNormalisedAsTheAppReadsThem) {
  struct Case {
    const char* config;
    // Each check looks at just the fields its config text is about.
    std::function<void(const ConfigSettings&)> check;
  };
  // MODE=off is a switch more than a mode: it turns autoRead off even beside AUTO=on, and mode
  // falls back to "summary". Other modes pass through unchecked, as "whatever" shows, but an
  // ENGINE that is not accepted becomes empty.
  const Case cases[] = {
      {"MODE=off\nAUTO=on", [](const ConfigSettings& s) { EXPECT_EQ(s.mode, "summary"); EXPECT_FALSE(s.autoRead); }},
      {"MODE=full", [](const ConfigSettings& s) { EXPECT_EQ(s.mode, "full"); EXPECT_TRUE(s.autoRead); }},
      {"MODE=whatever", [](const ConfigSettings& s) { EXPECT_EQ(s.mode, "whatever"); }},
      {"AUTO=off", [](const ConfigSettings& s) { EXPECT_FALSE(s.autoRead); EXPECT_EQ(s.mode, "summary"); }},
      {"AUTO=no", [](const ConfigSettings& s) { EXPECT_TRUE(s.autoRead); }},
      {"PILL=off\nCAPTIONS=off\nALERTS=off\nDUCK=off\nWELCOME=off",
       [](const ConfigSettings& s) {
         // Just the exact lower-case "off" turns these off; the next case shows that "OFF" leaves
         // pill on.
         EXPECT_FALSE(s.pill); EXPECT_FALSE(s.captions); EXPECT_FALSE(s.alerts); EXPECT_FALSE(s.duck); EXPECT_FALSE(s.welcome);
       }},
      {"PILL=OFF\nPROJECT_VOICES=yes\nGRIND=On",
       [](const ConfigSettings& s) { EXPECT_TRUE(s.pill); EXPECT_FALSE(s.projectVoices); EXPECT_FALSE(s.grind); }},
      {"PROJECT_VOICES=on\nGRIND=on", [](const ConfigSettings& s) { EXPECT_TRUE(s.projectVoices); EXPECT_TRUE(s.grind); }},
      {"SPEED=1.5\nVOLUME=0.25", [](const ConfigSettings& s) { EXPECT_EQ(s.speed, 1.5); EXPECT_EQ(s.volume, 0.25); }},
      // Saved by an editor with CRLF line ends.
      {"MODE=full\r\nSPEED=1.5\r\nVOLUME=0.25\r\n",
       [](const ConfigSettings& s) { EXPECT_EQ(s.mode, "full"); EXPECT_EQ(s.speed, 1.5); EXPECT_EQ(s.volume, 0.25); }},
      {"SPEED=fast\nVOLUME=1,5", [](const ConfigSettings& s) { EXPECT_EQ(s.speed, 1.0); EXPECT_EQ(s.volume, 1.0); }},
      {"SPEED= 1.5", [](const ConfigSettings& s) { EXPECT_EQ(s.speed, 1.0); }},
      {"LANGUAGE=fr\nALT_LANGUAGE=es\nWELCOME_LEVEL=brief",
       [](const ConfigSettings& s) { EXPECT_EQ(s.language, "fr"); EXPECT_EQ(s.altLanguage, "es"); EXPECT_EQ(s.welcomeLevel, "brief"); }},
      {"VX_EN=v1\nCX_DE=c2\nKK_EN=af_heart\nKK_FR=''\nXX_EN=no\nvx_EN=no",
       [](const ConfigSettings& s) {
         // KK_FR='' is in the parsed table with an empty value but makes no pick; the unknown
         // prefix XX and the lower-case vx are dropped too. The parentheses around the QMap keep
         // the macro from splitting its arguments at the commas inside the braces.
         EXPECT_EQ(s.voicePicks, (QMap<QString, QString>{{"VX_EN", "v1"}, {"CX_DE", "c2"}, {"KK_EN", "af_heart"}}));
       }},
      {"ENGINE=voxtral", [](const ConfigSettings& s) { EXPECT_EQ(s.engine, ""); }},
      {"ENGINE=cloud", [](const ConfigSettings& s) { EXPECT_EQ(s.engine, "cloud"); }},
      {"ENGINE=rivaru", [](const ConfigSettings& s) { EXPECT_EQ(s.engine, "rivaru"); }},
      {"MODEL=claude-haiku-4-5", [](const ConfigSettings& s) { EXPECT_EQ(s.model, "cloud"); }},
      {"MODEL=gemma4:e2b", [](const ConfigSettings& s) { EXPECT_EQ(s.model, "gemma4:e2b"); }},
      // A stored Apple-silicon MLX tag is read as the Linux tag of the same model.
      {"MODEL=gemma4:12b-mlx", [](const ConfigSettings& s) { EXPECT_EQ(s.model, "gemma4:12b"); }},
      {"MODEL=apple", [](const ConfigSettings& s) { EXPECT_EQ(s.model, "apple"); }},
      {"CLOUD=anthropic", [](const ConfigSettings& s) { EXPECT_EQ(s.cloudModel, "claude-haiku-4-5"); }},
      {"CLOUD=mistral", [](const ConfigSettings& s) { EXPECT_EQ(s.cloud, "mistral"); EXPECT_EQ(s.cloudModel, "claude-haiku-4-5"); }},
      {"CLOUD=openrouter\nCLOUD_MODEL=''", [](const ConfigSettings& s) { EXPECT_EQ(s.cloudModel, "google/gemini-2.5-flash-lite"); }},
      {"CLOUD_MODEL=anthropic/claude-haiku-4.5",
       [](const ConfigSettings& s) { EXPECT_EQ(s.cloud, "openrouter"); EXPECT_EQ(s.cloudModel, "anthropic/claude-haiku-4.5"); }},
      {"LANGUAGE=\xc3\xa9t\xc3\xa9", [](const ConfigSettings& s) { EXPECT_EQ(s.language, QString::fromUtf8("\xc3\xa9t\xc3\xa9")); }},
  };
  for (const Case& c : cases) {
    // The checks inside the lambdas cannot see the case, so the trace adds its config text to
    // their failure messages.
    SCOPED_TRACE(c.config);
    c.check(readSettings(parseConfig(c.config)));
  }
}

}  // namespace
}  // namespace corvane::app
