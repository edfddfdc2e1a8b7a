#include "speech/asr/VocabularyFile.hpp"

#include <nlohmann/json.hpp>

#include "speech/foundation/StringUtils.hpp"

namespace vocastrand::asr {

std::optional<VocabularyEntries> vocabularyEntries(std::string_view json) {
  const auto document = nlohmann::json::parse(json);
  VocabularyEntries entries;
  if (document.is_array()) {
    std::int64_t id = 0;
    for (const auto& element : document) {
      if (!element.is_string()) return std::nullopt;
      entries.emplace(id++, element.get<std::string>());
    }
    return entries;
  }
  if (!document.is_object()) return std::nullopt;
  for (const auto& [key, value] : document.items()) {
    if (!value.is_string()) return std::nullopt;
  }
  for (const auto& [key, value] : document.items()) {
    if (const auto id = StringUtils::parseDecimalInteger(key)) entries.insert_or_assign(*id, value.get<std::string>());
  }
  return entries;
}

}  // namespace vocastrand::asr
