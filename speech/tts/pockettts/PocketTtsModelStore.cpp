/*
 * Fetches, opens and hands out the models, constants, voices and cloning assets of one language
 * pack, sharing them between threads. Loading builds a complete Loaded object off the lock and
 * publishes it in one step; the getters then copy single fields out under the mutex and throw when
 * a field is absent. Slow work for models, voices and the encoder goes through shareAttempt, so
 * simultaneous callers join one attempt. The encoder for cloning loads separately from the main
 * models, and loadMimiEncoderIfNeeded must have succeeded before cloneVoice is called.
 */
#include "speech/tts/pockettts/PocketTtsModelStore.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/core/DomainError.hpp"
#include "platform/core/SystemVersion.hpp"
#include "speech/catalog/ModelNames.hpp"
#include "speech/models/FileSystem.hpp"
#include "speech/models/HFClient.hpp"
#include "speech/models/LoadRecovery.hpp"
#include "speech/models/ModelCache.hpp"
#include "speech/models/RetryPolicy.hpp"
#include "speech/tts/pockettts/PocketTtsResourceDownloader.hpp"

namespace vocastrand::tts::pockettts {

namespace fs = std::filesystem;
namespace names = catalog::ModelNames::PocketTTS;
namespace downloader = PocketTtsResourceDownloader;
using platform::ml::MLComputeUnits;
using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;
using platform::ml::MLModelPtr;

// Which fields are set depends on the placement. openModels fills everything except stateModels;
// openStatePipeline leaves condStep, flowlmStep, flowDecoder and both layer-key fields empty, so
// their throwing getters fail even after a successful load.
struct PocketTtsModelStore::Loaded {
  MLModelPtr condStep, flowlmStep, flowDecoder, mimiDecoder;
  std::optional<PocketTtsStateModels> stateModels;
  std::optional<PocketTtsLayerKeys> condKeys, flowKeys;
  std::optional<PocketTtsMimiKeys> mimiKeys;
  std::shared_ptr<const PocketTtsConstantsBundle> constants;
};

namespace {

using Clock = std::chrono::steady_clock;
// The number of floats each projection file must hold; at 4 bytes each, that is a file of 131072
// bytes.
constexpr std::size_t projectionValues = 32768;

std::string seconds(Clock::time_point start) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", std::chrono::duration<double>(Clock::now() - start).count());
  return text;
}

MLModelConfiguration configuration(MLComputeUnits units, std::string functionName = "") {
  MLModelConfiguration config;
  config.computeUnits = units;
  // An empty name leaves functionName unset instead of asking the model for a function with an
  // empty name.
  if (!functionName.empty()) config.functionName = std::move(functionName);
  return config;
}

std::string raw(PocketTtsLanguage language) { return std::string(catalog::rawValue(language)); }

// The one attempt for `slot`: a caller that finds one in flight waits for its outcome; otherwise
// it registers its own, runs `work` without the lock, then (under the lock) clears the slot and
// lets `finish` see the result (null after a failure) before publishing the outcome.
template <class T, class Work, class Finish>
T shareAttempt(std::unique_lock<std::mutex>& lock, std::shared_ptr<detail::SharedAttempt<T>>& slot, Work&& work,
               Finish&& finish) {
  // The caller must hold the lock on entry, so that its own cache check and this slot check form
  // one step. The lock is released on return, whichever path is taken.
  if (slot) {
    // The outcome is copied while locked, because the running attempt may clear the slot as soon
    // as the lock is gone.
    const auto outcome = slot->outcome;
    lock.unlock();
    return outcome.get();
  }
  const auto attempt = std::make_shared<detail::SharedAttempt<T>>();
  slot = attempt;
  lock.unlock();
  std::optional<T> result;
  std::exception_ptr failure;
  try {
    // Runs unlocked, so the work may lock the same mutex itself, as the one in loadIfNeeded does;
    // holding it here would deadlock. The work belongs to the first caller, so that caller's stop
    // token governs the attempt for those waiting on it too.
    result.emplace(work());
  } catch (...) {
    failure = std::current_exception();
  }
  lock.lock();
  // Clearing the slot and running finish under one lock leaves no moment in which a newcomer finds
  // neither an attempt nor the cached result and starts over. The slot is cleared after a failure
  // too, so a later call tries again.
  if (slot == attempt) slot.reset();
  // May destroy the slot itself, as voiceData does by erasing its map entry, so slot must not be
  // touched after this call.
  finish(result ? &*result : nullptr);
  lock.unlock();
  if (failure) {
    // The owner and the waiters receive the same exception, each through its own get on the
    // outcome.
    attempt->promise.set_exception(failure);
  } else {
    attempt->promise.set_value(std::move(*result));
  }
  return attempt->outcome.get();
}

}  // namespace

