#pragma once
// The NeuTTS engine for library callers: loads the model set on first use (downloading it into the
// default cache when needed) and turns text into mono 24 kHz samples in a reference speaker's voice
// with an emotion. Safe to call from several threads: the lock guards only the model set, never a
// load or a synthesis, so calls interleave where they wait. Two calls that find no model set both
// load one, and the later store replaces the earlier (each logs its readiness); the progress
// handler runs without the lock held. The model set, once loaded, stays for the manager's life;
// each synthesis has its own decoder state. Log lines (category "NeuTtsManager"): "NeuTTS-2E models ready" after a load, and
// per synthesis "Synthesized 1.50s (75 codes): prefill 200ms, decode 40.0ms/token, codec 100ms".

#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "speech/foundation/TypedError.hpp"
#include "speech/models/DownloadTypes.hpp"
#include "speech/tts/neutts/NeuTtsModels.hpp"
#include "speech/tts/neutts/NeuTtsSynthesizer.hpp"

namespace vocastrand::neutts {

enum class NeuTtsSettingsErrorKind { invalidTopK, invalidTemperature };

class NeuTtsSettingsError : public ErrorFamily<NeuTtsSettingsErrorKind> {
 public:
  // "NeuTTS top-k must be at least 1 (got <value>)"
  static NeuTtsSettingsError invalidTopK(int value);
  // "NeuTTS temperature must be a finite number of at least 0, got <value>"
  static NeuTtsSettingsError invalidTemperature(float value, std::string description);
  double value() const noexcept { return value_; }
  std::string textForm() const override;

 private:
  NeuTtsSettingsError(Kind kind, std::string description, double value);
  double value_;
};

class NeuTtsManager {
 public:
  struct Audio {
    std::vector<float> samples;
    int sampleRate = 24000;
  };

  // `directory` replaces the default models root (TtsCacheDirectory::ensure() / "Models").
  explicit NeuTtsManager(std::optional<std::filesystem::path> directory = std::nullopt)
      : directory_(std::move(directory)) {}

  // Loads the model set unless it is loaded; its errors leave the manager without models.
  void initialize(const models::ProgressHandler& progressHandler = {}, std::stop_token stop = {});

  // Refuses topK below 1 and a temperature below 0 or not finite (NeuTtsSettingsError) before
  // anything else; loads the model set when needed; then the synthesizer's errors.
  Audio synthesize(std::string_view text, std::string_view speaker, std::string_view emotion, float temperature,
                   int topK, std::uint64_t seed);

  // The log line of one synthesis.
  static std::string summaryLine(const NeuTtsSynthesizer::Result& result);

 private:
  // The loaded model set, loading it first when there is none.
  NeuTtsModels loadedModels(const models::ProgressHandler& progressHandler, std::stop_token stop);

  std::mutex mutex_;
  std::optional<std::filesystem::path> directory_;
  std::optional<NeuTtsModels> models_;
};

}  // namespace vocastrand::neutts
