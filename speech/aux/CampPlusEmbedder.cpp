/*
 * Turns speech audio into a unit-length speaker embedding with two models run one after the other,
 * and scores two embeddings by their dot product. Loading goes through one shared pair folder that
 * finds, downloads and opens both models; the embedder then holds the pair. Audio flows from
 * samples through scaling, preprocessor and network to a float vector, which is normalized before
 * it is returned. One mutex covers that whole path, while file conversion runs before it is taken.
 */
#include "speech/aux/CampPlusEmbedder.hpp"

#include <algorithm>
#include <cmath>

#include "speech/aux/ModelArrays.hpp"
#include "speech/aux/ModelPairFolder.hpp"
#include "speech/catalog/DiarizationModelNames.hpp"
#include "speech/foundation/AudioConverter.hpp"

namespace vocastrand::aux {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
namespace Names = catalog::ModelNames::CampPlus;

namespace {

const ModelPairFolder& pairFolder() {
  // Both statics are built on the first call and reused after it, which the language makes
  // thread-safe. The logger comes first because the folder's initializer uses it.
  static const AppLogger logger("CampPlusModels");
  static const ModelPairFolder folder{catalog::Repo::campPlus,
                                      std::string(Names::preprocessor),
                                      std::string(Names::model),
                                      MLComputeUnits::cpuOnly,
                                      MLComputeUnits::cpuAndGPU,
                                      "CAM++",
                                      "Loaded CAM++ speaker-embedding models",
                                      logger};
  return folder;
}

}  // namespace

fs::path CampPlusModels::download(bool force, const models::ProgressHandler& progressHandler, std::stop_token stop) {
  return pairFolder().download(force, progressHandler, stop);
}

bool CampPlusModels::modelsExist(const fs::path& folder) { return pairFolder().modelsExist(folder); }

CampPlusModels CampPlusModels::load(const fs::path& folder) {
  auto [preprocessor, model] = pairFolder().load(folder);
  return CampPlusModels{std::move(preprocessor), std::move(model)};
}

CampPlusModels CampPlusModels::downloadAndLoad(const models::ProgressHandler& progressHandler, std::stop_token stop) {
  return load(download(false, progressHandler, stop));
}

CampPlusEmbedder::CampPlusEmbedder(CampPlusModels models) : models_(std::move(models)) {}

std::unique_ptr<CampPlusEmbedder> CampPlusEmbedder::load(const models::ProgressHandler& progressHandler,
                                                         std::stop_token stop) {
  return std::make_unique<CampPlusEmbedder>(CampPlusModels::downloadAndLoad(progressHandler, stop));
}

std::vector<float> CampPlusEmbedder::embed(std::span<const float> audio) {
  std::lock_guard guard(lock_);
  const MLDictionaryFeatureProvider preprocessed =
      models_.preprocessor->prediction(MLDictionaryFeatureProvider({{"waveform", MLFeatureValue(scaledWaveform(audio))}}));
  const auto features = requiredOutput(preprocessed, "features", "CAM++ preprocessor produced no `features`");
  const MLDictionaryFeatureProvider embedded =
      models_.model->prediction(MLDictionaryFeatureProvider({{"feats", MLFeatureValue(features)}}));
  std::vector<float> embedding =
      floatsFrom(*requiredOutput(embedded, "embedding", "CAM++ produced no `embedding`"));
  double sumOfSquares = 0;
  // The squares are summed in double to limit rounding error. For {3, 4} the sum is 25, the norm 5
  // and the result {0.6, 0.8}.
  for (const float value : embedding) sumOfSquares += static_cast<double>(value) * value;
  // The floor keeps an all-zero embedding from being divided by zero, so it comes back as zeros
  // rather than NaN.
  const float norm = std::max(static_cast<float>(std::sqrt(sumOfSquares)), 1e-9F);
  for (float& value : embedding) value /= norm;
  return embedding;
}

std::vector<float> CampPlusEmbedder::embed(const fs::path& audioFile) {
  const std::vector<float> samples = AudioConverter(16000.0).resampleAudioFile(audioFile);
  // The span overload locks the non-recursive mutex itself, so this one must not hold it here.
  return embed(samples);
}

float CampPlusEmbedder::cosine(std::span<const float> a, std::span<const float> b) {
  const std::size_t count = std::min(a.size(), b.size());
  float sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += a[i] * b[i];
  return sum;
}

}  // namespace vocastrand::aux