// Stores the settings only; downloading and opening wait for the load methods.
PocketTtsModelStore::PocketTtsModelStore(PocketTtsLanguage language, std::optional<fs::path> directory,
                                         PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                         PocketTtsComputeUnits computeUnits)
    : logger_("com.vocastrand.tts", "PocketTtsModelStore"),
      language_(language),
      directory_(std::move(directory)),
      precision_(precision),
      placement_(placement),
      computeUnits_(computeUnits) {}

PocketTtsModelStore::~PocketTtsModelStore() = default;

void PocketTtsModelStore::loadIfNeeded(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  if (loaded_) return;
  shareAttempt<bool>(
      lock, loading_,
      [&] {
        fs::path root = downloader::ensureModels(language_, directory_, precision_, placement_, {}, stop);
        {
          std::lock_guard guard(mutex_);
          // Set before the models open, so repoDir and voiceData work while opening is still under
          // way, and also if it then fails.
          languageRootDirectory_ = root;
        }
        logger_.info("Loading PocketTTS CoreML models (language=" + raw(language_) +
                     ", precision=" + (precision_ == PocketTtsPrecision::int8 ? "int8" : "fp16") + ")...");
        const bool stateful = placement_ == PocketTtsModelPlacement::aneState;
        // Checked outside the recovery below, so an unsupported system does not cause a downloaded
        // pack to be purged.
        if (stateful && !platform::operatingSystemVersion().isAtLeast(15)) {
          throw PocketTTSError::processingFailed(
              "PocketTTS `.aneState` placement requires macOS 15+/iOS 18+ (MLState and multifunction CoreML models).");
        }
        // A model that does not open is taken for a broken download: purge the pack, fetch it
        // again and try once more.
        const models::LoadRecovery recovery{
            logger_, [] { return models::ModelHub::offlineMode(); },
            [&] { models::ModelCache::purgeCorruptedCache(root); },
            [&] { root = downloader::ensureModels(language_, directory_, precision_, placement_, {}, stop); }, [] {}};
        // The lambda reads root by reference, so a second try opens the folder that the repeated
        // download returned. Loaded is complete before it is assigned to loaded_, so no getter can
        // see a half-opened set.
        auto loaded = std::make_shared<const Loaded>(
            recovery([&] { return stateful ? openStatePipeline(root) : openModels(root); }));
        std::lock_guard guard(mutex_);
        loaded_ = std::move(loaded);
        // The value carries no meaning: shareAttempt needs a result type to pass on, and loaded_
        // has already been set, which is why the finish step is empty.
        return true;
      },
      [](const bool*) {});
}

