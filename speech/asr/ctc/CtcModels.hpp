#pragma once
// The model set of the small CTC recogniser the keyword spotter runs: a mel-spectrogram model, an
// audio encoder whose CTC head gives per-frame token scores, and the id-to-piece vocabulary
// ("vocab.json": an object of decimal token ids to piece texts). A variant's files lie in
// <models root>/<repository folder name>/; `download` and `load` go through the model hub
// (ModelHub::loadModels: missing files are downloaded, and a load that fails for a reason a fresh
// download may cure purges the repository folder and loads once more), `loadDirect` reads a given
// folder only. All operations block the calling thread; logging is under "CtcModels".
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/ml/MLModel.hpp"
#include "speech/asr/ctc/CtcTypes.hpp"
#include "speech/catalog/Repo.hpp"

namespace vocastrand::asr::ctc {

enum class CtcModelVariant { ctc110m, ctc06b };

// "ctc110m", "ctc06b".
std::string_view rawValue(CtcModelVariant variant);
// Exact, case-sensitive match of the raw value.
std::optional<CtcModelVariant> ctcModelVariant(std::string_view rawValue);
// "Parakeet CTC 110M (hybrid)", "Parakeet CTC 0.6B (pure)".
std::string_view displayName(CtcModelVariant variant);
// Repo::parakeetCtc110m, Repo::parakeetCtc06b.
catalog::Repo repo(CtcModelVariant variant);
inline constexpr CtcModelVariant allCtcModelVariants[] = {CtcModelVariant::ctc110m, CtcModelVariant::ctc06b};

struct CtcModels {
  std::shared_ptr<platform::ml::MLModel> melSpectrogram;  // "MelSpectrogram.mlmodelc"
  std::shared_ptr<platform::ml::MLModel> encoder;         // "AudioEncoder.mlmodelc"
  platform::ml::MLModelConfiguration configuration;
  CtcVocabulary vocabulary;
  CtcModelVariant variant = CtcModelVariant::ctc110m;

  // <models root>/<repository folder name> of the variant. Nothing is created.
  static std::filesystem::path defaultCacheDirectory(CtcModelVariant variant);
  // Low-precision GPU accumulation allowed, compute units cpuAndNeuralEngine.
  static platform::ml::MLModelConfiguration defaultConfiguration();
  // Whether the folder holds both compiled models and "vocab.json".
  static bool modelsExist(const std::filesystem::path& folder);

  // Makes sure both models are present in <parent of target>/<repository folder name> and load,
  // and returns `target` (default: the variant's cache folder). Without `force` a complete target
  // returns at once without the hub. `force` deletes the repository folder first; it is refused
  // (AsrModelsError::downloadFailed) when `target` is not that folder, so no other folder of the
  // caller is ever removed.
  static std::filesystem::path download(const std::optional<std::filesystem::path>& target = std::nullopt,
                                        CtcModelVariant variant = CtcModelVariant::ctc110m, bool force = false,
                                        std::stop_token stop = {});
  // Loads both models through the hub from the repository folder beside `folder`, then the
  // vocabulary from `folder` itself. Throws AsrModelsError: loadingFailed when the hub's answer
  // lacks a model or "vocab.json" is not an object of piece texts or names no token id;
  // modelNotFound for a missing "vocab.json"; the hub's errors otherwise.
  static CtcModels load(const std::filesystem::path& folder, CtcModelVariant variant = CtcModelVariant::ctc110m,
                        std::stop_token stop = {});
  // Loads the models and the vocabulary from `folder` itself, without the hub. Throws
  // AsrModelsError::modelNotFound naming "MelSpectrogram", "AudioEncoder" or "vocab.json" for a
  // missing file (after loading what came before it), the model runtime's error for a model that
  // does not load, and the vocabulary errors of `load`.
  static CtcModels loadDirect(const std::filesystem::path& folder, CtcModelVariant variant = CtcModelVariant::ctc110m);
  // download (force off), then load from the folder it returned.
  static CtcModels downloadAndLoad(const std::optional<std::filesystem::path>& target = std::nullopt,
                                   CtcModelVariant variant = CtcModelVariant::ctc110m, std::stop_token stop = {});
};

}  // namespace vocastrand::asr::ctc
