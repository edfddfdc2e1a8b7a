/*
 * Measures and checks embeddings, decides whether a segment belongs to a speaker, computes updated
 * speaker data, and derives one clean embedding per speaker from a finished diarization result.
 * The functions share no state but a logger; those that update a history or embedding return new
 * values and leave their arguments as they were. Refusals come back as none, false, infinity or a
 * reason text. cosineDistance and validateEmbedding carry most of the other functions. The
 * interval helpers feed cleanEmbeddingsBySpeaker, which relies on merged running before subtract.
 */
#include "speech/diarization/SpeakerUtilities.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "speech/diarization/DiarizationRecords.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/foundation/NumberText.hpp"

namespace vocastrand::diarization::SpeakerUtilities {

namespace {

// Built on first use, so a call made during another unit's static initialisation still finds a
// constructed logger.
const AppLogger& logger() {
  static const AppLogger instance("SpeakerUtilities");
  return instance;
}

constexpr float infinity = std::numeric_limits<float>::infinity();

// Floats in messages: the shortest text that reads back as the same float ("0.05", "4.0").
std::string floatText(float value) { return numberText(value); }

}  // namespace

SpeakerCreationParams::SpeakerCreationParams(std::string id, std::optional<std::string> name, float duration,
                                             std::vector<float> embedding, SpeakerTime createdAt, SpeakerTime updatedAt)
    : id(std::move(id)), duration(duration), embedding(std::move(embedding)), createdAt(createdAt),
      updatedAt(updatedAt) {
  // Reads this->id, not the parameter, which has been moved from by now.
  this->name = name ? std::move(*name) : "Speaker " + this->id;
}

// Gives 0 for the same direction, 1 for orthogonal and 2 for opposite embeddings. Unusable input
// gives infinity, which no "closer than" test accepts. For (3, 4) and (4, 3) the dot product is 24
// and both squared lengths are 25, so the distance is 1 − 24/25 = 0.04.
float cosineDistance(std::span<const float> a, std::span<const float> b) {
  if (a.empty() || a.size() != b.size()) {
    logger().error("Invalid embeddings: a.count=" + std::to_string(a.size()) + ", b.count=" + std::to_string(b.size()));
    return infinity;
  }
  float dot = 0;
  float sa = 0;
  float sb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += a[i] * b[i];
    sa += a[i] * a[i];
    sb += b[i] * b[i];
  }
  // Written as negations so that a NaN sum is caught here as well as a zero one.
  if (!(sa > 0) || !(sb > 0)) {
    logger().warning("Zero magnitude embedding detected");
    return infinity;
  }
  // When both squared lengths are within 0.001 of 1 the dot product already serves as the cosine,
  // which saves the roots and the division.
  const float similarity =
      std::fabs(sa - 1.0F) <= 0.001F && std::fabs(sb - 1.0F) <= 0.001F ? dot : dot / (std::sqrt(sa) * std::sqrt(sb));
  // Rounding and the shortcut above can carry the similarity slightly past ±1; the clamps keep the
  // distance within 0 to 2, so 1.0003 gives 0 and not a negative distance.
  if (similarity <= -1.0F) return 2.0F;
  return 1.0F - std::min(similarity, 1.0F);
}

// The magnitude must be strictly above the minimum. With the 0.1 used by the callers here, this
// draws the same line as passesMagnitudeGate, which compares the squared length with 0.01.
bool validateEmbedding(std::span<const float> embedding, float minMagnitude) {
  if (embedding.empty()) {
    logger().error("Empty embedding");
    return false;
  }
  float sum = 0;
  for (float value : embedding) sum += value * value;
  const float magnitude = std::sqrt(sum);
  if (!(minMagnitude < magnitude)) {
    logger().warning("Low magnitude embedding: " + floatText(magnitude));
    return false;
  }
  // NaN has already failed the magnitude test, because its comparison is false. An infinite value
  // passes that test and is stopped here.
  if (std::any_of(embedding.begin(), embedding.end(), [](float v) { return !std::isfinite(v); })) {
    logger().error("Embedding contains NaN or Inf");
    return false;
  }
  return true;
}

