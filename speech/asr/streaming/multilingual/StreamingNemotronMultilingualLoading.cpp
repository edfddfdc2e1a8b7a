// Loading a multilingual variant folder: into one instance (with warm-up), or once into a shared
// model set that many instances adopt.
#include <algorithm>
#include <random>

#include "platform/core/SystemVersion.hpp"
#include "speech/asr/ASRError.hpp"
#include "speech/asr/streaming/multilingual/NemotronMultilingualEnvironment.hpp"
#include "speech/asr/streaming/multilingual/NemotronMultilingualModelFiles.hpp"
#include "speech/asr/streaming/multilingual/NemotronMultilingualVariantDownload.hpp"
#include "speech/asr/streaming/multilingual/StreamingNemotronMultilingualAsrManager.hpp"

namespace vocastrand::asr::streaming {

namespace fs = std::filesystem;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;
using platform::ml::MLModelPtr;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
namespace Files = NemotronMultilingualModelFiles;

namespace {

// The batched joint's window: the second dimension of its "encoder_proj" input when the declared
// shape has at least two dimensions and that one is at least 1.
std::optional<std::int64_t> batchedWindow(const MLModel& model) {
  const auto& inputs = model.modelDescription().inputDescriptionsByName;
  const auto found = inputs.find("encoder_proj");
  if (found == inputs.end() || !found->second.multiArrayConstraint) return std::nullopt;
  const auto& shape = found->second.multiArrayConstraint->shape;
  if (shape.size() < 2 || shape[1] < 1) return std::nullopt;
  return shape[1];
}

bool declaresStates(const MLModel& model) {
  return !model.modelDescription().stateDescriptionsByName.empty() &&
         platform::operatingSystemVersion().isAtLeast(15);
}

// The fused decoder-joint keys by precedence: B2, B3, B1.
const std::vector<std::string>& fusedByPrecedence() {
  static const std::vector<std::string> keys{"decoder_joint_argmax", "decoder_joint_noencproj", "decoder_joint"};
  return keys;
}

MLModelPtr& slot(NemotronMultilingualModels& models, const std::string& key) {
  if (key == "encoder") return models.encoder;
  if (key == "decoder") return models.decoder;
  if (key == "joint") return models.joint;
  if (key == "decoder_joint") return models.decoderJoint;
  if (key == "decoder_joint_argmax") return models.decoderJointArgmax;
  if (key == "decoder_joint_noencproj") return models.decoderJointNoEncProj;
  return models.jointNoEncProjBatched;
}

// The optional models of a folder in loading order (bare decoder, bare joint, the first present
// fused model, batched joint); `load` fills each present one.
template <class Load>
void loadOptionalModels(const fs::path& folder, NemotronMultilingualModels& models, Load&& load) {
  for (const std::string key : {"decoder", "joint"}) {
    if (Files::modelPresent(folder, Files::modelFile(key))) slot(models, key) = load(Files::modelFile(key));
  }
  for (const auto& key : fusedByPrecedence()) {
    if (!Files::modelPresent(folder, Files::modelFile(key))) continue;
    slot(models, key) = load(Files::modelFile(key));
    break;
  }
  const auto& batched = Files::modelFile("joint_noencproj_batched");
  if (Files::modelPresent(folder, batched)) models.jointNoEncProjBatched = load(batched);
}

const std::map<std::string, std::string>& fusedMessages() {
  static const std::map<std::string, std::string> messages{
      {"decoder_joint_argmax", "Loaded decoder_joint_argmax \u2014 using triple-fusion inner-loop path"},
      {"decoder_joint_noencproj", "Loaded decoder_joint_noencproj \u2014 using B3+B1 inner-loop path"},
      {"decoder_joint", "Loaded decoder_joint \u2014 using merged inner-loop path"},
      {"joint_noencproj_batched", "Loaded joint_noencproj_batched \u2014 smart speculative-blank path available"},
  };
  return messages;
}

// A model of a shared set: its compiled folder, else its package compiled into a temporary folder
// that is removed once the model is loaded (nothing is written beside the package).
MLModelPtr loadSharedModel(const fs::path& folder, const Files::ModelFile& file, const MLModelConfiguration& configuration,
                           const AppLogger* logger) {
  if (Files::itemPresent(folder / file.compiledName)) {
    auto model = MLModel::load(folder / file.compiledName, configuration);
    if (logger) logger->info("Loaded shared " + file.compiledName);
    return model;
  }
  std::random_device random;
  const fs::path temporary =
      fs::temp_directory_path() / ("vocastrand-shared-" + std::to_string(random()) + std::to_string(random()));
  struct Remove {
    fs::path path;
    ~Remove() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } remove{temporary};
  auto model = MLModel::load(MLModel::compileModel(folder / file.packageName, temporary), configuration);
  if (logger) logger->info("Compiled + loaded shared " + file.packageName);
  return model;
}

}  // namespace

void StreamingNemotronMultilingualAsrManager::loadModels(const fs::path& folder) {
  MLModelConfiguration base;
  {
    std::lock_guard lock(mutex_);
    logger_.info("Loading Nemotron multilingual CoreML models from " + folder.string() + "...");
    modelDirectory_ = folder;
    base = mlConfiguration_;
  }
  const fs::path metadata = folder / "metadata.json";
  if (!Files::itemPresent(metadata)) {
    throw ASRError::processingFailed("metadata.json not found at " + metadata.string() +
                                     ". The multilingual variant requires it for prompt_dictionary and "
                                     "lang_tag_token_ids.");
  }
  auto config = NemotronMultilingualStreamingConfig::fromFile(metadata);
  logger_.info("Loaded multilingual config: " + std::to_string(config.chunkMs) +
               "ms chunks, vocab=" + std::to_string(config.vocabSize) + ", " + std::to_string(config.numPrompts) +
               " prompts, default=" + std::to_string(config.defaultPromptId));

  // Every slot starts empty: a model of an earlier folder must never decode with this folder's
  // vocabulary, nor hide this folder's decode path.
  NemotronMultilingualModels models;
  const auto load = [&](const Files::ModelFile& file) {
    const fs::path bundle = Files::locateModelBundle(folder, file.compiledName, file.packageName, logger_);
    const MLModelConfiguration configuration =
        file.computeUnitVariable ? Files::computeUnitOverride(*file.computeUnitVariable, base, logger_) : base;
    auto model = MLModel::load(bundle, configuration);
    if (const auto message = fusedMessages().find(file.key); message != fusedMessages().end()) {
      logger_.info(message->second);
    }
    return model;
  };
  models.encoder = load(Files::modelFile("encoder"));
  if (declaresStates(*models.encoder)) {
    logger_.info("Loaded stateful encoder (MLState cache) \u2014 using ANE-resident cache path");
  }
  loadOptionalModels(folder, models, load);
  if (models.jointNoEncProjBatched) {
    if (const auto window = batchedWindow(*models.jointNoEncProjBatched)) {
      models.jointNoEncProjBatchedK = *window;
      logger_.info("Smart-spec K = " + std::to_string(*window) +
                   " (from joint_noencproj_batched encoder_proj input shape)");
    }
  }
  const auto switchValue = NemotronMultilingualEnvironment::smartSpeculativeValue();
  if (NemotronMultilingualEnvironment::parseSmartSpeculativeDisabled(switchValue)) {
    logger_.info("Smart-spec: explicitly disabled via VOCASTRAND_ENABLE_SMART_SPECULATIVE=" + *switchValue);
  } else if (!models.jointNoEncProjBatched) {
    const std::string message =
        "Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner loop";
    if (switchValue) {
      logger_.warning(message);
    } else {
      logger_.info(message);
    }
  } else {
    logger_.info("Smart-spec: enabled (default-on; assets present; K=" + std::to_string(models.jointNoEncProjBatchedK) +
                 ")");
  }
  auto tokenizer = std::make_shared<const NemotronMultilingualTokenizer>(folder / "tokenizer.json", config.langTagTokenIds);

  installModels(std::move(config), std::move(models), std::move(tokenizer), folder);
  rebuildVocabularyBias();
  std::lock_guard lock(mutex_);
  resetStatesLocked();
  warmupModels();
  logger_.info("Nemotron multilingual models loaded successfully (" + std::to_string(config_.chunkMs) +
               "ms chunks).");
}

void StreamingNemotronMultilingualAsrManager::warmupModels() {
  // A stateful encoder holds its caches in its state (no channel or time cache arrays).
  const bool stateful = encoderIsStatefulLocked();
  if (!models_.encoder || (!stateful && (!cacheChannel_ || !cacheTime_)) || !cacheLen_ || !hState_ || !cState_) return;
  const auto filled = [](std::vector<std::int64_t> shape, MLMultiArrayDataType type,
                         double value) -> std::shared_ptr<MLMultiArray> {
    try {
      auto array = MLMultiArray::make(std::move(shape), type);
      if (type == MLMultiArrayDataType::int32) {
        std::fill_n(array->data<std::int32_t>(), array->count(), static_cast<std::int32_t>(value));
      } else {
        std::fill_n(array->data<float>(), array->count(), static_cast<float>(value));
      }
      return array;
    } catch (const std::exception&) {
      return nullptr;
    }
  };
  const auto predict = [](const MLModel& model, std::map<std::string, std::shared_ptr<MLMultiArray>> inputs,
                          const platform::ml::MLPredictionOptions& options = {}) {
    try {
      MLDictionaryFeatureProvider provider;
      for (auto& [name, array] : inputs) provider.set(name, platform::ml::MLFeatureValue(std::move(array)));
      model.prediction(provider, options);
    } catch (const std::exception&) {
      // A model of another geometry fails its warm-up; the stream works out the rest on first use.
    }
  };
  const auto mel = filled({1, config_.melFeatures, config_.totalMelFrames}, MLMultiArrayDataType::float32, 0);
  const auto melLength = filled({1}, MLMultiArrayDataType::int32, static_cast<double>(config_.totalMelFrames));
  const auto prompt = filled({1}, MLMultiArrayDataType::int32, currentPromptId_);
  // A stateful encoder runs only on a stream's own state, which warm-up does not touch.
  if (mel && melLength && prompt && !stateful) {
    const std::map<std::string, std::shared_ptr<MLMultiArray>> encoderInputs{
        {"mel", mel},           {"mel_length", melLength}, {"cache_channel", cacheChannel_},
        {"cache_time", cacheTime_}, {"cache_len", cacheLen_}, {"prompt_id", prompt}};
    predict(*models_.encoder, encoderInputs);
    // The next-chunk stage runs the encoder on its own worker thread, where the model runtime builds
    // its per-thread state on the first prediction: build it now, not in the middle of a stream.
    if (!NemotronMultilingualEnvironment::tripleStageDisabled()) {
      if (!prefetchWorker_) prefetchWorker_ = std::make_unique<ThreadPool>(1);
      prefetchWorker_->submit([&](std::stop_token) { predict(*models_.encoder, encoderInputs); }).wait();
    }
  }
  const auto token = filled({1, 1}, MLMultiArrayDataType::int32, static_cast<double>(config_.blankIdx));
  const auto tokenLength = filled({1}, MLMultiArrayDataType::int32, 1);
  const auto encoderFrame = filled({1, config_.encoderDim, 1}, MLMultiArrayDataType::float32, 0);
  if (!token || !tokenLength || !encoderFrame) return;
  const std::map<std::string, std::shared_ptr<MLMultiArray>> step{
      {"token", token}, {"token_length", tokenLength}, {"h_in", hState_}, {"c_in", cState_}};
  auto fused = step;
  fused.emplace("encoder", encoderFrame);
  if (models_.decoderJointArgmax) {
    predict(*models_.decoderJointArgmax, fused);
  } else if (models_.decoderJoint) {
    predict(*models_.decoderJoint, fused);
  } else if (models_.decoder && models_.joint) {
    predict(*models_.decoder, step);
    if (auto decoderFrame = filled({1, projectedWidth, 1}, MLMultiArrayDataType::float32, 0)) {
      predict(*models_.joint, {{"encoder", encoderFrame}, {"decoder", decoderFrame}});
    }
  }
  if (models_.jointNoEncProjBatched) {
    auto window = filled({1, models_.jointNoEncProjBatchedK, projectedWidth}, MLMultiArrayDataType::float32, 0);
    auto decoderFrame = filled({1, projectedWidth, 1}, MLMultiArrayDataType::float32, 0);
    if (window && decoderFrame) {
      predict(*models_.jointNoEncProjBatched, {{"encoder_proj", window}, {"decoder", decoderFrame}},
              jointNoEncProjBatchedPredictionOptions_.value_or(platform::ml::MLPredictionOptions{}));
    }
  }
  logger_.info("Model warm-up complete");
}

SharedNemotronMultilingualModels StreamingNemotronMultilingualAsrManager::preloadShared(
    const fs::path& folder, std::optional<MLModelConfiguration> configuration) {
  const AppLogger logger("NemotronMultilingualStreaming");
  SharedNemotronMultilingualModels shared;
  shared.mlConfiguration = configuration ? std::move(*configuration) : defaultModelConfiguration();
  logger.info("Preloading shared Nemotron multilingual models from " + folder.string() + "...");
  const fs::path metadata = folder / "metadata.json";
  if (!Files::itemPresent(metadata)) throw ASRError::processingFailed("metadata.json not found at " + metadata.string() + ".");
  shared.config = NemotronMultilingualStreamingConfig::fromFile(metadata);
  logger.info("Loaded multilingual config: " + std::to_string(shared.config.chunkMs) +
              "ms chunks, vocab=" + std::to_string(shared.config.vocabSize) + ", " +
              std::to_string(shared.config.numPrompts) + " prompts");

  auto& models = shared.models;
  const auto& encoder = Files::modelFile("encoder");
  if (!Files::modelPresent(folder, encoder)) {
    throw ASRError::processingFailed("Neither " + encoder.compiledName + " nor " + encoder.packageName +
                                     " found in " + folder.string());
  }
  models.encoder = loadSharedModel(folder, encoder, shared.mlConfiguration, nullptr);
  shared.encoderIsStateful = declaresStates(*models.encoder);
  if (shared.encoderIsStateful) {
    logger.info("Encoder has MLState \u2014 per-stream state will be allocated on consumer init");
  }
  loadOptionalModels(folder, models, [&](const Files::ModelFile& file) {
    const MLModelConfiguration modelConfiguration =
        file.key == "joint_noencproj_batched"
            ? Files::computeUnitOverride(*file.computeUnitVariable, shared.mlConfiguration, logger)
            : shared.mlConfiguration;
    return loadSharedModel(folder, file, modelConfiguration, &logger);
  });
  const bool fused = models.decoderJoint || models.decoderJointArgmax || models.decoderJointNoEncProj;
  const bool bare = models.decoder && models.joint;
  if (!fused && !bare) {
    throw ASRError::processingFailed("No decode path in " + folder.string() +
                                     ": provide a fused decoder_joint (B1/B3) or both bare decoder.mlmodelc + "
                                     "joint.mlmodelc.");
  }
  if (models.jointNoEncProjBatched && !bare) {
    throw ASRError::processingFailed(
        "Smart-spec asset joint_noencproj_batched present but bare decoder/joint missing \u2014 K=4 needs both. "
        "Either add them or remove the smart-spec asset.");
  }
  if (!models.jointNoEncProjBatched && !models.decoder && !models.joint) {
    logger.info("Lean B1 ship: bare decoder/joint omitted; using fused decode path only.");
  }
  if (models.jointNoEncProjBatched) {
    if (const auto window = batchedWindow(*models.jointNoEncProjBatched)) models.jointNoEncProjBatchedK = *window;
  }
  shared.tokenizer =
      std::make_shared<const NemotronMultilingualTokenizer>(folder / "tokenizer.json", shared.config.langTagTokenIds);
  logger.info("Shared Nemotron multilingual models ready");
  return shared;
}

void StreamingNemotronMultilingualAsrManager::loadFromShared(const SharedNemotronMultilingualModels& shared) {
  NemotronMultilingualModels models = shared.models;
  {
    std::lock_guard lock(mutex_);
    // A set without a batched joint keeps this instance's window.
    if (!models.jointNoEncProjBatched || !batchedWindow(*models.jointNoEncProjBatched)) {
      models.jointNoEncProjBatchedK = models_.jointNoEncProjBatchedK;
    }
  }
  installModels(shared.config, std::move(models), shared.tokenizer, std::nullopt, shared.mlConfiguration);
  std::lock_guard lock(mutex_);
  resetStatesLocked();
  logger_.info("Nemotron multilingual manager initialized from shared models (" + std::to_string(config_.chunkMs) +
               "ms chunks).");
}

SharedNemotronMultilingualModels StreamingNemotronMultilingualAsrManager::downloadAndPreloadShared(
    const std::string& languageCode, std::int64_t chunkMs, const std::optional<fs::path>& modelsFolder,
    std::optional<MLModelConfiguration> configuration, const models::ProgressHandler& progressHandler) {
  const auto fetched =
      NemotronMultilingualVariantDownload::downloadVariant(languageCode, chunkMs, modelsFolder, progressHandler);
  return preloadShared(fetched.folder, std::move(configuration));
}

}  // namespace vocastrand::asr::streaming
