/*
 * Maps model codes and voice names to languages, and languages back to the tag the model expects,
 * all from one constant table. Lookups by text scan the table, while rawValue() indexes it by the
 * enum value. A voice starting with "ff" thus gives French, whose prefix() is "<fra>: ".
 */
#include "speech/frontend/TTS/G2P/MultilingualG2PLanguage.hpp"

namespace vocastrand::frontend {
namespace {

struct LanguageRow {
  MultilingualG2PLanguage::Value language;
  std::string_view code;
  std::string_view femalePrefix;
  std::string_view malePrefix;
};

// Row order must follow the declaration order of Value, because rawValue() uses the enum number as
// the index: french is 3 and must stay the fourth row, or prefix() would tag words with another
// language.
constexpr std::array<LanguageRow, 9> rows{{
    {MultilingualG2PLanguage::americanEnglish, "eng-us", "af", "am"},
    {MultilingualG2PLanguage::britishEnglish, "eng-uk", "bf", "bm"},
    {MultilingualG2PLanguage::spanish, "spa", "ef", "em"},
    {MultilingualG2PLanguage::french, "fra", "ff", "fm"},
    {MultilingualG2PLanguage::hindi, "hin", "hf", "hm"},
    {MultilingualG2PLanguage::italian, "ita", "if", "im"},
    {MultilingualG2PLanguage::japanese, "jpn", "jf", "jm"},
    {MultilingualG2PLanguage::brazilianPortuguese, "por-bz", "pf", "pm"},
    {MultilingualG2PLanguage::mandarinChinese, "cmn", "zf", "zm"},
}};

}  // namespace

std::optional<MultilingualG2PLanguage> MultilingualG2PLanguage::fromRawValue(std::string_view rawValue) {
  for (const LanguageRow& row : rows) {
    if (row.code == rawValue) return MultilingualG2PLanguage(row.language);
  }
  return std::nullopt;
}

std::optional<MultilingualG2PLanguage> MultilingualG2PLanguage::fromRivaruVoice(std::string_view voice) {
  if (voice.size() < 2) return std::nullopt;
  const std::string_view prefix = voice.substr(0, 2);
  for (const LanguageRow& row : rows) {
    if (row.femalePrefix == prefix || row.malePrefix == prefix) return MultilingualG2PLanguage(row.language);
  }
  return std::nullopt;
}

std::string_view MultilingualG2PLanguage::rawValue() const { return rows[static_cast<std::size_t>(value_)].code; }

std::string MultilingualG2PLanguage::prefix() const { return "<" + std::string(rawValue()) + ">: "; }

}  // namespace vocastrand::frontend
