/*
 * Builds the diarizers' plain records, turns two of them into JSON text and back, and holds two
 * float vector helpers. Constructors fill in the derived values: a segment gets its random id,
 * PipelineTimings its two totals. The percentage and bottleneck queries pair stage times with
 * stage names by position, so both lists must keep one order. encode() and decode() go through the
 * to_json and from_json overloads, which nlohmann::json finds by argument type, and let its
 * exceptions pass to the caller.
 */
#include "speech/diarization/DiarizationRecords.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include "speech/foundation/NumberText.hpp"
#include "speech/models/FileSystem.hpp"

namespace vocastrand::diarization {

// The in-class defaults are all constants, so this object is ready before any dynamic
// initialization that might read it.
const DiarizerConfig DiarizerConfig::defaultConfig{};

// Inside the parentheses the names mean the parameters, so the by-value string and vector are
// moved on, not copied again. The id is drawn only here: a copied segment keeps the id of its
// source.
TimedSpeakerSegment::TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding, float startTimeSeconds,
                                         float endTimeSeconds, float qualityScore)
    : id(models::randomUUID()),
      speakerId(std::move(speakerId)),
      embedding(std::move(embedding)),
      startTimeSeconds(startTimeSeconds),
      endTimeSeconds(endTimeSeconds),
      qualityScore(qualityScore) {}

// The totals are summed once; a later write to a stage field does not change them. Stages of 1, 0,
// 2, 3, 0.5 and 0.5 seconds give 5.5 for inference and 7 for processing.
PipelineTimings::PipelineTimings(double modelCompilationSeconds, double audioLoadingSeconds, double segmentationSeconds,
                                 double embeddingExtractionSeconds, double speakerClusteringSeconds,
                                 double postProcessingSeconds)
    : modelCompilationSeconds(modelCompilationSeconds),
      audioLoadingSeconds(audioLoadingSeconds),
      segmentationSeconds(segmentationSeconds),
      embeddingExtractionSeconds(embeddingExtractionSeconds),
      speakerClusteringSeconds(speakerClusteringSeconds),
      postProcessingSeconds(postProcessingSeconds),
      totalInferenceSeconds(segmentationSeconds + embeddingExtractionSeconds + speakerClusteringSeconds),
      totalProcessingSeconds(modelCompilationSeconds + audioLoadingSeconds + segmentationSeconds +
                             embeddingExtractionSeconds + speakerClusteringSeconds + postProcessingSeconds) {}

const std::vector<std::string>& PipelineTimings::stageNames() {
  // Built once on the first call, even with concurrent callers, and handed out by reference.
  static const std::vector<std::string> names{"Model Compilation",    "Audio Loading",      "Segmentation",
                                              "Embedding Extraction", "Speaker Clustering", "Post Processing"};
  return names;
}

namespace {

// Must list the stages in the order of stageNames(), since the callers use one index for both.
std::vector<double> stageSeconds(const PipelineTimings& t) {
  return {t.modelCompilationSeconds,    t.audioLoadingSeconds,      t.segmentationSeconds,
          t.embeddingExtractionSeconds, t.speakerClusteringSeconds, t.postProcessingSeconds};
}

}  // namespace

std::map<std::string, double> PipelineTimings::stagePercentages() const {
  std::map<std::string, double> percentages;
  // Written as a negation so that a NaN total also returns empty, ahead of the division.
  if (!(totalProcessingSeconds > 0)) return percentages;
  const auto seconds = stageSeconds(*this);
  for (std::size_t i = 0; i < seconds.size(); ++i) {
    // The map sorts by name, so iterating it starts at "Audio Loading" and not in stage order. A
    // stage of 2 s in a total of 8 s gives 25.
    percentages[stageNames()[i]] = seconds[i] / totalProcessingSeconds * 100.0;
  }
  return percentages;
}

std::string PipelineTimings::bottleneckStage() const {
  const auto seconds = stageSeconds(*this);
  std::size_t best = 0;
  for (std::size_t i = 1; i < seconds.size(); ++i) {
    // The strict comparison keeps the earlier index on a tie: 1, 0, 4, 4, 2, 0 yields index 2,
    // "Segmentation".
    if (seconds[i] > seconds[best]) best = i;
  }
  return stageNames()[best];
}

