/*
 * Keeps each speaker's main embedding in step with its bounded history, and converts speakers and
 * raw embeddings to and from JSON. An observation enters through updateMainEmbedding, which stores
 * it with addRawEmbedding, lets recalculateMainEmbedding replace the main embedding by the
 * history's mean, and only then blends. Removal and merging end in the same recalculation, so the
 * history decides the main embedding whenever it is not empty. Decoding goes round these methods
 * and sets the fields directly.
 */
#include "speech/diarization/SpeakerRecords.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <functional>

#include "speech/diarization/DiarizationRecords.hpp"
#include "speech/foundation/NumberText.hpp"
#include "speech/models/FileSystem.hpp"

namespace vocastrand::diarization {

namespace {

// Unix time of 2001-01-01T00:00:00Z.
constexpr double referenceDateUnixSeconds = 978307200.0;

// Assigning the vector directly would widen each float to double and print 0.1F as
// 0.10000000149011612, so the elements go through decimalDouble one by one.
nlohmann::ordered_json floatArray(const std::vector<float>& values) {
  auto array = nlohmann::ordered_json::array();
  for (float value : values) array.push_back(decimalDouble(value));
  return array;
}

// `text` as an upper-case UUID (8-4-4-4-12 hexadecimal digits), or none when it is not one.
std::optional<std::string> uuidText(const std::string& text) {
  // 32 digits and 4 hyphens make 36 characters; any other length is refused before the positions
  // are looked at.
  if (text.size() != 36) return std::nullopt;
  std::string upper = text;
  for (std::size_t i = 0; i < upper.size(); ++i) {
    const char c = upper[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return std::nullopt;
    } else if (std::isxdigit(static_cast<unsigned char>(c)) == 0) {
      // The cast matters: std::isxdigit is undefined for negative values, which a plain char holds
      // for non-ASCII bytes on many platforms.
      return std::nullopt;
    } else {
      upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  return upper;
}

}  // namespace

// The system clock counts from the Unix epoch, so the result is negative for times before 2001.
double referenceDateSeconds(SpeakerTime time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count() - referenceDateUnixSeconds;
}

SpeakerTime fromReferenceDateSeconds(double seconds) {
  return SpeakerTime(std::chrono::duration_cast<SpeakerClock::duration>(
      std::chrono::duration<double>(seconds + referenceDateUnixSeconds)));
}

// Works on the squared length to avoid a root: 0.01 here is a magnitude of 0.1. An empty embedding
// sums to 0 and fails, and so does one holding NaN, since the comparison is then false.
bool passesMagnitudeGate(std::span<const float> embedding) {
  float sum = 0;
  for (float value : embedding) sum += value * value;
  return sum > 0.01F;
}

std::optional<std::int64_t> numericSpeakerId(std::string_view id) {
  std::string_view digits = id;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // Only one sign was removed, so "+-5" still has a non-digit here and is refused, as are "", "+"
  // and "1a". Past this point id is not empty, which makes id.front() below valid.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // from_chars takes a minus sign itself (so the most negative value parses) but no plus sign.
  const std::string_view text = id.front() == '+' ? digits : id;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number outside the range, such as "9223372036854775808", is reported through `error` and
  // gives none instead of a wrapped value.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Only the embedding is changed on the way in; segmentId is kept as passed, without the UUID check
// and upper-casing that decoding applies.
RawEmbedding::RawEmbedding(std::string segmentId, std::span<const float> embedding, SpeakerTime timestamp)
    : segmentId(std::move(segmentId)), embedding(VDSPOperations::l2Normalize(embedding)), timestamp(timestamp) {}

Speaker::Speaker(std::optional<std::string> id, std::optional<std::string> name, std::span<const float> currentEmbedding,
                 float duration, std::optional<SpeakerTime> createdAt, std::optional<SpeakerTime> updatedAt,
                 bool isPermanent)
    : currentEmbedding(VDSPOperations::l2Normalize(currentEmbedding)), duration(duration), isPermanent(isPermanent),
      id_(id ? std::move(*id) : models::randomUUID()) {
  // Set in the body because members are initialised in declaration order and id_ comes last: in
  // the initialiser list the name would read an id that does not exist yet.
  this->name = name ? std::move(*name) : id_;
  const SpeakerTime now = SpeakerClock::now();
  this->createdAt = createdAt.value_or(now);
  this->updatedAt = updatedAt.value_or(now);
}

void Speaker::addRawEmbedding(const RawEmbedding& raw) {
  if (!passesMagnitudeGate(raw.embedding)) return;
  if (rawEmbeddings.size() >= maxRawEmbeddings) rawEmbeddings.erase(rawEmbeddings.begin());
  rawEmbeddings.push_back(raw);
  recalculateMainEmbedding();
}

// Replaces the main embedding outright, so an earlier blend does not survive. With (1, 0) and (0,
// 1) in the history the mean is (0.5, 0.5), stored as about (0.707, 0.707). An early return leaves
// updatedAt alone too.
void Speaker::recalculateMainEmbedding() {
  if (rawEmbeddings.empty()) return;
  const std::size_t length = rawEmbeddings.front().embedding.size();
  if (length == 0) return;
  std::vector<float> sum(length, 0.0F);
  std::size_t count = 0;
  for (const auto& raw : rawEmbeddings) {
    if (raw.embedding.size() != length) continue;
    for (std::size_t i = 0; i < length; ++i) sum[i] += raw.embedding[i];
    ++count;
  }
  // count is at least 1, because the first embedding always matches its own length.
  for (float& value : sum) value /= static_cast<float>(count);
  currentEmbedding = VDSPOperations::l2Normalize(sum);
  updatedAt = SpeakerClock::now();
}

void Speaker::updateMainEmbedding(float seconds, std::span<const float> embedding, const std::string& segmentId,
                                  float alpha) {
  // Tested before normalising: afterwards a faint but non-zero embedding would have unit length
  // and pass.
  if (!passesMagnitudeGate(embedding)) return;
  const std::vector<float> observed = VDSPOperations::l2Normalize(embedding);
  // This has to come before the blend, which then starts from the mean including the new
  // observation. With (1, 0) stored, (0, 1) observed and alpha 0.9, the mean (0.707, 0.707) blends
  // to (0.636, 0.736) and is stored as about (0.654, 0.757).
  addRawEmbedding(RawEmbedding(segmentId, observed, SpeakerClock::now()));
  // The lengths differ when the history's first entry has another length. The blend is then left
  // out, but the duration and update count below still advance.
  if (currentEmbedding.size() == observed.size()) {
    std::vector<float> blended(observed.size());
    for (std::size_t i = 0; i < observed.size(); ++i) {
      blended[i] = alpha * currentEmbedding[i] + (1.0F - alpha) * observed[i];
    }
    currentEmbedding = VDSPOperations::l2Normalize(blended);
  }
  duration += seconds;
  updatedAt = SpeakerClock::now();
  updateCount += 1;
}

std::optional<RawEmbedding> Speaker::removeRawEmbedding(const std::string& segmentId) {
  const auto found = std::find_if(rawEmbeddings.begin(), rawEmbeddings.end(),
                                  [&](const RawEmbedding& raw) { return raw.segmentId == segmentId; });
  if (found == rawEmbeddings.end()) return std::nullopt;
  RawEmbedding removed = *found;
  rawEmbeddings.erase(found);
  // When the last entry has gone this does nothing, so the speaker keeps its previous main
  // embedding.
  recalculateMainEmbedding();
  return removed;
}

void Speaker::mergeWith(const Speaker& other, const std::optional<std::string>& keepName) {
  std::vector<RawEmbedding> merged = rawEmbeddings;
  merged.insert(merged.end(), other.rawEmbeddings.begin(), other.rawEmbeddings.end());
  if (merged.size() > maxRawEmbeddings) {
    // The stable sort keeps this speaker's entries ahead of the other's at equal timestamps.
    // Histories that fit together are not sorted at all.
    std::stable_sort(merged.begin(), merged.end(),
                     [](const RawEmbedding& a, const RawEmbedding& b) { return a.timestamp > b.timestamp; });
    merged.resize(maxRawEmbeddings);
  }
  rawEmbeddings = std::move(merged);
  duration += other.duration;
  if (keepName) name = *keepName;
  // Only the histories count here: other.currentEmbedding is not read, and if both histories are
  // empty this speaker's main embedding stays.
  recalculateMainEmbedding();
  // Needed on its own, since the recalculation leaves the time untouched when there is no history.
  updatedAt = SpeakerClock::now();
  updateCount += other.updateCount;
}

SendableSpeaker Speaker::toSendable() const { return SendableSpeaker(*this); }

SendableSpeaker::SendableSpeaker(std::int64_t id, std::string name, float duration, std::vector<float> mainEmbedding,
                                 SpeakerTime createdAt, SpeakerTime updatedAt)
    : id(id), name(std::move(name)), duration(duration), mainEmbedding(std::move(mainEmbedding)),
      createdAt(createdAt), updatedAt(updatedAt) {}

SendableSpeaker::SendableSpeaker(const Speaker& speaker)
    : name(speaker.name), duration(speaker.duration), mainEmbedding(speaker.currentEmbedding),
      createdAt(speaker.createdAt), updatedAt(speaker.updatedAt) {
  // Signs and leading zeros vanish in the number: "7", "+7" and "007" all become 7, and "-5"
  // becomes -5.
  if (const auto number = numericSpeakerId(speaker.id())) {
    id = *number;
  } else {
    // The top bit dropped: non-negative whatever the hash (no absolute value of the most negative).
    id = static_cast<std::int64_t>(std::hash<std::string>{}(speaker.id()) >> 1);
  }
}

std::string SendableSpeaker::label() const { return name.empty() ? "Speaker #" + std::to_string(id) : name; }

void to_json(nlohmann::ordered_json& json, const RawEmbedding& raw) {
  json = nlohmann::ordered_json::object();
  json["segmentId"] = raw.segmentId;
  json["embedding"] = floatArray(raw.embedding);
  json["timestamp"] = referenceDateSeconds(raw.timestamp);
}

void from_json(const nlohmann::ordered_json& json, RawEmbedding& raw) {
  const auto segmentId = uuidText(json.at("segmentId").get<std::string>());
  // Reported as the library's own type error, so callers catch a malformed id in the same way as a
  // value of the wrong type.
  if (!segmentId) throw nlohmann::ordered_json::type_error::create(302, "segmentId is not a UUID", &json);
  raw.segmentId = *segmentId;
  raw.embedding = json.at("embedding").get<std::vector<float>>();
  raw.timestamp = fromReferenceDateSeconds(json.at("timestamp").get<double>());
}

void to_json(nlohmann::ordered_json& json, const Speaker& speaker) {
  json = nlohmann::ordered_json::object();
  json["id"] = speaker.id();
  json["name"] = speaker.name;
  json["currentEmbedding"] = floatArray(speaker.currentEmbedding);
  json["duration"] = decimalDouble(speaker.duration);
  json["createdAt"] = referenceDateSeconds(speaker.createdAt);
  json["updatedAt"] = referenceDateSeconds(speaker.updatedAt);
  json["updateCount"] = speaker.updateCount;
  json["rawEmbeddings"] = speaker.rawEmbeddings;
  json["isPermanent"] = speaker.isPermanent;
}

void from_json(const nlohmann::ordered_json& json, Speaker& speaker) {
  // Decoded into a separate object and moved over at the end, so a missing key or bad value throws
  // with `speaker` unchanged. The id goes through the constructor because it has no setter.
  Speaker decoded(json.at("id").get<std::string>());
  decoded.name = json.at("name").get<std::string>();
  decoded.currentEmbedding = json.at("currentEmbedding").get<std::vector<float>>();
  decoded.duration = json.at("duration").get<float>();
  decoded.createdAt = fromReferenceDateSeconds(json.at("createdAt").get<double>());
  decoded.updatedAt = fromReferenceDateSeconds(json.at("updatedAt").get<double>());
  decoded.updateCount = json.at("updateCount").get<std::int64_t>();
  // Each element goes through the RawEmbedding overload above, so a single segmentId that is not a
  // UUID fails the whole speaker.
  decoded.rawEmbeddings = json.at("rawEmbeddings").get<std::vector<RawEmbedding>>();
  decoded.isPermanent = json.at("isPermanent").get<bool>();
  speaker = std::move(decoded);
}

std::string encodeSpeaker(const Speaker& speaker) { return nlohmann::ordered_json(speaker).dump(); }

// Malformed text already throws in parse. get starts from a default Speaker, whose random id the
// decoded one replaces.
Speaker decodeSpeaker(std::string_view json) { return nlohmann::ordered_json::parse(json).get<Speaker>(); }

}  // namespace vocastrand::diarization
