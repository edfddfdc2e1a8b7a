#pragma once
// The value types of the recurrent voice-activity detector: its settings, the recurrent state
// carried from one 4096-sample chunk to the next, the per-chunk result, speech segments, the rules
// that turn per-chunk probabilities into segments, the streaming state and events, and the
// detector's errors. Plain values: copied on assignment, no locking.
//
// Audio is mono float at 16000 Hz; times are seconds (double); sample positions are int64.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "speech/foundation/TypedError.hpp"

namespace vocastrand::aux {

struct VadConfig {
  // A chunk whose probability is >= this is voice-active; also the speech threshold of
  // segmentation and streaming when no negative threshold is configured.
  float defaultThreshold = 0.85F;
  bool debugMode = false;  // stored only
  platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::cpuAndNeuralEngine;

  static VadConfig defaultConfig() { return {}; }
};

struct VadSegmentationConfig {
  double minSpeechDuration = 0.15;     // s, shortest speech span kept
  double minSilenceDuration = 0.75;    // s, silence that closes a span
  double maxSpeechDuration = 14.0;     // s, > 0, may be infinite (no limit)
  double speechPadding = 0.1;          // s, padding around each span
  float silenceThresholdForSplit = 0.3F;  // a pause is a preferred split point at or below this
  std::optional<float> negativeThreshold;  // explicit silence threshold
  float negativeThresholdOffset = 0.15F;   // distance between speech and silence thresholds
  double minSilenceAtMaxSpeech = 0.098;    // s, a pause must be longer to be a split candidate
  bool useMaxPossibleSilenceAtMaxSpeech = true;  // no preferred candidate: longest (true) or last pause

  static VadSegmentationConfig defaultConfig() { return {}; }

  // The checked constructor: throws std::invalid_argument naming the first field outside its
  // valid range (NaN is outside every range). Checks, in order: silenceThresholdForSplit <= 1,
  // minSpeechDuration >= 0, minSilenceDuration >= 0, maxSpeechDuration > 0, speechPadding >= 0,
  // silenceThresholdForSplit >= 0, negativeThresholdOffset >= 0, minSilenceAtMaxSpeech >= 0, and
  // 0 <= negativeThreshold <= 1 when given. Assigning fields afterwards is not checked.
  static VadSegmentationConfig make(double minSpeechDuration, double minSilenceDuration, double maxSpeechDuration,
                                    double speechPadding, float silenceThresholdForSplit,
                                    std::optional<float> negativeThreshold, float negativeThresholdOffset,
                                    double minSilenceAtMaxSpeech, bool useMaxPossibleSilenceAtMaxSpeech);

  // negativeThreshold when present; else base − offset, raised to 0.01 when 0.01 or less.
  float effectiveNegativeThreshold(float baseThreshold) const;
};

struct VadState {
  static constexpr std::int64_t stateLength = 128;
  static constexpr std::int64_t contextLength = 64;

  std::vector<float> hiddenState;  // 128 values
  std::vector<float> cellState;    // 128 values
  std::vector<float> context;      // the last samples of the previous chunk, up to 64

  static VadState initial();
  bool operator==(const VadState&) const = default;
};

struct VadResult {
  float probability = 0;
  bool isVoiceActive = false;
  double processingTime = 0;  // s, wall clock of the chunk
  VadState outputState;
};

struct VadSegment {
  double startTime = 0;  // s
  double endTime = 0;    // s

  double duration() const { return endTime - startTime; }
  // Seconds × rate truncated toward zero; std::out_of_range when the product is not finite or
  // does not fit in 64 bits.
  std::int64_t startSample(std::int64_t sampleRate) const;
  std::int64_t endSample(std::int64_t sampleRate) const;
  // endSample − startSample (each end truncated separately).
  std::int64_t sampleCount(std::int64_t sampleRate) const;
  bool operator==(const VadSegment&) const = default;
};

struct VadStreamState {
  VadState modelState = VadState::initial();
  bool triggered = false;
  // Stream sample count at the end of the chunk in which the current pause began.
  std::optional<std::int64_t> tempEndSample;
  std::int64_t processedSamples = 0;

  static VadStreamState initial() { return {}; }
  bool operator==(const VadStreamState&) const = default;
};

struct VadStreamEvent {
  enum class Kind { speechStart, speechEnd };
  Kind kind = Kind::speechStart;
  std::int64_t sampleIndex = 0;   // from the start of the stream
  std::optional<double> time;     // s, only when the caller asked for seconds

  bool isStart() const { return kind == Kind::speechStart; }
  bool isEnd() const { return kind == Kind::speechEnd; }
  bool operator==(const VadStreamEvent&) const = default;
};

struct VadStreamResult {
  VadStreamState state;
  std::optional<VadStreamEvent> event;
  float probability = 0;
};

enum class VadErrorKind { notInitialized, modelLoadingFailed, modelProcessingFailed };

class VadError : public ErrorFamily<VadErrorKind> {
 public:
  static VadError notInitialized();      // "VAD system not initialized"
  static VadError modelLoadingFailed();  // "Failed to load VAD model"
  // "Model processing failed: " + message.
  static VadError modelProcessingFailed(std::string message);

  const std::string& message() const noexcept { return message_; }
  std::string textForm() const override;

 private:
  VadError(Kind kind, std::string description) : ErrorFamily(kind, std::move(description)) {}
  std::string message_;
};

// Seconds × rate truncated toward zero to int64; std::out_of_range when not finite or too large.
std::int64_t secondsToSamples(double seconds, double sampleRate);

}  // namespace vocastrand::aux
