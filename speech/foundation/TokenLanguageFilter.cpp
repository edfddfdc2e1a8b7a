/*
 * Maps languages to codes and scripts through one constant table, and chooses the strongest
 * decoder candidate whose text fits a script. filterTopK looks each id up in the vocabulary, has
 * pieceInScript decode the text and test its code points against the ranges in allowed, then turns
 * the winner's logit into a probability. matches shares that scan but does not skip word-start
 * marks. No call changes state that another call reads, so order does not matter.
 */
#include "speech/foundation/TokenLanguageFilter.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>

namespace vocastrand {

namespace {

struct LanguageInfo {
  Language language;
  std::string_view code;
  Script script;
};

// Rows must follow the declaration order of Language, because info indexes by enum value: russian
// has value 22 and finds row 22. A row out of place would give a language another one's code and
// script.
constexpr std::array<LanguageInfo, 28> languageTable = {{
    {Language::english, "en", Script::latin},        {Language::spanish, "es", Script::latin},
    {Language::french, "fr", Script::latin},         {Language::german, "de", Script::latin},
    {Language::italian, "it", Script::latin},        {Language::portuguese, "pt", Script::latin},
    {Language::romanian, "ro", Script::latin},       {Language::dutch, "nl", Script::latin},
    {Language::danish, "da", Script::latin},         {Language::swedish, "sv", Script::latin},
    {Language::finnish, "fi", Script::latin},        {Language::hungarian, "hu", Script::latin},
    {Language::estonian, "et", Script::latin},       {Language::latvian, "lv", Script::latin},
    {Language::lithuanian, "lt", Script::latin},     {Language::maltese, "mt", Script::latin},
    {Language::polish, "pl", Script::latin},         {Language::czech, "cs", Script::latin},
    {Language::slovak, "sk", Script::latin},         {Language::slovenian, "sl", Script::latin},
    {Language::croatian, "hr", Script::latin},       {Language::bosnian, "bs", Script::latin},
    {Language::russian, "ru", Script::cyrillic},     {Language::ukrainian, "uk", Script::cyrillic},
    {Language::belarusian, "be", Script::cyrillic},  {Language::bulgarian, "bg", Script::cyrillic},
    {Language::serbian, "sr", Script::cyrillic},     {Language::greek, "el", Script::greek},
}};

const LanguageInfo& info(Language language) { return languageTable[static_cast<std::size_t>(language)]; }

bool isAsciiLetter(UChar32 c) { return (c >= 0x41 && c <= 0x5A) || (c >= 0x61 && c <= 0x7A); }

// Control characters below U+0020, such as newline, fail for every script. Combining marks U+0300
// to U+036F pass for latin and greek but not for cyrillic.
bool allowed(UChar32 c, Script script) {
  switch (script) {
    case Script::latin:
      return (c >= 0x20 && c <= 0x7F) || (c >= 0xA0 && c <= 0x24F) || (c >= 0x300 && c <= 0x36F) ||
             (c >= 0x1E00 && c <= 0x1EFF);
    case Script::cyrillic:
      return (c >= 0x20 && c <= 0x7F && !isAsciiLetter(c)) || (c >= 0x400 && c <= 0x4FF);
    case Script::greek:
      return (c >= 0x20 && c <= 0x7F && !isAsciiLetter(c)) || (c >= 0x300 && c <= 0x3FF) ||
             (c >= 0x1F00 && c <= 0x1FFF);
  }
  return false;
}

}  // namespace

const std::array<Language, 28>& allLanguages() {
  static const std::array<Language, 28> all = [] {
    std::array<Language, 28> result{};
    for (std::size_t i = 0; i < languageTable.size(); ++i) result[i] = languageTable[i].language;
    return result;
  }();
  return all;
}

std::string_view rawValue(Language language) { return info(language).code; }

Script script(Language language) { return info(language).script; }

std::optional<Language> languageFromRawValue(std::string_view raw) {
  for (const auto& entry : languageTable) {
    if (entry.code == raw) return entry.language;
  }
  return std::nullopt;
}

namespace TokenLanguageFilter {

namespace {

// Whether every scalar of the UTF-8 text (word-start marks left out when `skipMarks`) is allowed.
bool scalarsAllowed(std::string_view text, Script script, bool skipMarks) {
  const auto mark = ASRConstants::sentencePieceWordBoundary;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    // U+2581 lies outside every range in allowed, so a piece that starts a word would be rejected
    // if the mark were not stepped over here.
    if (skipMarks && text.substr(static_cast<std::size_t>(i)).starts_with(mark)) {
      i += static_cast<int32_t>(mark.size());
      continue;
    }
    UChar32 c;
    // Advances i past the sequence it decodes and sets c negative on ill-formed bytes, which the
    // next line rejects.
    U8_NEXT(bytes, i, length, c);
    if (c < 0 || !allowed(c, script)) return false;
  }
  return true;
}

}  // namespace

bool matches(std::string_view text, Script script) { return scalarsAllowed(text, script, false); }

bool pieceInScript(std::string_view piece, Script script) { return scalarsAllowed(piece, script, true); }

std::optional<Candidate> filterTopK(std::span<const int> topKIds, std::span<const float> topKLogits,
                                    const TokenVocabulary& vocabulary, Script preferredScript) {
  // If the spans differ in length, the unpaired tail of the longer one is ignored.
  const std::size_t n = std::min(topKIds.size(), topKLogits.size());
  if (n == 0) return std::nullopt;
  std::optional<std::size_t> winner;
  for (std::size_t i = 0; i < n; ++i) {
    const auto entry = vocabulary.find(topKIds[i]);
    if (entry == vocabulary.end()) continue;
    if (!pieceInScript(entry->second, preferredScript)) continue;
    if (!winner || topKLogits[i] > topKLogits[*winner]) winner = i;
  }
  if (!winner) return std::nullopt;

  // The maximum covers rejected candidates too, so the probability is the winner's share of the
  // whole top-k. Subtracting it keeps each exponent at or below zero, so exp cannot overflow. With
  // logits 2.0 (rejected) and 1.0 (kept), the sum is 1 + 0.368 and the result about 0.27.
  const float largest = *std::max_element(topKLogits.begin(), topKLogits.begin() + static_cast<std::ptrdiff_t>(n));
  float probability = 0.0f;
  // An infinite maximum would give infinity minus infinity, so the winner is returned with
  // probability 0 instead.
  if (std::isfinite(largest)) {
    float sum = 0.0f;
    for (std::size_t i = 0; i < n; ++i) sum += std::exp(topKLogits[i] - largest);
    if (sum > 0.0f) {
      probability = std::min(std::exp(topKLogits[*winner] - largest) / sum, 1.0f);
      if (std::isnan(probability)) probability = 0.0f;
    }
  }
  return Candidate{topKIds[*winner], probability};
}

}  // namespace TokenLanguageFilter
}  // namespace vocastrand
