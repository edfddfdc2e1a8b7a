// The Japanese front end of the Rivaru manager.

#include <gtest/gtest.h>

#include "speech/rivaru/RivaruAneManager.hpp"

namespace vocastrand::rivaru {
namespace {

TEST(RivaruAneJapaneseFrontEndTest, PrecomputedIpaIsTextOfPhoneticScalarsOnly) {
  const struct {
    const char* text;
    bool expected;
  } rows[] = {
      {"koɲɲitɕiwa", true},
      {"ɡaʔkoː e ikʲi masɨ «tabɯɴ».", true},
      {"", true},                        // nothing outside the ranges
      {" /:@[`{~", true},                // printable ASCII around the digits
      {"\u00AB\u00BB\u00C0\u03FF", true},  // « » and the ends of Latin-1 letters ... Greek
      {"\u1D00\u1DBF", true},            // phonetic extensions, both ends
      {"\u2010\u2027\u2039\u203A", true},  // dashes and quotes, ‹ ›
      {"0", false},
      {"ko9", false},                    // one digit is enough
      {"ko\tni", false},
      {"ko\nni", false},
      {"\u00BF", false},                 // ¿ lies between » and À
      {"\u00AA", false},                 // ª just before «
      {"\u0400", false},                 // Cyrillic, just past Greek
      {"\u1DC0", false},
      {"\u2028", false},                 // line separator, just past the dashes
      {"\u2030", false},
      {"\u007F", false},
      {"こんにちは", false},
      {"koɲɲitɕiwa 日本", false},
      {"ｋｏ", false},                    // full-width Latin
  };
  for (const auto& row : rows) {
    EXPECT_EQ(RivaruAneManager::looksLikePrecomputedJapaneseIPA(row.text), row.expected) << row.text;
  }
}

}  // namespace
}  // namespace vocastrand::rivaru
