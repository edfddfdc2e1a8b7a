/*
 * Keeps the known speakers in a map keyed by id and decides whether a new voice embedding belongs
 * to one of them or starts another. assignSpeaker drives this: it normalizes the embedding, lets
 * closest scan the map, then either hands the match to updateMatched or creates a speaker under
 * the next free number. Loading, upserting and resetting change the same map and also adjust the
 * number counter. The permanent flag shields a speaker only where the caller's keep, preserve or
 * stop argument asks for it. The methods take no lock, so calls that change the database must not
 * overlap with others.
 */
#include "speech/diarization/SpeakerManager.hpp"

#include <algorithm>
#include <limits>

#include "speech/diarization/DiarizationRecords.hpp"
#include "speech/diarization/SpeakerUtilities.hpp"
#include "speech/foundation/NumberText.hpp"
#include "speech/models/FileSystem.hpp"

namespace vocastrand::diarization {

namespace {

constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr float updateAlpha = 0.9F;

}  // namespace

SpeakerManager::SpeakerManager(float speakerThreshold, float embeddingThreshold, float minSpeechDuration,
                               float minEmbeddingUpdateDuration)
    : speakerThreshold(speakerThreshold),
      embeddingThreshold(embeddingThreshold),
      minSpeechDuration(minSpeechDuration),
      minEmbeddingUpdateDuration(minEmbeddingUpdateDuration),
      logger_("SpeakerManager") {}

// Scans every stored speaker. The comparison is strict, so of equal distances the first id in map
// order wins, and a NaN or infinite distance is never chosen. An empty database gives no id and
// infinity, which callers can compare with a limit without a special case.
std::pair<std::optional<std::string>, float> SpeakerManager::closest(std::span<const float> embedding) const {
  std::optional<std::string> best;
  float bestDistance = infinity;
  for (const auto& [id, speaker] : speakerDatabase) {
    const float distance = SpeakerUtilities::cosineDistance(embedding, speaker.currentEmbedding);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = id;
    }
  }
  return {best, bestDistance};
}

// A match must lie strictly below the limit and is accepted however short the speech is;
// minSpeechDuration only guards the creation of new speakers. The result is a copy taken after the
// update, and nullopt means that the size was wrong or that the speech was unmatched and too
// short.
std::optional<Speaker> SpeakerManager::assignSpeaker(std::span<const float> embedding, float speechDuration,
                                                     float /*confidence*/, std::optional<float> threshold,
                                                     const std::optional<std::string>& /*newName*/) {
  if (embedding.size() != embeddingSize) {
    logger_.error("Invalid embedding size: " + std::to_string(embedding.size()));
    return std::nullopt;
  }
  const std::vector<float> normalized = VDSPOperations::l2Normalize(embedding);
  const float limit = threshold.value_or(speakerThreshold);
  const auto [match, distance] = closest(normalized);
  if (match && distance < limit) {
    updateMatched(*match, normalized, speechDuration, distance);
    return getSpeaker(*match);
  }
  if (speechDuration >= minSpeechDuration) {
    // The counter can point at a taken id, for instance after initializeKnownSpeakers merged a
    // low-numbered speaker into a database that also holds higher ones. If it stands at 3 while
    // "3" and "4" are stored, the new speaker becomes "5" and the counter moves to 6.
    std::int64_t number = nextSpeakerId_;
    while (speakerDatabase.contains(std::to_string(number))) ++number;  // never replace a stored speaker
    const std::string id = std::to_string(number);
    nextSpeakerId_ = number + 1;
    highestSpeakerId_ = std::max(highestSpeakerId_, number);
    const SpeakerTime now = SpeakerClock::now();
    Speaker speaker(id, "Speaker " + id, {}, speechDuration, now, now, false);
    speaker.currentEmbedding = normalized;
    speaker.addRawEmbedding(RawEmbedding(models::randomUUID(), normalized, SpeakerClock::now()));
    speakerDatabase.insert_or_assign(id, speaker);
    logger_.info("Created new speaker " + id + " (distance to closest: " + numberText(distance) + ")");
    return speaker;
  }
  logger_.debug("Audio segment too short (" + numberText(speechDuration) + "s) to create new speaker");
  return std::nullopt;
}