// Runs entirely inside the recovery of loadIfNeeded, so a throw from key discovery or from the
// constants loader reaches it in the same way as a model that does not open.
PocketTtsModelStore::Loaded PocketTtsModelStore::openModels(const fs::path& root) const {
  const auto units = computeUnits_.resolved(placement_);
  const bool ane = placement_ == PocketTtsModelPlacement::ane;
  const auto start = Clock::now();
  // The order is tied to the indices 0 to 3 used below; moving a row here without changing those
  // would put a model into the wrong field.
  const std::pair<std::string, MLComputeUnits> files[] = {
      {std::string(ane ? names::condPrefillAneFile : names::condPrefillFile), units.conditioner},
      {std::string(ane ? names::flowlmStepAneFile : names::flowlmStepFile(precision_)), units.flowLM},
      {std::string(names::flowDecoderFusedFile), units.flowDecoder},
      {std::string(names::mimiDecoderFile), units.mimiDecoder},
  };
  std::vector<MLModelPtr> models;
  for (const auto& [file, unitsOfModel] : files) {
    models.push_back(MLModel::load(root / file, configuration(unitsOfModel)));
    logger_.info("Loaded " + file + " (computeUnits=" + pocketTtsLabel(unitsOfModel) + ")");
  }
  Loaded loaded;
  loaded.condStep = models[0];
  loaded.flowlmStep = models[1];
  loaded.flowDecoder = models[2];
  loaded.mimiDecoder = models[3];
  const int layers = transformerLayers(language_);
  using Kind = PocketTtsLayerKeys::ModelKind;
  // For this placement the layer keys are derived from the layer count alone; otherwise they are
  // discovered from the opened models.
  if (ane) {
    loaded.condKeys = PocketTtsLayerKeys::aneKeys(layers, Kind::conditioner);
    loaded.flowKeys = PocketTtsLayerKeys::aneKeys(layers, Kind::flowLM);
  } else {
    loaded.condKeys = PocketTtsLayerKeys::discover(*loaded.condStep, Kind::conditioner, layers, "cond_prefill");
    loaded.flowKeys = PocketTtsLayerKeys::discover(*loaded.flowlmStep, Kind::flowLM, layers, "flowlm_step");
  }
  loaded.mimiKeys = PocketTtsMimiKeys::discover(*loaded.mimiDecoder);
  logger_.info("All PocketTTS models loaded in " + seconds(start) + "s");
  loaded.constants = std::make_shared<const PocketTtsConstantsBundle>(PocketTtsConstantsLoader::load(root));
  logger_.info("PocketTTS constants loaded");
  return loaded;
}

// Opens the state placement's smaller set: one file for both transformer functions, plus the Mimi
// decoder. It takes the compute units straight from the settings with its own defaults, Neural
// Engine for the state model and CPU for the decoder, and does not go through resolved() as
// openModels does.
PocketTtsModelStore::Loaded PocketTtsModelStore::openStatePipeline(const fs::path& root) const {
  const auto start = Clock::now();
  const MLComputeUnits units = computeUnits_.flowLM.value_or(MLComputeUnits::cpuAndNeuralEngine);
  const std::string stateFile(names::pocketStateFile);
  // One program, two handles: "generate" shares the loaded module (and its state layout) of "prefill".
  auto prefill = MLModel::load(root / stateFile, configuration(units, std::string(names::StateFunction::prefill)));
  auto generate = prefill->withFunction(std::string(names::StateFunction::generate));
  logger_.info("Loaded " + stateFile + " (functions: prefill, generate; computeUnits=" + pocketTtsLabel(units) + ")");
  Loaded loaded;
  loaded.stateModels = PocketTtsStateModels{std::move(prefill), std::move(generate)};
  const MLComputeUnits mimiUnits = computeUnits_.mimiDecoder.value_or(MLComputeUnits::cpuOnly);
  loaded.mimiDecoder = MLModel::load(root / std::string(names::mimiDecoderFile), configuration(mimiUnits));
  loaded.mimiKeys = PocketTtsMimiKeys::discover(*loaded.mimiDecoder);
  logger_.info("Loaded " + std::string(names::mimiDecoderFile) + " (computeUnits=" + pocketTtsLabel(mimiUnits) + ")");
  logger_.info("PocketTTS state-pipeline models loaded in " + seconds(start) + "s");
  loaded.constants = std::make_shared<const PocketTtsConstantsBundle>(PocketTtsConstantsLoader::load(root));
  logger_.info("PocketTTS constants loaded");
  return loaded;
}

namespace {
// Chosen for optionals, being the more specialised overload, and returns the value inside. The
// overload below serves pointers and returns the pointer itself. Both return a copy, so the result
// stays usable after the caller's lock is released.
template <class T>
T presentOr(const std::optional<T>& value, const char* text) {
  if (!value) throw PocketTTSError::modelNotFound(text);
  return *value;
}
template <class T>
T presentOr(const T& pointer, const char* text) {
  if (!pointer) throw PocketTTSError::modelNotFound(text);
  return pointer;
}
}  // namespace

// The getters' lambdas return references, so the one copy is made by presentOr while the lock is
// held. The same text serves both failures, nothing loaded yet and a field this placement leaves
// empty. With a deduced return type, this definition has to stay above the getters that use it.
template <class Get>
auto PocketTtsModelStore::loadedField(Get&& get, const char* text) const {
  std::lock_guard lock(mutex_);
  if (!loaded_) throw PocketTTSError::modelNotFound(text);
  return presentOr(get(*loaded_), text);
}

