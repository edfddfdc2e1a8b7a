#pragma once
// A loaded Parakeet TDT model set and the operations that put one on disk and load it.
//
// A version's files lie in <models root>/<version folder name>/ (AsrModelVersion.hpp): compiled
// model folders and the vocabulary file side by side. `download` and `load` take that repository
// folder; its parent is the models root, and files are always read from the sibling named after
// the version (repoPath). Every model file is obtained through ModelHub::loadModels, which
// downloads what is missing and, when a load fails for a reason other than being offline,
// cancelled or a transient network error, deletes the repository folder once and loads again.
// `loadLocal` reads a given folder only, without any network.
//
// An encoder file may carry fixed-length functions named "enc_<milliseconds>ms" besides its
// default function (its encoder ladder); `load` loads them next to the default encoder.
//
// All operations block the calling thread; progress handlers may be called from any thread.
// Logging is under the category "AsrModels".
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "speech/asr/AsrModelVersion.hpp"
#include "speech/asr/AsrModelsError.hpp"
#include "speech/foundation/ASRConstants.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/models/DownloadTypes.hpp"

namespace vocastrand::asr {

using platform::ml::MLComputeUnits;
using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;

// One fixed-length function of an encoder file: the audio length it is built for, the mel frames
// its "mel" input takes, and the model running that function.
struct EncoderLadderFunction {
  double seconds = 0;
  std::int64_t melFrames = 0;
  std::shared_ptr<MLModel> model;
};

// Optional settings of the loading operations.
struct AsrModelLoadOptions {
  // The configuration the set is loaded with; defaultConfiguration() when absent.
  std::optional<MLModelConfiguration> configuration;
  // The encoder's compute units; the configuration's when absent.
  std::optional<MLComputeUnits> encoderComputeUnits;
  models::ProgressHandler progressHandler;
};

struct AsrModels {
  std::shared_ptr<MLModel> encoder;  // absent for tdtCtc110m
  std::shared_ptr<MLModel> preprocessor;
  std::shared_ptr<MLModel> decoder;
  std::shared_ptr<MLModel> joint;
  std::shared_ptr<MLModel> ctcHead;  // "CtcHead.mlmodelc" when one was found
  std::vector<EncoderLadderFunction> encoderLadder;  // ascending by seconds; may be empty
  MLModelConfiguration configuration;
  TokenVocabulary vocabulary;
  AsrModelVersion version = AsrModelVersion::v3;

  bool usesSplitFrontend() const { return asr::usesSplitFrontend(version); }

  // The v2 set of required compiled models.
  static const catalog::FileSet& requiredModelNames();

  // Low-precision GPU accumulation allowed, compute units cpuAndNeuralEngine.
  static MLModelConfiguration defaultConfiguration();
  // Compute units cpuOnly when the environment holds CI (any value), else cpuAndNeuralEngine;
  // low-precision GPU accumulation as given.
  static MLModelConfiguration optimizedConfiguration(bool enableFP16 = true);
  // Options whose output backings are empty.
  static platform::ml::MLPredictionOptions optimizedPredictionOptions();
  // <models root>/<version folder name>.
  static std::filesystem::path defaultCacheDirectory(AsrModelVersion version);

  // Throws AsrModelsError::loadingFailed for redux and tessary2 on a system older than 15.
  static void checkPlatformSupport(AsrModelVersion version);

  // The fixed-length functions of the encoder at `encoderFolder` (see the file comment). A
  // function whose expected mel frames (seconds × 100, whole part, + 1) equal the default
  // encoder's "mel" length is served by `defaultEncoder` itself without a load; each other one is
  // loaded with `computeUnits`. Never throws: a function that fails to load is left out with a
  // warning, and an unreadable model gives an empty ladder.
  static std::vector<EncoderLadderFunction> loadEncoderLadder(const std::filesystem::path& encoderFolder,
                                                              MLComputeUnits computeUnits,
                                                              const std::shared_ptr<MLModel>& defaultEncoder);
  // The vocabulary file (VocabularyFile.hpp). Throws modelNotFound (no file), loadingFailed
  // "Vocabulary file has unexpected format" or "Vocabulary parsing failed".
  static TokenVocabulary parseVocabulary(const std::filesystem::path& file);

  // Puts the version's set into the repository folder beside `target` (default: the version's
  // default cache folder) and returns `target`. Without `force` a complete set returns at once
  // without network. `force` deletes the repository folder first; it is refused (downloadFailed)
  // when `target` is not that folder, so a caller's other folder is never removed.
  static std::filesystem::path download(const std::optional<std::filesystem::path>& target = std::nullopt,
                                        bool force = false, AsrModelVersion version = AsrModelVersion::v3,
                                        ParakeetEncoderPrecision precision = ParakeetEncoderPrecision::int8,
                                        const models::ProgressHandler& progressHandler = {}, std::stop_token stop = {});
  // download, then load from the folder it returned.
  static AsrModels downloadAndLoad(const std::optional<std::filesystem::path>& target = std::nullopt,
                                   AsrModelVersion version = AsrModelVersion::v3,
                                   ParakeetEncoderPrecision precision = ParakeetEncoderPrecision::int8,
                                   const AsrModelLoadOptions& options = {}, std::stop_token stop = {});
  // Loads the set of the repository folder beside `folder` through the hub (see the file comment).
  static AsrModels load(const std::filesystem::path& folder, AsrModelVersion version = AsrModelVersion::v3,
                        ParakeetEncoderPrecision precision = ParakeetEncoderPrecision::int8,
                        const AsrModelLoadOptions& options = {}, std::stop_token stop = {});
  // load from the version's default cache folder with precision int8.
  static AsrModels loadFromCache(AsrModelVersion version = AsrModelVersion::v3, const AsrModelLoadOptions& options = {},
                                 std::stop_token stop = {});
  // load of v3 (int8) from `folder`, or from v3's default cache folder.
  static AsrModels loadWithAutoRecovery(const std::optional<std::filesystem::path>& folder = std::nullopt,
                                        const AsrModelLoadOptions& options = {}, std::stop_token stop = {});
  // Loads every file from `folder` itself: no hub, no recovery, no ladder. The vocabulary must hold
  // every id below the version's blank id. Throws modelNotFound for a missing file.
  static AsrModels loadLocal(const std::filesystem::path& folder, AsrModelVersion version = AsrModelVersion::v3,
                             ParakeetEncoderPrecision precision = ParakeetEncoderPrecision::int8,
                             const AsrModelLoadOptions& options = {});

  // Whether the required models and the vocabulary exist in the repository folder beside `folder`.
  static bool modelsExist(const std::filesystem::path& folder, AsrModelVersion version,
                          ParakeetEncoderPrecision precision = ParakeetEncoderPrecision::int8);
  // The same for the version inferred from the folder's path, precision int8.
  static bool modelsExist(const std::filesystem::path& folder);
  // Whether the version's default cache folder holds a set whose models all load (on the CPU).
  // Never throws: every failure is logged and answers false.
  static bool isModelValid(AsrModelVersion version,
                           ParakeetEncoderPrecision precision = ParakeetEncoderPrecision::int8);

  // The logger of the model-set operations (category "AsrModels").
  static const AppLogger& logger();
};

// The name of compute units as the load log shows it ("cpuOnly", ..., "unknown(7)").
std::string computeUnitsName(MLComputeUnits units);

}  // namespace vocastrand::asr
