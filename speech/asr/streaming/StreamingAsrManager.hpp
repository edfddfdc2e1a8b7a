#pragma once
// The one interface every streaming recognizer stands behind, so a caller can drive any of them the
// same way: load → append audio and process buffered chunks (partial transcripts arrive through the
// callback) → finish for the final text → reset before the next utterance → cleanup.
//
// Every implementation takes one mutex of its own for the whole of each operation, so operations
// run one at a time; callbacks are called after that mutex is released, in the order their texts
// were produced, on the thread of the operation that produced them (any thread).
//
// The operations that run chunks take a stop token. It is checked before each chunk and before each
// decoding step; a stopped operation throws platform::CancellationError after delivering the
// callbacks of the chunks it finished. The chunk it stopped in leaves no trace (its samples stay
// buffered, its tokens, caches and decoder state are not kept), so the manager stays usable and
// a later call goes on from that chunk as if nothing had happened.
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio/AudioFormat.hpp"

namespace vocastrand::asr::streaming {

// Receives a complete transcript (never an increment). May be called from any thread.
using TranscriptCallback = std::function<void(const std::string&)>;
// Callbacks owed by an operation, with their texts in the order produced, called once its lock is
// released.
using TranscriptNotices = std::vector<std::pair<TranscriptCallback, std::string>>;

class StreamingAsrManager {
 public:
  virtual ~StreamingAsrManager() = default;

  virtual std::string displayName() const = 0;
  // Obtains (downloading when missing) and loads every model and vocabulary the recognizer needs.
  virtual void loadModels() = 0;
  // Converts the buffer to 16 kHz mono float samples and appends them; processes nothing.
  virtual void appendAudio(const platform::audio::AudioPCMBuffer& buffer) = 0;
  // Processes every complete chunk of pending audio.
  virtual void processBufferedAudio(std::stop_token stop = {}) = 0;
  // Processes what audio remains (padded as the recognizer requires); returns the final transcript.
  // A stopped finish closes nothing: the utterance goes on.
  virtual std::string finish(std::stop_token stop = {}) = 0;
  // Forgets audio, tokens and recurrent state; loaded models stay.
  virtual void reset() = 0;
  // Releases the models; loadModels must run again before more audio is processed.
  virtual void cleanup() = 0;
  virtual void setPartialTranscriptCallback(TranscriptCallback callback) = 0;
  virtual std::string getPartialTranscript() const = 0;
};

// Extra per-token data that only some recognizers keep.
class StreamingAsrTokenTimestampProvider {
 public:
  virtual ~StreamingAsrTokenTimestampProvider() = default;
  // One start time in milliseconds per accumulated token.
  virtual std::vector<std::int64_t> getTokenTimestampsMs() const = 0;
};

class StreamingAsrRawTokenProvider {
 public:
  virtual ~StreamingAsrRawTokenProvider() = default;
  // One raw vocabulary piece per accumulated token.
  virtual std::vector<std::string> getRawTokenStrings() const = 0;
};

class StreamingAsrEouProvider {
 public:
  virtual ~StreamingAsrEouProvider() = default;
  // The times in milliseconds at which end of utterance was confirmed.
  virtual std::vector<std::int64_t> getEouTimestampsMs() const = 0;
};

}  // namespace vocastrand::asr::streaming