PocketTtsStateModels PocketTtsModelStore::stateModels() const {
  return loadedField([](const Loaded& l) -> const auto& { return l.stateModels; }, "PocketTTS state models not loaded");
}
MLModelPtr PocketTtsModelStore::condStep() const { return loadedField([](const Loaded& l) -> const auto& { return l.condStep; }, "PocketTTS cond_step model not loaded"); }
// Hands out the same model as condStep; the two differ only in the error text.
MLModelPtr PocketTtsModelStore::condPrefill() const {
  return loadedField([](const Loaded& l) -> const auto& { return l.condStep; }, "PocketTTS cond_prefill model not loaded");
}
MLModelPtr PocketTtsModelStore::flowlmStep() const {
  return loadedField([](const Loaded& l) -> const auto& { return l.flowlmStep; }, "PocketTTS flowlm_step model not loaded");
}
MLModelPtr PocketTtsModelStore::flowDecoder() const {
  return loadedField([](const Loaded& l) -> const auto& { return l.flowDecoder; }, "PocketTTS flow_decoder model not loaded");
}
MLModelPtr PocketTtsModelStore::mimiDecoder() const {
  return loadedField([](const Loaded& l) -> const auto& { return l.mimiDecoder; }, "PocketTTS mimi_decoder model not loaded");
}
std::shared_ptr<const PocketTtsConstantsBundle> PocketTtsModelStore::constants() const {
  return loadedField([](const Loaded& l) -> const auto& { return l.constants; }, "PocketTTS constants not loaded");
}
PocketTtsLayerKeys PocketTtsModelStore::condStepLayerKeys() const {
  return loadedField([](const Loaded& l) -> const auto& { return l.condKeys; }, "PocketTTS cond_step layer keys not discovered");
}
PocketTtsLayerKeys PocketTtsModelStore::flowLMStepLayerKeys() const {
  return loadedField([](const Loaded& l) -> const auto& { return l.flowKeys; }, "PocketTTS flowlm_step layer keys not discovered");
}
PocketTtsMimiKeys PocketTtsModelStore::mimiDecoderKeys() const {
  return loadedField([](const Loaded& l) -> const auto& { return l.mimiKeys; }, "PocketTTS mimi_decoder keys not discovered");
}

// Answers without throwing: false before loading, and false after loading with the state
// placement, which has no such model.
bool PocketTtsModelStore::hasCondPrefill() const {
  std::lock_guard lock(mutex_);
  return loaded_ && loaded_->condStep;
}

// Gives nullopt in the cases where condStepLayerKeys throws, for callers that can go on without
// the keys.
std::optional<PocketTtsLayerKeys> PocketTtsModelStore::condPrefillStepLayerKeys() const {
  std::lock_guard lock(mutex_);
  return loaded_ ? loaded_->condKeys : std::nullopt;
}

// Returns the language root, which is not the folder that repositoryOf derives from it.
fs::path PocketTtsModelStore::repoDir() const {
  std::lock_guard lock(mutex_);
  return presentOr(languageRootDirectory_, "PocketTTS repository not loaded");
}

std::shared_ptr<const PocketTtsVoiceData> PocketTtsModelStore::voiceData(const std::string& name, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  if (const auto found = voiceCache_.find(name); found != voiceCache_.end()) return found->second;
  // Evaluated before the slot is created below, so a call made too early throws without leaving an
  // entry in voicesInFlight_.
  const fs::path root = presentOr(languageRootDirectory_, "PocketTTS repository not loaded");
  return shareAttempt<std::shared_ptr<const PocketTtsVoiceData>>(
      lock, voicesInFlight_[name],
      [&] { return std::make_shared<const PocketTtsVoiceData>(downloader::ensureVoice(name, language_, root, stop)); },
      [&](const std::shared_ptr<const PocketTtsVoiceData>* voice) {
        // Only a success is cached; after a failure the next request for this voice fetches it
        // again.
        if (voice) voiceCache_[name] = *voice;
        // Indexing with the name created the map entry, and shareAttempt merely empties it.
        // Erasing it keeps the map from gathering one empty entry per requested voice, and the
        // check for an empty slot protects an attempt that is still running.
        if (const auto slot = voicesInFlight_.find(name); slot != voicesInFlight_.end() && !slot->second) {
          voicesInFlight_.erase(slot);
        }
      });
}