// The distance bands are tried from nearest to farthest, so their order matters. Confidence is 1 −
// distance and falls below zero for distances above 1: a distance of 1.3 gives −0.3.
AssignmentDecision shouldAssignSpeaker(float distance, float duration, const AssignmentConfig& config) {
  const float confidence = 1.0F - distance;
  // Below 0.2 neither the configured maximum distance nor the minimum segment duration is
  // consulted. A short segment at distance 0.15 is still assigned, with confidence 0.85; its
  // duration only affects the second value.
  if (distance < 0.2F) {
    return {true, duration >= config.minSpeakerDuration, confidence, "Very high confidence match"};
  }
  if (distance < config.maxDistanceForAssignment && duration >= config.minSegmentDuration) {
    return {true, duration >= config.minSpeakerDuration && distance <= config.maxDistanceForUpdate, confidence,
            "Sufficient confidence and duration"};
  }
  // Reached only when the distance would do but the segment is shorter than minSegmentDuration, so
  // the reason names the duration.
  if (distance < config.maxDistanceForAssignment) return {false, false, confidence, "Duration too short"};
  return {false, false, confidence, "Distance too far"};
}

std::pair<std::optional<Speaker>, float> findClosestSpeaker(std::span<const float> embedding,
                                                            std::span<const Speaker> candidates) {
  std::optional<Speaker> best;
  float bestDistance = infinity;
  for (const auto& candidate : candidates) {
    const float distance = cosineDistance(embedding, candidate.currentEmbedding);
    // Strictly closer, so the earliest candidate wins a tie. A candidate of another length or zero
    // magnitude has distance infinity and can never be chosen; if nothing is chosen, the result is
    // none with infinity.
    if (distance < bestDistance) {
      bestDistance = distance;
      best = candidate;
    }
  }
  return {best, bestDistance};
}

SpeakerCreationResult validateSpeakerCreation(const std::string& id, const std::optional<std::string>& name,
                                              float duration, std::span<const float> embedding,
                                              const AssignmentConfig& config) {
  // The negated form also refuses a NaN duration. A duration equal to the minimum is accepted.
  if (!(config.minSpeakerDuration <= duration)) {
    return "Duration " + floatText(duration) + " < minimum " + floatText(config.minSpeakerDuration);
  }
  if (!validateEmbedding(embedding, 0.1F)) return std::string("Invalid embedding: failed quality checks");
  const SpeakerTime now = SpeakerClock::now();
  return SpeakerCreationParams(id, name, duration, VDSPOperations::l2Normalize(embedding), now, now);
}

std::optional<Speaker> createSpeaker(const std::string& id, const std::optional<std::string>& name, float duration,
                                     std::span<const float> embedding, const AssignmentConfig& config) {
  auto result = validateSpeakerCreation(id, name, duration, embedding, config);
  // The result holds either the refusal as text or the finished parameters, so ruling out the text
  // makes the std::get below valid.
  if (const auto* reason = std::get_if<std::string>(&result)) {
    logger().error("Failed to create speaker: " + *reason);
    return std::nullopt;
  }
  const auto& params = std::get<SpeakerCreationParams>(result);
  return Speaker(params.id, params.name, params.embedding, params.duration, params.createdAt, params.updatedAt);
}

std::optional<std::vector<float>> updateEmbedding(std::span<const float> current, std::span<const float> newEmbedding,
                                                  float alpha) {
  // The sizes are tested first, so a mismatch is refused without running the embedding check.
  // `current` is not checked for magnitude.
  if (current.empty() || current.size() != newEmbedding.size() || !validateEmbedding(newEmbedding, 0.1F)) {
    logger().error("Invalid embeddings for update");
    return std::nullopt;
  }
  // Both sides are brought to unit length first, so alpha weighs directions and not loudness of
  // the vectors. (2, 0) and (0, 5) with alpha 0.9 become (0.9, 0.1), returned as about (0.994,
  // 0.110).
  const auto a = VDSPOperations::l2Normalize(current);
  const auto b = VDSPOperations::l2Normalize(newEmbedding);
  std::vector<float> blended(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) blended[i] = alpha * a[i] + (1.0F - alpha) * b[i];
  return VDSPOperations::l2Normalize(blended);
}

