#pragma once
// The chunked diarizer's speaker database: every local speaker embedding of a chunk is assigned to
// the closest known speaker when it is near enough (and teaches that speaker), or founds a new
// speaker when it matches nobody and enough speech stands behind it. Around that: seeding with
// known speakers, permanence, merging and mergeable pairs, removal, insert-or-update and queries.
//
// Speakers are kept in an ordered map keyed by id, so every visit (and every tie between equally
// close speakers) goes in ascending id text order, the same on every run. New speakers get the
// decimal ids 1, 2, … ; a number whose id is already stored (after seeding or an upsert) is passed
// over, so a created speaker never replaces a stored one.
//
// A plain value without a lock: one thread at a time; copies are independent databases. Nothing
// throws: refusals are log lines ("SpeakerManager") with an empty or unchanged result.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "speech/diarization/SpeakerRecords.hpp"
#include "speech/foundation/AppLogger.hpp"

namespace vocastrand::diarization {

struct SpeakerMatch {
  std::string id;
  float distance = 0;
  bool operator==(const SpeakerMatch&) const = default;
};

struct MergeablePair {
  std::string speakerToMerge;
  std::string destination;
  bool operator==(const MergeablePair&) const = default;
};

struct GlobalSpeakerStats {
  std::int64_t totalSpeakers = 0;
  float totalDuration = 0;
  float averageConfidence = 0;
  std::int64_t speakersWithHistory = 0;
};

class SpeakerManager {
 public:
  static constexpr std::size_t embeddingSize = 256;
  using Predicate = std::function<bool(const Speaker&)>;

  explicit SpeakerManager(float speakerThreshold = 0.65F, float embeddingThreshold = 0.45F,
                          float minSpeechDuration = 1.0F, float minEmbeddingUpdateDuration = 2.0F);

  std::map<std::string, Speaker> speakerDatabase;
  float speakerThreshold;           // distance below which an embedding joins its closest speaker
  float embeddingThreshold;         // distance below which a joined embedding also teaches it
  float minSpeechDuration;          // seconds an unmatched embedding needs to found a speaker
  float minEmbeddingUpdateDuration;  // stored only

  // Joins the 256-value embedding (normalised here) to its closest speaker when the distance is
  // strictly below the threshold (argument, else speakerThreshold), else creates "Speaker <n>" when
  // speechDuration reaches minSpeechDuration. Returns a copy of the stored speaker, or none.
  // `confidence` and `newName` have no effect.
  std::optional<Speaker> assignSpeaker(std::span<const float> embedding, float speechDuration,
                                       float confidence = 1.0F, std::optional<float> speakerThreshold = std::nullopt,
                                       const std::optional<std::string>& newName = std::nullopt);
  // The closest speaker when at most the threshold away (no normalisation); else none and +∞.
  std::pair<std::optional<std::string>, float> findSpeaker(std::span<const float> embedding,
                                                           std::optional<float> speakerThreshold = std::nullopt) const;
  // Every speaker at most the threshold away, nearest first (ties in id order).
  std::vector<SpeakerMatch> findMatchingSpeakers(std::span<const float> embedding,
                                                 std::optional<float> speakerThreshold = std::nullopt) const;
  std::vector<std::string> findSpeakers(const Predicate& predicate) const;

  void initializeKnownSpeakers(const std::vector<Speaker>& speakers, SpeakerInitializationMode mode,
                               bool preserveIfPermanent);
  void reset(bool keepIfPermanent);
  void upsertSpeaker(const Speaker& speaker);
  void upsertSpeaker(const std::string& id, const std::optional<std::string>& name, std::span<const float> currentEmbedding,
                     float duration, const std::vector<RawEmbedding>& rawEmbeddings, std::int64_t updateCount,
                     std::optional<SpeakerTime> createdAt, std::optional<SpeakerTime> updatedAt, bool isPermanent);

  void makeSpeakerPermanent(const std::string& id);
  void revokePermanence(const std::string& id);
  void resetPermanentFlags();

  void mergeSpeaker(const std::string& source, const std::string& destination,
                    const std::optional<std::string>& mergedName = std::nullopt, bool stopIfPermanent = true);
  std::vector<MergeablePair> findMergeablePairs(std::optional<float> speakerThreshold = std::nullopt,
                                                bool excludeIfBothPermanent = true) const;

  void removeSpeaker(const std::string& id, bool keepIfPermanent = true);
  void removeSpeakersInactive(SpeakerTime since, bool keepIfPermanent = true);
  void removeSpeakersInactive(double seconds, bool keepIfPermanent = true);
  void removeSpeakers(const Predicate& predicate, bool keepIfPermanent = true);

  bool hasSpeaker(const std::string& id) const { return speakerDatabase.contains(id); }
  std::size_t speakerCount() const noexcept { return speakerDatabase.size(); }
  std::vector<std::string> speakerIds() const;           // ascending text order
  std::vector<std::string> permanentSpeakerIds() const;  // ascending text order
  std::map<std::string, Speaker> getAllSpeakers() const { return speakerDatabase; }
  std::vector<Speaker> getSpeakerList() const;
  std::optional<Speaker> getSpeaker(const std::string& id) const;

  // Moves one raw embedding from one speaker's history to the end of another's; nothing else
  // changes. False (with a warning) for an unknown speaker or segment.
  bool reassignSegment(const std::string& segmentId, const std::string& from, const std::string& to);
  // The speaker ids in ascending text order.
  std::vector<std::string> getCurrentSpeakerNames() const { return speakerIds(); }
  GlobalSpeakerStats getGlobalSpeakerStats() const;

  // The number the next created speaker would start from (ids in use are passed over then).
  std::int64_t nextSpeakerId() const noexcept { return nextSpeakerId_; }
  std::int64_t highestSpeakerId() const noexcept { return highestSpeakerId_; }

 private:
  // The first speaker (in id order) at the smallest distance from `embedding`; none and +∞.
  std::pair<std::optional<std::string>, float> closest(std::span<const float> embedding) const;
  void updateMatched(const std::string& id, const std::vector<float>& embedding, float speechDuration, float distance);
  void removeVisited(const Predicate& remove, const std::string& reason);

  AppLogger logger_;
  std::int64_t nextSpeakerId_ = 1;
  std::int64_t highestSpeakerId_ = 0;
};

}  // namespace vocastrand::diarization
