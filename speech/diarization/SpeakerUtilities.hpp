#pragma once
// Stateless operations on speaker embeddings and records: the cosine distance the speaker database
// measures with, the embedding quality check, the assign-or-create decision, the closest speaker,
// speaker creation, blending, raw-embedding histories, averaging and time-interval helpers.
// Everything may run on any thread; the only shared object is the logger ("SpeakerUtilities").
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "speech/diarization/DiarizationRecords.hpp"
#include "speech/diarization/SpeakerRecords.hpp"

namespace vocastrand::diarization::SpeakerUtilities {

struct AssignmentConfig {
  float maxDistanceForAssignment = 0.65F;
  float maxDistanceForUpdate = 0.45F;
  float minSpeakerDuration = 4.0F;  // seconds to found or update a speaker
  float minSegmentDuration = 1.0F;  // seconds to be assigned at a normal distance

  static AssignmentConfig macOS() { return {0.65F, 0.45F, 4.0F, 1.0F}; }
  static AssignmentConfig iOS() { return {0.55F, 0.45F, 4.0F, 1.0F}; }
  // The desktop values.
  static AssignmentConfig current() { return macOS(); }
};

struct AssignmentDecision {
  bool shouldAssign = false;
  bool shouldUpdate = false;
  float confidence = 0;  // 1 − distance
  std::string reason;    // "Very high confidence match", "Sufficient confidence and duration",
                         // "Duration too short" or "Distance too far"
};

struct SpeakerCreationParams {
  SpeakerCreationParams(std::string id, std::optional<std::string> name, float duration, std::vector<float> embedding,
                        SpeakerTime createdAt, SpeakerTime updatedAt);
  std::string id;
  std::string name;  // "Speaker " + id when none was given
  float duration = 0;
  std::vector<float> embedding;
  SpeakerTime createdAt{};
  SpeakerTime updatedAt{};
};

// Either the validated recipe or the reason for refusing.
using SpeakerCreationResult = std::variant<SpeakerCreationParams, std::string>;

struct RawHistoryUpdate {
  std::vector<RawEmbedding> updated;
  bool shouldRecalculate = false;
};

struct RawHistoryRemoval {
  std::vector<RawEmbedding> updated;
  std::optional<RawEmbedding> removed;
  bool shouldRecalculate = false;
};

struct SpeakerUpdateResult {
  std::optional<std::vector<float>> updatedMainEmbedding;  // none when the blend failed
  std::vector<RawEmbedding> updatedRawEmbeddings;
  float updatedDuration = 0;
  bool shouldRecalculate = false;
};

struct MergedHistories {
  std::vector<RawEmbedding> mergedRaw;
  float mergedDuration = 0;
  std::optional<std::vector<float>> newMainEmbedding;
};

struct Interval {
  double start = 0;
  double end = 0;
  bool operator==(const Interval&) const = default;
};

// 1 − cosine similarity in [0, 2]; +∞ (with a log line) for empty or unequal lengths or a zero
// vector. Vectors whose squares sum to within 0.001 of 1 are taken as unit length.
float cosineDistance(std::span<const float> a, std::span<const float> b);
// Not empty, magnitude above `minMagnitude`, every value finite (each refusal logged).
bool validateEmbedding(std::span<const float> embedding, float minMagnitude);
AssignmentDecision shouldAssignSpeaker(float distance, float duration, const AssignmentConfig& config);
// The first candidate at the smallest distance; none and +∞ when nothing compares.
std::pair<std::optional<Speaker>, float> findClosestSpeaker(std::span<const float> embedding,
                                                            std::span<const Speaker> candidates);
SpeakerCreationResult validateSpeakerCreation(const std::string& id, const std::optional<std::string>& name,
                                              float duration, std::span<const float> embedding,
                                              const AssignmentConfig& config);
// The speaker, or none after logging "Failed to create speaker: " + reason.
std::optional<Speaker> createSpeaker(const std::string& id, const std::optional<std::string>& name, float duration,
                                     std::span<const float> embedding, const AssignmentConfig& config);
// normalise(alpha × normalise(current) + (1 − alpha) × normalise(new)); none for unusable input.
std::optional<std::vector<float>> updateEmbedding(std::span<const float> current, std::span<const float> newEmbedding,
                                                  float alpha);
std::optional<RawHistoryUpdate> addRawEmbedding(const std::vector<RawEmbedding>& history, const std::string& segmentId,
                                                std::span<const float> embedding, SpeakerTime timestamp,
                                                std::size_t maxCapacity);
// Folds a segment of at least `minSegmentDuration` seconds with a usable embedding into a speaker:
// history (capped at 50), blended main embedding and duration; none otherwise.
std::optional<SpeakerUpdateResult> updateSpeakerWithSegment(std::span<const float> currentMainEmbedding,
                                                            const std::vector<RawEmbedding>& currentRawEmbeddings,
                                                            float currentDuration, std::span<const float> segmentEmbedding,
                                                            float segmentDuration, const std::string& segmentId,
                                                            float alpha, float minSegmentDuration);
RawHistoryRemoval removeRawEmbedding(const std::vector<RawEmbedding>& history, const std::string& segmentId);
MergedHistories mergeSpeakers(const std::vector<RawEmbedding>& speaker1Raw, float speaker1Duration,
                              const std::vector<RawEmbedding>& speaker2Raw, float speaker2Duration,
                              std::size_t maxCapacity);
// The normalised mean of the embeddings as long as the first; none for no (or an empty first) one.
std::optional<std::vector<float>> averageEmbeddings(const std::vector<std::vector<float>>& embeddings);

// Non-empty intervals sorted and joined where they overlap or touch.
std::vector<Interval> merged(const std::vector<Interval>& intervals);
// `a` less `b` (b sorted and disjoint, as merged() gives).
std::vector<Interval> subtract(const std::vector<Interval>& a, const std::vector<Interval>& b);
// Each list's share of the time covered, time covered by several lists split equally among them.
std::vector<float> sharedWeights(const std::vector<std::vector<Interval>>& lists);

// One clean unit embedding per speaker from a result with chunk embeddings: only the time in which
// the speaker talks alone counts; chunks with less than `minChunkCleanSpeech` seconds of it are
// left out, the rest must agree with their medoid (cosine distance at most `maxDistanceToMedoid`),
// number at least `minChunks`, and cover at least `minTotalCleanSpeech` seconds and
// `minConsensus` of the speaker's clean time; their embeddings are weighted by clean time.
// Speakers failing a test are absent; without chunk embeddings the result is empty (logged).
std::map<std::string, std::vector<float>> cleanEmbeddingsBySpeaker(const DiarizationResult& result,
                                                                   double minChunkCleanSpeech,
                                                                   double minTotalCleanSpeech, float maxDistanceToMedoid,
                                                                   double minConsensus, std::int64_t minChunks);

}  // namespace vocastrand::diarization::SpeakerUtilities
