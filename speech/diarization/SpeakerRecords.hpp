#pragma once
// One known speaker of the chunked diarizer's speaker database (Speaker), the embeddings attributed
// to it (RawEmbedding), a reduced copy for other parts of an application (SendableSpeaker) and the
// policy for seeding the database with speakers the caller already knows.
//
// A speaker's main embedding follows what is attributed to it: a history of at most 50 unit-length
// raw embeddings, their normalised mean, and a moving-average blend with each new observation.
// Embeddings whose squares sum to 0.01 or less are ignored everywhere (the magnitude gate).
// Plain values: copies are independent and may cross threads.
//
// Coded form (JSON objects, every key required when decoding, unknown keys ignored, values taken
// as they stand): Speaker "id", "name", "currentEmbedding", "duration", "createdAt", "updatedAt",
// "updateCount", "rawEmbeddings", "isPermanent"; RawEmbedding "segmentId", "embedding",
// "timestamp". Dates are seconds since 2001-01-01T00:00:00Z.
#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vocastrand::diarization {

using SpeakerClock = std::chrono::system_clock;
using SpeakerTime = SpeakerClock::time_point;

// Seconds since 2001-01-01T00:00:00Z, and back.
double referenceDateSeconds(SpeakerTime time);
SpeakerTime fromReferenceDateSeconds(double seconds);

// Whether the squares of `embedding` sum to more than 0.01.
bool passesMagnitudeGate(std::span<const float> embedding);

// The value of a decimal speaker id: an optional "+" or "-", then one or more digits 0-9 and
// nothing else, within the signed 64-bit range; none for anything else.
std::optional<std::int64_t> numericSpeakerId(std::string_view id);

struct RawEmbedding {
  RawEmbedding() = default;
  // Stores `embedding` at unit length.
  RawEmbedding(std::string segmentId, std::span<const float> embedding, SpeakerTime timestamp);

  std::string segmentId;  // a UUID in its upper-case text form
  std::vector<float> embedding;
  SpeakerTime timestamp{};

  bool operator==(const RawEmbedding&) const = default;
};

struct SendableSpeaker;

class Speaker {
 public:
  static constexpr std::size_t maxRawEmbeddings = 50;

  // No id: a new random UUID text. No name: the id. The embedding is stored at unit length. A
  // missing createdAt or updatedAt is the current time, read once. updateCount 1, no history.
  explicit Speaker(std::optional<std::string> id = std::nullopt, std::optional<std::string> name = std::nullopt,
                   std::span<const float> currentEmbedding = {}, float duration = 0,
                   std::optional<SpeakerTime> createdAt = std::nullopt,
                   std::optional<SpeakerTime> updatedAt = std::nullopt, bool isPermanent = false);

  const std::string& id() const noexcept { return id_; }

  std::string name;
  std::vector<float> currentEmbedding;
  float duration = 0;  // seconds of speech attributed
  SpeakerTime createdAt{};
  SpeakerTime updatedAt{};
  std::int64_t updateCount = 1;
  std::vector<RawEmbedding> rawEmbeddings;
  bool isPermanent = false;

  // Appends (dropping the oldest first when 50 are held) and recalculates; ignores an embedding
  // that fails the magnitude gate.
  void addRawEmbedding(const RawEmbedding& raw);
  // The normalised mean of the raw embeddings as long as the first one; nothing without history.
  void recalculateMainEmbedding();
  // Records the unit-length observation, recalculates, blends alpha × main + (1 − alpha) ×
  // observation, and counts the update (duration, updatedAt, updateCount). Ignores an observation
  // that fails the magnitude gate.
  void updateMainEmbedding(float duration, std::span<const float> embedding, const std::string& segmentId,
                           float alpha);
  // Removes the first raw embedding of `segmentId` and recalculates; none when absent.
  std::optional<RawEmbedding> removeRawEmbedding(const std::string& segmentId);
  // Absorbs `other`: histories concatenated (the 50 newest, newest first, when more), durations
  // and update counts added, the name replaced by `keepName` when given, main embedding
  // recalculated.
  void mergeWith(const Speaker& other, const std::optional<std::string>& keepName = std::nullopt);

  SendableSpeaker toSendable() const;

  // Identity is the id alone.
  bool operator==(const Speaker& other) const noexcept { return id_ == other.id_; }

 private:
  friend void from_json(const nlohmann::ordered_json& json, Speaker& speaker);
  std::string id_;
};

struct SendableSpeaker {
  SendableSpeaker(std::int64_t id, std::string name, float duration, std::vector<float> mainEmbedding,
                  SpeakerTime createdAt, SpeakerTime updatedAt);
  // The id is the speaker's id read as a decimal integer, or a non-negative hash of the id text
  // (stable within one run) when it is not one.
  explicit SendableSpeaker(const Speaker& speaker);

  std::int64_t id = 0;
  std::string name;
  float duration = 0;
  std::vector<float> mainEmbedding;
  SpeakerTime createdAt{};
  SpeakerTime updatedAt{};

  // The name, or "Speaker #" + id when the name is empty.
  std::string label() const;
  bool operator==(const SendableSpeaker& other) const noexcept { return id == other.id && name == other.name; }
};

enum class SpeakerInitializationMode { reset, merge, overwrite, skip };

void to_json(nlohmann::ordered_json& json, const RawEmbedding& raw);
void from_json(const nlohmann::ordered_json& json, RawEmbedding& raw);
void to_json(nlohmann::ordered_json& json, const Speaker& speaker);
void from_json(const nlohmann::ordered_json& json, Speaker& speaker);

std::string encodeSpeaker(const Speaker& speaker);
// Throws nlohmann::json's error for a missing key or a value of the wrong type.
Speaker decodeSpeaker(std::string_view json);

}  // namespace vocastrand::diarization

template <>
struct std::hash<vocastrand::diarization::Speaker> {
  std::size_t operator()(const vocastrand::diarization::Speaker& speaker) const noexcept {
    return std::hash<std::string>{}(speaker.id());
  }
};
template <>
struct std::hash<vocastrand::diarization::SendableSpeaker> {
  std::size_t operator()(const vocastrand::diarization::SendableSpeaker& speaker) const noexcept {
    return std::hash<std::int64_t>{}(speaker.id);
  }
};
