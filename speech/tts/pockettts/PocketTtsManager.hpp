#pragma once
// The entry to the PocketTTS engine: made with a language, a default voice and the model options;
// initialize() makes its model store ready (downloading and loading on first use); then it turns
// text into speech as WAV bytes, a detailed result, a stream of 80-ms frames or a WAV file, opens
// incremental sessions, and clones voices (from a recording, to and from voice files).
//
// The manager holds no model or voice data: voices are cached by name in its store; synthesis runs
// the PocketTtsSynthesizer operations with the manager's store bound (withModelStore) and the
// manager's language. An absent voice name means the default voice at the moment the call starts.
// Synthesis and sessions need initialize() first, else they fail with
// PocketTTSError::modelNotFound("PocketTTS model not initialized"); cleanup() makes the manager
// unavailable again without unloading anything. Cloning and voice files work in every state.
//
// Threads: an actor. Every public member takes the manager's lock for its whole run, so calls
// through one manager run one after another (a stream or session it returned goes on generating
// on its own thread after the call). Calls through different managers run side by side, each with
// its own store.
//
// Memory: each synthesis step replaces a few arrays of 4 MiB. With the C library's defaults every
// one of them is a fresh mapping faulted in page by page; the speech server therefore keeps freed
// memory for reuse (server/ProcessMemory.hpp). The manager does not change the process's allocator
// settings itself: a program that embeds it for continuous speech should make the same call at
// start-up (the PocketTTS benchmarks do).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "speech/foundation/AppLogger.hpp"
#include "speech/tts/pockettts/PocketTtsConfig.hpp"
#include "speech/tts/pockettts/PocketTtsConstantsLoader.hpp"
#include "speech/tts/pockettts/PocketTtsModelStore.hpp"
#include "speech/tts/pockettts/PocketTtsSession.hpp"
#include "speech/tts/pockettts/PocketTtsSynthesizer.hpp"

namespace vocastrand::tts::pockettts {

class PocketTtsManager {
 public:
  PocketTtsManager(std::string defaultVoice, PocketTtsLanguage language,
                   std::optional<std::filesystem::path> directory = std::nullopt,
                   PocketTtsPrecision precision = PocketTtsPrecision::fp16,
                   PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu, PocketTtsComputeUnits computeUnits = {});
  PocketTtsManager(const PocketTtsManager&) = delete;
  PocketTtsManager& operator=(const PocketTtsManager&) = delete;

  PocketTtsLanguage language() const noexcept { return language_; }
  bool isAvailable();

  // The store's loadIfNeeded, then ready; its errors pass through and leave the state as it was.
  void initialize(std::stop_token stop = {});

  std::vector<std::uint8_t> synthesize(const std::string& text, const std::optional<std::string>& voice,
                                       float temperature = PocketTtsConstants::temperature, bool deEss = true,
                                       int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk,
                                       std::stop_token stop = {});
  std::vector<std::uint8_t> synthesize(const std::string& text, const PocketTtsVoiceData& voiceData,
                                       float temperature = PocketTtsConstants::temperature, bool deEss = true,
                                       int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk,
                                       std::stop_token stop = {});
  PocketTtsSynthesizer::SynthesisResult synthesizeDetailed(const std::string& text, const std::optional<std::string>& voice,
                                                           float temperature = PocketTtsConstants::temperature,
                                                           bool deEss = true,
                                                           int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk,
                                                           std::stop_token stop = {});
  PocketTtsSynthesizer::FrameStream synthesizeStreaming(const std::string& text, const std::optional<std::string>& voice,
                                                        float temperature = PocketTtsConstants::temperature,
                                                        int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
  PocketTtsSynthesizer::FrameStream synthesizeStreaming(const std::string& text, const PocketTtsVoiceData& voiceData,
                                                        float temperature = PocketTtsConstants::temperature,
                                                        int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
  std::shared_ptr<PocketTtsSession> makeSession(const std::optional<std::string>& voice,
                                                float temperature = PocketTtsConstants::temperature,
                                                std::optional<std::uint64_t> seed = std::nullopt);
  std::shared_ptr<PocketTtsSession> makeSession(const PocketTtsVoiceData& voiceData,
                                                float temperature = PocketTtsConstants::temperature,
                                                std::optional<std::uint64_t> seed = std::nullopt);

  // Synthesises first, then replaces the file atomically: on any failure an existing file at
  // `outputFile` stays as it was.
  void synthesizeToFile(const std::string& text, const std::filesystem::path& outputFile,
                        const std::optional<std::string>& voice, float temperature = PocketTtsConstants::temperature,
                        bool deEss = true, int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk,
                        std::stop_token stop = {});

  // Stored unverified: a bad name surfaces at the next call that uses the default.
  void setDefaultVoice(std::string voice);
  void cleanup();

  bool isVoiceCloningAvailable();
  PocketTtsVoiceData cloneVoice(const std::filesystem::path& audioFile, std::stop_token stop = {});
  PocketTtsVoiceData cloneVoice(std::span<const float> samples, std::stop_token stop = {});
  void saveClonedVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& file);
  PocketTtsVoiceData cloneVoiceToFile(const std::filesystem::path& audioFile, const std::filesystem::path& voiceFile,
                                      std::stop_token stop = {});
  PocketTtsVoiceData loadClonedVoice(const std::filesystem::path& file);

 private:
  void guard() const;
  std::string voiceOrDefault(const std::optional<std::string>& voice) const;
  PocketTtsSynthesizer::Request request(const std::string& text, float temperature, int maxTokensPerChunk) const;
  PocketTtsSynthesizer::SynthesisResult synthesizeLocked(const std::string& text, const std::optional<std::string>& voice,
                                                         float temperature, bool deEss, int maxTokensPerChunk,
                                                         std::stop_token stop);
  std::shared_ptr<PocketTtsSession> buildSession(const PocketTtsVoiceData& voiceData, float temperature,
                                                 std::optional<std::uint64_t> seed);

  const AppLogger logger_{"PocketTtsManager"};
  const std::shared_ptr<PocketTtsModelStore> modelStore_;
  const PocketTtsLanguage language_;
  std::mutex mutex_;
  std::string defaultVoice_;
  bool isInitialized_ = false;
};

}  // namespace vocastrand::tts::pockettts