void to_json(nlohmann::ordered_json& json, const PipelineTimings& t) {
  // Replaces whatever json held. ordered_json keeps insertion order, so the order of the
  // assignments below is the key order of the text.
  json = nlohmann::ordered_json::object();
  json["modelCompilationSeconds"] = t.modelCompilationSeconds;
  json["audioLoadingSeconds"] = t.audioLoadingSeconds;
  json["segmentationSeconds"] = t.segmentationSeconds;
  json["embeddingExtractionSeconds"] = t.embeddingExtractionSeconds;
  json["speakerClusteringSeconds"] = t.speakerClusteringSeconds;
  json["postProcessingSeconds"] = t.postProcessingSeconds;
  json["totalInferenceSeconds"] = t.totalInferenceSeconds;
  json["totalProcessingSeconds"] = t.totalProcessingSeconds;
}

// Assigns field by field, so a throw partway leaves t partly filled; decode() never returns such
// an object.
void from_json(const nlohmann::ordered_json& json, PipelineTimings& t) {
  t.modelCompilationSeconds = json.at("modelCompilationSeconds").get<double>();
  t.audioLoadingSeconds = json.at("audioLoadingSeconds").get<double>();
  t.segmentationSeconds = json.at("segmentationSeconds").get<double>();
  t.embeddingExtractionSeconds = json.at("embeddingExtractionSeconds").get<double>();
  t.speakerClusteringSeconds = json.at("speakerClusteringSeconds").get<double>();
  t.postProcessingSeconds = json.at("postProcessingSeconds").get<double>();
  // The totals are taken as written, not recomputed, so they differ from the sum of the stages if
  // the text does.
  t.totalInferenceSeconds = json.at("totalInferenceSeconds").get<double>();
  t.totalProcessingSeconds = json.at("totalProcessingSeconds").get<double>();
}

void to_json(nlohmann::ordered_json& json, const ChunkEmbedding& e) {
  json = nlohmann::ordered_json::object();
  json["speakerId"] = e.speakerId;
  json["chunkIndex"] = e.chunkIndex;
  json["speakerIndex"] = e.speakerIndex;
  json["startTimeSeconds"] = e.startTimeSeconds;
  json["endTimeSeconds"] = e.endTimeSeconds;
  auto embedding = nlohmann::ordered_json::array();
  // Widening 0.1F straight to double would print 0.10000000149011612. rho128 already holds doubles
  // and needs no such step.
  for (float value : e.embedding256) embedding.push_back(decimalDouble(value));
  json["embedding256"] = std::move(embedding);
  json["rho128"] = e.rho128;
}

void from_json(const nlohmann::ordered_json& json, ChunkEmbedding& e) {
  e.speakerId = json.at("speakerId").get<std::string>();
  e.chunkIndex = json.at("chunkIndex").get<std::int64_t>();
  e.speakerIndex = json.at("speakerIndex").get<std::int64_t>();
  e.startTimeSeconds = json.at("startTimeSeconds").get<double>();
  e.endTimeSeconds = json.at("endTimeSeconds").get<double>();
  e.embedding256 = json.at("embedding256").get<std::vector<float>>();
  e.rho128 = json.at("rho128").get<std::vector<double>>();
}

std::string PipelineTimings::encode() const { return nlohmann::ordered_json(*this).dump(); }

PipelineTimings PipelineTimings::decode(std::string_view json) {
  // Malformed text throws in parse(); get() then default-constructs the record and fills it
  // through from_json.
  return nlohmann::ordered_json::parse(json).get<PipelineTimings>();
}

std::string ChunkEmbedding::encode() const { return nlohmann::ordered_json(*this).dump(); }

ChunkEmbedding ChunkEmbedding::decode(std::string_view json) {
  return nlohmann::ordered_json::parse(json).get<ChunkEmbedding>();
}

namespace VDSPOperations {

std::vector<float> l2Normalize(std::span<const float> values) {
  if (values.empty()) return {};
  float sumOfSquares = 0;
  for (float v : values) sumOfSquares += v * v;
  // The floor prevents a division by zero for all-zero input. For {3, 4} the root is 5, the scale
  // 0.2 and the result {0.6, 0.8}.
  const float scale = 1.0F / std::max(std::sqrt(sumOfSquares), 1e-12F);
  std::vector<float> result(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) result[i] = values[i] * scale;
  return result;
}

float logSumExp(std::span<const float> values) {
  // A sum over nothing is 0, whose logarithm is minus infinity; returning here also keeps
  // values[0] valid below.
  if (values.empty()) return -std::numeric_limits<float>::infinity();
  float maximum = values[0];
  for (float v : values) {
    if (v > maximum) maximum = v;
  }
  float sum = 0;
  // With the maximum subtracted no finite input has an exponent above 0, so exp cannot overflow:
  // {1000, 1000} sums to 2 and gives about 1000.693, while exp(1000) exceeds a float.
  for (float v : values) sum += std::exp(v - maximum);
  return maximum + std::log(sum);
}

}  // namespace VDSPOperations

}  // namespace vocastrand::diarization
