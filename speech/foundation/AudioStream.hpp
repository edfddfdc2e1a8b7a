#pragma once
// Cuts live audio that arrives in batches of any size into fixed-length, possibly overlapping
// chunks (for example 1-second chunks every 0.5 seconds) for models that process windows.
//
// Audio is written as float samples (mono, at the stream's rate), PCM buffers or capture sample
// buffers (converted to mono float at the stream's rate first). Every chunk carries the stream
// time in seconds of its first sample. A write may carry the stream time at which the batch
// ends: gaps before it are filled with silence, overlaps overwrite the newest samples.
//
// Chunks go to a bound callback the moment they are complete (on the writing thread, outside the
// stream's lock, so a callback may write to the stream again) or wait to be polled.
//
// Thread safety: every method may be called from any thread. Changes run under an exclusive
// lock, availability checks under a shared one. Asynchronous callbacks run on threads of their
// own, one per chunk, in any order.

#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ranges>
#include <shared_mutex>
#include <span>
#include <vector>

#include "platform/audio/AudioFormat.hpp"
#include "speech/foundation/AudioConverter.hpp"
#include "speech/foundation/TypedError.hpp"

namespace vocastrand {

enum class AudioStreamChunkingStrategy {
  useFixedSkip,   // chunks start exactly one hop apart; nothing is skipped while the buffer has room
  useMostRecent,  // chunks hold the newest samples; a late reader gets the latest audio
};

enum class AudioStreamStartupStrategy {
  startSilent,       // as if a full overlap of silence had been written before the start
  rampUpChunkSize,   // the first chunk holds one hop; each next one a hop more, up to a full chunk
  waitForFullChunk,  // no chunk before a full chunk of audio
};

// invalidStreamTime: a start or batch time that is not finite, or whose sample position lies
// beyond 2^53 samples (where sample counts stop being exact).
enum class AudioStreamErrorKind { bufferTooSmall, invalidChunkSkip, invalidChunkDuration, invalidStreamTime };

class AudioStreamError : public ErrorFamily<AudioStreamErrorKind> {
 public:
  explicit AudioStreamError(Kind kind);
  std::string textForm() const override;
};

// Scheduling hint of asynchronous consumers (recorded; every consumer thread runs at the
// process's normal priority).
enum class TaskPriority { high, medium, low, userInitiated, utility, background };

class AudioStream {
 public:
  struct Chunk {
    std::vector<float> chunk;
    double chunkStartTime = 0;
  };
  // May throw; the error ends the write that delivered the chunk.
  using ChunkCallback = std::function<void(std::vector<float> chunk, double chunkStartTime)>;

  // chunkSkip absent: back-to-back chunks (skip = duration). bufferCapacitySeconds absent:
  // duration + skip. Throws AudioStreamError (invalidChunkDuration, invalidChunkSkip,
  // bufferTooSmall, invalidStreamTime, tested in that order) and std::invalid_argument for a sample
  // rate that is not finite and positive.
  AudioStream(double chunkDuration, std::optional<double> chunkSkip = std::nullopt, double streamStartTime = 0,
              AudioStreamChunkingStrategy chunkingStrategy = AudioStreamChunkingStrategy::useFixedSkip,
              AudioStreamStartupStrategy startupStrategy = AudioStreamStartupStrategy::waitForFullChunk,
              double sampleRate = 16000, std::optional<double> bufferCapacitySeconds = std::nullopt);
  AudioStream(const AudioStream&) = delete;
  AudioStream& operator=(const AudioStream&) = delete;

  double sampleRate() const noexcept { return sampleRate_; }
  double chunkDuration() const noexcept { return chunkDuration_; }
  double chunkSkip() const noexcept { return chunkSkip_; }
  std::int64_t chunkSize() const noexcept { return chunkSize_; }
  std::int64_t skipSize() const noexcept { return skipSize_; }
  double chunkOverlap() const noexcept { return chunkDuration_ - chunkSkip_; }
  std::int64_t overlapSize() const noexcept { return chunkSize_ - skipSize_; }
  std::int64_t bufferCapacity() const noexcept { return static_cast<std::int64_t>(buffer_.size()); }
  AudioStreamChunkingStrategy chunkingStrategy() const noexcept { return chunkingStrategy_; }
  bool hasNewChunk() const;

