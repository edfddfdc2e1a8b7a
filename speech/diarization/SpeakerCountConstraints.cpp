/*
 * Turns optional speaker counts into a closed range that clustering can rely on: 1 <= minSpeakers
 * <= maxSpeakers. Each bound is clamped on its own first, and only then are the two compared.
 */
#include "speech/diarization/SpeakerCountConstraints.hpp"

#include <algorithm>
#include <string>

#include "speech/foundation/AppLogger.hpp"

namespace vocastrand::diarization {

namespace {
const AppLogger& constraintsLogger() {
  static const AppLogger logger("SpeakerCountConstraints");
  return logger;
}

std::int64_t bounded(std::int64_t value, std::int64_t numEmbeddings) {
  // The floor is applied last, so zero embeddings still give 1 and not 0.
  return std::max<std::int64_t>(std::min(value, numEmbeddings), 1);
}
}  // namespace

SpeakerCountConstraints SpeakerCountConstraints::resolve(std::int64_t numEmbeddings,
                                                         std::optional<std::int64_t> numSpeakers,
                                                         std::optional<std::int64_t> minSpeakers,
                                                         std::optional<std::int64_t> maxSpeakers) {
  std::int64_t upper = bounded(numSpeakers ? *numSpeakers : maxSpeakers ? *maxSpeakers : numEmbeddings, numEmbeddings);
  std::int64_t lower = bounded(numSpeakers ? *numSpeakers : minSpeakers ? *minSpeakers : 1, numEmbeddings);
  // An exact count sets both bounds alike and never gets here. With 10 embeddings, a minimum of 5
  // and a maximum of 3, lower drops to 3; the bounds then coincide, so numSpeakers becomes 3
  // although no exact count was given.
  if (lower > upper) {
    constraintsLogger().warning("minSpeakers (" + std::to_string(lower) + ") > maxSpeakers (" + std::to_string(upper) +
                                "); clamping minSpeakers to " + std::to_string(upper));
    lower = upper;
  }
  SpeakerCountConstraints resolved;
  resolved.numSpeakers = lower == upper ? std::optional<std::int64_t>(lower) : numSpeakers;
  resolved.minSpeakers = lower;
  resolved.maxSpeakers = upper;
  constraintsLogger().debug("Resolved constraints: numSpeakers=" +
                            (resolved.numSpeakers ? std::to_string(*resolved.numSpeakers) : std::string("nil")) +
                            ", min=" + std::to_string(lower) + ", max=" + std::to_string(upper));
  return resolved;
}

}  // namespace vocastrand::diarization
