/*
 * Puts a Parakeet TDT model set on disk and opens it as one AsrModels value. The version picks the
 * file names, the folder and the compute units, and decides whether a separate encoder is
 * expected. download gets each model by loading it once through the hub and then fetches the
 * vocabulary. load opens the models while another task reads the vocabulary, and joins the two
 * results at the end. loadLocal builds the same value from one folder without the hub. Because
 * load does not fetch a missing vocabulary, a new folder has to go through download first.
 */
#include "speech/asr/AsrModels.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/ml/ComputeUnitsName.hpp"
#include "platform/core/DomainError.hpp"
#include "platform/core/SystemVersion.hpp"
#include "speech/asr/ASRConfig.hpp"
#include "speech/asr/ChunkProcessor.hpp"
#include "speech/asr/ForcedDownload.hpp"
#include "speech/asr/VocabularyFile.hpp"
#include "speech/foundation/MLModelConfigurationUtils.hpp"
#include "speech/foundation/NumberText.hpp"
#include "speech/foundation/StringUtils.hpp"
#include "speech/foundation/ThreadPool.hpp"
#include "speech/models/FileSystem.hpp"
#include "speech/models/HFClient.hpp"
#include "speech/models/ModelLoading.hpp"
#include "speech/models/ModelRegistry.hpp"

