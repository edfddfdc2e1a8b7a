#pragma once
// The nine languages of the multilingual G2P model, their model codes (the raw values) and the
// language a Rivaru voice name belongs to.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vocastrand::frontend {

class MultilingualG2PLanguage {
 public:
  enum Value {
    americanEnglish,
    britishEnglish,
    spanish,
    french,
    hindi,
    italian,
    japanese,
    brazilianPortuguese,
    mandarinChinese,
  };
  static constexpr std::array<Value, 9> allCases{americanEnglish, britishEnglish,      spanish,
                                                 french,          hindi,               italian,
                                                 japanese,        brazilianPortuguese, mandarinChinese};

  constexpr MultilingualG2PLanguage(Value value) : value_(value) {}  // NOLINT(google-explicit-constructor)
  constexpr operator Value() const { return value_; }                 // NOLINT(google-explicit-constructor)

  // Exact match of one of the nine codes.
  static std::optional<MultilingualG2PLanguage> fromRawValue(std::string_view rawValue);
  // The language of the voice's first two characters ("af"/"am" American English, "ff"/"fm"
  // French, ...), compared case-sensitively; nothing for a shorter name or another prefix.
  static std::optional<MultilingualG2PLanguage> fromRivaruVoice(std::string_view voice);

  // "eng-us", "eng-uk", "spa", "fra", "hin", "ita", "jpn", "por-bz", "cmn".
  std::string_view rawValue() const;
  std::string_view charsiuCode() const { return rawValue(); }
  // "<" + code + ">: ", put before every word.
  std::string prefix() const;

 private:
  Value value_;
};

}  // namespace vocastrand::frontend
