#pragma once
// A loader for Parakeet transducer model sets published per language (preprocessor, an encoder in
// one or two precisions, decoder, optional joint, vocabulary JSON, all in one hub repository),
// written once and specialised by a configuration type:
//
//   struct Swahili {
//     static constexpr std::int64_t blankId = 1024;
//     static constexpr catalog::Repo::Value repo = catalog::Repo::parakeetJa;
//     static constexpr std::string_view displayName = "Parakeet Swahili";
//     static constexpr std::string_view logCategory = "ParakeetSw";
//     static constexpr std::string_view preprocessorFileName = "Preprocessor.mlmodelc";
//     static constexpr std::string_view encoderFileName = "Encoder.mlmodelc";
//     static constexpr std::string_view decoderFileName = "Decoder.mlmodelc";
//     static constexpr std::string_view vocabularyFileName = "vocab.json";
//     static constexpr std::optional<std::string_view> jointFileName = "Joint.mlmodelc";
//     static constexpr bool offersFp32Encoder = false;
//     static constexpr std::optional<std::string_view> fp32EncoderFileName = std::nullopt;
//   };
//   auto set = ParakeetLanguageModels<Swahili>::downloadAndLoad();
//
// The set's folder is <models root>/<repository folder name>; the model hub places files there
// and recovers a failed load once by purging that folder and loading again (offline, cancelled
// and transient failures keep it). All operations block; progress handlers may be called from any
// thread.
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/ml/MLModel.hpp"
#include "speech/catalog/Repo.hpp"
#include "speech/models/DownloadTypes.hpp"

namespace vocastrand::asr {

template <class Config>
concept ParakeetLanguageModelConfig = requires {
  { Config::blankId } -> std::convertible_to<std::int64_t>;
  { Config::repo } -> std::convertible_to<catalog::Repo>;
  { Config::displayName } -> std::convertible_to<std::string_view>;
  { Config::logCategory } -> std::convertible_to<std::string_view>;
  { Config::preprocessorFileName } -> std::convertible_to<std::string_view>;
  { Config::encoderFileName } -> std::convertible_to<std::string_view>;
  { Config::decoderFileName } -> std::convertible_to<std::string_view>;
  { Config::vocabularyFileName } -> std::convertible_to<std::string_view>;
  { Config::jointFileName } -> std::convertible_to<std::optional<std::string_view>>;
  { Config::offersFp32Encoder } -> std::convertible_to<bool>;
  { Config::fp32EncoderFileName } -> std::convertible_to<std::optional<std::string_view>>;
};

// A configuration type's values, for the code the loader shares between configurations.
struct ParakeetLanguageSetDescription {
  std::int64_t blankId = 0;
  catalog::Repo repo;
  std::string displayName;
  std::string logCategory;
  std::string preprocessorFileName;
  std::string encoderFileName;
  std::string decoderFileName;
  std::string vocabularyFileName;
  std::optional<std::string> jointFileName;
  bool offersFp32Encoder = false;
  std::optional<std::string> fp32EncoderFileName;

