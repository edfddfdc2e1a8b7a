#pragma once
// What live sliding-window transcription publishes once for every decoded window.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "speech/asr/ASRResult.hpp"

namespace vocastrand::asr::sliding {

struct SlidingWindowTranscriptionUpdate {
  std::string text;  // after vocabulary rescoring when that is configured
  bool isConfirmed = false;
  float confidence = 0;  // 0 to 1
  std::chrono::system_clock::time_point timestamp;
  std::vector<std::int64_t> tokenIds;     // the window's new tokens, in order
  std::vector<TokenTiming> tokenTimings;  // seconds from the start of the stream
  // Terms the keyword spotter detected; absent without vocabulary boosting.
  std::optional<std::vector<std::string>> ctcDetectedTerms;
  // Replacement words rescoring applied; absent when none was or without boosting.
  std::optional<std::vector<std::string>> ctcAppliedTerms;

  // The token text of each token timing, in order.
  std::vector<std::string> tokens() const {
    std::vector<std::string> texts;
    texts.reserve(tokenTimings.size());
    for (const auto& timing : tokenTimings) texts.push_back(timing.token);
    return texts;
  }

  bool operator==(const SlidingWindowTranscriptionUpdate&) const = default;
};

}  // namespace vocastrand::asr::sliding
