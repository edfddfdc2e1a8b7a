#pragma once
// Maps 256-value speaker embeddings into the 128-value PLDA space ("rho" features) with the PLDA
// rho model ("embeddings" float32 [n, 256] → "rho" n × 128 float32 values), in predictions of at
// most 32 embeddings, after a warm-up run on zeros. Keeps the PLDA psi vector beside the model for
// VBx (phiParameters), and scores two rho vectors by their cosine.
//
// A value: copies share the model and the pool. transform() blocks; cancellation through `stop`
// is checked before each batch and throws platform::CancellationError.
#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "speech/foundation/ANEMemoryOptimizer.hpp"
#include "speech/foundation/AppLogger.hpp"

namespace vocastrand::diarization {

class PLDATransform {
 public:
  static constexpr std::int64_t embeddingDimension = 256;
  static constexpr std::int64_t rhoDimension = 128;
  static constexpr std::int64_t maxBatchSize = 32;

  PLDATransform(std::shared_ptr<platform::ml::MLModel> pldaRhoModel, std::vector<double> psi);

  const std::shared_ptr<platform::ml::MLModel>& pldaRhoModel() const noexcept { return pldaRhoModel_; }
  const std::vector<double>& psi() const noexcept { return psi_; }
  // The psi vector as VBx reads it (its phi), unchanged.
  const std::vector<double>& phiParameters() const noexcept { return psi_; }
  ANEMemoryOptimizer& memoryOptimizer() const noexcept { return *memoryOptimizer_; }

  // One rho vector per embedding, in input order; nothing runs for no embeddings. Throws
  // OfflineDiarizationError: invalidConfiguration("Expected 256-dim embeddings, got <n>") before
  // any prediction when an embedding has another length; processingFailed when the model gives no
  // "rho" multi-array ("PldaRho model did not produce rho output") or one that does not hold
  // n × 128 float32 values (the message names its shape and element type). Model errors pass
  // through.
  std::vector<std::vector<double>> transform(const std::vector<std::vector<float>>& embeddings,
                                             std::stop_token stop = {}) const;
  // One embedding ("Expected 256-dim embedding, got <n>" for another length).
  std::vector<double> transform(std::span<const float> embedding, std::stop_token stop = {}) const;

  // Cosine of two 128-value vectors in 64-bit arithmetic; 0 when a's length is not 128, the
  // lengths differ, or either vector is zero.
  static double score(std::span<const double> a, std::span<const double> b);

 private:
  void performWarmup() const;
  std::vector<std::vector<double>> transformBatch(std::span<const std::vector<float>> embeddings) const;

  std::shared_ptr<platform::ml::MLModel> pldaRhoModel_;
  std::vector<double> psi_;
  std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
  AppLogger logger_;
};

}  // namespace vocastrand::diarization
