/*
 * Turns speaker embeddings into PLDA-space vectors by running a model, and compares two such
 * vectors by cosine. The list form of transform checks each embedding's length, makes one warm-up
 * prediction, then walks the input in slices of at most 32 and appends the resulting rows in input
 * order. transformBatch does the model work for one slice: it packs the rows into an input array,
 * predicts, checks the output's type and size and widens the values to double. The
 * single-embedding form checks its own length and then goes through the list form with a list of
 * one.
 */
#include "speech/diarization/PLDATransform.hpp"

#include <cmath>
#include <cstring>

#include "platform/core/DomainError.hpp"
#include "speech/diarization/OfflineDiarizationError.hpp"
#include "speech/diarization/OfflineModelArrays.hpp"
#include "speech/diarization/VectorCosine.hpp"
#include "speech/foundation/MLModelConfigurationUtils.hpp"

namespace vocastrand::diarization {

using platform::ml::MLMultiArrayDataType;

PLDATransform::PLDATransform(std::shared_ptr<platform::ml::MLModel> pldaRhoModel, std::vector<double> psi)
    : pldaRhoModel_(std::move(pldaRhoModel)),
      psi_(std::move(psi)),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()),
      logger_("OfflinePLDA") {}

std::vector<std::vector<double>> PLDATransform::transform(const std::vector<std::vector<float>>& embeddings,
                                                          std::stop_token stop) const {
  if (embeddings.empty()) return {};
  // The whole list is checked up front because transformBatch copies exactly 256 floats from each
  // row and does not test the lengths again.
  for (const auto& embedding : embeddings) {
    if (static_cast<std::int64_t>(embedding.size()) != embeddingDimension) {
      throw OfflineDiarizationError::invalidConfiguration("Expected " + std::to_string(embeddingDimension) +
                                                          "-dim embeddings, got " + std::to_string(embedding.size()));
    }
  }
  // The warm-up runs on each non-empty call. Its failure is logged and dropped because the batches
  // below run the same model and let their own errors through.
  try {
    performWarmup();
  } catch (const std::exception& error) {
    logger_.debug(std::string("PLDA warmup skipped due to error: ") + error.what());
  }
  std::vector<std::vector<double>> result;
  result.reserve(embeddings.size());
  const std::span<const std::vector<float>> all(embeddings);
  // 70 embeddings give slices of 32, 32 and 6. A cancellation seen between slices throws, so the
  // rows gathered so far are not returned.
  for (std::size_t start = 0; start < all.size(); start += maxBatchSize) {
    platform::throwIfCancelled(stop.stop_requested());
    const auto count = std::min<std::size_t>(maxBatchSize, all.size() - start);
    for (auto& rho : transformBatch(all.subspan(start, count))) result.push_back(std::move(rho));
  }
  return result;
}

std::vector<double> PLDATransform::transform(std::span<const float> embedding, std::stop_token stop) const {
  if (static_cast<std::int64_t>(embedding.size()) != embeddingDimension) {
    throw OfflineDiarizationError::invalidConfiguration("Expected " + std::to_string(embeddingDimension) +
                                                        "-dim embedding, got " + std::to_string(embedding.size()));
  }
  auto rows = transform(std::vector<std::vector<float>>{{embedding.begin(), embedding.end()}}, stop);
  return rows.empty() ? std::vector<double>{} : std::move(rows.front());
}

void PLDATransform::performWarmup() const {
  auto input = memoryOptimizer_->getPooledBuffer("offline_plda_warmup_embedding_" + std::to_string(embeddingDimension),
                                                 {1, embeddingDimension}, MLMultiArrayDataType::float32);
  // The buffer is fetched from a pool under a fixed key, so it is zeroed on each use instead of
  // relying on what it held before.
  resetData(*input, 0.0);
  (void)pldaRhoModel_->prediction(ZeroCopyDiarizerFeatureProvider({{"embeddings", MLFeatureValue(input)}}));
}

std::vector<std::vector<double>> PLDATransform::transformBatch(std::span<const std::vector<float>> embeddings) const {
  const auto n = static_cast<std::int64_t>(embeddings.size());
  if (n == 0) return {};
  // The slicing in transform keeps n between 1 and 32; this check holds the limit for any other
  // caller inside the class.
  if (n > maxBatchSize) {
    throw OfflineDiarizationError::invalidBatchSize("PldaRho batch size must be <= " + std::to_string(maxBatchSize) +
                                                    ", got " + std::to_string(n));
  }
  auto input = memoryOptimizer_->createAlignedArray({n, embeddingDimension}, MLMultiArrayDataType::float32);
  for (std::int64_t j = 0; j < n; ++j) {
    // The row address comes from firstAxisRow, not from j × 256, so the copy does not assume that
    // rows lie back to back.
    std::memcpy(firstAxisRow(*input, j), embeddings[static_cast<std::size_t>(j)].data(),
                static_cast<std::size_t>(embeddingDimension) * sizeof(float));
  }
  const auto output =
      pldaRhoModel_->prediction(ZeroCopyDiarizerFeatureProvider({{"embeddings", MLFeatureValue(input)}}));
  const auto value = output.featureValue("rho");
  if (!value || !value->multiArrayValue()) {
    throw OfflineDiarizationError::processingFailed("PldaRho model did not produce rho output");
  }
  const auto& rho = value->multiArrayValue();
  // The rho values are read as n × 128 float32 values in storage order; an output that holds
  // fewer, or values of another type, would be read past its end or misread.
  if (rho->dataType() != MLMultiArrayDataType::float32 || rho->count() < n * rhoDimension) {
    throw OfflineDiarizationError::processingFailed(
        "PldaRho rho output " + rho->describeShape() + " of " + std::string(platform::ml::dataTypeName(rho->dataType())) +
        " does not hold " + std::to_string(n) + " × " + std::to_string(rhoDimension) + " float32 values");
  }
  const auto values = denseFloat32(rho);
  // data points into values, which must stay in scope until the rows are copied.
  const float* data = values->data<float>();
  std::vector<std::vector<double>> rows(static_cast<std::size_t>(n));
  for (std::int64_t j = 0; j < n; ++j) {
    // Row j covers values j × 128 up to, but not including, (j + 1) × 128, so row 2 takes 256 to
    // 383. assign widens each float to double.
    rows[static_cast<std::size_t>(j)].assign(data + j * rhoDimension, data + (j + 1) * rhoDimension);
  }
  return rows;
}

double PLDATransform::score(std::span<const double> a, std::span<const double> b) {
  if (static_cast<std::int64_t>(a.size()) != rhoDimension) return 0;
  return cosineOrZero(a, b);
}

}  // namespace vocastrand::diarization
