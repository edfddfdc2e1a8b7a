/*
 * Supplies the presets, constructors, derived sample counts and range checks of the offline
 * diarizer's settings. The presets are value-initialised, so their numbers come from the member
 * defaults in the struct. Construction checks nothing: a config can hold out-of-range values until
 * validate() is called, which is why the sample-count helpers clamp their results instead of
 * relying on valid input. The withSpeakers overloads work on a copy and keep the exact speaker
 * count and the min/max pair from being set together.
 */
#include "speech/diarization/OfflineDiarizerConfig.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "speech/diarization/OfflineDiarizationError.hpp"
#include "speech/foundation/NumberText.hpp"

namespace vocastrand::diarization {

const OfflineDiarizerConfig::Segmentation OfflineDiarizerConfig::Segmentation::community{};
const OfflineDiarizerConfig::Embedding OfflineDiarizerConfig::Embedding::community{};
const OfflineDiarizerConfig::Clustering OfflineDiarizerConfig::Clustering::community{};
const OfflineDiarizerConfig::VBx OfflineDiarizerConfig::VBx::community{};
const OfflineDiarizerConfig::PostProcessing OfflineDiarizerConfig::PostProcessing::community{};
const OfflineDiarizerConfig::ZeroVoteReembed OfflineDiarizerConfig::ZeroVoteReembed::disabled{};
const OfflineDiarizerConfig::Export OfflineDiarizerConfig::Export::none{};
const OfflineDiarizerConfig OfflineDiarizerConfig::defaultConfig{};

OfflineDiarizerConfig::OfflineDiarizerConfig(Segmentation segmentation, Embedding embedding, Clustering clustering,
                                             VBx vbx, PostProcessing postProcessing, ZeroVoteReembed zeroVoteReembed,
                                             Export exportSettings, bool exposeChunkEmbeddings)
    : segmentation(segmentation),
      embedding(embedding),
      clustering(clustering),
      vbx(vbx),
      postProcessing(postProcessing),
      zeroVoteReembed(zeroVoteReembed),
      exportSettings(std::move(exportSettings)),
      exposeChunkEmbeddings(exposeChunkEmbeddings) {}

// The sections are filled by position, so these lists must follow the order in which the fields
// are declared; two swapped durations would still compile. The literal 32 lands in the
// segmentation batchSize, and the three nullopt values in minSpeakers, maxSpeakers and
// numSpeakers.
OfflineDiarizerConfig::OfflineDiarizerConfig(const FlatSettings& flat)
    : segmentation{flat.windowDuration,       flat.sampleRate,           flat.segmentationMinDurationOn,
                   flat.segmentationMinDurationOff, flat.segmentationStepRatio, flat.speechOnsetThreshold,
                   flat.speechOffsetThreshold, 32},
      embedding{flat.embeddingBatchSize, flat.embeddingExcludeOverlap, flat.minSegmentDuration,
                flat.embeddingSkipStrategy},
      clustering{flat.clusteringThreshold, flat.Fa, flat.Fb, std::nullopt, std::nullopt, std::nullopt, true},
      vbx{flat.maxVBxIterations, flat.convergenceTolerance},
      postProcessing{flat.minGapDuration, flat.exclusiveSegments},
      zeroVoteReembed(ZeroVoteReembed::disabled),
      exportSettings{flat.embeddingExportPath},
      exposeChunkEmbeddings(false) {}

namespace {

// Truncation toward zero without undefined behaviour for values out of range.
std::int64_t truncatedCount(double value) {
  // Written as a negated test so that NaN, for which every comparison is false, also gives 0,
  // together with negatives and fractions such as 0.7.
  if (!(value >= 1)) return 0;
  // The limit sits just under 2^63 (about 9.223e18), beyond which the cast below would be
  // undefined; infinity ends here too.
  if (value >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(value);
}

// 2^31 - 1, which a double holds exactly, so the comparison in validate() has no rounding at the
// limit.
constexpr double largestWindow = 2147483647.0;

}  // namespace

std::int64_t OfflineDiarizerConfig::samplesPerWindow() const {
  return truncatedCount(segmentation.windowDurationSeconds * static_cast<double>(segmentation.sampleRate));
}

// The floor of 1 keeps the step usable as a divisor and as an advance: a ratio of 0.2 on a
// 4-sample window gives 0.8, which truncates to 0 and is raised to 1.
std::int64_t OfflineDiarizerConfig::samplesPerStep() const {
  return std::max<std::int64_t>(1, truncatedCount(segmentation.stepRatio * static_cast<double>(samplesPerWindow())));
}

// Either bound may be nullopt, which leaves that side open. The exact count has to be reset, or
// one set earlier would remain beside the new bounds.
OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakers(std::optional<std::int64_t> min,
                                                          std::optional<std::int64_t> max) const {
  OfflineDiarizerConfig copy = *this;
  copy.clustering.minSpeakers = min;
  copy.clustering.maxSpeakers = max;
  copy.clustering.numSpeakers.reset();
  return copy;
}

OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakers(std::int64_t exactly) const {
  OfflineDiarizerConfig copy = *this;
  copy.clustering.numSpeakers = exactly;
  copy.clustering.minSpeakers.reset();
  copy.clustering.maxSpeakers.reset();
  return copy;
}

// Each range is tested as the negation of the valid condition, so a NaN setting fails instead of
// slipping through. The order decides which error is reported when several settings are wrong, and
// later tests build on earlier ones.
void OfflineDiarizerConfig::validate() const {
  using Error = OfflineDiarizationError;
  const auto& s = segmentation;
  const auto& c = clustering;
  if (!(c.threshold > 0 && c.threshold <= 2)) {
    throw Error::invalidConfiguration("clustering.threshold must be within (0, 2], got " + numberText(c.threshold));
  }
  if (!(c.warmStartFa > 0 && c.warmStartFb > 0)) {
    throw Error::invalidConfiguration("clustering warm-start Fa/Fb must be positive (Fa=" + numberText(c.warmStartFa) +
                                      ", Fb=" + numberText(c.warmStartFb) + ")");
  }
  if (!(s.windowDurationSeconds > 0)) {
    throw Error::invalidConfiguration("segmentation.windowDurationSeconds must be positive, got " +
                                      numberText(s.windowDurationSeconds));
  }
  if (!(s.sampleRate >= 1)) throw Error::invalidConfiguration("sampleRate must be positive");
  if (!(s.stepRatio > 0 && s.stepRatio <= 1)) {
    throw Error::invalidConfiguration("segmentation.stepRatio must be within (0, 1], got " + numberText(s.stepRatio));
  }
  // The window must be a usable sample count: at least one sample, and small enough that a batch
  // of windows can be allocated (an infinite or huge duration would overflow every size).
  const double window = s.windowDurationSeconds * static_cast<double>(s.sampleRate);
  // Needed although both factors passed their own tests: 0.00001 s at 16000 Hz are both positive,
  // yet give 0.16 samples and are rejected here. The product is compared as a double, before
  // anything is cast to an integer.
  if (!(window >= 1 && window <= largestWindow)) {
    throw Error::invalidConfiguration(
        "segmentation window must hold 1 to 2147483647 samples (windowDurationSeconds × sampleRate), got " +
        numberText(window));
  }
  if (!(s.batchSize >= 1 && s.batchSize <= 32)) {
    throw Error::invalidBatchSize(
        "segmentation.batchSize must be within 1...32 (the segmentation model's batch range), got " +
        std::to_string(s.batchSize));
  }
  // Batch sizes throw invalidBatchSize rather than invalidConfiguration, so callers can tell the
  // two apart by kind.
  if (!(embedding.batchSize >= 1)) throw Error::invalidBatchSize("embeddingBatchSize must be > 0");
  if (!(embedding.batchSize <= 32)) throw Error::invalidBatchSize("embeddingBatchSize must be <= 32 to fit PLDA batch limits");
  if (!(vbx.maxIterations >= 1)) {
    throw Error::invalidConfiguration("maxVBxIterations must be > 0, got " + std::to_string(vbx.maxIterations));
  }
  if (!(vbx.convergenceTolerance > 0)) throw Error::invalidConfiguration("convergenceTolerance must be positive");
  // Zero is accepted for the minimum durations and the gap, unlike the window length, which must
  // be positive.
  if (!(embedding.minSegmentDurationSeconds >= 0)) {
    throw Error::invalidConfiguration("embedding.minSegmentDuration must be >= 0");
  }
  if (!(postProcessing.minGapDurationSeconds >= 0)) throw Error::invalidConfiguration("minGapDuration must be >= 0");
  if (!(zeroVoteReembed.minDurationSeconds >= 0)) {
    throw Error::invalidConfiguration("zeroVoteReembed.minDurationSeconds must be >= 0, got " +
                                      numberText(zeroVoteReembed.minDurationSeconds));
  }
  if (!(s.minDurationOn >= 0)) throw Error::invalidConfiguration("segmentation.minDurationOn must be >= 0");
  if (!(s.minDurationOff >= 0)) throw Error::invalidConfiguration("segmentation.minDurationOff must be >= 0");
  if (!(s.speechOnsetThreshold >= 0 && s.speechOnsetThreshold <= 1)) {
    throw Error::invalidConfiguration("speechOnsetThreshold must be within [0, 1], got " +
                                      numberText(s.speechOnsetThreshold));
  }
  // The onset threshold was checked just above, so using it as the upper limit also keeps the
  // offset within 1. With an onset of 0.5, an offset of 0.5 passes and 0.6 fails.
  if (!(s.speechOffsetThreshold >= 0 && s.speechOffsetThreshold <= s.speechOnsetThreshold)) {
    throw Error::invalidConfiguration("speechOffsetThreshold must be within [0, speechOnsetThreshold], got " +
                                      numberText(s.speechOffsetThreshold));
  }
}

}  // namespace vocastrand::diarization
