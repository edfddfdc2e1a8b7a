/*
 * Reads a model's geometry from its JSON config, refuses values the rest of the front end can't
 * work with, and derives window and FFT sizes from it. One table of names and member pointers
 * drives reading, range checks and writing, so an integer field added there takes part in all
 * three. Reading ends in validate(), which checks single ranges first because the later size
 * checks multiply those values.
 */
#include "speech/diarization/LSEENDMetadata.hpp"

#include <array>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ml/MLMultiArray.hpp"
#include "speech/diarization/LSEENDError.hpp"

namespace vocastrand::diarization {

namespace {

using IntegerField = std::int64_t LSEENDMetadata::*;

// The fifteen integer fields with their names, in field order (frameDurationSeconds sits second).
const std::array<std::pair<std::string_view, IntegerField>, 15>& integerFields() {
  // Order matters to toJSON(), which writes entry 0, then the frame duration, then the rest.
  static const std::array<std::pair<std::string_view, IntegerField>, 15> fields{{
      {"chunkSize", &LSEENDMetadata::chunkSize},
      {"maxSpeakers", &LSEENDMetadata::maxSpeakers},
      {"sampleRate", &LSEENDMetadata::sampleRate},
      {"maxNspks", &LSEENDMetadata::maxNspks},
      {"hopLength", &LSEENDMetadata::hopLength},
      {"winLength", &LSEENDMetadata::winLength},
      {"nMels", &LSEENDMetadata::nMels},
      {"contextSize", &LSEENDMetadata::contextSize},
      {"subsampling", &LSEENDMetadata::subsampling},
      {"convDelay", &LSEENDMetadata::convDelay},
      {"nUnits", &LSEENDMetadata::nUnits},
      {"nHeads", &LSEENDMetadata::nHeads},
      {"encNLayers", &LSEENDMetadata::encNLayers},
      {"decNLayers", &LSEENDMetadata::decNLayers},
      {"convKernelSize", &LSEENDMetadata::convKernelSize},
  }};
  return fields;
}
constexpr std::string_view frameDurationName = "frameDurationSeconds";

LSEENDError unsupported(std::string_view field, const std::string& why) {
  return LSEENDError::initializationFailed("Unsupported LS-EEND model metadata: `" + std::string(field) + "` " + why);
}

// a × b, or nothing when it leaves the int64 range (both non-negative).
std::optional<std::int64_t> times(std::int64_t a, std::int64_t b) {
  // Divides instead of multiplying, so the test itself can't overflow; a zero skips the division.
  if (a != 0 && b > std::numeric_limits<std::int64_t>::max() / a) return std::nullopt;
  return a * b;
}

// Refuses `field` when a tensor or buffer of `shape` (32-bit floats) would not fit the runtime.
void requireArray(std::string_view field, const std::vector<std::int64_t>& shape) {
  if (!platform::ml::checkedArrayBytes(shape, platform::ml::MLMultiArrayDataType::float32)) {
    throw unsupported(field, "makes a tensor of shape " + platform::ml::describeShape(shape) + " that is too large");
  }
}

}  // namespace

std::int64_t LSEENDMetadata::melFrames() const noexcept {
  // One centre frame per output frame, subsampling apart, plus contextSize frames on either side.
  // With chunkSize 10, subsampling 10 and contextSize 9: 90 + 18 + 1 = 109.
  return (chunkSize - 1) * subsampling + 2 * contextSize + 1;
}

// The smallest power of two that holds the window: 200 gives 256, and 256 stays 256. The second
// loop condition stops before a doubling could overflow.
std::int64_t LSEENDMetadata::nFFT() const noexcept {
  if (winLength <= 0) return 0;
  std::int64_t size = 1;
  while (size < winLength && size <= std::numeric_limits<std::int64_t>::max() / 2) size *= 2;
  return size;
}

// Guards the division because this can be called on metadata that was not validated. The quotient
// rounds down.
std::int64_t LSEENDMetadata::headDim() const noexcept { return nHeads == 0 ? 0 : nUnits / nHeads; }

void LSEENDMetadata::validate() const {
  // A bound far above any real model that keeps every product of the geometry inside 64 bits.
  constexpr std::int64_t limit = std::int64_t(1) << 24;
  for (const auto& [name, field] : integerFields()) {
    const std::int64_t value = this->*field;
    const bool mayBeZero = name == "contextSize" || name == "convDelay";
    if (value < (mayBeZero ? 0 : 1)) {
      throw unsupported(name, "must be " + std::string(mayBeZero ? "0 or more" : "at least 1") + " (is " +
                                  std::to_string(value) + ")");
    }
    if (value > limit) throw unsupported(name, "is too large (" + std::to_string(value) + ")");
  }
  // NaN compares false with everything, so `<= 0` alone would let it through.
  if (!std::isfinite(frameDurationSeconds) || frameDurationSeconds <= 0) {
    throw unsupported(frameDurationName, "must be a positive number");
  }
  // More heads than units would make headDim() zero and the attention shapes below empty.
  if (nHeads > nUnits) {
    throw unsupported("nHeads", "must not exceed nUnits (" + std::to_string(nHeads) + " > " + std::to_string(nUnits) +
                                    ")");
  }
  // The mel queue's right context is contextSize - subsampling + 1 and must not be negative;
  // subsampling 10 needs a contextSize of 9 or more.
  if (contextSize < subsampling - 1) {
    throw unsupported("contextSize", "must be at least subsampling − 1 (is " + std::to_string(contextSize) + ")");
  }
  const std::int64_t d = headDim();
  requireArray("chunkSize", {1, melFrames(), nMels});
  requireArray("chunkSize", {1, chunkSize, maxSpeakers});
  requireArray("nHeads", {encNLayers, 1, nHeads, d, d});
  requireArray("maxNspks", {decNLayers, maxNspks, nHeads, d, d});
  requireArray("convKernelSize", {encNLayers, 1, convKernelSize, nUnits});
  requireArray("convDelay", {1, nUnits, 2 * convDelay});
  // Three factors at the limit of 2^24 would make 2^72, so unlike the two-factor products this one
  // goes through times().
  const auto chunkSamples = times(chunkSize * subsampling, hopLength);
  if (!chunkSamples || !platform::ml::checkedArrayBytes({*chunkSamples + nFFT()}, platform::ml::MLMultiArrayDataType::float32)) {
    throw unsupported("hopLength", "makes audio windows that are too large");
  }
}

// Turns snake case into the field's spelling: `enc_n_layers` becomes `encNLayers`. The first word
// is copied unchanged, so a key already spelled `chunkSize` matches too. Keys that name no field
// give nothing.
std::optional<std::string> lseendFieldForKey(std::string_view key) {
  std::string field;
  bool first = true;
  std::size_t start = 0;
  // `<=` lets an empty key or a trailing underscore yield one last empty word. When no underscore
  // is left, end is the key's size and start steps past it, ending the loop.
  while (start <= key.size()) {
    const std::size_t end = std::min(key.find('_', start), key.size());
    const std::string_view word = key.substr(start, end - start);
    if (first) {
      field += word;
    } else if (!word.empty()) {
      field += static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
      for (char c : word.substr(1)) field += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    first = false;
    start = end + 1;
  }
  if (field == frameDurationName) return field;
  for (const auto& entry : integerFields()) {
    if (field == entry.first) return field;
  }
  return std::nullopt;
}

LSEENDMetadata LSEENDMetadata::fromConfigJSON(std::string_view text) {
  // With exceptions off, bad text comes back as a discarded value and is reported as an
  // LSEENDError like the other failures.
  const nlohmann::json object = nlohmann::json::parse(text, nullptr, false);
  if (object.is_discarded() || !object.is_object()) {
    throw LSEENDError::initializationFailed("The `config` in model metadata is not a JSON object");
  }
  std::map<std::string, const nlohmann::json*> values;
  for (const auto& [key, value] : object.items()) {
    // Unknown keys are skipped. If two spellings name one field, the later key in nlohmann's
    // sorted order wins: `chunk_size` over `chunkSize`. The pointers refer into object, which
    // lives until the return.
    if (const auto field = lseendFieldForKey(key)) values[*field] = &value;
  }
  const auto valueOf = [&](std::string_view name) -> const nlohmann::json& {
    const auto found = values.find(std::string(name));
    if (found == values.end()) {
      throw LSEENDError::initializationFailed("The `config` in model metadata has no `" + std::string(name) + "`");
    }
    return *found->second;
  };
  LSEENDMetadata metadata;
  for (const auto& [name, field] : integerFields()) {
    const auto& value = valueOf(name);
    // A number written as 10.0 is a float to the parser and is refused here.
    if (!value.is_number_integer()) {
      throw LSEENDError::initializationFailed("The `config` in model metadata holds a non-integer `" +
                                              std::string(name) + "`");
    }
    // Values above the int64 maximum are held as unsigned and would wrap in the conversion below.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
      throw unsupported(name, "is too large");
    }
    metadata.*field = value.get<std::int64_t>();
  }
  const auto& duration = valueOf(frameDurationName);
  if (!duration.is_number()) {
    throw LSEENDError::initializationFailed("The `config` in model metadata holds a non-numeric `frameDurationSeconds`");
  }
  metadata.frameDurationSeconds = duration.get<float>();
  metadata.validate();
  return metadata;
}

std::string LSEENDMetadata::toJSON() const {
  // The ordered type keeps insertion order, where plain json would sort the keys. The names
  // written are ones lseendFieldForKey() returns unchanged, so fromConfigJSON() can read the
  // result back.
  nlohmann::ordered_json object;
  const auto& fields = integerFields();
  object[std::string(fields[0].first)] = this->*fields[0].second;
  object[std::string(frameDurationName)] = frameDurationSeconds;
  for (std::size_t i = 1; i < fields.size(); ++i) object[std::string(fields[i].first)] = this->*fields[i].second;
  return object.dump();
}

}  // namespace vocastrand::diarization