// A match has two grades. Below embeddingThreshold the new embedding also reshapes the stored
// voice; above it, only the duration and the time stamp move, so a doubtful match cannot pull the
// voice away. With a speaker threshold of 0.65 and an embedding threshold of 0.45, a distance of
// 0.5 is a match that leaves the embedding alone.
void SpeakerManager::updateMatched(const std::string& id, const std::vector<float>& embedding, float speechDuration,
                                   float distance) {
  const auto found = speakerDatabase.find(id);
  if (found == speakerDatabase.end()) {
    logger_.error("Speaker " + id + " not found in database");
    return;
  }
  Speaker& speaker = found->second;
  if (distance < embeddingThreshold) {
    // An embedding that fails the gate leaves the speaker wholly unchanged, duration and time
    // stamp included.
    if (!passesMagnitudeGate(embedding)) return;
    speaker.updateMainEmbedding(speechDuration, embedding, models::randomUUID(), updateAlpha);
  } else {
    speaker.duration += speechDuration;
    speaker.updatedAt = SpeakerClock::now();
  }
}

// Read-only lookup. Unlike assignSpeaker it accepts a distance equal to the limit and compares the
// embedding as given, without normalizing it first. A miss reports infinity, not the distance of
// the closest speaker.
std::pair<std::optional<std::string>, float> SpeakerManager::findSpeaker(std::span<const float> embedding,
                                                                         std::optional<float> threshold) const {
  const auto [match, distance] = closest(embedding);
  if (match && distance <= threshold.value_or(speakerThreshold)) return {match, distance};
  return {std::nullopt, infinity};
}

std::vector<SpeakerMatch> SpeakerManager::findMatchingSpeakers(std::span<const float> embedding,
                                                               std::optional<float> threshold) const {
  const float limit = threshold.value_or(speakerThreshold);
  std::vector<SpeakerMatch> matches;
  for (const auto& [id, speaker] : speakerDatabase) {
    const float distance = SpeakerUtilities::cosineDistance(embedding, speaker.currentEmbedding);
    if (distance <= limit) matches.push_back({id, distance});
  }
  // The stable sort keeps speakers at equal distance in map order, so the result is repeatable.
  std::stable_sort(matches.begin(), matches.end(),
                   [](const SpeakerMatch& a, const SpeakerMatch& b) { return a.distance < b.distance; });
  return matches;
}

std::vector<std::string> SpeakerManager::findSpeakers(const Predicate& predicate) const {
  std::vector<std::string> ids;
  for (const auto& [id, speaker] : speakerDatabase) {
    if (predicate(speaker)) ids.push_back(id);
  }
  return ids;
}

// Loads speakers with ids chosen elsewhere. An unknown id is stored as given; for a known one the
// mode decides. Each continue inside the switch moves on to the next given speaker, so a skipped
// one neither counts towards the highest number nor is logged as initialized.
void SpeakerManager::initializeKnownSpeakers(const std::vector<Speaker>& speakers, SpeakerInitializationMode mode,
                                             bool preserveIfPermanent) {
  if (mode == SpeakerInitializationMode::reset) reset(preserveIfPermanent);
  std::int64_t highest = 0;
  for (const auto& given : speakers) {
    const std::string& id = given.id();
    if (given.currentEmbedding.size() != embeddingSize) {
      logger_.warning("Skipping speaker " + id + " - invalid embedding size: " +
                      std::to_string(given.currentEmbedding.size()));
      continue;
    }
    const auto stored = speakerDatabase.find(id);
    if (stored == speakerDatabase.end()) {
      speakerDatabase.insert_or_assign(id, given);
    } else {
      const bool protectedSpeaker = stored->second.isPermanent && preserveIfPermanent;
      switch (mode) {
        case SpeakerInitializationMode::skip:
          logger_.warning("Speaker " + id + " is already initialized. Skipping new speaker.");
          continue;
        case SpeakerInitializationMode::merge:
          if (protectedSpeaker) {
            logger_.warning("Failed to merge Speaker " + id + " into Speaker " + stored->second.id() +
                            " because the existing speaker is permanent. Skipping");
            continue;
          }
          logger_.warning("Speaker " + id + " is already initialized. Merging with old speaker.");
          stored->second.mergeWith(given, given.name);
          break;
        // After the reset above, an id can still be present for two reasons: it belongs to a
        // preserved permanent speaker, or it came earlier in the same list. The first is protected
        // here; the second is replaced by the later entry, unless it is permanent and
        // preserveIfPermanent is set.
        case SpeakerInitializationMode::reset:
        case SpeakerInitializationMode::overwrite:
          if (protectedSpeaker) {
            logger_.warning("Failed to overwrite Speaker " + id + " because it is permanent. Skipping");
            continue;
          }
          logger_.warning("Speaker " + id + " is already initialized. Overwriting old speaker.");
          stored->second = given;
          break;
      }
    }
    if (const auto number = numericSpeakerId(id); number && *number > highest) highest = *number;
    logger_.info("Initialized known speaker: " + id + " with " + std::to_string(given.rawEmbeddings.size()) +
                 " raw embeddings");
  }
  // Only speakers accepted in this call count. Loading "3" and "7" makes 8 the next number; if no
  // accepted id yields a number above 0, numbering starts at 1.
  highestSpeakerId_ = highest;
  nextSpeakerId_ = highest + 1;
  logger_.info("Initialized with " + std::to_string(speakerDatabase.size()) +
               " known speakers, next ID will be: " + std::to_string(highest + 1));
}

