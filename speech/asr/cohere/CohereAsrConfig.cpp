/*
 * Holds the language table and derives from it the code, name, token and decoder prompt of a
 * language, and builds the recognizer's typed errors. Lookups by language index the table
 * directly, while lookup by code scans it. Both the language table and the error names rely on
 * having the same order as their enums.
 */
#include "speech/asr/cohere/CohereAsrConfig.hpp"

#include <algorithm>

namespace vocastrand::asr::cohere {

namespace CohereAsrConfig {

namespace {

struct LanguageEntry {
  Language language;
  std::string_view code;
  std::string_view name;
  std::int64_t token;
};

// Rows must follow the order of the Language enum, because entry() uses the enum value as the
// index: german has value 2 and so reads the third row, token 76. A language inserted in only one
// of the two places would shift the codes and tokens of those after it.
constexpr std::array<LanguageEntry, 14> languageTable{{
    {Language::english, "en", "English", 62},
    {Language::french, "fr", "French", 69},
    {Language::german, "de", "German", 76},
    {Language::spanish, "es", "Spanish", 169},
    {Language::italian, "it", "Italian", 97},
    {Language::portuguese, "pt", "Portuguese", 149},
    {Language::dutch, "nl", "Dutch", 60},
    {Language::polish, "pl", "Polish", 148},
    {Language::greek, "el", "Greek", 77},
    {Language::arabic, "ar", "Arabic", 28},
    {Language::japanese, "ja", "Japanese", 98},
    {Language::chinese, "zh", "Chinese", 50},
    {Language::vietnamese, "vi", "Vietnamese", 194},
    {Language::korean, "ko", "Korean", 110},
}};

// There is no range check, so the argument must be one of the declared enumerators.
const LanguageEntry& entry(Language language) { return languageTable[static_cast<std::size_t>(language)]; }

}  // namespace

const std::array<Language, 14>& allLanguages() {
  static const std::array<Language, 14> languages = [] {
    std::array<Language, 14> list{};
    std::transform(languageTable.begin(), languageTable.end(), list.begin(),
                   [](const LanguageEntry& e) { return e.language; });
    return list;
  }();
  return languages;
}

std::optional<Language> languageFromRawValue(std::string_view code) {
  for (const LanguageEntry& e : languageTable) {
    // The comparison is exact: "pt" gives portuguese, while "PT", "pt-BR" and an empty code give
    // none.
    if (e.code == code) return e.language;
  }
  return std::nullopt;
}

std::string_view rawValue(Language language) { return entry(language).code; }
std::string_view englishName(Language language) { return entry(language).name; }
std::int64_t tokenId(Language language) { return entry(language).token; }

std::array<std::int64_t, promptLength> promptSequence(Language language) {
  using namespace SpecialTokens;
  const std::int64_t id = tokenId(language);
  // The order is part of the prompt, and only the two language slots vary. For french the result
  // is 13764, 7, 4, 16, 69, 69, 5, 9, 11, 13.
  return {wordBoundary, startOfContext, startToken, emoUndefined, id, id, pnc, noitn, notimestamp, nodiarize};
}

}  // namespace CohereAsrConfig

CohereAsrError CohereAsrError::modelNotFound(std::string message) {
  // The prefix goes only into the base class's text; message() keeps the bare message, which
  // textForm() relies on.
  return {Kind::modelNotFound, "Model not found: ", std::move(message)};
}
CohereAsrError CohereAsrError::encodingFailed(std::string message) {
  return {Kind::encodingFailed, "Encoding failed: ", std::move(message)};
}
CohereAsrError CohereAsrError::decodingFailed(std::string message) {
  return {Kind::decodingFailed, "Decoding failed: ", std::move(message)};
}
CohereAsrError CohereAsrError::invalidInput(std::string message) {
  return {Kind::invalidInput, "Invalid input: ", std::move(message)};
}
CohereAsrError CohereAsrError::generationFailed(std::string message) {
  return {Kind::generationFailed, "Generation failed: ", std::move(message)};
}

std::string CohereAsrError::textForm() const {
  // Indexed by the kind's value, so the names must keep the order of CohereAsrErrorKind.
  static constexpr std::array<std::string_view, 5> names{"modelNotFound", "encodingFailed", "decodingFailed",
                                                         "invalidInput", "generationFailed"};
  return TextForm(names[static_cast<std::size_t>(kind())]).field("", message_).str();
}

const AppLogger& pipelineLogger() {
  static const AppLogger logger("CoherePipeline");
  return logger;
}

}  // namespace vocastrand::asr::cohere
