/*
 * Fetches and loads the Unified models, runs the encoder over one audio window and keeps token
 * timings in order. loadUnifiedRepository hands the model folder to a callback, which can pass it
 * to UnifiedModelSet::load; that fills the set's members, and encode then turns samples into mel
 * frames and those into encoder frames. The mel front end keeps frames between encode calls of one
 * stream, so calls must follow stream order. release empties the set, after which encode throws
 * until the next load.
 */
#include "speech/asr/streaming/unified/UnifiedModels.hpp"

#include <algorithm>
#include <set>

#include "speech/asr/ASRError.hpp"
#include "speech/asr/common/ModelOutputs.hpp"
#include "speech/asr/streaming/unified/UnifiedFeatureProviders.hpp"
#include "speech/catalog/RecognitionModelNames.hpp"
#include "platform/paths/Paths.hpp"
#include "speech/models/ModelLoading.hpp"

namespace vocastrand::asr::streaming {

using platform::ml::MLComputeUnits;
using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;
using platform::ml::MLMultiArrayDataType;
namespace names = catalog::ModelNames::ParakeetUnified;

MLModelConfiguration unifiedDefaultConfiguration() {
  MLModelConfiguration configuration;
  configuration.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
  configuration.allowLowPrecisionAccumulationOnGPU = true;
  return configuration;
}

// `load` may run a second time after a purge, so it must cope with being repeated;
// UnifiedModelSet::load does, since it assigns every member anew.
void loadUnifiedRepository(const std::optional<std::filesystem::path>& parentDirectory, const std::string& encoderFile,
                           const std::optional<std::string>& variant, const models::ProgressHandler& progressHandler,
                           const std::function<void(const std::filesystem::path&)>& load) {
  const auto parent = parentDirectory.value_or(platform::paths::dataHome() / "Vocastrand" / "Models");
  const catalog::Repo repo = catalog::Repo::parakeetUnified;
  // The hub gets the parent and `load` gets this subfolder, so both must keep deriving from the
  // same `parent`, or the files would be read from another place than they were put.
  const auto folder = parent / repo.folderName();
  const std::set<std::string> required{encoderFile, std::string(names::decoderFile),
                                       std::string(names::jointDecisionFile), std::string(names::vocab)};
  models::ModelHub::loadWithRecovery(repo, parent, required, variant, models::DownloadConfig::defaultConfig(),
                                     progressHandler, [&] { load(folder); });
}

std::shared_ptr<const vocabulary::VocabularyBoostingSession> makeBoostingSession(
    const ctc::CustomVocabularyContext& vocabulary, const ctc::CtcModels& ctcModels,
    const std::optional<vocabulary::VocabularyRescorer::Config>& config, const AppLogger& logger) {
  auto session = std::make_shared<const vocabulary::VocabularyBoostingSession>(
      vocabulary, ctcModels, config.value_or(vocabulary::VocabularyBoostingSession::itnDefaultConfig()));
  logger.info("Vocabulary boosting configured with " + std::to_string(vocabulary.terms.size()) + " terms");
  return session;
}

void UnifiedModelSet::load(const std::filesystem::path& folder, const std::string& encoderFile,
                           const MLModelConfiguration& configuration, UnifiedEncoderPrecision precision,
                           const UnifiedConfig& config, std::int64_t windowSamples, const AppLogger& logger) {
  MLModelConfiguration cpuOnly = configuration;
  cpuOnly.computeUnits = MLComputeUnits::cpuOnly;
  MLModelConfiguration encoderConfiguration = configuration;
  // Just the `all` setting is narrowed for int8; a caller who asked for cpuOnly, for instance,
  // keeps it.
  if (precision == UnifiedEncoderPrecision::int8 && configuration.computeUnits == MLComputeUnits::all) {
    encoderConfiguration = configuration;
    encoderConfiguration.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
  }
  try {
    encoder = MLModel::load(folder / encoderFile, encoderConfiguration);
  } catch (const std::exception& error) {
    if (precision == UnifiedEncoderPrecision::int8) {
      logger.error(
          "int8 unified encoder failed to load. It may not build an execution plan on this machine even from an "
          "intact download — retry with encoderPrecision: fp16. Underlying error: " +
          std::string(error.what()));
    }
    // Rethrows the original exception with its type intact, so the code around the load can still
    // tell the errors apart.
    throw;
  }
  decoder = MLModel::load(folder / std::string(names::decoderFile), cpuOnly);
  jointDecision = MLModel::load(folder / std::string(names::jointDecisionFile), cpuOnly);
  tokenizer = std::make_shared<const Tokenizer>(folder / std::string(names::vocab));
  // Shares the two models loaded above and so must follow them; it starts with zero states and
  // blank as its last token.
  rnntDecoder = std::make_unique<UnifiedRnntDecoder>(decoder, jointDecision, config);
  // `windowSamples` fixes the one window length encode accepts, because the extractor throws for
  // any other. Replacing the extractor also drops the mel frames kept from an earlier stream.
  melExtractor.emplace(config.melFeatures(), windowSamples);
}

// rnntDecoder holds its own pointers to the decoder and joint models, so resetting those two
// members alone would not free them.
void UnifiedModelSet::release() {
  encoder.reset();
  decoder.reset();
  jointDecision.reset();
  rnntDecoder.reset();
  tokenizer.reset();
  melExtractor.reset();
}

UnifiedModelSet::Encoded UnifiedModelSet::encode(std::span<const float> window, std::int64_t validCount,
                                                 std::optional<std::int64_t> streamStartSample) {
  if (!melExtractor || !encoder) throw ASRError::notInitialized();
  // A full window of 122880 samples gives a mel array of 122880 / 160 + 1 = 769 frames and a
  // length of 768.
  auto [mel, length] = melExtractor->features(window, validCount, streamStartSample);
  const auto output = encoder->prediction(UnifiedEncoderFeatureProvider(std::move(mel), std::move(length)));
  const auto encoded = checkedOutput(
      output, "encoder", OutputContract{MLMultiArrayDataType::float32, {1, OutputContract::anyExtent, OutputContract::anyExtent}, 0});
  const auto encoderLength =
      checkedOutput(output, "encoder_length", OutputContract{MLMultiArrayDataType::int32, {}, 1}.orElementType(
                                                  MLMultiArrayDataType::float32));
  if (!encoded || !encoderLength) throw ASRError::processingFailed("Unified encoder failed to produce output");
  // The length may arrive as int32 or float32, hence the cast. Clamping keeps later frame indices
  // inside the array: with T = 96, a reported 97 becomes 96 and −1 becomes 0.
  const auto reported = static_cast<std::int64_t>(encoderLength->value(0));
  return {encoded, std::clamp<std::int64_t>(reported, 0, encoded->shape()[2])};
}

TokenVocabulary UnifiedModelSet::tokenVocabulary() const {
  TokenVocabulary vocabulary;
  if (tokenizer) {
    for (const auto& [id, piece] : tokenizer->vocabulary()) vocabulary.emplace(static_cast<int>(id), piece);
  }
  return vocabulary;
}

// With a last timing of 1.00 to 1.20, a new start of 1.12 cuts it to end at 1.12; a new start of
// 0.90 leaves it empty at 1.00. Earlier entries and the new timing itself stay as they are.
void appendTokenTiming(std::vector<TokenTiming>& timings, TokenTiming timing) {
  if (!timings.empty() && timing.startTime < timings.back().endTime) {
    timings.back().endTime = std::max(timing.startTime, timings.back().startTime);
  }
  timings.push_back(std::move(timing));
}

}  // namespace vocastrand::asr::streaming
