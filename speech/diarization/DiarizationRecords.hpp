#pragma once
// The records both diarizers configure and report with: the chunked diarizer's configuration, a
// run's result (speaker turns, the optional speaker database, per-chunk embeddings and stage
// timings), a pair of model locations, and two vector helpers (unit length, log-sum-exp).
//
// Plain values: copying a record copies its lists, and records may cross threads freely.
//
// Coded form of PipelineTimings and ChunkEmbedding: one JSON object whose keys are the field names
// in field order, every key always written (an empty rho128 as []). Decoding needs every key; a
// missing key or a value of the wrong type fails with nlohmann::json's own error. 32-bit floats
// are written as the decimal their shortest text names (0.1F is written 0.1).
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vocastrand::diarization {

struct DiarizerConfig {
  float clusteringThreshold = 0.7F;
  float minSpeechDuration = 1.0F;           // seconds
  float minEmbeddingUpdateDuration = 2.0F;  // seconds
  float minSilenceGap = 0.5F;               // seconds; carried, not read by the chunked pipeline
  std::int64_t numClusters = -1;            // carried, not read by the chunked pipeline
  float minActiveFramesCount = 10.0F;       // segmentation frames
  bool debugMode = false;
  float chunkDuration = 10.0F;  // seconds, rounded to whole seconds before use
  float chunkOverlap = 0.0F;    // seconds, rounded to whole seconds before use
  bool exposeChunkEmbeddings = false;

  static const DiarizerConfig defaultConfig;
  bool operator==(const DiarizerConfig&) const = default;
};

// One speaker turn. Every constructed segment draws a new random id.
struct TimedSpeakerSegment {
  TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding, float startTimeSeconds,
                      float endTimeSeconds, float qualityScore);

  std::string id;  // a random UUID in its text form
  std::string speakerId;
  std::vector<float> embedding;
  float startTimeSeconds = 0;
  float endTimeSeconds = 0;
  float qualityScore = 0;

  float durationSeconds() const noexcept { return endTimeSeconds - startTimeSeconds; }
};

// Seconds per stage. The two totals are computed by the constructor from the six stage times and
// kept as decoded by decode().
struct PipelineTimings {
  PipelineTimings() = default;
  PipelineTimings(double modelCompilationSeconds, double audioLoadingSeconds, double segmentationSeconds,
                  double embeddingExtractionSeconds, double speakerClusteringSeconds, double postProcessingSeconds);

  double modelCompilationSeconds = 0;
  double audioLoadingSeconds = 0;
  double segmentationSeconds = 0;
  double embeddingExtractionSeconds = 0;
  double speakerClusteringSeconds = 0;
  double postProcessingSeconds = 0;
  double totalInferenceSeconds = 0;   // segmentation + embedding extraction + clustering
  double totalProcessingSeconds = 0;  // the six stages

  // Stage display names in stage order: "Model Compilation", "Audio Loading", "Segmentation",
  // "Embedding Extraction", "Speaker Clustering", "Post Processing".
  static const std::vector<std::string>& stageNames();
  // Each stage's share of totalProcessingSeconds in percent; empty unless the total is above 0.
  std::map<std::string, double> stagePercentages() const;
  // The slowest stage; ties go to the earlier stage ("Model Compilation" when all are 0).
  std::string bottleneckStage() const;

  std::string encode() const;
  static PipelineTimings decode(std::string_view json);
  bool operator==(const PipelineTimings&) const = default;
};

// One local speaker's embedding in one chunk.
struct ChunkEmbedding {
  std::string speakerId;
  std::int64_t chunkIndex = 0;
  std::int64_t speakerIndex = 0;
  double startTimeSeconds = 0;
  double endTimeSeconds = 0;
  std::vector<float> embedding256;
  std::vector<double> rho128;  // empty where the producer has no transformed embedding

  std::string encode() const;
  static ChunkEmbedding decode(std::string_view json);
  bool operator==(const ChunkEmbedding&) const = default;
};

void to_json(nlohmann::ordered_json& json, const PipelineTimings& timings);
void from_json(const nlohmann::ordered_json& json, PipelineTimings& timings);
void to_json(nlohmann::ordered_json& json, const ChunkEmbedding& embedding);
void from_json(const nlohmann::ordered_json& json, ChunkEmbedding& embedding);

struct DiarizationResult {
  std::vector<TimedSpeakerSegment> segments;
  std::optional<std::map<std::string, std::vector<float>>> speakerDatabase;
  std::optional<std::vector<ChunkEmbedding>> chunkEmbeddings;
  std::optional<PipelineTimings> timings;
};

struct ModelPaths {
  std::filesystem::path segmentationPath;
  std::filesystem::path embeddingPath;
};

namespace VDSPOperations {
// `values` scaled to unit Euclidean length (the norm floored at 1e-12: zeros stay zeros).
std::vector<float> l2Normalize(std::span<const float> values);
// ln Σ exp(x): m + ln Σ exp(x − m) with m the largest value; minus infinity for no values.
float logSumExp(std::span<const float> values);
}  // namespace VDSPOperations

}  // namespace vocastrand::diarization
