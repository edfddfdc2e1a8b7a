#pragma once
// One consistent pair of speaker-count bounds for a recording, from the optional exact, minimum and
// maximum counts of the clustering configuration. An exact count wins over minimum and maximum,
// every bound is capped by the number of embeddings and raised to at least 1, and a minimum above
// the maximum is lowered to it (logged as a warning under "SpeakerCountConstraints").
#include <cstdint>
#include <optional>

namespace vocastrand::diarization {

struct SpeakerCountConstraints {
  std::optional<std::int64_t> numSpeakers;  // present exactly when the bounds coincide
  std::int64_t minSpeakers = 1;
  std::int64_t maxSpeakers = 1;

  static SpeakerCountConstraints resolve(std::int64_t numEmbeddings, std::optional<std::int64_t> numSpeakers,
                                         std::optional<std::int64_t> minSpeakers,
                                         std::optional<std::int64_t> maxSpeakers);

  bool operator==(const SpeakerCountConstraints&) const = default;
};

}  // namespace vocastrand::diarization
