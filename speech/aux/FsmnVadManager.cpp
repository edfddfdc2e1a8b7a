/*
 * Finds speech in 16 kHz audio by giving each frame a silence probability and passing the whole
 * series to decideFsmnSegments. Long audio is cut into overlapping chunks; each chunk goes through
 * the preprocessor, is padded to a length from a fixed list, and is scored. The chunk results are
 * joined into one series with a single frame numbering, so segments may cross chunk borders. The
 * public calls take the lock and the private ones rely on it being held. File input is converted
 * before the lock is taken.
 */
#include "speech/aux/FsmnVadManager.hpp"

#include <algorithm>
#include <array>

#include "speech/asr/ASRError.hpp"
#include "speech/aux/ModelArrays.hpp"
#include "speech/aux/ModelPairFolder.hpp"
#include "speech/catalog/DiarizationModelNames.hpp"
#include "speech/foundation/AudioConverter.hpp"

namespace vocastrand::aux {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
namespace Names = catalog::ModelNames::FsmnVad;

namespace {

// Must stay ascending, since chunkSilence takes the first length that fits: 700 frames go into
// 1024, with 324 zero frames after them.
constexpr std::array<std::int64_t, 4> scorerLengths{512, 1024, 2048, 3072};
constexpr std::int64_t overlapFrames = 2;

const ModelPairFolder& pairFolder() {
  static const AppLogger logger("FsmnVadModels");
  static const ModelPairFolder folder{catalog::Repo::fsmnVad,
                                      std::string(Names::preprocessor),
                                      std::string(Names::scorer),
                                      MLComputeUnits::cpuOnly,
                                      MLComputeUnits::cpuAndNeuralEngine,
                                      "FSMN-VAD",
                                      "Loaded FSMN-VAD models",
                                      logger};
  return folder;
}

}  // namespace

bool FsmnVadModels::modelsExist(const fs::path& folder) { return pairFolder().modelsExist(folder); }

fs::path FsmnVadModels::download(bool force, const models::ProgressHandler& progressHandler, std::stop_token stop) {
  return pairFolder().download(force, progressHandler, stop);
}

FsmnVadModels FsmnVadModels::load(const fs::path& folder) {
  auto [preprocessor, scorer] = pairFolder().load(folder);
  return FsmnVadModels{std::move(preprocessor), std::move(scorer)};
}

FsmnVadModels FsmnVadModels::downloadAndLoad(const models::ProgressHandler& progressHandler, std::stop_token stop) {
  return load(download(false, progressHandler, stop));
}

FsmnVadManager::FsmnVadManager(FsmnVadModels models) : models_(std::move(models)) {}

std::unique_ptr<FsmnVadManager> FsmnVadManager::load(const models::ProgressHandler& progressHandler,
                                                     std::stop_token stop) {
  return std::make_unique<FsmnVadManager>(FsmnVadModels::downloadAndLoad(progressHandler, stop));
}

std::vector<FsmnVadSegment> FsmnVadManager::detect(const fs::path& audioFile) {
  const std::vector<float> samples = AudioConverter(16000.0).resampleAudioFile(audioFile);
  return detect(samples);
}

std::vector<FsmnVadSegment> FsmnVadManager::detect(std::span<const float> audio) {
  // Taken once here, and the Locked helper is called instead of silenceProbabilities, which would
  // lock the same non-recursive mutex again.
  std::lock_guard guard(lock_);
  return decideFsmnSegments(silenceProbabilitiesLocked(audio));
}

std::vector<float> FsmnVadManager::silenceProbabilities(std::span<const float> audio) {
  std::lock_guard guard(lock_);
  return silenceProbabilitiesLocked(audio);
}

std::vector<float> FsmnVadManager::silenceProbabilitiesLocked(std::span<const float> audio) const {
  std::vector<float> frames;
  const auto count = static_cast<std::int64_t>(audio.size());
  std::int64_t start = 0;
  bool first = true;
  // Empty audio never enters the loop and gives no frames.
  while (start < count) {
    const std::int64_t end = std::min(start + maxChunkSamples, count);
    const std::vector<float> chunk = chunkSilence(audio.subspan(static_cast<std::size_t>(start),
                                                                static_cast<std::size_t>(end - start)));
    const std::size_t skip = first ? 0 : overlapFrames;
    // A chunk with nothing beyond the overlap adds no frames. Going on would compute the same
    // start from an unchanged frame count and loop forever.
    if (chunk.size() <= skip) break;
    frames.insert(frames.end(), chunk.begin() + static_cast<std::ptrdiff_t>(skip), chunk.end());
    // This chunk reached the end of the audio; stepping back by the overlap would only score the
    // tail again.
    if (start + maxChunkSamples >= count) break;
    // The next start comes from the frames really kept, not from the chunk length. With 3000
    // frames kept it is 2998 * 160 = 479680, so the new chunk's frames 0 and 1 repeat frames 2998
    // and 2999, and its frame 2 becomes frame 3000.
    start = (static_cast<std::int64_t>(frames.size()) - overlapFrames) * samplesPerFrame;
    first = false;
  }
  return frames;
}

std::vector<float> FsmnVadManager::chunkSilence(std::span<const float> chunk) const {
  const MLDictionaryFeatureProvider preprocessed =
      models_.preprocessor->prediction(MLDictionaryFeatureProvider({{"waveform", MLFeatureValue(scaledWaveform(chunk))}}));
  const MLMultiArray& features =
      *requiredOutput(preprocessed, "features", "FSMN-VAD preprocessor produced no `features`");
  if (features.shape().size() != 3 || features.shape()[2] != featureSize) {
    throw asr::ASRError::processingFailed("FSMN-VAD preprocessor produced features of shape " +
                                          features.describeShape() + ", expected [1, F, 400]");
  }
  const std::int64_t frameCount = features.shape()[1];
  // No frames means no probabilities; the scorer is not run on pure padding.
  if (frameCount == 0) return {};
  const auto fits = std::find_if(scorerLengths.begin(), scorerLengths.end(),
                                 [&](std::int64_t length) { return length >= frameCount; });
  if (fits == scorerLengths.end()) {
    // The scorer has room for 3072 frames; more would be cut silently.
    throw asr::ASRError::processingFailed("FSMN-VAD preprocessor produced " + std::to_string(frameCount) +
                                          " frames, more than the scorer's 3072");
  }
  auto feats = MLMultiArray::make({1, *fits, featureSize}, MLMultiArrayDataType::float32);  // zero-filled
  float* destination = feats->data<float>();
  const std::int64_t values = frameCount * featureSize;
  // A raw copy is right only for contiguous float32 data; other layouts or types are read element
  // by element and converted.
  if (features.dataType() == MLMultiArrayDataType::float32 && features.isDense()) {
    std::copy_n(features.data<float>(), values, destination);
  } else {
    for (std::int64_t i = 0; i < values; ++i) destination[i] = static_cast<float>(features[i]);
  }
  const MLDictionaryFeatureProvider scored =
      models_.scorer->prediction(MLDictionaryFeatureProvider({{"feats", MLFeatureValue(feats)}}));
  const MLMultiArray& scores = *requiredOutput(scored, "scores", "FSMN-VAD scorer produced no `scores`");
  // The scorer may return more frames than the chunk has because of the padding, but fewer would
  // make the reads below run past the array.
  if (scores.shape().size() != 3 || scores.shape()[1] < frameCount || scores.shape()[2] < 1) {
    throw asr::ASRError::processingFailed("FSMN-VAD scorer produced scores of shape " + scores.describeShape() +
                                          " for " + std::to_string(frameCount) + " frames");
  }
  std::vector<float> silence(static_cast<std::size_t>(frameCount));
  // Only the real frames are read; scores for the padding are dropped, so the result has exactly
  // frameCount values.
  for (std::int64_t i = 0; i < frameCount; ++i) {
    const std::array<std::int64_t, 3> index{0, i, 0};
    silence[static_cast<std::size_t>(i)] = static_cast<float>(scores.value(index));
  }
  return silence;
}

}  // namespace vocastrand::aux
