#pragma once
// The CAM++ speaker embedder: a preprocessor turns 16 kHz mono samples (× 32768, "waveform"
// [1, N]) into acoustic "features", the CAM++ network turns them ("feats") into a 192-value
// "embedding", returned at unit length. cosine() compares two embeddings. Missing model files and
// outputs fail with ASRError::processingFailed.
//
// CampPlusEmbedder is an actor (one lock; embeddings are computed one at a time per embedder).
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "speech/models/DownloadTypes.hpp"

namespace vocastrand::aux {

struct CampPlusModels {
  std::shared_ptr<platform::ml::MLModel> preprocessor;  // "CamPlusPreprocessor", CPU only
  std::shared_ptr<platform::ml::MLModel> model;         // "CamPlusPlus", CPU and GPU

  // <models root>/campplus with both models, downloaded unless present (or always with `force`).
  static std::filesystem::path download(bool force = false, const models::ProgressHandler& progressHandler = {},
                                        std::stop_token stop = {});
  static bool modelsExist(const std::filesystem::path& folder);
  // Each model compiled or from its package; "CAM++ model not found: <name>" when neither exists.
  static CampPlusModels load(const std::filesystem::path& folder);
  static CampPlusModels downloadAndLoad(const models::ProgressHandler& progressHandler = {}, std::stop_token stop = {});
};

class CampPlusEmbedder {
 public:
  static constexpr std::int64_t embeddingDim = 192;

  explicit CampPlusEmbedder(CampPlusModels models);
  static std::unique_ptr<CampPlusEmbedder> load(const models::ProgressHandler& progressHandler = {},
                                                std::stop_token stop = {});

  // Unit-length embedding (an all-zero one stays zero); empty when the network gives no values.
  std::vector<float> embed(std::span<const float> audio);
  // The file converted to 16 kHz mono first (conversion errors pass through).
  std::vector<float> embed(const std::filesystem::path& audioFile);

  // Sum of a[i]·b[i] over the shorter length (0 when either is empty): the cosine similarity of
  // unit-length embeddings.
  static float cosine(std::span<const float> a, std::span<const float> b);

 private:
  CampPlusModels models_;
  std::mutex lock_;
};

}  // namespace vocastrand::aux
