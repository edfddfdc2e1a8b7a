#pragma once
// The geometry of one LS-EEND model, read from the model itself: its creator-defined metadata
// entry "config" holds a JSON object whose keys are the field names below, either as written here
// or in their lower-case underscore form ("enc_n_layers" reaches encNLayers). All sixteen keys are
// required; other keys are ignored.
//
// A model's geometry sizes every tensor and queue of the family, so decoding also checks it:
// sizes that are zero or negative, a head count above the width, a frame duration that is not a
// positive number, and sizes whose products (model windows, state tensors) leave the range the
// runtime can hold are refused with LSEENDError::initializationFailed naming the field.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vocastrand::diarization {

struct LSEENDMetadata {
  std::int64_t chunkSize = 0;
  float frameDurationSeconds = 0;
  std::int64_t maxSpeakers = 0;
  std::int64_t sampleRate = 0;
  std::int64_t maxNspks = 0;
  std::int64_t hopLength = 0;
  std::int64_t winLength = 0;
  std::int64_t nMels = 0;
  std::int64_t contextSize = 0;
  std::int64_t subsampling = 0;
  std::int64_t convDelay = 0;
  std::int64_t nUnits = 0;
  std::int64_t nHeads = 0;
  std::int64_t encNLayers = 0;
  std::int64_t decNLayers = 0;
  std::int64_t convKernelSize = 0;

  bool operator==(const LSEENDMetadata&) const = default;

  // (chunkSize − 1) × subsampling + 2 × contextSize + 1: mel frames in one model window.
  std::int64_t melFrames() const noexcept;
  // The smallest power of two not below winLength (0 for winLength ≤ 0).
  std::int64_t nFFT() const noexcept;
  // nUnits / nHeads, truncating; 0 when nHeads is 0.
  std::int64_t headDim() const noexcept;

  // Throws LSEENDError::initializationFailed naming the first field the family cannot work with.
  void validate() const;

  // Decodes the "config" text (then validates). A text that is not a JSON object, lacks a key or
  // holds a value of the wrong kind fails with LSEENDError::initializationFailed naming the key.
  static LSEENDMetadata fromConfigJSON(std::string_view text);
  // The sixteen fields in order under their own names.
  std::string toJSON() const;
};

// The field a metadata key reaches: words after the first underscore-separated word get an
// upper-case first letter and a lower-case remainder ("enc_n_layers" → "encNLayers"); nothing
// when the result names no field.
std::optional<std::string> lseendFieldForKey(std::string_view key);

}  // namespace vocastrand::diarization