// The flag in the result tells whether the encoder came from the language pack, which later
// decides whether a clone uses the speaker projection. English goes straight to the shared
// encoder; other languages fall back to it when the pack offers none. A pack encoder that is found
// but does not open raises its error and does not fall back.
PocketTtsModelStore::EncoderChoice PocketTtsModelStore::openMimiEncoder(std::stop_token stop) const {
  const auto config = configuration(computeUnits_.mimiEncoder.value_or(MLComputeUnits::cpuAndGPU));
  if (language_ != PocketTtsLanguage::english) {
    if (const auto packEncoder = downloader::ensurePackMimiEncoder(language_, directory_, stop)) {
      logger_.info("Loading pack-local Mimi encoder (" + raw(language_) + ")...");
      const auto start = Clock::now();
      auto model = MLModel::load(*packEncoder, config);
      logger_.info("Mimi encoder loaded in " + seconds(start) + "s");
      return {std::move(model), true};
    }
  }
  const fs::path shared = downloader::ensureMimiEncoder(directory_, stop);
  logger_.info("Loading Mimi encoder for voice cloning...");
  const auto start = Clock::now();
  auto model = MLModel::load(shared, config);
  logger_.info("Mimi encoder loaded in " + seconds(start) + "s");
  return {std::move(model), false};
}

void PocketTtsModelStore::loadMimiEncoderIfNeeded(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  if (mimiEncoderModel_) return;
  shareAttempt<EncoderChoice>(lock, encoderLoading_, [&] { return openMimiEncoder(stop); },
                              [&](const EncoderChoice* choice) {
                                // The model and its flag change under the same lock, so
                                // projectionForClone cannot pair one encoder with the flag of
                                // another. After a failure both stay as they were.
                                if (!choice || mimiEncoderModel_) return;
                                mimiEncoderModel_ = choice->first;
                                mimiEncoderIsPackLocal_ = choice->second;
                              });
}

