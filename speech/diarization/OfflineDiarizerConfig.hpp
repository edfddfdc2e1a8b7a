#pragma once
// Every setting of the offline (whole-recording) diarizer: seven sections and one flag, the
// presets, the derived window and step lengths in samples, flat shortcuts to the most used fields
// (each returns a reference to the field it names), speaker-count helpers and validate().
#include <cstdint>
#include <optional>
#include <string>

namespace vocastrand::diarization {

// Whether a cached embedding may stand in for a new one: maskSimilarity reuses a local speaker's
// cached embedding when the new mask's cosine similarity to the cached one reaches `threshold`.
struct EmbeddingSkipStrategy {
  enum class Kind { maskSimilarity, none };
  Kind kind = Kind::none;
  float threshold = 0;  // maskSimilarity only

  static EmbeddingSkipStrategy maskSimilarity(float threshold) { return {Kind::maskSimilarity, threshold}; }
  static EmbeddingSkipStrategy none() { return {}; }
  bool operator==(const EmbeddingSkipStrategy&) const = default;
};

struct OfflineDiarizerConfig {
  struct Segmentation {
    double windowDurationSeconds = 10.0;
    std::int64_t sampleRate = 16000;
    double minDurationOn = 0.0;
    double minDurationOff = 0.0;
    double stepRatio = 0.2;  // hop between window starts, as a fraction of the window
    float speechOnsetThreshold = 0.5F;
    float speechOffsetThreshold = 0.5F;
    std::int64_t batchSize = 32;  // windows per segmentation prediction

    static const Segmentation community;
    bool operator==(const Segmentation&) const = default;
  };

  struct Embedding {
    std::int64_t batchSize = 32;
    bool excludeOverlap = true;
    double minSegmentDurationSeconds = 1.0;
    EmbeddingSkipStrategy skipStrategy = EmbeddingSkipStrategy::none();

    static const Embedding community;
    bool operator==(const Embedding&) const = default;
  };

  struct Clustering {
    double threshold = 0.6;
    double warmStartFa = 0.07;
    double warmStartFb = 0.8;
    std::optional<std::int64_t> minSpeakers;
    std::optional<std::int64_t> maxSpeakers;
    std::optional<std::int64_t> numSpeakers;
    bool constrainedAssignment = true;

    static const Clustering community;
    bool operator==(const Clustering&) const = default;
  };

  struct VBx {
    std::int64_t maxIterations = 20;
    double convergenceTolerance = 0.0001;

    static const VBx community;
    bool operator==(const VBx&) const = default;
  };

  struct PostProcessing {
    double minGapDurationSeconds = 0.1;
    bool exclusiveSegments = true;

    static const PostProcessing community;
    bool operator==(const PostProcessing&) const = default;
  };

  struct ZeroVoteReembed {
    bool enabled = false;
    double minDurationSeconds = 0.4;

    static const ZeroVoteReembed disabled;
    bool operator==(const ZeroVoteReembed&) const = default;
  };

  struct Export {
    std::optional<std::string> embeddingsPath;

    static const Export none;
    bool operator==(const Export&) const = default;
  };

  // The arguments of the flat initializer, defaulting to the presets. The fields it has no
  // argument for are fixed: segmentation batch 32, no speaker counts, constrained assignment,
  // zero-vote re-embedding disabled, no per-chunk embeddings.
  struct FlatSettings {
    double clusteringThreshold = 0.6;
    double Fa = 0.07;
    double Fb = 0.8;
    double windowDuration = 10.0;
    std::int64_t sampleRate = 16000;
    double segmentationStepRatio = 0.2;
    std::int64_t embeddingBatchSize = 32;
    bool embeddingExcludeOverlap = true;
    EmbeddingSkipStrategy embeddingSkipStrategy = EmbeddingSkipStrategy::none();
    double minSegmentDuration = 1.0;
    double minGapDuration = 0.1;
    bool exclusiveSegments = true;
    float speechOnsetThreshold = 0.5F;
    float speechOffsetThreshold = 0.5F;
    double segmentationMinDurationOn = 0.0;
    double segmentationMinDurationOff = 0.0;
    std::int64_t maxVBxIterations = 20;
    double convergenceTolerance = 0.0001;
    std::optional<std::string> embeddingExportPath;
  };

  Segmentation segmentation;
  Embedding embedding;
  Clustering clustering;
  VBx vbx;
  PostProcessing postProcessing;
  ZeroVoteReembed zeroVoteReembed;
  Export exportSettings;  // the section named "export"
  bool exposeChunkEmbeddings = false;

