#pragma once
// Live transcription of several audio sources at once: the Parakeet TDT model set is loaded once
// and shared by every sliding-window manager the session creates (at most one per source), and
// beside them at most one streaming recognizer ("engine") per source, created by catalogue variant
// (each engine loads its own family's models).
//
// An actor: every operation takes the session's lock, also while models load and a manager
// starts, so two creations for one source cannot both register. Logging under
// "SlidingWindowSession".
#include <map>
#include <memory>
#include <optional>

#include "speech/asr/AsrModels.hpp"
#include "speech/asr/sliding/SlidingWindowAsrConfig.hpp"
#include "speech/asr/sliding/SlidingWindowAsrManager.hpp"
#include "speech/asr/streaming/StreamingAsrManager.hpp"
#include "speech/asr/streaming/StreamingModelVariant.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/foundation/AudioSampleSource.hpp"

namespace vocastrand::asr::sliding {

class SlidingWindowAsrSession {
 public:
  SlidingWindowAsrSession();

  // Downloads (when missing) and loads the v3 int8 set from the default models folder, once.
  void loadModels();
  // The source's manager when it has one (the configuration is then not used, with a warning);
  // otherwise the models are loaded if needed and a new manager over them is started and
  // registered. Throws the loading error, SlidingWindowAsrError::modelsNotLoaded, or the manager's
  // load or start error; nothing is registered then.
  std::shared_ptr<SlidingWindowAsrManager> createStream(AudioSource source, const SlidingWindowAsrConfig& config);
  std::shared_ptr<SlidingWindowAsrManager> getStream(AudioSource source);
  // Unregisters the manager (not cancelled: whoever holds it keeps a running manager).
  void removeStream(AudioSource source);
  std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> activeStreams();

  // The source's engine when it has one, whatever its variant (with a warning); otherwise a new
  // engine of the variant, loaded and registered. Throws the engine's loading error.
  std::shared_ptr<streaming::StreamingAsrManager> createEngine(streaming::StreamingModelVariant variant,
                                                                AudioSource source);
  std::shared_ptr<streaming::StreamingAsrManager> getEngine(AudioSource source);
  void removeEngine(AudioSource source);

  // Cancels every manager, resets every engine (failures ignored), empties both registries and
  // drops the model set.
  void cleanup();

  bool hasLoadedModels();

 private:
  void loadModelsLocked();

  std::mutex mutex_;
  AppLogger logger_{"SlidingWindowSession"};
  std::optional<AsrModels> loadedModels_;
  std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> streams_;
  std::map<AudioSource, std::shared_ptr<streaming::StreamingAsrManager>> engines_;
};

}  // namespace vocastrand::asr::sliding