void SpeakerManager::reset(bool keepIfPermanent) {
  if (keepIfPermanent) {
    std::erase_if(speakerDatabase, [](const auto& entry) { return !entry.second.isPermanent; });
    // The counter is worked out again from the survivors, so numbers above them are given out
    // anew. If "2" and "5" stay, the next speaker is "6", even if "9" existed before.
    std::int64_t highest = 0;
    for (const auto& [id, speaker] : speakerDatabase) {
      if (const auto number = numericSpeakerId(id); number && *number > highest) highest = *number;
    }
    highestSpeakerId_ = highest;
    nextSpeakerId_ = highest + 1;
  } else {
    speakerDatabase.clear();
    nextSpeakerId_ = 1;
    highestSpeakerId_ = 0;
  }
  logger_.info("Speaker database reset");
}

void SpeakerManager::upsertSpeaker(const Speaker& speaker) {
  upsertSpeaker(speaker.id(), speaker.name, speaker.currentEmbedding, speaker.duration, speaker.rawEmbeddings,
                speaker.updateCount, speaker.createdAt, speaker.updatedAt, speaker.isPermanent);
}

// Inserts or updates by id. An update replaces embedding, duration, history and update count, but
// keeps createdAt, keeps the name when none is given, and can only raise the permanent flag; use
// revokePermanence to lower it. A new speaker without a name is called by its id.
void SpeakerManager::upsertSpeaker(const std::string& id, const std::optional<std::string>& name,
                                   std::span<const float> currentEmbedding, float duration,
                                   const std::vector<RawEmbedding>& rawEmbeddings, std::int64_t updateCount,
                                   std::optional<SpeakerTime> createdAt, std::optional<SpeakerTime> updatedAt,
                                   bool isPermanent) {
  const SpeakerTime start = SpeakerClock::now();
  const auto stored = speakerDatabase.find(id);
  if (stored == speakerDatabase.end()) {
    Speaker speaker(id, name.value_or(id), currentEmbedding, duration, createdAt.value_or(start),
                    updatedAt.value_or(start));
    speaker.rawEmbeddings = rawEmbeddings;
    speaker.updateCount = updateCount;
    speaker.isPermanent = isPermanent;
    speakerDatabase.insert_or_assign(id, std::move(speaker));
    if (const auto number = numericSpeakerId(id)) {
      highestSpeakerId_ = std::max(highestSpeakerId_, *number);
      // The counter only moves forward here. The check keeps number + 1 from overflowing when an
      // id holds the largest 64-bit value.
      if (*number < std::numeric_limits<std::int64_t>::max()) nextSpeakerId_ = std::max(nextSpeakerId_, *number + 1);
    }
    logger_.info("Inserted new speaker: " + id);
    return;
  }
  Speaker& speaker = stored->second;
  speaker.currentEmbedding.assign(currentEmbedding.begin(), currentEmbedding.end());
  speaker.duration = duration;
  speaker.rawEmbeddings = rawEmbeddings;
  speaker.updateCount = updateCount;
  speaker.updatedAt = updatedAt.value_or(start);
  if (name) speaker.name = *name;
  if (isPermanent) speaker.isPermanent = true;
  logger_.info("Updated existing speaker: " + id);
}

