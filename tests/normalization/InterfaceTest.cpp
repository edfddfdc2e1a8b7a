// The C interface: argument checks, string ownership, version, and grammar normalization.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <stdexcept>
#include <optional>
#include <string>

#include "normalization/nemo.h"
#include "normalization/src/interface.hpp"

namespace {

// The result of one call as a string, or nothing for NULL; frees the library's string.
std::optional<std::string> take(char* result) {
  // NULL becomes an empty optional, which keeps a refused call distinct from a successful call
  // that returns an empty string.
  if (result == nullptr) return std::nullopt;
  std::string copy(result);
  nemo_free_string(result);
  return copy;
}

TEST(InterfaceTest, ReadsMoneyAloud) { EXPECT_EQ(take(nemo_tn_fst("I have $5.", "en")), "I have five dollars."); }

TEST(InterfaceTest, LanguageCodesAreExactTwoByteCodes) {
  for (const char* code : {"en", "de", "es", "fr", "hi", "ja", "zh"}) {
    EXPECT_TRUE(take(nemo_tn_fst("hello", code)).has_value()) << code;
  }
  // Near misses of valid codes: wrong case, a region suffix, too short, empty, a two-letter code
  // that is not accepted, and a valid code with one extra byte.
  for (const char* code : {"EN", "en-US", "e", "", "it", "enx"}) {
    EXPECT_EQ(take(nemo_tn_fst("hello", code)), std::nullopt) << code;
  }
  EXPECT_EQ(take(nemo_tn_fst("hello", nullptr)), std::nullopt);
  EXPECT_EQ(take(nemo_tn_fst(nullptr, "en")), std::nullopt);
}

TEST(InterfaceTest, IllFormedUtf8GivesNull) {
  // In order: a byte that never occurs in UTF-8, a two-byte sequence cut short, the surrogate
  // U+D800, an overlong form of the slash, and U+110000, one past the last code point.
  for (const char* text : {"\xFF", "abc\xC3", "\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80"}) {
    EXPECT_EQ(take(nemo_tn_fst(text, "en")), std::nullopt);
    EXPECT_EQ(take(nemo_tn_fst(text, "ja")), std::nullopt);
  }
  // Well-formed two-byte and four-byte sequences pass, so the refusals above are not a ban on
  // non-ASCII text.
  EXPECT_EQ(take(nemo_tn_fst("caf\xC3\xA9 \xF0\x9F\x98\x80", "en")), "caf\xC3\xA9 \xF0\x9F\x98\x80");
}

TEST(InterfaceTest, AFailureInsideATextFunctionGivesNullInsteadOfLeavingTheInterface) {
  const auto fails = [](const auto& error) {
    // The explicit return type is needed because the body only throws and would otherwise be
    // deduced as void. The generic parameter keeps the static type of the error, so the exact
    // exception is thrown rather than a sliced base.
    return nemo::run_text_function("12", [&](std::string_view) -> std::string { throw error; });
  };
  EXPECT_EQ(fails(std::bad_alloc()), nullptr);
  EXPECT_EQ(fails(std::length_error("too long")), nullptr);
  // The success path through the same wrapper: the returned text comes back as a C string that
  // take can free.
  EXPECT_EQ(take(nemo::run_text_function("12", [](std::string_view input) { return std::string(input) + "!"; })), "12!");
}

TEST(InterfaceTest, TextWithoutNumbersComesBackAsWritten) {
  EXPECT_EQ(take(nemo_tn_fst("Hello, world!", "en")), "Hello, world!");
  EXPECT_EQ(take(nemo_tn_fst("", "en")), "") << "the grammar takes no empty text, so it comes back as it was";
  EXPECT_EQ(take(nemo_tn_fst("(quoted) \"words\" here.", "en")), "(quoted) \"words\" here.");
}

TEST(InterfaceTest, JapaneseAndChineseKeepTheirSpaces) {
  EXPECT_EQ(take(nemo_tn_fst("\xE4\xBB\x8A\xE6\x97\xA5 \xE6\x99\xB4\xE3\x82\x8C", "ja")),
            "\xE4\xBB\x8A\xE6\x97\xA5 \xE6\x99\xB4\xE3\x82\x8C");
  EXPECT_EQ(take(nemo_tn_fst("hello world", "zh")), "hello world");
}

TEST(InterfaceTest, VersionIsOneStaticString) {
  const char* first = nemo_version();
  EXPECT_STREQ(first, "0.3.0");
  // EXPECT_EQ on two char pointers compares addresses, not text, so this checks that both calls
  // return the same storage.
  EXPECT_EQ(first, nemo_version());
  nemo_free_string(nullptr);  // ignored
}

}  // namespace
