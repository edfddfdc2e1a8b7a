/*
 * Puts one mutex and one readiness flag in front of a model store and the synthesis functions. A
 * synthesis or session call takes the lock, checks the flag, settles the voice and then runs the
 * matching operation inside withModelStore, which hands it a context. Cloning takes the lock too
 * but skips the flag and loads its encoder on demand. Private helpers expect the lock to be held
 * already, because the mutex is not recursive.
 */
#include "speech/tts/pockettts/PocketTtsManager.hpp"

#include <string_view>
#include <utility>

#include "speech/models/FileSystem.hpp"
#include "speech/tts/pockettts/PocketTtsSessionBuilder.hpp"
#include "speech/tts/pockettts/PocketTtsVoiceCloner.hpp"

namespace vocastrand::tts::pockettts {

namespace synth = PocketTtsSynthesizer;

// The language goes to the store and is also kept here, since each request and session is built
// with it. isInitialized_ starts false, so synthesis is refused until initialize() has succeeded.
PocketTtsManager::PocketTtsManager(std::string defaultVoice, PocketTtsLanguage language,
                                   std::optional<std::filesystem::path> directory, PocketTtsPrecision precision,
                                   PocketTtsModelPlacement placement, PocketTtsComputeUnits computeUnits)
    : modelStore_(std::make_shared<PocketTtsModelStore>(language, std::move(directory), precision, placement,
                                                        std::move(computeUnits))),
      language_(language),
      defaultVoice_(std::move(defaultVoice)) {}

bool PocketTtsManager::isAvailable() {
  // The flag is read under the same lock that synthesis holds, so this call waits for a running
  // synthesis to end before it answers.
  std::lock_guard lock(mutex_);
  return isInitialized_;
}

void PocketTtsManager::initialize(std::stop_token stop) {
  std::lock_guard lock(mutex_);
  // The flag is set only after loading returns. If loading throws, the flag keeps its earlier
  // value: a first failure leaves the manager unavailable, a later one leaves it available.
  modelStore_->loadIfNeeded(stop);
  isInitialized_ = true;
  logger_.notice("PocketTtsManager initialized");
}

// Reads isInitialized_ without locking, so the caller must hold mutex_.
void PocketTtsManager::guard() const {
  if (!isInitialized_) throw PocketTTSError::modelNotFound("PocketTTS model not initialized");
}

// Returns a copy, taken under the caller's lock. Only an absent name selects the default; an empty
// string that is present is passed on as given.
std::string PocketTtsManager::voiceOrDefault(const std::optional<std::string>& voice) const {
  return voice ? *voice : defaultVoice_;
}

// The seed is left unset, so callers of these synthesis methods cannot fix it; only the session
// methods accept one.
synth::Request PocketTtsManager::request(const std::string& text, float temperature, int maxTokensPerChunk) const {
  return {.text = text, .temperature = temperature, .seed = std::nullopt, .maxTokensPerChunk = maxTokensPerChunk,
          .language = language_};
}

// Shared by the methods that take a voice name and return finished audio. The caller must hold
// mutex_; locking here again would lock a non-recursive mutex twice on one thread. The readiness
// check is included, so those callers do not repeat it.
synth::SynthesisResult PocketTtsManager::synthesizeLocked(const std::string& text, const std::optional<std::string>& voice,
                                                          float temperature, bool deEss, int maxTokensPerChunk,
                                                          std::stop_token stop) {
  guard();
  const std::string name = voiceOrDefault(voice);
  return synth::withModelStore(modelStore_, [&](const synth::Context& context) {
    return synth::synthesize(context, request(text, temperature, maxTokensPerChunk), name, deEss, stop);
  });
}

std::vector<std::uint8_t> PocketTtsManager::synthesize(const std::string& text, const std::optional<std::string>& voice,
                                                       float temperature, bool deEss, int maxTokensPerChunk,
                                                       std::stop_token stop) {
  std::lock_guard lock(mutex_);
  return synthesizeLocked(text, voice, temperature, deEss, maxTokensPerChunk, stop).audio;
}

std::vector<std::uint8_t> PocketTtsManager::synthesize(const std::string& text, const PocketTtsVoiceData& voiceData,
                                                       float temperature, bool deEss, int maxTokensPerChunk,
                                                       std::stop_token stop) {
  // With ready voice data there is no name to settle, so this overload goes round synthesizeLocked
  // and has to call guard() itself.
  std::lock_guard lock(mutex_);
  guard();
  return synth::withModelStore(modelStore_, [&](const synth::Context& context) {
           return synth::synthesize(context, request(text, temperature, maxTokensPerChunk), voiceData, deEss, stop);
         })
      .audio;
}

synth::SynthesisResult PocketTtsManager::synthesizeDetailed(const std::string& text, const std::optional<std::string>& voice,
                                                            float temperature, bool deEss, int maxTokensPerChunk,
                                                            std::stop_token stop) {
  std::lock_guard lock(mutex_);
  return synthesizeLocked(text, voice, temperature, deEss, maxTokensPerChunk, stop);
}

// The lock covers only the creation of the stream, so other calls on the manager can proceed while
// frames are being consumed. Unlike the other forms, it takes neither a de-essing choice nor a
// stop token.
synth::FrameStream PocketTtsManager::synthesizeStreaming(const std::string& text, const std::optional<std::string>& voice,
                                                         float temperature, int maxTokensPerChunk) {
  std::lock_guard lock(mutex_);
  guard();
  const std::string name = voiceOrDefault(voice);
  return synth::withModelStore(modelStore_, [&](const synth::Context& context) {
    return synth::synthesizeStreaming(context, request(text, temperature, maxTokensPerChunk), name);
  });
}

synth::FrameStream PocketTtsManager::synthesizeStreaming(const std::string& text, const PocketTtsVoiceData& voiceData,
                                                         float temperature, int maxTokensPerChunk) {
  std::lock_guard lock(mutex_);
  guard();
  return synth::withModelStore(modelStore_, [&](const synth::Context& context) {
    return synth::synthesizeStreaming(context, request(text, temperature, maxTokensPerChunk), voiceData);
  });
}

// Expects the caller to hold mutex_ and to have called guard(). Both makeSession overloads end
// here, so a named voice and supplied voice data give sessions built the same way.
std::shared_ptr<PocketTtsSession> PocketTtsManager::buildSession(const PocketTtsVoiceData& voiceData, float temperature,
                                                                 std::optional<std::uint64_t> seed) {
  return synth::withModelStore(modelStore_, [&](const synth::Context& context) {
    return synth::makeSession(context, voiceData, temperature, seed, language_);
  });
}

std::shared_ptr<PocketTtsSession> PocketTtsManager::makeSession(const std::optional<std::string>& voice,
                                                                float temperature, std::optional<std::uint64_t> seed) {
  std::lock_guard lock(mutex_);
  guard();
  // The name is resolved to voice data before any session work, so a failed lookup ends the call
  // with no session made.
  const auto voiceData = modelStore_->voiceData(voiceOrDefault(voice));
  return buildSession(*voiceData, temperature, seed);
}

std::shared_ptr<PocketTtsSession> PocketTtsManager::makeSession(const PocketTtsVoiceData& voiceData, float temperature,
                                                                std::optional<std::uint64_t> seed) {
  std::lock_guard lock(mutex_);
  guard();
  return buildSession(voiceData, temperature, seed);
}

void PocketTtsManager::synthesizeToFile(const std::string& text, const std::filesystem::path& outputFile,
                                        const std::optional<std::string>& voice, float temperature, bool deEss,
                                        int maxTokensPerChunk, std::stop_token stop) {
  // Held through the write as well, so two calls on this manager cannot interleave their files.
  // Readiness is checked inside synthesizeLocked, before the file is touched.
  std::lock_guard lock(mutex_);
  const auto audio = synthesizeLocked(text, voice, temperature, deEss, maxTokensPerChunk, stop).audio;
  // The view carries an explicit length, so zero bytes in the audio do not cut the output short.
  // It refers to the local vector, which must outlive the write.
  models::writeFileAtomically(outputFile,
                              std::string_view(reinterpret_cast<const char*>(audio.data()), audio.size()));
  // Logs the file name alone, without its directory.
  logger_.notice("Saved synthesized audio to: " + outputFile.filename().string());
}

void PocketTtsManager::setDefaultVoice(std::string voice) {
  // Waits for a running call to finish, so the default never changes halfway through one; the new
  // name applies from the next call.
  std::lock_guard lock(mutex_);
  defaultVoice_ = std::move(voice);
}

void PocketTtsManager::cleanup() {
  std::lock_guard lock(mutex_);
  // Clears the flag and nothing else. The store stays in place, and a later initialize() goes
  // through loadIfNeeded again to restore availability.
  isInitialized_ = false;
}

bool PocketTtsManager::isVoiceCloningAvailable() {
  std::lock_guard lock(mutex_);
  return modelStore_->isMimiEncoderAvailable();
}

// No guard() here: cloning needs the encoder, not the synthesis models, so it works before
// initialize() and after cleanup(). The encoder must be loaded before the store is asked to clone.
PocketTtsVoiceData PocketTtsManager::cloneVoice(const std::filesystem::path& audioFile, std::stop_token stop) {
  std::lock_guard lock(mutex_);
  modelStore_->loadMimiEncoderIfNeeded(stop);
  return modelStore_->cloneVoice(audioFile);
}

PocketTtsVoiceData PocketTtsManager::cloneVoice(std::span<const float> samples, std::stop_token stop) {
  std::lock_guard lock(mutex_);
  modelStore_->loadMimiEncoderIfNeeded(stop);
  return modelStore_->cloneVoice(samples);
}

// Takes no lock because it uses only its arguments and no member of the manager; it can run beside
// a synthesis.
void PocketTtsManager::saveClonedVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& file) {
  PocketTtsVoiceCloner::saveVoice(voice, file);
}

PocketTtsVoiceData PocketTtsManager::cloneVoiceToFile(const std::filesystem::path& audioFile,
                                                      const std::filesystem::path& voiceFile, std::stop_token stop) {
  // Repeats the cloning steps instead of calling cloneVoice, which would try to take the same
  // mutex again. If saving throws, the caller receives no voice either, although the cloning
  // itself succeeded.
  std::lock_guard lock(mutex_);
  modelStore_->loadMimiEncoderIfNeeded(stop);
  auto voice = modelStore_->cloneVoice(audioFile);
  PocketTtsVoiceCloner::saveVoice(voice, voiceFile);
  return voice;
}

// Like saving, this needs neither the lock nor the store. The result is handed to the caller and
// not registered under a name, so it is used through the overloads that take voice data.
PocketTtsVoiceData PocketTtsManager::loadClonedVoice(const std::filesystem::path& file) {
  return PocketTtsVoiceCloner::loadVoice(file);
}

}  // namespace vocastrand::tts::pockettts