std::optional<RawHistoryUpdate> addRawEmbedding(const std::vector<RawEmbedding>& history, const std::string& segmentId,
                                                std::span<const float> embedding, SpeakerTime timestamp,
                                                std::size_t maxCapacity) {
  if (!validateEmbedding(embedding, 0.1F)) {
    logger().warning("Invalid embedding for segment " + segmentId);
    return std::nullopt;
  }
  RawHistoryUpdate result{history, false};
  // The emptiness test guards a capacity of 0, where erasing from an empty vector would be
  // undefined.
  if (!result.updated.empty() && result.updated.size() >= maxCapacity) result.updated.erase(result.updated.begin());
  // Measured after the drop and before the append, so it counts earlier entries only: one
  // remaining entry gives false, two give true.
  result.shouldRecalculate = result.updated.size() > 1;
  result.updated.emplace_back(segmentId, embedding, timestamp);
  return result;
}

std::optional<SpeakerUpdateResult> updateSpeakerWithSegment(std::span<const float> currentMainEmbedding,
                                                            const std::vector<RawEmbedding>& currentRawEmbeddings,
                                                            float currentDuration, std::span<const float> segmentEmbedding,
                                                            float segmentDuration, const std::string& segmentId,
                                                            float alpha, float minSegmentDuration) {
  // A segment exactly as long as the minimum is accepted.
  if (minSegmentDuration > segmentDuration) return std::nullopt;
  if (!validateEmbedding(segmentEmbedding, 0.1F)) return std::nullopt;
  const auto normalized = VDSPOperations::l2Normalize(segmentEmbedding);
  const SpeakerTime now = SpeakerClock::now();
  // Finite values whose squares overflow float pass the check above with an infinite magnitude, so
  // the normalised vector is checked in its own right.
  if (!validateEmbedding(normalized, 0.1F)) {
    logger().warning("Invalid embedding for segment " + segmentId);
    return std::nullopt;
  }
  SpeakerUpdateResult result;
  result.updatedRawEmbeddings = currentRawEmbeddings;
  if (result.updatedRawEmbeddings.size() >= Speaker::maxRawEmbeddings) {
    result.updatedRawEmbeddings.erase(result.updatedRawEmbeddings.begin());
  }
  result.shouldRecalculate = result.updatedRawEmbeddings.size() > 1;
  result.updatedRawEmbeddings.emplace_back(segmentId, normalized, now);
  // Blends with the main embedding passed in, not with a mean of the history as
  // Speaker::updateMainEmbedding does. It is none when that embedding is empty or of another
  // length, while the history and duration in the result are still filled.
  result.updatedMainEmbedding = updateEmbedding(currentMainEmbedding, normalized, alpha);
  result.updatedDuration = currentDuration + segmentDuration;
  return result;
}

RawHistoryRemoval removeRawEmbedding(const std::vector<RawEmbedding>& history, const std::string& segmentId) {
  RawHistoryRemoval result{history, std::nullopt, false};
  const auto found = std::find_if(result.updated.begin(), result.updated.end(),
                                  [&](const RawEmbedding& raw) { return raw.segmentId == segmentId; });
  // An unknown segment is no error: the copy comes back unchanged, with nothing removed and no
  // recalculation asked for.
  if (found == result.updated.end()) return result;
  result.removed = *found;
  result.updated.erase(found);
  // False once the history is empty, since no mean can be formed from it.
  result.shouldRecalculate = !result.updated.empty();
  return result;
}

