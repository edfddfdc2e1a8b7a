/*
 * Turns recognition results into JSON and back, and groups token timings into words. encode() and
 * decode() only start the work: nlohmann::json finds the to_json and from_json overloads by
 * argument type, and the result's overloads reach those of the token timings through the nested
 * vectors. The writer and the reader of a type must therefore use the same keys. The word grouping
 * is a single pass that keeps one open word with its start and end.
 */
#include "speech/asr/ASRResult.hpp"

#include <nlohmann/json.hpp>

#include "speech/foundation/ASRConstants.hpp"
#include "speech/foundation/NumberText.hpp"
#include "speech/text/Utf8.hpp"

namespace vocastrand::asr {

ASRResult ASRResult::withRescoring(std::string newText, std::optional<std::vector<std::string>> detected,
                                   std::optional<std::vector<std::string>> applied) const {
  // The copy is made first and only three of its fields are overwritten, so a field added to the
  // struct later is carried over without a change here. Passing nullopt for a list clears it
  // rather than keeping the old one.
  ASRResult copy = *this;
  copy.text = std::move(newText);
  copy.ctcDetectedTerms = std::move(detected);
  copy.ctcAppliedTerms = std::move(applied);
  return copy;
}

// dump() throws when a string is not valid UTF-8, so a transcript cut inside a character fails
// here.
std::string ASRResult::encode() const { return nlohmann::json(*this).dump(); }

ASRResult ASRResult::decode(std::string_view json) { return nlohmann::json::parse(json).get<ASRResult>(); }

std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokenTimings) {
  constexpr std::string_view marker = ASRConstants::sentencePieceWordBoundary;
  std::vector<WordTiming> words;
  std::string word;
  double start = 0;
  double end = 0;
  // Closes the open word. Clearing it makes a second call harmless, and it is cleared even when
  // trimming left nothing to store.
  const auto emit = [&] {
    if (word.empty()) return;
    std::string trimmed = text::trimSpacesAndTabs(word);
    if (!trimmed.empty()) words.push_back({std::move(trimmed), start, end});
    word.clear();
  };
  for (const TokenTiming& timing : tokenTimings) {
    const std::string_view token = timing.token;
    // Skipped before the word logic, so such a token neither closes the open word nor moves its
    // end: "▁hel", "<blank>", "lo" still gives "hello".
    if (token.empty() || token == "<blank>" || token == "<pad>") continue;
    const bool startsWord = token.starts_with(marker) || token.starts_with(' ');
    // The empty test also covers a marker that stands alone. "▁" at 0.0 to 0.1 s leaves the word
    // empty, so "hi" at 0.1 to 0.2 s opens it anew and the word starts at 0.1, not 0.0.
    if (!startsWord && !word.empty()) {
      word += token;
      end = timing.endTime;
      continue;
    }
    emit();
    if (token.starts_with(marker)) {
      // The marker takes three bytes in UTF-8, so its own size is cut, not one character as for
      // the space below.
      word = token.substr(marker.size());
    } else if (token.starts_with(' ')) {
      word = token.substr(1);
    } else {
      word = token;
    }
    start = timing.startTime;
    end = timing.endTime;
  }
  // No later token closes the last word, so it is stored here.
  emit();
  return words;
}

void to_json(nlohmann::json& json, const TokenTiming& timing) {
  json = nlohmann::json::object();
  json["token"] = timing.token;
  json["tokenId"] = timing.tokenId;
  json["startTime"] = timing.startTime;
  json["endTime"] = timing.endTime;
  // Plain widening of 0.9F would be written as 0.8999999761581421.
  json["confidence"] = decimalDouble(timing.confidence);
}

void from_json(const nlohmann::json& json, TokenTiming& timing) {
  timing.token = json.at("token").get<std::string>();
  timing.tokenId = json.at("tokenId").get<std::int64_t>();
  timing.startTime = json.at("startTime").get<double>();
  timing.endTime = json.at("endTime").get<double>();
  timing.confidence = json.at("confidence").get<float>();
}

void to_json(nlohmann::json& json, const WordTiming& timing) {
  json = nlohmann::json::object();
  json["word"] = timing.word;
  json["startTime"] = timing.startTime;
  json["endTime"] = timing.endTime;
}

void from_json(const nlohmann::json& json, WordTiming& timing) {
  timing.word = json.at("word").get<std::string>();
  timing.startTime = json.at("startTime").get<double>();
  timing.endTime = json.at("endTime").get<double>();
}

namespace {

// The optional key's value, or absent when the key is missing (a null is a wrong type, as the
// coded form never writes one).
template <class T>
std::optional<T> optionalField(const nlohmann::json& json, const char* key) {
  // Only a missing key counts as absent. A key that is present is converted, and a failing
  // conversion throws instead of being taken for absent.
  const auto found = json.find(key);
  if (found == json.end()) return std::nullopt;
  return found->get<T>();
}

}  // namespace

void to_json(nlohmann::json& json, const ASRResult& result) {
  json = nlohmann::json::object();
  json["text"] = result.text;
  json["confidence"] = decimalDouble(result.confidence);
  json["duration"] = result.duration;
  json["processingTime"] = result.processingTime;
  // An empty list is still present and is written as [], so it decodes as an empty list and not as
  // absent.
  if (result.tokenTimings) json["tokenTimings"] = *result.tokenTimings;
  if (result.performanceMetrics) json["performanceMetrics"] = *result.performanceMetrics;
  if (result.ctcDetectedTerms) json["ctcDetectedTerms"] = *result.ctcDetectedTerms;
  if (result.ctcAppliedTerms) json["ctcAppliedTerms"] = *result.ctcAppliedTerms;
}

// Fields are assigned one by one, so an exception leaves the target partly filled; decode() is
// unaffected, as its new object is then discarded. A missing optional key resets its field, so a
// reused result keeps no old value.
void from_json(const nlohmann::json& json, ASRResult& result) {
  result.text = json.at("text").get<std::string>();
  result.confidence = json.at("confidence").get<float>();
  result.duration = json.at("duration").get<double>();
  result.processingTime = json.at("processingTime").get<double>();
  result.tokenTimings = optionalField<std::vector<TokenTiming>>(json, "tokenTimings");
  result.performanceMetrics = optionalField<ASRPerformanceMetrics>(json, "performanceMetrics");
  result.ctcDetectedTerms = optionalField<std::vector<std::string>>(json, "ctcDetectedTerms");
  result.ctcAppliedTerms = optionalField<std::vector<std::string>>(json, "ctcAppliedTerms");
}

}  // namespace vocastrand::asr
