#pragma once
// The incremental form of PocketTTS synthesis: a caller feeds texts one at a time (enqueue) and
// reads one continuous stream of 24 kHz frames (frames). Each non-empty text is one utterance: it is
// trimmed, chunked, and every chunk is conditioned on the voice and its own tokens, then stepped
// frame by frame until its end of speech. The Mimi decoder state and the random generator run on
// across chunks and utterances, so consecutive texts join without a seam.
//
// Two generation paths, chosen by what the session was built with (PocketTtsSessionBuilder):
//   key/value cache  every chunk starts from a deep copy of the voice-conditioned cache made at
//                    construction and conditions its tokens through the batched or the single-step
//                    conditioner;
//   stateful         the caches live in a PocketTtsStateEngine made on the first chunk, restored for
//                    each chunk from a half-precision snapshot of the voice built once.
//
// Life: start() launches the generation thread, which waits for texts. finish() lets the queued
// texts play out and then ends `frames` normally; cancel() stops after the step under way; a
// consumer that drops its FrameStream (or stops a next() through its stop token) cancels the same
// way. A chunk's error ends `frames` with that error after the frames already delivered; later
// texts are never generated. Once `frames` has ended, enqueue drops its texts silently.
//
// Threads: enqueue, finish and frames() may be called from any thread; start and cancel take the
// session's lock (cancel waits for the generation thread to end, unless it is that thread). Only the
// generation thread touches the Mimi state, the generator, the engine and the voice snapshot. The
// generation thread keeps the session alive while it runs; the end of `frames` may be reported on
// it, and the handler that reacts only asks for the stop (it never waits for that thread).
//
// Log lines (category "PocketTtsSession") give the lengths of texts at info and the texts
// themselves only at debug: the texts are the user's.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/ml/MLModel.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/foundation/Channel.hpp"
#include "speech/tts/pockettts/PocketTtsConfig.hpp"
#include "speech/tts/pockettts/PocketTtsConstantsLoader.hpp"
#include "speech/tts/pockettts/PocketTtsKVCache.hpp"
#include "speech/tts/pockettts/PocketTtsLayerKeys.hpp"
#include "speech/tts/pockettts/PocketTtsMimiDecoder.hpp"
#include "speech/tts/pockettts/PocketTtsStateEngine.hpp"
#include "speech/tts/pockettts/PocketTtsSynthesisContext.hpp"
#include "speech/tts/pockettts/SeededRNG.hpp"

namespace vocastrand::tts::pockettts {

class PocketTtsSession : public std::enable_shared_from_this<PocketTtsSession> {
 public:
  // What both paths need.
  struct Common {
    PocketTtsSynthesizer::MimiState mimiState;
    std::shared_ptr<const PocketTtsConstantsBundle> constants;
    platform::ml::MLModelPtr mimiModel;
    PocketTtsMimiKeys mimiKeys;
    platform::ml::MLMultiArrayPtr bosEmb;
    float temperature = PocketTtsConstants::temperature;
    std::uint64_t seed = 0;
    PocketTtsLanguage language = PocketTtsLanguage::english;
  };

  // The key/value-cache path.
  struct KVCacheParts {
    KVCacheState voiceKVSnapshot;  // the voice-conditioned cache; never advanced itself
    platform::ml::MLModelPtr condModel;
    platform::ml::MLModelPtr condPrefillModel;  // the batched conditioner, or condModel
    bool useCondPrefill = false;
    platform::ml::MLModelPtr stepModel;
    platform::ml::MLModelPtr flowModel;
    PocketTtsLayerKeys condLayerKeys;
    std::optional<PocketTtsLayerKeys> condPrefillLayerKeys;
    PocketTtsLayerKeys flowlmLayerKeys;
  };

  // The stateful path.
  struct StateParts {
    PocketTtsStateModels stateModels;
    PocketTtsVoiceData voiceData;
  };

  // The token budget per chunk is effectiveMaxTokensPerChunk(512, the cache's position) for the
  // key/value-cache path and of `maxTokensPerChunk` and the voice's cache position for the stateful
  // one; its errors are thrown and no session exists. The session is not started.
  static std::shared_ptr<PocketTtsSession> make(Common common, KVCacheParts parts);
  static std::shared_ptr<PocketTtsSession> make(Common common, StateParts parts, int maxTokensPerChunk);

  ~PocketTtsSession();
  PocketTtsSession(const PocketTtsSession&) = delete;
  PocketTtsSession& operator=(const PocketTtsSession&) = delete;

  // The consumer side of the audio: one consumer reads it to its end (it may be moved out).
  PocketTtsSynthesizer::FrameStream& frames() noexcept { return frames_; }

  void enqueue(std::string text);
  void finish();
  // Stops generation (the step under way finishes and is delivered), ends the text input and waits
  // until the generation thread has ended.
  void cancel();
  // Launches the generation thread and watches the end of `frames`; later calls do nothing.
  void start();

  int maxTokensPerChunk() const noexcept { return maxTokensPerChunk_; }
  int voiceCachePosition() const noexcept { return voiceCachePosition_; }
  bool usesStateEngine() const noexcept { return stateParts_.has_value(); }
  bool usesCondPrefill() const noexcept { return kvParts_ && kvParts_->useCondPrefill; }

 private:
  struct Private {};

 public:
  PocketTtsSession(Private, Common common, std::optional<KVCacheParts> kvParts, std::optional<StateParts> stateParts,
                   int voiceCachePosition, int maxTokensPerChunk);

 private:
  void requestStop();
  void generateLoop(std::stop_token stop);
  void generateChunk(const std::string& text, bool isMidSentence, int chunkIndex, int chunkCount, int utteranceIndex,
                     std::stop_token stop);
  void generateChunkKVCache(const std::string& text, bool isMidSentence, int chunkIndex, int chunkCount,
                            int utteranceIndex, std::stop_token stop);
  void generateChunkStateful(const std::string& text, bool isMidSentence, int chunkIndex, int chunkCount,
                             int utteranceIndex, std::stop_token stop);
  PocketTtsStateEngine& stateEngine();
  const PocketTtsStateEngine::Fp16Snapshot& stateVoiceFp16Snapshot(PocketTtsStateEngine& engine);
  void deliver(std::vector<float> samples, int frameIndex, int chunkIndex, int chunkCount, int utteranceIndex);

  const AppLogger logger_{"PocketTtsSession"};
  std::shared_ptr<Channel<PocketTtsSynthesizer::AudioFrame>> frameChannel_;
  PocketTtsSynthesizer::FrameStream frames_;
  std::shared_ptr<Channel<std::string>> texts_;

  // Fixed after construction.
  const Common common_;
  const std::optional<KVCacheParts> kvParts_;
  const std::optional<StateParts> stateParts_;
  const int voiceCachePosition_;
  const int maxTokensPerChunk_;

  // The generation thread's own.
  PocketTtsSynthesizer::MimiState mimiState_;
  SeededRNG rng_;
  std::unique_ptr<PocketTtsStateEngine> stateEngine_;
  std::optional<PocketTtsStateEngine::Fp16Snapshot> stateVoiceSnapshot_;

  std::mutex mutex_;  // the session's lock: start, cancel
  std::stop_source stop_;
  std::thread generation_;
  std::mutex endedMutex_;
  std::condition_variable ended_;
  bool loopEnded_ = false;
};

}  // namespace vocastrand::tts::pockettts
