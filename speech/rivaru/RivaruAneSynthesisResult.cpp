/*
 * Builds synthesis results from the outputs of one model run, or by joining finished results.
 * Joining measures the parts, then appends them in the order given, so that order must be the
 * playback order. The caller's parts stay unchanged.
 */
#include "speech/rivaru/RivaruAneSynthesisResult.hpp"

#include "speech/rivaru/RivaruAneConstants.hpp"

namespace vocastrand::rivaru {

// Vectors and strings come by value and are moved on, so a caller that hands over temporaries pays
// for no copy of the audio.
RivaruAneSynthesisResult RivaruAneSynthesisResult::make(std::vector<float> samples, std::int64_t sampleRate,
                                                        long encoderTokens, long acousticFrames,
                                                        RivaruAneStageTimings timings,
                                                        std::vector<std::int32_t> inputIds,
                                                        std::vector<std::int32_t> predictedDurations,
                                                        std::optional<std::string> normalizedText,
                                                        std::string phonemes, bool usedFastVocoder) {
  RivaruAneSynthesisResult result;
  result.samples = std::move(samples);
  result.sampleRate = sampleRate;
  result.encoderTokens = encoderTokens;
  result.acousticFrames = acousticFrames;
  result.inputIds = std::move(inputIds);
  result.predictedDurations = std::move(predictedDurations);
  result.normalizedText = std::move(normalizedText);
  result.phonemes = std::move(phonemes);
  result.timings = timings;
  result.usedFastVocoder = usedFastVocoder;
  return result;
}

RivaruAneSynthesisResult RivaruAneSynthesisResult::concatenating(const std::vector<RivaruAneSynthesisResult>& parts) {
  RivaruAneSynthesisResult joined;
  // front() on an empty vector is undefined, so that case is split off first. Later rates are not
  // looked at: the parts must share one rate for durationSeconds() to hold.
  joined.sampleRate = parts.empty() ? RivaruAneConstants::sampleRate : parts.front().sampleRate;
  std::size_t sampleCount = 0;
  std::size_t idCount = 0;
  std::size_t durationCount = 0;
  // Sizes come first so that one reservation per vector is enough: 24000 and 12000 samples reserve
  // 36000.
  for (const auto& part : parts) {
    sampleCount += part.samples.size();
    idCount += part.inputIds.size();
    durationCount += part.predictedDurations.size();
  }
  joined.samples.reserve(sampleCount);
  joined.inputIds.reserve(idCount);
  joined.predictedDurations.reserve(durationCount);
  // Starts true only if there is a part, because the loop can only clear it: true, false, true
  // ends as false.
  joined.usedFastVocoder = !parts.empty();
  for (const auto& part : parts) {
    joined.samples.insert(joined.samples.end(), part.samples.begin(), part.samples.end());
    joined.encoderTokens += part.encoderTokens;
    joined.acousticFrames += part.acousticFrames;
    joined.inputIds.insert(joined.inputIds.end(), part.inputIds.begin(), part.inputIds.end());
    joined.predictedDurations.insert(joined.predictedDurations.end(), part.predictedDurations.begin(),
                                     part.predictedDurations.end());
    joined.timings += part.timings;
    joined.usedFastVocoder = joined.usedFastVocoder && part.usedFastVocoder;
  }
  return joined;
}

}  // namespace vocastrand::rivaru
