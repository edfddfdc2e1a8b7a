/*
 * Turns one window of audio and a set of frame masks into one speaker embedding per mask, by
 * running the model once for each mask that is active enough. The waveform buffer is filled once
 * before the loop and reused, while the mask buffer is rewritten on each pass. Masks that are
 * skipped still add a vector of zeros, so the result index always matches the mask index.
 */
#include "speech/diarization/EmbeddingExtractor.hpp"

#include <algorithm>
#include <cstring>

#include "speech/diarization/DiarizerError.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/foundation/MLModelConfigurationUtils.hpp"

namespace vocastrand::diarization {

using platform::ml::MLMultiArrayDataType;

namespace {

// Repeats the first `filled` values of `row` until `length` values hold them end to end.
void repeatToFill(float* row, std::int64_t filled, std::int64_t length) {
  // With nothing to copy, count would stay 0 and the loop would never end.
  if (filled < 1) return;
  while (filled < length) {
    // The filled part doubles until the end is near: 3 values grow to 10 by copying 3, then 4. A
    // copy never exceeds what is already filled, so source and target do not overlap as memcpy
    // requires.
    const std::int64_t count = std::min(filled, length - filled);
    std::memcpy(row + filled, row, static_cast<std::size_t>(count) * sizeof(float));
    filled += count;
  }
}

}  // namespace

FrameGrid maskRows(std::int64_t count, std::int64_t frames, std::vector<float> values) {
  return {count, frames, 1, std::move(values)};
}

EmbeddingExtractor::EmbeddingExtractor(platform::ml::MLModelPtr embeddingModel)
    : wespeakerModel_(std::move(embeddingModel)) {
  AppLogger("EmbeddingExtractor").info("EmbeddingExtractor ready with ANE memory optimizer");
}

std::vector<std::vector<float>> EmbeddingExtractor::getEmbeddings(std::span<const float> audio, const FrameGrid& masks,
                                                                  float minActivityThreshold) {
  std::vector<std::vector<float>> embeddings;
  if (masks.batches == 0) return embeddings;
  const std::int64_t F = masks.frames;
  auto waveform = memoryOptimizer_.createAlignedArray({3, windowSamples}, MLMultiArrayDataType::float32);
  auto maskArray = memoryOptimizer_.createAlignedArray({3, F}, MLMultiArrayDataType::float32);

  // Row 0 onwards takes the audio (longer audio runs on into rows 1 and 2); short audio repeats.
  const auto n = static_cast<std::int64_t>(audio.size());
  float* wave = waveform->data<float>();
  std::memcpy(wave, audio.data(), static_cast<std::size_t>(std::min<std::int64_t>(3 * windowSamples, n)) * sizeof(float));
  if (n >= 1 && n < windowSamples) repeatToFill(wave, n, windowSamples);

  // The share of mask frames backed by audio, rounded to nearest and capped at F. With F = 589 and
  // n = 80000 it is 294.5, giving 295.
  const std::int64_t validFrames = std::min(F, (F * n + windowSamples / 2) / windowSamples);
  float* mask = maskArray->data<float>();
  for (std::int64_t m = 0; m < masks.batches; ++m) {
    const float* values = masks.values.data() + m * F;
    float activity = 0;
    for (std::int64_t f = 0; f < F; ++f) activity += values[f];
    if (activity < minActivityThreshold) {
      embeddings.emplace_back(embeddingSize, 0.0F);
      continue;
    }
    // Wipes the previous mask. Rows 1 and 2 stay zero, and so does row 0 when validFrames is 0.
    std::fill(mask, mask + 3 * F, 0.0F);
    std::memcpy(mask, values, static_cast<std::size_t>(validFrames) * sizeof(float));
    if (validFrames < F) repeatToFill(mask, validFrames, F);

    const auto output = wespeakerModel_->prediction(ZeroCopyDiarizerFeatureProvider(
        {{"waveform", MLFeatureValue(waveform)}, {"mask", MLFeatureValue(maskArray)}}));
    const auto value = output.featureValue("embedding");
    if (!value || !value->multiArrayValue()) {
      embeddings.emplace_back(embeddingSize, 0.0F);
      continue;
    }
    // A [3, 256] output passes. A [256, 3] output also has 768 values but is refused, because its
    // first 256 would span many rows.
    const auto& result = *value->multiArrayValue();
    // Row 0 must hold a whole embedding: at least 256 values, in rows of at least 256.
    if (result.count() < embeddingSize || (result.shape().size() >= 2 && result.shape().back() < embeddingSize)) {
      throw DiarizerError::processingFailed("Embedding output holds " + std::to_string(result.count()) +
                                            " values; a speaker embedding needs 256");
    }
    std::vector<float> embedding(embeddingSize);
    for (std::int64_t i = 0; i < embeddingSize; ++i) embedding[static_cast<std::size_t>(i)] = static_cast<float>(result[i]);
    embeddings.push_back(std::move(embedding));
  }
  return embeddings;
}

}  // namespace vocastrand::diarization