void SpeakerManager::makeSpeakerPermanent(const std::string& id) {
  const auto found = speakerDatabase.find(id);
  if (found == speakerDatabase.end()) {
    logger_.warning("Failed to mark speaker " + id + " as permanent (speaker not found).");
    return;
  }
  logger_.info("Marking speaker " + id + " as permanent.");
  found->second.isPermanent = true;
}

void SpeakerManager::revokePermanence(const std::string& id) {
  const auto found = speakerDatabase.find(id);
  if (found == speakerDatabase.end()) {
    logger_.warning("Failed to revoke permanence from speaker " + id + " (speaker not found).");
    return;
  }
  logger_.info("Revoking permanence from speaker " + id + ".");
  found->second.isPermanent = false;
}

void SpeakerManager::resetPermanentFlags() {
  for (auto& [id, speaker] : speakerDatabase) speaker.isPermanent = false;
}

void SpeakerManager::mergeSpeaker(const std::string& source, const std::string& destination,
                                  const std::optional<std::string>& mergedName, bool stopIfPermanent) {
  // Without this return, a speaker merged into itself would be erased by the last step.
  if (source == destination) return;
  const auto from = speakerDatabase.find(source);
  const auto to = speakerDatabase.find(destination);
  if (from == speakerDatabase.end() || to == speakerDatabase.end()) return;
  // Only the source's flag matters, since the source is the one that disappears. The merge has to
  // precede the erase because it reads from the source entry.
  if (stopIfPermanent && from->second.isPermanent) return;
  to->second.mergeWith(from->second, mergedName);
  speakerDatabase.erase(from);
}

// Compares each pair once: three speakers give three comparisons. One speaker can appear in
// several pairs, so after merging one pair another may name an id that is gone; mergeSpeaker
// ignores such a pair.
std::vector<MergeablePair> SpeakerManager::findMergeablePairs(std::optional<float> threshold,
                                                              bool excludeIfBothPermanent) const {
  const float limit = threshold.value_or(speakerThreshold);
  std::vector<const Speaker*> speakers;
  for (const auto& [id, speaker] : speakerDatabase) speakers.push_back(&speaker);
  std::vector<MergeablePair> pairs;
  for (std::size_t i = 0; i < speakers.size(); ++i) {
    for (std::size_t j = i + 1; j < speakers.size(); ++j) {
      const Speaker& first = *speakers[i];
      const Speaker& second = *speakers[j];
      if (excludeIfBothPermanent && first.isPermanent && second.isPermanent) {
        logger_.info("findMergeablePairs: Skipping " + first.id() + " and " + second.id() + " as both are permanent");
        continue;
      }
      if (SpeakerUtilities::cosineDistance(first.currentEmbedding, second.currentEmbedding) < limit) {
        // A permanent speaker takes the second place when the other is not permanent. If neither
        // is, the second place goes to the one that comes first in map order.
        if (second.isPermanent) {
          pairs.push_back({first.id(), second.id()});
        } else {
          pairs.push_back({second.id(), first.id()});
        }
      }
    }
  }
  return pairs;
}

void SpeakerManager::removeSpeaker(const std::string& id, bool keepIfPermanent) {
  const auto found = speakerDatabase.find(id);
  if (keepIfPermanent && found != speakerDatabase.end() && found->second.isPermanent) {
    logger_.warning("Failed to remove speaker: " + id + " (Speaker is permanent)");
    return;
  }
  if (found == speakerDatabase.end()) {
    logger_.warning("Failed to remove speaker: " + id + " (Speaker not found)");
    return;
  }
  speakerDatabase.erase(found);
  logger_.info("Removing speaker: " + id);
}

void SpeakerManager::removeVisited(const Predicate& remove, const std::string& reason) {
  // Walks a copy of the map, so erasing from the real one cannot invalidate the loop. The price is
  // copying every speaker with its embeddings on each call.
  const auto visited = speakerDatabase;
  for (const auto& [id, speaker] : visited) {
    if (!remove(speaker)) continue;
    speakerDatabase.erase(id);
    logger_.info("Removing speaker " + id + reason);
  }
}

// The comparison is strict: a speaker updated exactly at the given time stays.
void SpeakerManager::removeSpeakersInactive(SpeakerTime since, bool keepIfPermanent) {
  removeVisited(
      [&](const Speaker& speaker) { return speaker.updatedAt < since && !(keepIfPermanent && speaker.isPermanent); },
      " due to inactivity");
}

