/*
 * Walks the encoder rows once, blending them into a pending embedding that is emitted when the
 * running weight reaches the threshold. The step that completes a token is split between it and
 * the next one, so no weight is lost at the border. What is still pending after the tail step is
 * discarded.
 */
#include "speech/asr/paraformer/ParaformerCif.hpp"

#include <algorithm>
#include <stdexcept>

#include "speech/asr/paraformer/ParaformerConfig.hpp"

namespace vocastrand::asr::paraformer::ParaformerCif {

namespace {

// frame += weight × row, element by element.
void accumulate(float* frame, const float* row, float weight, std::int64_t width) {
  for (std::int64_t k = 0; k < width; ++k) frame[k] += weight * row[k];
}

}  // namespace

CifResult integrateAndFireWithFireFrames(const float* rows, std::int64_t count, std::int64_t width,
                                         std::span<const float> alphas) {
  if (static_cast<std::int64_t>(alphas.size()) < count) {
    throw std::invalid_argument("integrate-and-fire needs one alpha per row");
  }
  if (count == 0) width = ParaformerConfig::encoderDim;
  CifResult result;
  result.embeds.width = width;
  // Every fire takes 1.0 off the running sum, so the weights (the tail included) bound the tokens.
  double weights = ParaformerConfig::cifTailThreshold;
  // Negative alphas count as zero here, which keeps the estimate an upper bound for the
  // reservation.
  for (std::int64_t i = 0; i < count; ++i) weights += std::max(0.0F, alphas[static_cast<std::size_t>(i)]);
  const auto expected = static_cast<std::size_t>(std::min<double>(static_cast<double>(count + 1), weights + 1.0));
  result.embeds.values.reserve(expected * static_cast<std::size_t>(width));
  result.fireFrames.reserve(expected);
  const auto dim = static_cast<std::size_t>(width);
  std::vector<float> frame(dim, 0.0F);
  const std::vector<float> zeros(dim, 0.0F);
  float acc = 0.0F;
  for (std::int64_t i = 0; i <= count; ++i) {
    const bool tail = i == count;
    const float w = tail ? ParaformerConfig::cifTailThreshold : alphas[static_cast<std::size_t>(i)];
    // The tail adds weight but no content, so it completes a token when about 0.55 or more is
    // already pending.
    const float* r = tail ? zeros.data() : rows + i * width;
    acc = acc + w;
    if (acc < ParaformerConfig::cifThreshold) {
      accumulate(frame.data(), r, w, width);
      continue;
    }
    // With alphas 0.6 and 0.7 the sum is 1.3: rem is 0.3, use is 0.4, and the token is 0.6 of row
    // 0 plus 0.4 of row 1.
    const float rem = acc - ParaformerConfig::cifThreshold;
    const float use = w - rem;
    accumulate(frame.data(), r, use, width);
    result.embeds.values.insert(result.embeds.values.end(), frame.begin(), frame.end());
    ++result.embeds.count;
    result.fireFrames.push_back(i);
    const float carried = w - use;
    // Overwrites the emitted frame instead of adding to it; in the example the next token starts
    // as 0.3 of row 1.
    for (std::size_t k = 0; k < dim; ++k) frame[k] = carried * r[k];
    acc = rem;
  }
  return result;
}

}  // namespace vocastrand::asr::paraformer::ParaformerCif