namespace vocastrand::asr {

namespace fs = std::filesystem;
using catalog::Repo;
using models::DownloadConfig;
using models::ProgressHandler;

namespace {

constexpr std::string_view preprocessorFile = catalog::ModelNames::ASR::preprocessorFile;
// Optional for a set: download does not ask for it, and load goes on without it when it cannot be
// had.
constexpr std::string_view ctcHeadFile = catalog::ModelNames::ASR::ctcHeadFile;
// The default function of every compiled model; the encoder's ladder functions are the others.
constexpr std::string_view encoderFunctionPrefix = "enc_";
constexpr std::string_view encoderFunctionSuffix = "ms";

// The base configuration that the ladder functions, the local loads and the validity check start
// from. A caller that needs other settings, such as a function name or a thread count, changes the
// returned copy.
MLModelConfiguration withUnits(MLComputeUnits units, bool allowLowPrecision = true) {
  MLModelConfiguration configuration;
  configuration.computeUnits = units;
  configuration.allowLowPrecisionAccumulationOnGPU = allowLowPrecision;
  // Long audio runs one model chain per pool manager at once, each with this many intra-op
  // threads (the runtime fixes the count at the process's first load): the pool shares the cores.
  configuration.intraOpThreads = ChunkProcessor::intraOpThreadsForWorkers(
      ASRConfig::defaultConfig().parallelChunkConcurrency, std::thread::hardware_concurrency());
  return configuration;
}

// The last dimension of the "mel" input of `model`, when it is described.
std::optional<std::int64_t> melFrameCount(const MLModel& model) {
  const auto& inputs = model.modelDescription().inputDescriptionsByName;
  const auto mel = inputs.find("mel");
  // The test for an empty shape has to come before back(), which is undefined on an empty vector.
  // Callers replace the empty result with a value of their own.
  if (mel == inputs.end() || !mel->second.multiArrayConstraint || mel->second.multiArrayConstraint->shape.empty()) {
    return std::nullopt;
  }
  return mel->second.multiArrayConstraint->shape.back();
}

// The milliseconds of a function named "enc_<integer>ms".
std::optional<std::int64_t> ladderMilliseconds(const std::string& name) {
  // The length is tested first so that the count handed to substr below, the name's size minus 6,
  // cannot wrap below zero.
  if (name.size() < encoderFunctionPrefix.size() + encoderFunctionSuffix.size() ||
      !name.starts_with(encoderFunctionPrefix) || !name.ends_with(encoderFunctionSuffix)) {
    return std::nullopt;
  }
  // For "enc_5000ms", 10 characters long, this takes 4 characters from position 4, which is
  // "5000". What the parser refuses comes back empty, and the ladder then skips that function.
  const std::string_view number = std::string_view(name).substr(
      encoderFunctionPrefix.size(), name.size() - encoderFunctionPrefix.size() - encoderFunctionSuffix.size());
  return StringUtils::parseDecimalInteger(number);
}

// One model of a hub group: the single file loaded through ModelHub::loadModels; null when the
// hub's answer does not hold it.
std::shared_ptr<MLModel> loadThroughHub(Repo repo, const std::string& file, const fs::path& modelsRoot,
                                        MLComputeUnits units, const std::optional<std::string>& variant,
                                        const ProgressHandler& progressHandler, std::stop_token stop) {
  auto loaded = models::ModelHub::loadModels(repo, {file}, modelsRoot, units, variant, DownloadConfig::defaultConfig(),
                                             progressHandler, stop);
  const auto found = loaded.find(file);
  // A missing file is reported as null and not as an exception, so that each caller can decide
  // whether the model is required and word its own error.
  return found == loaded.end() ? nullptr : found->second;
}

MLModelConfiguration configurationOrDefault(const AsrModelLoadOptions& options) {
  return options.configuration.value_or(AsrModels::defaultConfiguration());
}

// Fetches the vocabulary by itself, since the hub calls in download name model files only. The
// path goes through repoPath, so the file lands in the folder that load and modelsExist later look
// in.
void ensureVocabularyDownloaded(AsrModelVersion version, ParakeetEncoderPrecision precision, const fs::path& target,
                                std::stop_token stop) {
  const std::string file = modelFileNames(version, precision).vocabulary;
  const fs::path path = repoPath(target, version) / file;
  // Presence is the whole test: an existing file is kept whatever it holds, and bad content shows
  // up only in parseVocabulary.
  if (fs::exists(path)) return;
  AsrModels::logger().info("Vocabulary " + file + " missing after model download; fetching directly");
  const std::string url = models::ModelRegistry::resolveModel(repo(version).remotePath(), file, "main");
  const std::string bytes = models::ModelHub::fetchFile(url, file, 4, 1.0, stop);
  fs::create_directories(path.parent_path());
  // Since later runs test only that the file exists, a half-written file would pass for a complete
  // one. The atomic write prevents that.
  models::writeFileAtomically(path, bytes);
  AsrModels::logger().info("Downloaded vocabulary " + file + " (" + std::to_string(bytes.size() / 1024) + " KB)");
}

}  // namespace

std::string computeUnitsName(MLComputeUnits units) {
  if (const auto known = platform::ml::knownComputeUnitsName(units)) return std::string(*known);
  return "unknown(" + std::to_string(static_cast<int>(units)) + ")";
}

const AppLogger& AsrModels::logger() {
  // Built on the first call, which C++ makes safe when several threads arrive at once, and kept
  // for the rest of the process, so the returned reference stays valid.
  static const AppLogger instance("AsrModels");
  return instance;
}

const catalog::FileSet& AsrModels::requiredModelNames() {
  static const catalog::FileSet names = catalog::ModelNames::ASR::requiredModels();
  return names;
}

MLModelConfiguration AsrModels::defaultConfiguration() { return withUnits(MLComputeUnits::cpuAndNeuralEngine); }

MLModelConfiguration AsrModels::optimizedConfiguration(bool enableFP16) {
  const bool ci = std::getenv("CI") != nullptr;
  return withUnits(ci ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndNeuralEngine, enableFP16);
}

platform::ml::MLPredictionOptions AsrModels::optimizedPredictionOptions() { return {}; }

fs::path AsrModels::defaultCacheDirectory(AsrModelVersion version) {
  return MLModelConfigurationUtils::defaultModelsDirectory(repo(version));
}

// download, load and loadLocal call this before anything else, so an unsupported version fails
// before a file is read or the network is used.
void AsrModels::checkPlatformSupport(AsrModelVersion version) {
  if (version != AsrModelVersion::redux && version != AsrModelVersion::tessary2) return;
  if (platform::operatingSystemVersion().isAtLeast(15)) return;
  const std::string name = version == AsrModelVersion::redux ? "Parakeet Redux" : "Tessary-2";
  throw AsrModelsError::loadingFailed(name +
                                      " requires iOS 18 / macOS 15 (its compressed encoder uses iOS 18 Core ML ops). "
                                      "Use AsrModelVersion.ultra on iOS 17 / macOS 14.");
}

// Lists the function names of the encoder file, keeps those that carry a length, and gives each a
// model: the default encoder where the lengths agree, otherwise a load of its own. An empty result
// is normal and means that the default encoder serves alone.
std::vector<EncoderLadderFunction> AsrModels::loadEncoderLadder(const fs::path& encoderFolder, MLComputeUnits computeUnits,
                                                                const std::shared_ptr<MLModel>& defaultEncoder) {
  std::vector<EncoderLadderFunction> ladder;
  if (!platform::operatingSystemVersion().isAtLeast(15)) return ladder;
  std::vector<std::string> names;
  try {
    // The loaded default encoder of that folder already holds the description: no second read.
    names = defaultEncoder && defaultEncoder->folder() == encoderFolder ? defaultEncoder->functionNames()
                                                                       : MLModel::functionNames(encoderFolder);
  } catch (const std::exception&) {
    return ladder;  // no readable model asset: the set runs on its default encoder
  }
  // The default encoder's "mel" length; -1 when it is not described.
  const std::int64_t defaultFrames = defaultEncoder ? melFrameCount(*defaultEncoder).value_or(-1) : -1;
  for (const auto& name : names) {
    const auto milliseconds = ladderMilliseconds(name);
    // Names without the prefix and suffix, such as that of the default function, are not part of
    // the ladder.
    if (!milliseconds) continue;
    const double seconds = static_cast<double>(*milliseconds) / 1000.0;
    // A hundred mel frames stand for one second, and the cast drops any fraction: 5000 ms gives
    // 5.0 s and 500 frames, while 1234 ms gives 123.4 and so 123.
    const auto frames = static_cast<std::int64_t>(seconds * 100.0);
    // The mel input is one frame longer than the plain count, so a function of 15000 ms matches a
    // default encoder with 1501 frames. When the default length is unknown (-1), nothing matches
    // and every ladder function is loaded.
    if (defaultFrames >= 0 && defaultFrames == frames + 1) {
      // The entry shares ownership of the default encoder, so the same weights are not loaded a
      // second time.
      ladder.push_back({seconds, defaultFrames, defaultEncoder});
      continue;
    }
    auto configuration = withUnits(computeUnits);
    // The folder is the same for all the ladder functions; this name alone selects which of them
    // the loaded model runs.
    configuration.functionName = name;
    const auto started = std::chrono::steady_clock::now();
    try {
      auto model = MLModel::load(encoderFolder, configuration);
      const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
      // A model that does not describe its "mel" input is recorded with the expected length, for
      // example 501 frames for 5000 ms.
      const auto melFrames = melFrameCount(*model).value_or(frames + 1);
      // The entry is added only after the load has returned, so a function that throws leaves no
      // half-filled entry and the loop goes on with the next name.
      ladder.push_back({seconds, melFrames, std::move(model)});
      logger().info("Loaded encoder function " + name + " in " + fixedDecimals(elapsed.count(), 0) + " ms");
    } catch (const std::exception& error) {
      logger().warning("Encoder function " + name + " failed to load: " + error.what());
    }
  }
  // The order in which the file lists its functions is not relied on. Sorting here keeps the rule
  // that encoderLadder ascends by seconds.
  std::stable_sort(ladder.begin(), ladder.end(),
                   [](const EncoderLadderFunction& a, const EncoderLadderFunction& b) { return a.seconds < b.seconds; });
  return ladder;
}

// Tells three failures apart: no file, a file that cannot be read or parsed, and a file that
// parses but has the wrong form. The last two share the loadingFailed kind and differ in their
// text.
TokenVocabulary AsrModels::parseVocabulary(const fs::path& file) {
  if (!fs::exists(file)) {
    logger().warning("Vocabulary file not found at " + file.string() +
                     ". Please ensure the vocab file is downloaded with the models.");
    throw AsrModelsError::modelNotFound(file.filename().string(), file);
  }
  std::optional<VocabularyEntries> entries;
  try {
    entries = vocabularyEntries(models::readWholeFile(file));
  } catch (const std::exception& error) {
    logger().error("Failed to load or parse vocabulary file at " + file.string() + ": " + error.what());
    throw AsrModelsError::loadingFailed("Vocabulary parsing failed");
  }
  // This check stands outside the try block; inside it, its own exception would be caught and
  // reworded as a parsing failure.
  if (!entries) throw AsrModelsError::loadingFailed("Vocabulary file has unexpected format");
  TokenVocabulary vocabulary;
  vocabulary.reserve(entries->size());
  for (auto& [id, piece] : *entries) {
    // Token ids are ints throughout recognition; an id beyond that range names no token.
    if (id >= std::numeric_limits<int>::min() && id <= std::numeric_limits<int>::max()) {
      vocabulary.insert_or_assign(static_cast<int>(id), std::move(piece));
    }
  }
  logger().info("Loaded vocabulary with " + std::to_string(vocabulary.size()) + " tokens from " + file.string());
  return vocabulary;
}

// Checks names on disk and opens nothing, so a damaged model still counts as present; isModelValid
// is the check that loads them. The first missing name ends the search.
bool AsrModels::modelsExist(const fs::path& folder, AsrModelVersion version, ParakeetEncoderPrecision precision) {
  const fs::path repository = repoPath(folder, version);
  for (const auto& name : requiredModels(version, precision)) {
    if (!fs::exists(repository / name)) return false;
  }
  return fs::exists(repository / modelFileNames(version, precision).vocabulary);
}

bool AsrModels::modelsExist(const fs::path& folder) {
  // A path that names no version is checked as v3, because that is what the inference falls back
  // to.
  return modelsExist(folder, inferredVersion(folder), ParakeetEncoderPrecision::int8);
}

fs::path AsrModels::download(const std::optional<fs::path>& target, bool force, AsrModelVersion version,
                             ParakeetEncoderPrecision precision, const ProgressHandler& progressHandler,
                             std::stop_token stop) {
  checkPlatformSupport(version);
  const fs::path folder = target.value_or(defaultCacheDirectory(version));
  logger().info("Downloading ASR models to: " + folder.string());
  // The hub is given the parent and not the folder itself, in line with repoPath, which looks for
  // the version's folder beside the target.
  const fs::path modelsRoot = folder.parent_path();
  if (force) {
    // A forced download skips the presence check below, which would otherwise return early for a
    // set that is already complete.
    removeSetFolderForForcedDownload(folder, folderName(version));
  } else if (modelsExist(folder, version, precision)) {
    logger().info("ASR models already present at: " + folder.string());
    return folder;
  }
  const auto names = modelFileNames(version, precision);
  const auto variant = downloadVariant(version, precision);
  std::vector<std::pair<std::string, MLComputeUnits>> group;
  if (hasFusedEncoder(version)) {
    // With a fused encoder the preprocessor also does the encoder's work, so it gets the Neural
    // Engine here, whereas the split preprocessor below stays on the CPU.
    group = {{std::string(preprocessorFile), MLComputeUnits::cpuAndNeuralEngine},
             {names.decoder, MLComputeUnits::cpuAndNeuralEngine},
             {names.joint, MLComputeUnits::cpuAndNeuralEngine}};
  } else {
    group = {{std::string(preprocessorFile), MLComputeUnits::cpuOnly},
             {names.encoder, MLComputeUnits::cpuAndNeuralEngine},
             {names.decoder, MLComputeUnits::cpuAndNeuralEngine},
             {names.joint, MLComputeUnits::cpuAndNeuralEngine}};
  }
  for (const auto& [file, units] : group) {
    // The returned model is dropped at once: the call is made for the files it leaves on disk. An
    // exception ends the download, and the remaining files are not requested.
    loadThroughHub(repo(version), file, modelsRoot, units, variant, progressHandler, stop);
  }
  // This has to follow the model loads, because the hub may delete the repository folder to
  // recover from a failed load and would take a vocabulary fetched earlier with it.
  ensureVocabularyDownloaded(version, precision, folder, stop);
  logger().info("Successfully downloaded ASR models");
  return folder;
}

AsrModels AsrModels::downloadAndLoad(const std::optional<fs::path>& target, AsrModelVersion version,
                                     ParakeetEncoderPrecision precision, const AsrModelLoadOptions& options,
                                     std::stop_token stop) {
  // The load options give this step just the progress handler; their compute units and
  // configuration take effect in load, which opens the models again.
  const fs::path folder = download(target, false, version, precision, options.progressHandler, stop);
  return load(folder, version, precision, options, stop);
}

// Two tasks write to separate local variables, which is why they need no lock: one fills models,
// the other fills either vocabulary or vocabularyFailure. The parts are joined after both have
// ended.
AsrModels AsrModels::load(const fs::path& folder, AsrModelVersion version, ParakeetEncoderPrecision precision,
                          const AsrModelLoadOptions& options, std::stop_token stop) {
  checkPlatformSupport(version);
  logger().info("Loading ASR models from: " + folder.string());
  const MLModelConfiguration configuration = configurationOrDefault(options);
  // The vocabulary is read on the shared pool while this thread loads the models (or the other way
  // round): the two are independent, and a warm load otherwise waits for both in turn. A failure
  // to read it is held back until the models have loaded, so errors come in the order a load meets
  // them one after the other.
  std::optional<TokenVocabulary> vocabulary;
  std::exception_ptr vocabularyFailure;
  const auto readVocabulary = [&](std::stop_token) {
    try {
      vocabulary = parseVocabulary(repoPath(folder, version) / modelFileNames(version).vocabulary);
    } catch (...) {
      vocabularyFailure = std::current_exception();
    }
  };
  std::optional<AsrModels> models;
  const auto loadModelFiles = [&](std::stop_token) {
    const fs::path modelsRoot = folder.parent_path();
    const Repo repository = repo(version);
    const auto names = modelFileNames(version, precision);
    const auto variant = downloadVariant(version, precision);
    // The override reaches the separate encoder and its ladder functions. For a fused version it
    // has no effect, since the preprocessor takes the configuration's units.
    const MLComputeUnits encoderUnits = options.encoderComputeUnits.value_or(configuration.computeUnits);

    std::vector<std::pair<std::string, MLComputeUnits>> frontEnd;
    if (hasFusedEncoder(version)) {
      frontEnd = {{std::string(preprocessorFile), configuration.computeUnits}};
    } else {
      frontEnd = {{std::string(preprocessorFile), MLComputeUnits::cpuOnly}, {names.encoder, encoderUnits}};
    }
    std::shared_ptr<MLModel> preprocessor;
    std::shared_ptr<MLModel> encoder;
    for (const auto& [file, units] : frontEnd) {
      auto model = loadThroughHub(repository, file, modelsRoot, units, variant, options.progressHandler, stop);
      // A missing model is passed over here and caught by the null checks after the loop, where
      // each has its own message.
      if (!model) continue;
      logger().info("Loaded " + file + " with compute units: " + computeUnitsName(units));
      (file == preprocessorFile ? preprocessor : encoder) = std::move(model);
    }
    if (!preprocessor) throw AsrModelsError::loadingFailed("Failed to load preprocessor model");

    std::vector<EncoderLadderFunction> ladder;
    if (asr::usesSplitFrontend(version)) {
      // A null encoder is an error for split versions alone; for a fused version it stays null in
      // the finished set.
      if (!encoder) throw AsrModelsError::loadingFailed("Failed to load encoder model (required for split frontend)");
      // The ladder is read from the encoder file that was loaded, so both come from one folder.
      ladder = loadEncoderLadder(encoder->folder(), encoderUnits, encoder);
      if (!ladder.empty()) {
        std::string seconds;
        for (const auto& function : ladder) {
          seconds += (seconds.empty() ? "" : ", ") + numberText(function.seconds) + " s";
        }
        logger().info("Encoder ladder: " + seconds);
      }
    }

    auto decoder = loadThroughHub(repository, names.decoder, modelsRoot, configuration.computeUnits, variant,
                                  options.progressHandler, stop);
    if (!decoder) throw AsrModelsError::loadingFailed("Failed to load decoder model");
    auto joint = loadThroughHub(repository, names.joint, modelsRoot, configuration.computeUnits, variant,
                                options.progressHandler, stop);
    if (!joint) {
      throw AsrModelsError::loadingFailed(
          "Failed to load joint model " + names.joint +
          (isV3Family(version) ? " (required for v3; delete the models directory to force a fresh download)" : ""));
    }
    logger().info("Loaded " + names.joint);

    std::shared_ptr<MLModel> ctcHead;
    // The head is looked for on disk first and then through the hub. Failures on either way are
    // logged as warnings and leave ctcHead null, so they do not cost the caller the rest of the
    // set.
    if (version == AsrModelVersion::tdtCtc110m) {
      const fs::path local = repoPath(folder, version) / ctcHeadFile;
      if (fs::exists(local)) {
        try {
          // Low-precision accumulation is switched off for this one model, whatever the set's
          // configuration says.
          ctcHead = MLModel::load(local, withUnits(configuration.computeUnits, false));
          logger().info("[Beta] Loaded CTC head model from local directory");
        } catch (const std::exception&) {
          logger().warning("CTC head model found but failed to load: " + local.string());
        }
      }
      if (!ctcHead) {
        try {
          // The head's repository is named outright and not taken from the version, so the
          // version's download variant does not apply and none is passed.
          ctcHead = loadThroughHub(Repo::parakeetCtc110m, std::string(ctcHeadFile), modelsRoot,
                                   configuration.computeUnits, std::nullopt, options.progressHandler, stop);
          if (ctcHead) logger().info("[Beta] Loaded CTC head model from HF repo");
        } catch (const std::exception& error) {
          logger().warning(std::string("CTC head model not available: ") + error.what());
        }
      }
    }

    // The values are matched to the fields by position. The first five have the same pointer type,
    // so swapping two of them, or reordering the struct, would still compile and put a model in
    // the wrong role. The empty vocabulary is filled in after both tasks have ended.
    models = AsrModels{std::move(encoder), std::move(preprocessor), std::move(decoder), std::move(joint),
                       std::move(ctcHead), std::move(ladder),       configuration,      TokenVocabulary{},
                       version};
  };
  // Cancellation is the loads' own business (the hub keeps the cache and says so), not the group's.
  ThreadPool::shared().runAll({loadModelFiles, readVocabulary});
  // This must come before the vocabulary is moved out: after a failed read the optional is empty,
  // and dereferencing it would be undefined.
  if (vocabularyFailure) std::rethrow_exception(vocabularyFailure);
  models->vocabulary = std::move(*vocabulary);
  logger().info("Successfully loaded all ASR models with optimized compute units");
  return std::move(*models);
}

AsrModels AsrModels::loadFromCache(AsrModelVersion version, const AsrModelLoadOptions& options, std::stop_token stop) {
  return load(defaultCacheDirectory(version), version, ParakeetEncoderPrecision::int8, options, stop);
}

AsrModels AsrModels::loadWithAutoRecovery(const std::optional<fs::path>& folder, const AsrModelLoadOptions& options,
                                          std::stop_token stop) {
  // Nothing is retried here; the recovery is the one the hub performs inside load.
  return load(folder.value_or(defaultCacheDirectory(AsrModelVersion::v3)), AsrModelVersion::v3,
              ParakeetEncoderPrecision::int8, options, stop);
}

AsrModels AsrModels::loadLocal(const fs::path& folder, AsrModelVersion version, ParakeetEncoderPrecision precision,
                               const AsrModelLoadOptions& options) {
  checkPlatformSupport(version);
  const MLModelConfiguration configuration = configurationOrDefault(options);
  const auto names = modelFileNames(version, precision);
  auto vocabulary = parseVocabulary(folder / names.vocabulary);
  // Checked before any model is opened, so an incomplete vocabulary fails early. With a blank id
  // of 8192, ids 0 to 8191 must be present; the blank itself need not be.
  for (std::int64_t id = 0; id < blankId(version); ++id) {
    if (!vocabulary.contains(static_cast<int>(id))) {
      throw AsrModelsError::loadingFailed("Local vocabulary must contain every token before the blank ID");
    }
  }
  const auto component = [&](const std::string& file, MLComputeUnits units) {
    const fs::path path = folder / file;
    // Testing first gives the caller modelNotFound with the file and path; an exception from the
    // load then means that the file exists but could not be opened.
    if (!fs::exists(path)) throw AsrModelsError::modelNotFound(file, path);
    // From the caller's configuration only the low-precision setting and the thread count are
    // carried over, while the units come from the argument. Other fields, such as a function name,
    // do not reach the model.
    MLModelConfiguration used = withUnits(units, configuration.allowLowPrecisionAccumulationOnGPU);
    used.intraOpThreads = configuration.intraOpThreads;
    return MLModel::load(path, used);
  };
  AsrModels models;
  models.configuration = configuration;
  models.version = version;
  if (asr::usesSplitFrontend(version)) {
    models.encoder = component(names.encoder, options.encoderComputeUnits.value_or(configuration.computeUnits));
  }
  // Unlike load, this takes the head for any version whose folder holds one, and a head that fails
  // to load makes the whole call fail.
  if (fs::exists(folder / ctcHeadFile)) models.ctcHead = component(std::string(ctcHeadFile), configuration.computeUnits);
  models.preprocessor = component(std::string(preprocessorFile),
                                  hasFusedEncoder(version) ? configuration.computeUnits : MLComputeUnits::cpuOnly);
  models.decoder = component(names.decoder, configuration.computeUnits);
  models.joint = component(names.joint, configuration.computeUnits);
  models.vocabulary = std::move(vocabulary);
  return models;
}

// Tests presence first and then really loads each model, so it costs far more than modelsExist.
// The vocabulary is tested for presence but not parsed, and neither the ladder functions nor the
// CTC head are tried.
bool AsrModels::isModelValid(AsrModelVersion version, ParakeetEncoderPrecision precision) {
  const fs::path folder = defaultCacheDirectory(version);
  if (!modelsExist(folder, version, precision)) {
    logger().info("Model validation failed: model files not found");
    return false;
  }
  const auto names = modelFileNames(version, precision);
  std::vector<std::pair<std::string, std::string>> checks{{"Preprocessor", std::string(preprocessorFile)}};
  if (asr::usesSplitFrontend(version)) checks.emplace_back("Encoder", names.encoder);
  checks.emplace_back("Decoder", names.decoder);
  checks.emplace_back("Joint", names.joint);
  const fs::path repository = repoPath(folder, version);
  for (const auto& [label, file] : checks) {
    try {
      // The model is released as soon as it has loaded, since only success matters. The first
      // failure ends the check, so the log names one bad model even if others are damaged too.
      MLModel::load(repository / file, withUnits(MLComputeUnits::cpuOnly));
    } catch (const std::exception& error) {
      logger().error("Model validation failed: " + label + " - " + error.what());
      return false;
    }
  }
  return true;
}

}  // namespace vocastrand::asr
