/*
 * Compares the text normalizer with the C library beneath it: the same text and language code go
 * to both, and the wrapper must return the library's answer or, where the library gives null, the
 * input unchanged. The rest covers the language codes and texts that cannot pass through a C
 * string intact.
 */
#include <gtest/gtest.h>

#include "normalization/nemo.h"
#include "speech/frontend/TTS/Shared/NemoTextNormalizer.hpp"

namespace vocastrand::frontend {
namespace {

using Language = NemoTextNormalizer::Language;

// What the library itself says for a text, copied and released.
std::optional<std::string> library(const std::string& text, const char* code) {
  char* result = nemo_tn_fst(text.c_str(), code);
  if (result == nullptr) return std::nullopt;
  std::string copy(result);
  // Has to come after the copy, since the buffer is gone once it is freed.
  nemo_free_string(result);
  return copy;
}

TEST(NemoTextNormalizerTest, LanguagesAreTheSevenExactCodes) {
  const std::pair<Language, std::string> table[] = {
      {Language::english, "en"}, {Language::mandarin, "zh"}, {Language::japanese, "ja"}, {Language::french, "fr"},
      {Language::spanish, "es"}, {Language::german, "de"},   {Language::hindi, "hi"},
  };
  for (const auto& [language, code] : table) {
    EXPECT_EQ(NemoTextNormalizer::rawValue(language), code);
    EXPECT_EQ(NemoTextNormalizer::language(code), language);
  }
  // Only exact codes count: no capitals, region suffixes, prefixes or empty text.
  for (const char* other : {"DE", "EN", "en-US", "pt", "", "e"}) {
    EXPECT_EQ(NemoTextNormalizer::language(other), std::nullopt) << other;
  }
  EXPECT_TRUE(NemoTextNormalizer::isAvailable());
}

TEST(NemoTextNormalizerTest, ReturnsTheLibrarysTextOrTheInput) {
  const std::string texts[] = {"", "plain words only", "Il a dit bonjour", "It cost $5 today", "caf\xC3\xA9"};
  for (const std::string& text : texts) {
    for (Language language : {Language::english, Language::french, Language::german}) {
      const std::string code(NemoTextNormalizer::rawValue(language));
      EXPECT_EQ(NemoTextNormalizer::normalize(text, language), library(text, code.c_str()).value_or(text)) << text;
    }
  }
  EXPECT_EQ(NemoTextNormalizer::normalize("plain words only", Language::english), "plain words only");
}

TEST(NemoTextNormalizerTest, TextsTheLibraryCannotTakeComeBackWhole) {
  // The length is needed because a plain literal would end at the NUL: 6 bytes, the NUL and 7 more
  // make 14.
  const std::string withNul("before\0after 5", 14);
  EXPECT_EQ(NemoTextNormalizer::normalize(withNul, Language::english), withNul);
  // grammarResult reports the refusal as nothing, where normalize hands back the input.
  EXPECT_EQ(NemoTextNormalizer::grammarResult(withNul, Language::english), std::nullopt);
  // 0xFF never occurs in UTF-8.
  const std::string illFormed = "bad \xFF byte";
  EXPECT_EQ(NemoTextNormalizer::normalize(illFormed, Language::english), illFormed);
}

}  // namespace
}  // namespace vocastrand::frontend