MLModelPtr PocketTtsModelStore::mimiEncoder() const {
  std::lock_guard lock(mutex_);
  return presentOr(mimiEncoderModel_, "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
}

// Reports whether an encoder lies on disk, not whether one is loaded. The pack's own file is
// sought in the language root and the shared one in the repository folder. Before the root is
// known the answer is false, and a file-system error also counts as absent.
bool PocketTtsModelStore::isMimiEncoderAvailable() const {
  std::optional<fs::path> root;
  {
    std::lock_guard lock(mutex_);
    root = languageRootDirectory_;
  }
  if (!root) return false;
  std::error_code error;
  return fs::exists(*root / std::string(names::mimiEncoderV3File), error) ||
         fs::exists(downloader::repositoryOf(*root) / std::string(names::mimiEncoderFile), error);
}

namespace {

// A headerless file of `count` little-endian floats; none when unreadable (silently) or of
// another size (with a warning).
std::optional<std::vector<float>> loadFloatBin(const fs::path& file, std::size_t count, const AppLogger& logger) {
  const auto bytes = models::readFileIfPresent(file);
  if (!bytes) return std::nullopt;
  if (bytes->size() != 4 * count) {
    logger.warning("PocketTTS projection file " + file.filename().string() + " has " + std::to_string(bytes->size()) +
                   " bytes, expected " + std::to_string(4 * count) + "; ignoring.");
    return std::nullopt;
  }
  std::vector<float> values(count);
  // Copies the bytes unchanged, so the values are right only on a little-endian host.
  std::memcpy(values.data(), bytes->data(), bytes->size());
  return values;
}

}  // namespace

// Returns the pair of projection arrays, or nullopt when either is unusable. The lock is held just
// to read and to store the cache, not during file access or downloads. A missing result is not
// cached, so a later call looks again and can succeed once the files have arrived.
std::optional<PocketTtsVoiceCloner::SpeakerProjection> PocketTtsModelStore::loadSpeakerProjection() {
  std::optional<fs::path> known;
  {
    std::lock_guard lock(mutex_);
    if (speakerProjectionCache_) return speakerProjectionCache_;
    known = languageRootDirectory_;
  }
  // Before loadIfNeeded() the language root comes from the configuration, so a clone made first
  // still finds (or fetches) the projection instead of silently skipping it.
  fs::path root;
  try {
    root = known ? *known : downloader::languageRoot(directory_, language_);
  } catch (...) {
    logger_.warning("PocketTTS speaker projection unavailable: " + platform::describe(std::current_exception()));
    return std::nullopt;
  }
  const fs::path repository = downloader::repositoryOf(root);
  const fs::path pinvFile = repository / std::string(names::encoderRecoverPinvFile);
  const fs::path targetFile = root / std::string(names::constantsBinDir) / std::string(names::speakerProjWeightFile);
  // English uses only what is already on disk; the downloads below are for the other languages.
  if (language_ != PocketTtsLanguage::english) {
    if (!fs::exists(pinvFile)) {
      try {
        downloader::ensureEncoderRecoverPinv(repository);
      } catch (...) {
        // A cancelled download must end the call; swallowing it like other failures would let the
        // clone carry on without the projection.
        if (models::RetryPolicy::isCancellation(std::current_exception())) throw;
        logger_.debug("encoder_recover_pinv.bin unavailable: " + platform::describe(std::current_exception()));
      }
    }
    if (transformerLayers(language_) == 24 && !fs::exists(targetFile)) downloader::ensureSpeakerProjWeight(language_, root);
  }
  auto pinv = loadFloatBin(pinvFile, projectionValues, logger_);
  std::optional<std::vector<float>> target;
  // The second file is read only if the first was usable, since one without the other is of no
  // use.
  if (pinv) target = loadFloatBin(targetFile, projectionValues, logger_);
  if (pinv && target) {
    std::lock_guard lock(mutex_);
    speakerProjectionCache_ = PocketTtsVoiceCloner::SpeakerProjection{std::move(*pinv), std::move(*target)};
    return speakerProjectionCache_;
  }
  const std::string value = raw(language_);
  // Only explains the absence in the log; the caller gets nullopt either way. An English pack
  // without 24 layers passes through with no warning.
  if (transformerLayers(language_) == 24) {
    logger_.warning("PocketTTS speaker projection assets missing for " + value +
                    " (need encoder_recover_pinv.bin at repo root and speaker_proj_weight.bin in constants_bin). Live "
                    "voice cloning will not place the voice correctly until they are available (#793).");
  } else if (language_ != PocketTtsLanguage::english) {
    logger_.warning("PocketTTS live voice cloning for the " + value +
                    " (6-layer) pack requires the pack-local mimi_encoderv3.mlmodelc, which is unavailable — the "
                    "shared-encoder fallback produces garbled/truncated output for this pack. Retry once the encoder "
                    "can be downloaded, or use the 24-layer variant (" + value + "_24l) (#793).");
  }
  return std::nullopt;
}

// A pack-local encoder needs no projection, so nullopt is the normal answer there, whereas with
// the shared encoder it means the files could not be had. The lock is confined to the inner block
// because loadSpeakerProjection takes the same mutex and would deadlock.
std::optional<PocketTtsVoiceCloner::SpeakerProjection> PocketTtsModelStore::projectionForClone() {
  {
    std::lock_guard lock(mutex_);
    if (!mimiEncoderModel_) throw PocketTTSError::modelNotFound("Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
    if (mimiEncoderIsPackLocal_) return std::nullopt;
  }
  return loadSpeakerProjection();
}

PocketTtsVoiceData PocketTtsModelStore::cloneVoice(const fs::path& audioFile) {
  // Fetched first, so a missing encoder is reported before any projection file is read or
  // downloaded.
  const auto projection = projectionForClone();
  return PocketTtsVoiceCloner::cloneVoice(audioFile, *mimiEncoder(), projection);
}

PocketTtsVoiceData PocketTtsModelStore::cloneVoice(std::span<const float> samples) {
  const auto projection = projectionForClone();
  // The pointer returned by mimiEncoder() lives until the end of this statement, which keeps the
  // model alive for the whole clone.
  return PocketTtsVoiceCloner::cloneVoice(samples, *mimiEncoder(), projection);
}

}  // namespace vocastrand::tts::pockettts
