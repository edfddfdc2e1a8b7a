#pragma once
// The Parakeet TDT recognizer's manager: holds one installed model set (AsrModels), tells whether
// it is usable, prepares the preprocessor input and renders token ids as text. It keeps no decoder
// state: callers own theirs. An actor: every public operation takes the manager's lock for its
// whole run. reset() and cleanup() empty the process-wide array cache, on a worker, for every
// manager; the cache prewarm of construction also runs on a worker. Neither is waited for.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ml/MLFeature.hpp"
#include "speech/asr/ASRConfig.hpp"
#include "speech/asr/AsrModels.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/foundation/ProgressEmitter.hpp"

namespace vocastrand::asr {

class AsrManager {
 public:
  // One finished long-audio window, as the per-window callback receives it.
  struct WindowProgress {
    int index = 0;
    int windowCount = 0;
    double startSeconds = 0;
    double endSeconds = 0;
    std::string text;
  };
  // May be called from any thread.
  using WindowHandler = std::function<void(const WindowProgress&)>;

  explicit AsrManager(ASRConfig config = ASRConfig::defaultConfig(), std::optional<AsrModels> models = std::nullopt);

  // Installs a set, replacing any installed one whole.
  void loadModels(AsrModels models);
  // Decoder and joint present, and the front end the version needs (preprocessor and encoder for a
  // split version; the preprocessor alone for tdtCtc110m or with no set).
  bool isAvailable();
  // 1 for an installed tdtCtc110m set, else 2.
  int decoderLayerCount();
  std::vector<double> encoderLadderSeconds();
  // The config's override when set; else false for the v3 family, true otherwise (no set included).
  bool melChunkContext();
  // The installed set's version, if any.
  std::optional<AsrModelVersion> version();
  // The pieces of the known ids joined, "▁" turned into spaces, horizontal white space trimmed.
  std::string convertTokensToText(const std::vector<int>& tokenIds);
  // "audio_signal" float32 [1, n] (from the shared array cache) and "audio_length" int32 [1]
  // (`actualLength`, else n).
  platform::ml::MLDictionaryFeatureProvider preparePreprocessorInput(const std::vector<float>& samples,
                                                                      std::optional<std::int32_t> actualLength = {});
  std::set<int> punctuationTokenIds();
  const TokenVocabulary& vocabulary();
  // The prediction options every model run uses (empty output backings), made on first use.
  const platform::ml::MLPredictionOptions& predictionOptions();
  std::shared_ptr<ProgressStream> transcriptionProgressStream();
  void setWindowHandler(WindowHandler handler);
  WindowHandler windowHandler();
  const ASRConfig& config() const noexcept { return config_; }

  // Empties the shared array cache (on a worker); models stay.
  void reset();
  // Drops the installed set; the vocabulary stays for convertTokensToText.
  void cleanup();

 private:
  void install(AsrModels models);
  bool isAvailableLocked() const;

  std::mutex mutex_;
  AppLogger logger_{"ASR"};
  ASRConfig config_;
  std::shared_ptr<MLModel> preprocessorModel_;
  std::shared_ptr<MLModel> encoderModel_;
  std::vector<EncoderLadderFunction> encoderLadder_;
  std::shared_ptr<MLModel> decoderModel_;
  std::shared_ptr<MLModel> jointModel_;
  std::optional<AsrModels> asrModels_;
  std::shared_ptr<ProgressEmitter> progressEmitter_ = std::make_shared<ProgressEmitter>();
  TokenVocabulary vocabulary_;
  std::set<int> punctuationTokenIds_;
  std::optional<platform::ml::MLPredictionOptions> predictionOptions_;
  WindowHandler windowHandler_;
};

}  // namespace vocastrand::asr