MergedHistories mergeSpeakers(const std::vector<RawEmbedding>& speaker1Raw, float speaker1Duration,
                              const std::vector<RawEmbedding>& speaker2Raw, float speaker2Duration,
                              std::size_t maxCapacity) {
  MergedHistories result;
  result.mergedRaw = speaker1Raw;
  result.mergedRaw.insert(result.mergedRaw.end(), speaker2Raw.begin(), speaker2Raw.end());
  if (result.mergedRaw.size() > maxCapacity) {
    // Sorted only when something has to go: the newest entries stay, and at equal timestamps
    // speaker 1's come first. Otherwise the result is speaker 1's entries followed by speaker 2's.
    std::stable_sort(result.mergedRaw.begin(), result.mergedRaw.end(),
                     [](const RawEmbedding& a, const RawEmbedding& b) { return a.timestamp > b.timestamp; });
    result.mergedRaw.resize(maxCapacity);
  }
  result.mergedDuration = speaker1Duration + speaker2Duration;
  std::vector<std::vector<float>> embeddings;
  for (const auto& raw : result.mergedRaw) embeddings.push_back(raw.embedding);
  // None when both histories are empty, as no main embedding is passed in to fall back on.
  result.newMainEmbedding = averageEmbeddings(embeddings);
  return result;
}

std::optional<std::vector<float>> averageEmbeddings(const std::vector<std::vector<float>>& embeddings) {
  if (embeddings.empty() || embeddings.front().empty()) return std::nullopt;
  const std::size_t length = embeddings.front().size();
  std::vector<float> sum(length, 0.0F);
  std::size_t count = 0;
  for (const auto& embedding : embeddings) {
    // The first embedding sets the length and others that differ are left out of both sum and
    // count, so count is at least 1.
    if (embedding.size() != length) continue;
    for (std::size_t i = 0; i < length; ++i) sum[i] += embedding[i];
    ++count;
  }
  for (float& value : sum) value /= static_cast<float>(count);
  return VDSPOperations::l2Normalize(sum);
}

// Returns sorted, disjoint intervals, without empty or reversed ones. Touching intervals join: [0,
// 2], [1, 3], [3, 4] and [5, 6] give [0, 4] and [5, 6].
std::vector<Interval> merged(const std::vector<Interval>& intervals) {
  std::vector<Interval> sorted;
  for (const auto& interval : intervals) {
    if (interval.start < interval.end) sorted.push_back(interval);
  }
  std::stable_sort(sorted.begin(), sorted.end(), [](const Interval& a, const Interval& b) { return a.start < b.start; });
  std::vector<Interval> result;
  for (const auto& interval : sorted) {
    if (!result.empty() && interval.start <= result.back().end) {
      // The maximum is needed for an interval lying inside the previous one: [0, 10] followed by
      // [2, 3] must still end at 10.
      result.back().end = std::max(result.back().end, interval.end);
    } else {
      result.push_back(interval);
    }
  }
  return result;
}

// `b` must be in order of start, as merged returns it, because the cursor only moves forward and a
// later entry lying behind it is ignored. [0, 10] without [2, 3] and [5, 12] leaves [0, 2] and [3,
// 5].
std::vector<Interval> subtract(const std::vector<Interval>& a, const std::vector<Interval>& b) {
  std::vector<Interval> result;
  for (const auto& [s, e] : a) {
    double cursor = s;
    for (const auto& [bs, be] : b) {
      // Skips what ends at or before the cursor or starts at or after the end; merely touching
      // removes nothing.
      if (!(cursor < be && bs < e)) continue;
      if (cursor < bs) result.push_back({cursor, bs});
      cursor = std::max(cursor, be);
    }
    if (e > cursor) result.push_back({cursor, e});
  }
  return result;
}

// Sweeps over all starts and ends and splits each stretch of time equally among the lists covering
// it, so the weights add up to the covered time. [0, 4] and [2, 6] get 2 + 1 = 3 each, 6 in total.
// Intervals within one list must not overlap: a list is either active or not, and the first end
// would switch it off.
std::vector<float> sharedWeights(const std::vector<std::vector<Interval>>& lists) {
  struct Event {
    double time;
    bool isStart;
    std::size_t list;
  };
  std::vector<Event> events;
  for (std::size_t index = 0; index < lists.size(); ++index) {
    for (const auto& interval : lists[index]) {
      if (!(interval.start < interval.end)) continue;
      events.push_back({interval.start, true, index});
      events.push_back({interval.end, false, index});
    }
  }
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
    if (a.time != b.time) return a.time < b.time;
    // With [0, 2] and [2, 4] in one list, the start taken first would change nothing and the end
    // would then switch the list off, losing the time from 2 to 4.
    return !a.isStart && b.isStart;  // ends before starts at equal times
  });
  std::vector<double> weights(lists.size(), 0.0);
  std::set<std::size_t> active;
  double previous = events.empty() ? 0.0 : events.front().time;
  for (const auto& event : events) {
    const double step = event.time - previous;
    // Stretches that no list covers add no weight, and the test also keeps the division away from
    // zero.
    if (step > 0 && !active.empty()) {
      const double share = step / static_cast<double>(active.size());
      for (std::size_t index : active) weights[index] += share;
    }
    previous = event.time;
    if (event.isStart) {
      active.insert(event.list);
    } else {
      active.erase(event.list);
    }
  }
  return {weights.begin(), weights.end()};
}