  OfflineDiarizerConfig() = default;
  OfflineDiarizerConfig(Segmentation segmentation, Embedding embedding, Clustering clustering, VBx vbx,
                        PostProcessing postProcessing, ZeroVoteReembed zeroVoteReembed, Export exportSettings,
                        bool exposeChunkEmbeddings);
  explicit OfflineDiarizerConfig(const FlatSettings& flat);

  static const OfflineDiarizerConfig defaultConfig;

  // windowDurationSeconds × sampleRate, truncated toward zero (160000 with the presets); 0 for a
  // product that is not a number or below 1, the largest 64-bit integer for one beyond it.
  std::int64_t samplesPerWindow() const;
  // stepRatio × samplesPerWindow(), truncated, at least 1 (32000 with the presets).
  std::int64_t samplesPerStep() const;

  // Copies with the speaker counts set: min and max (the exact count cleared), or the exact count
  // (min and max cleared). Everything else is kept.
  OfflineDiarizerConfig withSpeakers(std::optional<std::int64_t> min, std::optional<std::int64_t> max) const;
  OfflineDiarizerConfig withSpeakers(std::int64_t exactly) const;

  // Throws OfflineDiarizationError (invalidConfiguration or invalidBatchSize) at the first
  // setting out of range, tested in a fixed order; the value is unchanged.
  void validate() const;

  // Flat shortcuts.
  double& windowDuration() { return segmentation.windowDurationSeconds; }
  double windowDuration() const { return segmentation.windowDurationSeconds; }
  std::int64_t& sampleRate() { return segmentation.sampleRate; }
  std::int64_t sampleRate() const { return segmentation.sampleRate; }
  double& segmentationStepRatio() { return segmentation.stepRatio; }
  double segmentationStepRatio() const { return segmentation.stepRatio; }
  double& segmentationMinDurationOn() { return segmentation.minDurationOn; }
  double segmentationMinDurationOn() const { return segmentation.minDurationOn; }
  double& segmentationMinDurationOff() { return segmentation.minDurationOff; }
  double segmentationMinDurationOff() const { return segmentation.minDurationOff; }
  float& speechOnsetThreshold() { return segmentation.speechOnsetThreshold; }
  float speechOnsetThreshold() const { return segmentation.speechOnsetThreshold; }
  float& speechOffsetThreshold() { return segmentation.speechOffsetThreshold; }
  float speechOffsetThreshold() const { return segmentation.speechOffsetThreshold; }
  std::int64_t& embeddingBatchSize() { return embedding.batchSize; }
  std::int64_t embeddingBatchSize() const { return embedding.batchSize; }
  bool& embeddingExcludeOverlap() { return embedding.excludeOverlap; }
  bool embeddingExcludeOverlap() const { return embedding.excludeOverlap; }
  EmbeddingSkipStrategy& embeddingSkipStrategy() { return embedding.skipStrategy; }
  EmbeddingSkipStrategy embeddingSkipStrategy() const { return embedding.skipStrategy; }
  double& minSegmentDuration() { return embedding.minSegmentDurationSeconds; }
  double minSegmentDuration() const { return embedding.minSegmentDurationSeconds; }
  double& clusteringThreshold() { return clustering.threshold; }
  double clusteringThreshold() const { return clustering.threshold; }
  double& Fa() { return clustering.warmStartFa; }
  double Fa() const { return clustering.warmStartFa; }
  double& Fb() { return clustering.warmStartFb; }
  double Fb() const { return clustering.warmStartFb; }
  std::int64_t& maxVBxIterations() { return vbx.maxIterations; }
  std::int64_t maxVBxIterations() const { return vbx.maxIterations; }
  double& convergenceTolerance() { return vbx.convergenceTolerance; }
  double convergenceTolerance() const { return vbx.convergenceTolerance; }
  double& minGapDuration() { return postProcessing.minGapDurationSeconds; }
  double minGapDuration() const { return postProcessing.minGapDurationSeconds; }
  bool& exclusiveSegments() { return postProcessing.exclusiveSegments; }
  bool exclusiveSegments() const { return postProcessing.exclusiveSegments; }
  std::optional<std::string>& embeddingExportPath() { return exportSettings.embeddingsPath; }
  const std::optional<std::string>& embeddingExportPath() const { return exportSettings.embeddingsPath; }

  bool operator==(const OfflineDiarizerConfig&) const = default;
};

}  // namespace vocastrand::diarization
