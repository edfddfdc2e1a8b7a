/*
 * Turns recorded samples into conditioning frames for a voice, and moves such frames to and from
 * raw float files. The file overload of cloneVoice reads through loadAudio and hands over to the
 * sample overload, which fits the audio into the encoder's window, runs the encoder, copies the
 * useful frames out with extractConditioning and, when a projection is given, passes them through
 * reproject. saveVoice and loadVoice apply matching size limits, so what one writes the other
 * accepts. Data travels only through arguments and return values; the logger is the one shared
 * object.
 */
#include "speech/tts/pockettts/PocketTtsVoiceCloner.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dsp/Blas.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/foundation/AudioConverter.hpp"
#include "speech/foundation/LittleEndianBytes.hpp"
#include "speech/models/FileSystem.hpp"
#include "speech/tts/common/SafetensorsFile.hpp"
#include "speech/tts/pockettts/PocketTtsArrays.hpp"
#include "speech/tts/pockettts/PocketTtsConfig.hpp"

namespace vocastrand::tts::pockettts::PocketTtsVoiceCloner {

namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

constexpr int embeddingDim = PocketTtsConstants::embeddingDim;
constexpr int latentDim = PocketTtsConstants::latentDim;

const AppLogger& logger() {
  static const AppLogger instance("PocketTtsVoiceCloner");
  return instance;
}

PocketTTSError failure(std::string text) { return PocketTTSError::processingFailed(std::move(text)); }

std::string oneDecimal(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

}  // namespace

std::vector<float> loadAudio(const std::filesystem::path& audioFile) {
  const AudioConverter converter(static_cast<double>(sampleRate), false);
  std::vector<float> samples;
  // Whatever standard exception the converter throws leaves here as a processingFailed error that
  // keeps the original text, so callers see one error type for an unreadable file.
  try {
    samples = converter.resampleAudioFile(audioFile);
  } catch (const std::exception& error) {
    throw failure(std::string("Failed to load audio file: ") + error.what());
  }
  if (samples.empty()) throw failure("Audio file contains no samples");
  return samples;
}

PocketTtsVoiceData cloneVoice(const std::filesystem::path& audioFile, const platform::ml::MLModel& encoder,
                              const std::optional<SpeakerProjection>& projection) {
  const std::vector<float> samples = loadAudio(audioFile);
  // The span only borrows the samples; the local vector owns them and outlives the call.
  return cloneVoice(std::span<const float>(samples), encoder, projection);
}

PocketTtsVoiceData cloneVoice(std::span<const float> samples, const platform::ml::MLModel& encoder,
                              const std::optional<SpeakerProjection>& projection) {
  const double duration = static_cast<double>(samples.size()) / static_cast<double>(sampleRate);
  // The limit applies to the whole input before any cutting: 24000 samples give exactly 1.0 s and
  // pass.
  if (duration < minDurationSeconds) {
    throw failure("Audio too short for voice cloning: " + oneDecimal(duration) + "s (minimum " +
                  oneDecimal(minDurationSeconds) + "s required)");
  }
  // Caps the copy below at the window's size. 300000 samples (12.5 s) give used = 240000, while
  // 36000 samples (1.5 s) are taken whole and leave the rest of the window as padding.
  const std::size_t used = std::min(samples.size(), static_cast<std::size_t>(encoderInputSamples));
  logger().info("Encoding " + std::to_string(used) + " samples (" + oneDecimal(duration) + "s) padded/truncated to " +
                std::to_string(encoderInputSamples));

  // The window: the first samples, then silence up to 240000.
  auto audio = MLMultiArray::make({1, 1, encoderInputSamples}, MLMultiArrayDataType::float32);
  std::memcpy(audio->data<float>(), samples.data(), used * sizeof(float));
  platform::ml::MLDictionaryFeatureProvider inputs;
  inputs.set("audio", std::move(audio));
  const auto outputs = encoder.prediction(inputs);
  const auto value = outputs.featureValue("conditioning");
  // A missing output and an output that is not an array both end up as null here and share one
  // error.
  const auto conditioningArray = value ? value->multiArrayValue() : nullptr;
  if (!conditioningArray) throw failure("Failed to get conditioning output from encoder");
  const auto& shape = conditioningArray->shape();
  // Dimensions 1 and 2 are read next, so a lower rank has to be refused first.
  if (shape.size() < 3) {
    throw failure("Encoder conditioning output has shape " + conditioningArray->describeShape() +
                  ", expected [1, frames, values]");
  }
  const auto encoded = static_cast<int>(shape[1]);
  const auto values = static_cast<int>(shape[2]);
  // Rounds up so that a partly filled last frame is kept, and drops frames that cover only
  // padding. 36000 samples / 1920 = 18.75, so 19 frames are used; a full window gives 125, which
  // equals maxVoiceFrames. The minimum with the encoder's own count keeps extractConditioning from
  // being asked for frames that do not exist.
  const int frames = std::min(static_cast<int>((used + frameSize - 1) / frameSize), encoded);
  logger().info("Encoded " + std::to_string(encoded) + " frames, using " + std::to_string(frames));

  std::vector<float> conditioning = extractConditioning(*conditioningArray, frames, values);
  const auto expected = static_cast<std::size_t>(frames) * static_cast<std::size_t>(values);
  if (conditioning.size() != expected) {
    throw failure("Conditioning extraction mismatch: got " + std::to_string(conditioning.size()) + ", expected " +
                  std::to_string(expected));
  }
  // reproject accepts only frames of embeddingDim values and returns the same width, so the frame
  // count stays valid for the result.
  if (projection) conditioning = reproject(conditioning, frames, *projection);
  return PocketTtsVoiceData{std::move(conditioning), frames, std::nullopt};
}

std::vector<float> extractConditioning(const MLMultiArray& output, int frames, int embDim) {
  const auto& strides = output.strides();
  const bool ranked = strides.size() >= 3;
  // Strides count elements, not bytes. An array of lower rank is treated as densely packed rows.
  const std::int64_t rowStride = ranked ? strides[1] : embDim;
  const std::int64_t columnStride = ranked ? strides[2] : 1;
  const bool contiguous = columnStride == 1 && rowStride == embDim;
  // Each factor is clamped separately, since two negative arguments would otherwise multiply to a
  // positive count. An empty request returns before the offset arithmetic, which assumes at least
  // one row and one column.
  const std::int64_t count = std::int64_t(std::max(frames, 0)) * std::max(embDim, 0);
  if (count == 0) return {};
  // Every read stays inside the array: its last element read lies within the storage span.
  const std::int64_t lastOffset = (std::int64_t(frames) - 1) * rowStride + (std::int64_t(embDim) - 1) * columnStride;
  // The shape test stops reads that would stay in storage but run into padding or another row; it
  // has no effect for lower ranks, where only the storage test counts. The sign of lastOffset is
  // tested before its cast to unsigned. With 19 frames of 1024 values and a row stride of 1088,
  // lastOffset is 18 × 1088 + 1023 = 20607, so float32 needs 20608 × 4 = 82432 bytes.
  if (frames > (ranked ? output.shape()[1] : frames) || embDim > (ranked ? output.shape()[2] : embDim) ||
      lastOffset < 0 ||
      static_cast<std::uint64_t>(lastOffset + 1) * platform::ml::elementSize(output.dataType()) > output.byteLength()) {
    throw failure("Encoder conditioning output of shape " + output.describeShape() + " holds fewer than " +
                  std::to_string(frames) + " frames of " + std::to_string(embDim) + " values");
  }
  std::vector<float> result(static_cast<std::size_t>(count));
  // Densely packed float data is copied as one flat run; other element types fall through to the
  // loop below.
  if (contiguous) {
    if (output.dataType() == MLMultiArrayDataType::float16 || output.dataType() == MLMultiArrayDataType::float32) {
      // The first frames × embDim values lie in one block from the data pointer.
      auto block = MLMultiArray::wrap(output.dataPointer(), {count}, output.dataType(), {1});
      copyFloats(*block, result.data(), count);
      return result;
    }
  }
  // Source offsets follow the strides while the destination is dense, so row or column padding
  // never reaches the result.
  for (int i = 0; i < frames; ++i) {
    for (int j = 0; j < embDim; ++j) {
      result[std::size_t(i) * embDim + j] = static_cast<float>(output.valueAtOffset(i * rowStride + j * columnStride));
    }
  }
  return result;
}

std::vector<float> reproject(std::span<const float> conditioning, int frames, const SpeakerProjection& projection) {
  constexpr std::size_t matrixValues = std::size_t(embeddingDim) * latentDim;
  // The negative test comes first because the cast to size_t would wrap. The matrix sizes are
  // checked even for zero frames.
  if (frames < 0 || conditioning.size() != std::size_t(frames) * embeddingDim ||
      projection.encoderRecoverPinv.size() != matrixValues || projection.targetProj.size() != matrixValues) {
    throw failure("Speaker projection needs " + std::to_string(frames) + " frames of " + std::to_string(embeddingDim) +
                  " values and two matrices of " + std::to_string(matrixValues) + " values");
  }
  if (frames == 0) return {};
  using platform::dsp::Transpose;
  const auto f = static_cast<std::size_t>(frames);
  std::vector<float> latent(f * latentDim);
  // Recovers the latent: (f × 1024) × (1024 × 32) gives f × 32. Multiplying in this order keeps
  // the intermediate small, where combining the two matrices first would need 1024 × 1024 values.
  platform::dsp::matrixMultiply(Transpose::no, Transpose::no, f, latentDim, embeddingDim, 1.0f, conditioning.data(),
                                embeddingDim, projection.encoderRecoverPinv.data(), latentDim, 0.0f, latent.data(),
                                latentDim);
  std::vector<float> result(f * embeddingDim);
  // targetProj is stored as 1024 × 32 like the other matrix, so it is transposed here to widen f ×
  // 32 back to f × 1024.
  platform::dsp::matrixMultiply(Transpose::no, Transpose::yes, f, embeddingDim, latentDim, 1.0f, latent.data(),
                                latentDim, projection.targetProj.data(), latentDim, 0.0f, result.data(), embeddingDim);
  return result;
}

void saveVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& file) {
  if (voice.cacheSnapshot) {
    throw failure("Cannot save a voice with a stored cache snapshot: a voice file holds audio-prompt frames only");
  }
  if (voice.audioPrompt.empty()) throw failure("Cannot save a voice without audio-prompt frames");
  const std::size_t values = voice.audioPrompt.size();
  const std::size_t frames = values / embeddingDim;
  // The prompt is known not to be empty, so a zero remainder also means at least one frame. 2048
  // values are two frames; 1500 leave 476 over and are refused.
  if (values % embeddingDim != 0 || frames > static_cast<std::size_t>(maxVoiceFrames)) {
    throw failure("Cannot save a voice of " + std::to_string(values) + " values: a voice file holds 1 to " +
                  std::to_string(maxVoiceFrames) + " whole frames of " + std::to_string(embeddingDim) + " values");
  }
  // The file has no header, so its length alone tells loadVoice the frame count.
  std::string bytes;
  bytes.reserve(values * sizeof(float));
  for (float value : voice.audioPrompt) littleendian::appendF32(bytes, value);
  models::writeFileAtomically(file, bytes);
  logger().info("Saved voice to " + file.filename().string() + " (" + std::to_string(bytes.size() / 1024) + " KB)");
}

PocketTtsVoiceData loadVoice(const std::filesystem::path& file) {
  const std::string bytes = models::readWholeFile(file);
  const std::size_t b = bytes.size();
  // b / 4 drops up to three trailing bytes: 4098 bytes count as 1024 values, one frame. The b < 4
  // test is needed because zero values would pass the remainder test.
  if (b < 4 || (b / 4) % embeddingDim != 0) {
    throw failure("Invalid voice file size: " + std::to_string(b) + " bytes (not divisible by embedding dim " +
                  std::to_string(embeddingDim) + ")");
  }
  const std::size_t frames = (b / 4) / embeddingDim;
  if (frames > static_cast<std::size_t>(maxVoiceFrames)) {
    throw failure("Voice file too large: " + std::to_string(frames) + " frames (max " + std::to_string(maxVoiceFrames) + ")");
  }
  std::vector<float> values = littleEndianFloats(bytes);
  logger().info("Loaded voice from " + file.filename().string() + ": " + std::to_string(frames) + " frames (" +
                std::to_string(b / 1024) + " KB)");
  return PocketTtsVoiceData{std::move(values), static_cast<int>(frames), std::nullopt};
}

}  // namespace vocastrand::tts::pockettts::PocketTtsVoiceCloner