namespace {

// Σ weights[j] · embeddings[j][i] for i below `dimension`, over the pairs both lists have.
std::vector<float> weightedSum(const std::vector<std::vector<float>>& embeddings, const std::vector<float>& weights,
                               std::size_t dimension) {
  std::vector<float> sum(dimension, 0.0F);
  for (std::size_t j = 0; j < embeddings.size() && j < weights.size(); ++j) {
    // Each embedding must hold at least `dimension` values, since the index is not checked; the
    // caller skips speakers with mixed sizes beforehand.
    for (std::size_t i = 0; i < dimension; ++i) sum[i] += weights[j] * embeddings[j][i];
  }
  return sum;
}

// A chunk with enough clean speech to be compared. The slot is stored because chunks below the
// minimum have a piece list but no entry, so the positions in the two lists can drift apart.
struct Entry {
  std::vector<float> embedding;  // unit length
  std::size_t slot = 0;          // its chunk's piece list among the speaker's
};

}  // namespace

// Works in stages: the time each speaker talks alone, that time clipped to each chunk, removal of
// chunks far from the speaker's most central one, then a mean weighted by clean time. A speaker
// that fails a stage is simply absent from the result.
std::map<std::string, std::vector<float>> cleanEmbeddingsBySpeaker(const DiarizationResult& result,
                                                                   double minChunkCleanSpeech,
                                                                   double minTotalCleanSpeech, float maxDistanceToMedoid,
                                                                   double minConsensus, std::int64_t minChunks) {
  std::map<std::string, std::vector<float>> clean;
  if (!result.chunkEmbeddings) {
    logger().warning("cleanEmbeddingsBySpeaker needs chunk embeddings; set exposeChunkEmbeddings = true");
    return clean;
  }
  std::map<std::string, std::vector<Interval>> speech;
  for (const auto& segment : result.segments) {
    if (segment.endTimeSeconds > segment.startTimeSeconds) {
      speech[segment.speakerId].push_back({segment.startTimeSeconds, segment.endTimeSeconds});
    }
  }
  std::map<std::string, std::vector<Interval>> solo;
  for (const auto& chunk : *result.chunkEmbeddings) {
    const std::string& id = chunk.speakerId;
    // Once per speaker is enough, as the solo time does not depend on the chunk. The loop below
    // skips the empty id too, so it finds an entry for each id it looks up.
    if (id.empty() || solo.contains(id)) continue;
    std::vector<Interval> others;
    for (const auto& [other, intervals] : speech) {
      if (other != id) others.insert(others.end(), intervals.begin(), intervals.end());
    }
    const auto own = speech.find(id);
    // With A speaking from 0 to 10 and B from 8 to 12, A is alone from 0 to 8 and B from 10 to 12.
    // A speaker with chunks but no segments gets no solo time.
    solo[id] = subtract(merged(own == speech.end() ? std::vector<Interval>{} : own->second), merged(others));
  }

  std::map<std::string, std::vector<std::vector<Interval>>> pieces;
  std::map<std::string, std::vector<Entry>> entries;
  for (const auto& chunk : *result.chunkEmbeddings) {
    const std::string& id = chunk.speakerId;
    if (id.empty()) continue;
    const auto& values = chunk.embedding256;
    // Passed over silently, before validateEmbedding could log the same chunk as an error.
    if (std::any_of(values.begin(), values.end(), [](float v) { return !std::isfinite(v); })) continue;
    if (!validateEmbedding(values, 0.1F)) continue;
    std::vector<Interval> chunkPieces;
    double cleanTime = 0;
    for (const auto& interval : solo[id]) {
      const double start = std::max(chunk.startTimeSeconds, interval.start);
      const double end = std::min(chunk.endTimeSeconds, interval.end);
      if (start < end) {
        chunkPieces.push_back({start, end});
        cleanTime += end - start;
      }
    }
    auto& lists = pieces[id];
    // Stored before the minimum is tested: a chunk with too little clean speech still takes its
    // share of overlapping time and counts in the total that the consensus is measured against.
    lists.push_back(std::move(chunkPieces));
    if (cleanTime < minChunkCleanSpeech) continue;
    entries[id].push_back({VDSPOperations::l2Normalize(values), lists.size() - 1});
  }

  for (const auto& [id, list] : entries) {
    const std::size_t n = list.size();
    const std::size_t dimension = list.front().embedding.size();
    if (std::any_of(list.begin(), list.end(), [&](const Entry& e) { return e.embedding.size() != dimension; })) {
      logger().warning("Mixed embedding sizes for speaker " + id + "; skipping");
      continue;
    }
    // A symmetric n × n table in row order; the diagonal stays 0, each chunk's distance to itself.
    std::vector<float> distance(n * n, 0.0F);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = i + 1; j < n; ++j) {
        distance[i * n + j] = distance[j * n + i] = cosineDistance(list[i].embedding, list[j].embedding);
      }
    }
    std::vector<std::size_t> kept;
    if (n == 1) {
      kept = {0};
    } else if (n == 2) {
      // With two chunks both distance sums are equal and neither is more central, so the pair
      // stands or falls together. distance[1] is row 0, column 1.
      if (!(distance[1] <= maxDistanceToMedoid)) continue;
      kept = {0, 1};
    } else {
      // The medoid is the chunk with the smallest sum of distances to the others, the earliest on
      // a tie. With distances 0.1 (0–1), 0.5 (0–2) and 0.45 (1–2) the sums are 0.6, 0.55 and 0.95,
      // so chunk 1 is chosen; a limit of 0.3 then keeps chunks 0 and 1.
      std::size_t medoid = 0;
      float bestSum = std::numeric_limits<float>::infinity();
      for (std::size_t i = 0; i < n; ++i) {
        float sum = 0;
        for (std::size_t j = 0; j < n; ++j) sum += distance[i * n + j];
        if (sum < bestSum) {
          bestSum = sum;
          medoid = i;
        }
      }
      for (std::size_t i = 0; i < n; ++i) {
        if (i == medoid || distance[medoid * n + i] <= maxDistanceToMedoid) kept.push_back(i);
      }
    }
    if (static_cast<std::int64_t>(kept.size()) < minChunks) continue;
    // Overlapping chunks hear the same speech, and sharing stops it from counting twice: chunks
    // 0–10 and 5–15 over continuous solo speech weigh 7.5 each, 15 together and not 20.
    const auto weights = sharedWeights(pieces[id]);
    float all = 0;
    for (float w : weights) all += w;
    std::vector<std::vector<float>> keptEmbeddings;
    std::vector<float> keptWeights;
    float total = 0;
    for (std::size_t index : kept) {
      keptEmbeddings.push_back(list[index].embedding);
      keptWeights.push_back(weights[list[index].slot]);
      total += weights[list[index].slot];
    }
    // The kept chunks need enough clean time in absolute terms and as a share of all the speaker's
    // chunks. With 20 seconds in all, 12 kept and a consensus of 0.7, 14 would be needed and the
    // speaker is left out.
    if (!(static_cast<double>(total) >= minTotalCleanSpeech &&
          static_cast<double>(total) >= minConsensus * static_cast<double>(all))) {
      continue;
    }
    // Normalising makes a division by the total weight unnecessary, as it would not change the
    // direction.
    clean[id] = VDSPOperations::l2Normalize(weightedSum(keptEmbeddings, keptWeights, dimension));
  }
  return clean;
}

}  // namespace vocastrand::diarization::SpeakerUtilities