  template <ParakeetLanguageModelConfig Config>
  static ParakeetLanguageSetDescription of() {
    const auto optionalText = [](std::optional<std::string_view> text) -> std::optional<std::string> {
      if (!text) return std::nullopt;
      return std::string(*text);
    };
    return {Config::blankId,
            catalog::Repo(Config::repo),
            std::string(Config::displayName),
            std::string(Config::logCategory),
            std::string(Config::preprocessorFileName),
            std::string(Config::encoderFileName),
            std::string(Config::decoderFileName),
            std::string(Config::vocabularyFileName),
            optionalText(Config::jointFileName),
            Config::offersFp32Encoder,
            optionalText(Config::fp32EncoderFileName)};
  }
};

// The loaded parts of a set.
struct ParakeetLanguageSet {
  std::shared_ptr<platform::ml::MLModel> preprocessor;
  std::shared_ptr<platform::ml::MLModel> encoder;
  std::shared_ptr<platform::ml::MLModel> decoder;
  std::shared_ptr<platform::ml::MLModel> joint;  // present exactly when the set names a joint file
  platform::ml::MLModelConfiguration configuration;
  std::map<std::int64_t, std::string> vocabulary;
  std::int64_t blankId = 0;
};

namespace parakeet_language {
// The encoder file: encoderFileName unless the set offers a full-precision encoder and int8 is
// not asked for, then fp32EncoderFileName (encoderFileName when there is none).
std::string chosenEncoder(const ParakeetLanguageSetDescription& set, bool useInt8Encoder);
// "default" without a second precision, else "int8" or "fp32".
std::string precisionLabel(const ParakeetLanguageSetDescription& set, bool useInt8Encoder);
std::filesystem::path defaultCacheDirectory(const ParakeetLanguageSetDescription& set);
bool modelsExist(const ParakeetLanguageSetDescription& set, const std::filesystem::path& directory);
// Without `force` a complete `target` returns at once. `force` deletes the set's folder first and
// is refused (AsrModelsError::downloadFailed) when `target` is not that folder.
std::filesystem::path download(const ParakeetLanguageSetDescription& set,
                               const std::optional<std::filesystem::path>& target, bool useInt8Encoder,
                               bool downloadBothEncoders, bool force, const models::ProgressHandler& progressHandler,
                               std::stop_token stop);
ParakeetLanguageSet load(const ParakeetLanguageSetDescription& set, const std::filesystem::path& directory,
                         bool useInt8Encoder, const std::optional<platform::ml::MLModelConfiguration>& configuration,
                         const models::ProgressHandler& progressHandler, std::stop_token stop);
// Throws AsrModelsError: modelNotFound("vocab.json", file) when the file is missing, loadingFailed
// "Failed to parse vocab.json - expected array or dictionary format" for any other shape.
std::map<std::int64_t, std::string> loadVocabulary(const ParakeetLanguageSetDescription& set,
                                                   const std::filesystem::path& directory);
}  // namespace parakeet_language

template <ParakeetLanguageModelConfig Config>
struct ParakeetLanguageModels : ParakeetLanguageSet {
  static ParakeetLanguageSetDescription description() { return ParakeetLanguageSetDescription::of<Config>(); }

  static platform::ml::MLModelConfiguration defaultConfiguration() {
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = platform::ml::MLComputeUnits::cpuAndNeuralEngine;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    return configuration;
  }
  static std::filesystem::path defaultCacheDirectory() { return parakeet_language::defaultCacheDirectory(description()); }
  static bool modelsExist(const std::filesystem::path& directory) {
    return parakeet_language::modelsExist(description(), directory);
  }
  static std::filesystem::path download(const std::optional<std::filesystem::path>& target = std::nullopt,
                                        bool useInt8Encoder = true, bool downloadBothEncoders = false,
                                        bool force = false, const models::ProgressHandler& progressHandler = {},
                                        std::stop_token stop = {}) {
    return parakeet_language::download(description(), target, useInt8Encoder, downloadBothEncoders, force,
                                       progressHandler, stop);
  }
  static ParakeetLanguageModels load(const std::filesystem::path& directory, bool useInt8Encoder = true,
                                     const std::optional<platform::ml::MLModelConfiguration>& configuration = {},
                                     const models::ProgressHandler& progressHandler = {}, std::stop_token stop = {}) {
    return {parakeet_language::load(description(), directory, useInt8Encoder, configuration, progressHandler, stop)};
  }
  static ParakeetLanguageModels downloadAndLoad(const std::optional<std::filesystem::path>& target = std::nullopt,
                                                bool useInt8Encoder = true,
                                                const std::optional<platform::ml::MLModelConfiguration>& configuration = {},
                                                const models::ProgressHandler& progressHandler = {},
                                                std::stop_token stop = {}) {
    const auto directory = download(target, useInt8Encoder, false, false, progressHandler, stop);
    return load(directory, useInt8Encoder, configuration, progressHandler, stop);
  }
};

}  // namespace vocastrand::asr
