#pragma once
// Everything one PocketTTS engine loads: the models of its placement with their output keys, the
// constants of its language pack, the voices it was asked for, the Mimi encoder for voice cloning
// and the speaker projection that re-places cloned voices. Files come through
// PocketTtsResourceDownloader; each item is loaded on first use and kept for the store's life.
//
// Models by placement, opened in this order from the language root:
//   gpu       cond_prefill, flowlm_step (fp16) or flowlm_stepv2 (int8), flow_decoder_fused, mimi_decoder
//   ane       cond_prefill_ane, flowlm_step_ane, flow_decoder_fused, mimi_decoder
//   aneState  pocket_state (functions "prefill" and "generate", one program, one state layout), mimi_decoder
// A model that cannot be opened (or whose keys or constants cannot be read) is taken for a broken
// download: the language root is purged and fetched once more before the second and last try
// (LoadRecovery). Fields are assigned only when every step succeeded, so a failed load leaves the
// store unloaded and the next call starts afresh.
//
// Thread safety: every member may be called from any thread. One mutex guards the fields and is
// never held across a download or a model load; overlapping first calls for one item (the load,
// one voice, the encoder) share one attempt and its outcome. Log lines go to the subsystem
// "com.vocastrand.tts", category "PocketTtsModelStore".
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/tts/pockettts/PocketTtsConfig.hpp"
#include "speech/tts/pockettts/PocketTtsConstantsLoader.hpp"
#include "speech/tts/pockettts/PocketTtsLayerKeys.hpp"
#include "speech/tts/pockettts/PocketTtsMimiDecoder.hpp"
#include "speech/tts/pockettts/PocketTtsStateEngine.hpp"
#include "speech/tts/pockettts/PocketTtsVoiceCloner.hpp"

namespace vocastrand::tts::pockettts {

namespace detail {
// One attempt that overlapping callers share: the first runs it, the others wait for its outcome.
template <class T>
struct SharedAttempt {
  std::promise<T> promise;
  std::shared_future<T> outcome = promise.get_future().share();
};
}  // namespace detail

class PocketTtsModelStore {
 public:
  PocketTtsModelStore(PocketTtsLanguage language, std::optional<std::filesystem::path> directory,
                      PocketTtsPrecision precision, PocketTtsModelPlacement placement, PocketTtsComputeUnits computeUnits);
  ~PocketTtsModelStore();
  PocketTtsModelStore(const PocketTtsModelStore&) = delete;
  PocketTtsModelStore& operator=(const PocketTtsModelStore&) = delete;

  PocketTtsLanguage language() const noexcept { return language_; }
  PocketTtsPrecision precision() const noexcept { return precision_; }
  PocketTtsModelPlacement placement() const noexcept { return placement_; }
  const PocketTtsComputeUnits& computeUnits() const noexcept { return computeUnits_; }

  // Downloads what is missing and loads the placement's models, keys and constants once. Returns
  // at once when loaded. Throws the downloader's, the runtime's, the key discovery's and the
  // constants' errors, or PocketTTSError::processingFailed for aneState on a system that lacks
  // state-holding models.
  void loadIfNeeded(std::stop_token stop = {});

  // Accessors: PocketTTSError::modelNotFound("PocketTTS <item> not loaded") when absent.
  PocketTtsStateModels stateModels() const;
  platform::ml::MLModelPtr condStep() const;
  platform::ml::MLModelPtr condPrefill() const;
  bool hasCondPrefill() const;
  std::optional<PocketTtsLayerKeys> condPrefillStepLayerKeys() const;
  platform::ml::MLModelPtr flowlmStep() const;
  platform::ml::MLModelPtr flowDecoder() const;
  platform::ml::MLModelPtr mimiDecoder() const;
  std::shared_ptr<const PocketTtsConstantsBundle> constants() const;
  PocketTtsLayerKeys condStepLayerKeys() const;
  PocketTtsLayerKeys flowLMStepLayerKeys() const;
  PocketTtsMimiKeys mimiDecoderKeys() const;
  // The language root; "PocketTTS repository not loaded" before a download step succeeded.
  std::filesystem::path repoDir() const;

  // The voice `name` (exact text), fetched and parsed once and kept. Throws modelNotFound
  // "PocketTTS repository not loaded" before the pack is present, and the downloader's errors.
  std::shared_ptr<const PocketTtsVoiceData> voiceData(const std::string& name, std::stop_token stop = {});

  // The pack's own encoder for languages other than English, else (or when it is unavailable) the
  // shared one. Loaded once.
  void loadMimiEncoderIfNeeded(std::stop_token stop = {});
  // "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first." when absent.
  platform::ml::MLModelPtr mimiEncoder() const;
  // Whether an encoder folder exists (the pack's or the shared one); reads the disk only.
  bool isMimiEncoderAvailable() const;

  // A voice from a recording, through the loaded encoder; with the shared encoder the frames are
  // re-placed by the speaker projection when its two files can be had (read from the language root
  // of the configuration, fetched when missing for languages other than English). The result is
  // not added to the voice cache.
  PocketTtsVoiceData cloneVoice(const std::filesystem::path& audioFile);
  PocketTtsVoiceData cloneVoice(std::span<const float> samples);

 private:
  struct Loaded;
  using EncoderChoice = std::pair<platform::ml::MLModelPtr, bool>;  // the model, whether pack-local

  Loaded openModels(const std::filesystem::path& languageRoot) const;
  Loaded openStatePipeline(const std::filesystem::path& languageRoot) const;
  EncoderChoice openMimiEncoder(std::stop_token stop) const;
  // A field of the loaded set, or modelNotFound(text) when nothing or not that item is loaded.
  template <class Get>
  auto loadedField(Get&& get, const char* text) const;
  std::optional<PocketTtsVoiceCloner::SpeakerProjection> loadSpeakerProjection();
  std::optional<PocketTtsVoiceCloner::SpeakerProjection> projectionForClone();

  const AppLogger logger_;
  const PocketTtsLanguage language_;
  const std::optional<std::filesystem::path> directory_;
  const PocketTtsPrecision precision_;
  const PocketTtsModelPlacement placement_;
  const PocketTtsComputeUnits computeUnits_;

  mutable std::mutex mutex_;
  std::shared_ptr<const Loaded> loaded_;
  std::optional<std::filesystem::path> languageRootDirectory_;
  std::map<std::string, std::shared_ptr<const PocketTtsVoiceData>> voiceCache_;
  platform::ml::MLModelPtr mimiEncoderModel_;
  bool mimiEncoderIsPackLocal_ = false;
  std::optional<PocketTtsVoiceCloner::SpeakerProjection> speakerProjectionCache_;

  std::shared_ptr<detail::SharedAttempt<bool>> loading_;
  std::map<std::string, std::shared_ptr<detail::SharedAttempt<std::shared_ptr<const PocketTtsVoiceData>>>> voicesInFlight_;
  std::shared_ptr<detail::SharedAttempt<EncoderChoice>> encoderLoading_;
};

}  // namespace vocastrand::tts::pockettts