  // Each bind replaces the callback bound before.
  void bind(ChunkCallback callback);
  // The chunk is copied into a new C (any container constructible from two float iterators).
  template <class C>
  void bind(std::function<void(C, double)> callback) {
    bind(ChunkCallback([callback = std::move(callback)](std::vector<float> chunk, double time) {
      callback(C(chunk.begin(), chunk.end()), time);
    }));
  }
  // For each chunk a new thread runs `callback`; the writer does not wait for it. The callback
  // must not throw (an escaping error is logged as a fault and dropped).
  void bindAsync(TaskPriority priority, std::function<void(std::vector<float>, double)> callback);
  template <class C>
  void bindAsync(TaskPriority priority, std::function<void(C, double)> callback) {
    bindAsync(priority, std::function<void(std::vector<float>, double)>(
                            [callback = std::move(callback)](std::vector<float> chunk, double time) {
                              callback(C(chunk.begin(), chunk.end()), time);
                            }));
  }
  void unbind();

  // `time`, when given, is the stream time at which the batch ends (just after its last
  // sample). Delivers every chunk this write completes (and any left from before) to the bound
  // callback before returning; an error from the callback is rethrown after the batch is stored.
  // A time the stream cannot place throws AudioStreamError(invalidStreamTime) before anything is
  // stored.
  void write(std::span<const float> samples, std::optional<double> time = std::nullopt);
  template <std::ranges::input_range R>
    requires(!std::ranges::contiguous_range<R>)
  void write(const R& samples, std::optional<double> time = std::nullopt) {
    const std::vector<float> copy(std::ranges::begin(samples), std::ranges::end(samples));
    write(std::span<const float>(copy), time);
  }
  // Converted to mono float at the stream's rate first; a conversion error
  // (AudioConverterError) ends the call before anything is stored.
  void write(const platform::audio::AudioPCMBuffer& buffer, std::optional<double> time = std::nullopt);
  void write(const platform::audio::SampleBuffer& sampleBuffer, std::optional<double> time = std::nullopt);

  std::optional<Chunk> readChunkIfAvailable();
  // Takes a chunk, if any, copies it into a new C and calls `body` (outside the lock). An error
  // from `body` is passed on; the chunk is consumed all the same.
  template <class C, class Body>
  auto withChunkIfAvailable(Body&& body) -> std::optional<decltype(body(std::declval<C>(), 0.0))> {
    auto chunk = readChunkIfAvailable();
    if (!chunk) return std::nullopt;
    return body(C(chunk->chunk.begin(), chunk->chunk.end()), chunk->chunkStartTime);
  }

 private:
  std::int64_t shiftTarget() const noexcept;
  void appendZeros(std::int64_t count, std::int64_t beforeAdding);
  void append(const float* samples, std::int64_t count);
  std::int64_t prepareToAppendAndReturnNumAdded(std::int64_t count, std::int64_t cappingWriteIndexAt,
                                                std::int64_t shiftWriteIndexTo);
  void forgetOldest(std::int64_t count);
  std::optional<Chunk> takeChunkLocked();
  std::shared_ptr<const ChunkCallback> currentCallback() const;

  double sampleRate_;
  double chunkDuration_;
  double chunkSkip_;
  std::int64_t chunkSize_ = 0;
  std::int64_t skipSize_ = 0;
  AudioStreamChunkingStrategy chunkingStrategy_;
  std::int64_t writeIndex_ = 0;
  std::shared_ptr<const ChunkCallback> callback_;
  std::int64_t temporaryChunkSize_ = 0;
  double bufferStartTime_ = 0;
  std::vector<float> buffer_;
  mutable std::shared_mutex mutex_;
  AudioConverter converter_;
};

}  // namespace vocastrand