// Counts back from now. With 90 seconds, a speaker last updated 91 seconds ago goes and one
// updated 80 seconds ago stays.
void SpeakerManager::removeSpeakersInactive(double seconds, bool keepIfPermanent) {
  const auto limit = SpeakerClock::now() - std::chrono::duration_cast<SpeakerClock::duration>(
                                                std::chrono::duration<double>(seconds));
  removeSpeakersInactive(limit, keepIfPermanent);
}

void SpeakerManager::removeSpeakers(const Predicate& predicate, bool keepIfPermanent) {
  // The caller's predicate runs first and so sees permanent speakers too, even when they are going
  // to be kept.
  removeVisited(
      [&](const Speaker& speaker) { return predicate(speaker) && !(keepIfPermanent && speaker.isPermanent); },
      " based on predicate");
}

std::vector<std::string> SpeakerManager::speakerIds() const {
  std::vector<std::string> ids;
  for (const auto& [id, speaker] : speakerDatabase) ids.push_back(id);
  return ids;  // the map's order is ascending byte order
}

std::vector<std::string> SpeakerManager::permanentSpeakerIds() const {
  return findSpeakers([](const Speaker& speaker) { return speaker.isPermanent; });
}

std::vector<Speaker> SpeakerManager::getSpeakerList() const {
  std::vector<Speaker> speakers;
  for (const auto& [id, speaker] : speakerDatabase) speakers.push_back(speaker);
  return speakers;
}

// Returns a copy: changing it does not affect the database until it is passed to upsertSpeaker.
std::optional<Speaker> SpeakerManager::getSpeaker(const std::string& id) const {
  const auto found = speakerDatabase.find(id);
  if (found == speakerDatabase.end()) return std::nullopt;
  return found->second;
}

// Moves one history entry between speakers. All checks come before the first change, so a false
// result means nothing was touched. Durations, update counts and main embeddings are not adjusted
// here.
bool SpeakerManager::reassignSegment(const std::string& segmentId, const std::string& from, const std::string& to) {
  const auto source = speakerDatabase.find(from);
  const auto target = speakerDatabase.find(to);
  if (source == speakerDatabase.end() || target == speakerDatabase.end()) {
    logger_.warning("One or both speakers not found: from=" + from + ", to=" + to);
    return false;
  }
  auto& history = source->second.rawEmbeddings;
  const auto found = std::find_if(history.begin(), history.end(),
                                  [&](const RawEmbedding& raw) { return raw.segmentId == segmentId; });
  if (found == history.end()) {
    logger_.warning("Segment " + segmentId + " not found in speaker " + from);
    return false;
  }
  // The entry is taken out before the erase, which invalidates the iterator. If both ids are the
  // same, the entry simply moves to the end of that speaker's history.
  RawEmbedding moved = *found;
  history.erase(found);
  target->second.rawEmbeddings.push_back(std::move(moved));
  logger_.info("Reassigned segment " + segmentId + " from " + from + " to " + to);
  return true;
}

GlobalSpeakerStats SpeakerManager::getGlobalSpeakerStats() const {
  GlobalSpeakerStats stats;
  // Returning the defaults here also avoids dividing by zero speakers below.
  if (speakerDatabase.empty()) return stats;
  std::int64_t updates = 0;
  for (const auto& [id, speaker] : speakerDatabase) {
    stats.totalDuration += speaker.duration;
    updates += speaker.updateCount;
    if (!speaker.rawEmbeddings.empty()) ++stats.speakersWithHistory;
  }
  stats.totalSpeakers = static_cast<std::int64_t>(speakerDatabase.size());
  // The confidence is the mean number of updates per speaker divided by 10. Three speakers with 45
  // updates in all give 1.5, which the log shows as it is, while the returned value is capped at
  // 1.
  const float average = static_cast<float>(updates) / static_cast<float>(stats.totalSpeakers) / 10.0F;
  logger_.info("Global stats - Speakers: " + std::to_string(stats.totalSpeakers) +
               ", Duration: " + fixedDecimals(stats.totalDuration, 1) + "s, Avg confidence: " +
               fixedDecimals(average, 2) + ", With history: " + std::to_string(stats.speakersWithHistory));
  stats.averageConfidence = std::min(average, 1.0F);
  return stats;
}

}  // namespace vocastrand::diarization
