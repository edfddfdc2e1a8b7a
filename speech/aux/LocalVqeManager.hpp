#pragma once
// The speech enhancer's entry point: loads the configured enhancement model (from the model hub,
// from a folder, or as given), enhances whole signals in one call and hands out streams for
// audio that arrives piece by piece. Every one-shot call runs on a fresh stream, so calls never
// share recurrent state; calls on one manager may run at once (they share only the model).
// Inputs are 16 kHz mono float; microphone and reference of one call have equal lengths.
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "speech/aux/LocalVqeStream.hpp"
#include "speech/aux/LocalVqeTypes.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/foundation/AudioConverter.hpp"
#include "speech/models/DownloadTypes.hpp"

namespace vocastrand::aux {

class LocalVqeManager {
 public:
  static constexpr std::int64_t sampleRate = 16000;
  static constexpr std::int64_t hopSize = localVqeHopSize;
  static constexpr std::int64_t outputDelaySamples = LocalVqeStream::outputDelaySamples;

  // Downloads (when missing) and loads the configured model file into the package's models folder
  // with the hub's recovery; hub errors pass through, a loaded set without the file throws
  // modelLoadingFailed("<file> missing after download"). Progress may arrive on any thread.
  explicit LocalVqeManager(LocalVqeConfig config, const models::ProgressHandler& progressHandler = {},
                           std::stop_token stop = {});
  // Loads the compiled model file of the configuration from `modelDirectory`; nothing is downloaded.
  // A failure throws modelLoadingFailed("<path>: <cause>").
  LocalVqeManager(LocalVqeConfig config, const std::filesystem::path& modelDirectory);
  // Wraps a loaded model (nullptr: a manager without a model, which fails with notInitialized).
  LocalVqeManager(LocalVqeConfig config, std::shared_ptr<platform::ml::MLModel> model);

  const LocalVqeConfig& config() const noexcept { return config_; }
  bool isAvailable() const noexcept { return model_ != nullptr; }

  // Exactly mic.size() samples, aligned with mic. lengthMismatch for unequal lengths.
  std::vector<float> process(std::span<const float> mic, std::span<const float> reference, std::stop_token stop = {});
  // With a silent reference.
  std::vector<float> process(std::span<const float> mic, std::stop_token stop = {});
  // Files converted to 16 kHz mono; the reference (none: silence) is cut or zero-padded at its end
  // to the microphone's length.
  std::vector<float> process(const std::filesystem::path& micFile,
                             const std::optional<std::filesystem::path>& referenceFile, std::stop_token stop = {});
  std::unique_ptr<LocalVqeStream> makeStream() const;

 private:
  AppLogger logger_{"LocalVqeManager"};
  LocalVqeConfig config_;
  AudioConverter audioConverter_{16000.0};
  std::shared_ptr<platform::ml::MLModel> model_;  // never replaced after construction
};

}  // namespace vocastrand::aux
