/*
 * Collects incoming audio in a fixed-size sample buffer and hands it out as overlapping,
 * timestamped chunks. Each write resamples if needed, aligns the samples to the given time by
 * inserting silence or rewinding, and appends them under the lock. Ready chunks are then delivered
 * to the bound callback with the lock released, or stay buffered for readChunkIfAvailable. The
 * buffer's start time and write index describe one timeline, so whatever drops samples from the
 * front must move both together.
 */
#include "speech/foundation/AudioStream.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/core/DomainError.hpp"
#include "speech/foundation/AppLogger.hpp"

namespace vocastrand {

namespace {

const char* caseName(AudioStreamErrorKind kind) {
  switch (kind) {
    case AudioStreamErrorKind::bufferTooSmall: return "bufferTooSmall";
    case AudioStreamErrorKind::invalidChunkSkip: return "invalidChunkSkip";
    case AudioStreamErrorKind::invalidChunkDuration: return "invalidChunkDuration";
    case AudioStreamErrorKind::invalidStreamTime: return "invalidStreamTime";
  }
  return "unknown";
}

// Rounds to the nearest integer, halves away from zero; nothing for values that are not finite.
std::optional<std::int64_t> samplesOf(double value) {
  // The bound lies below 2^63, about 9.22e18, so llround cannot overflow.
  if (!std::isfinite(value) || std::fabs(value) > 9.0e18) return std::nullopt;
  return std::llround(value);
}

// Sample positions stay exact in a double, and sums of them far inside 64 bits, up to 2^53.
constexpr double maxSamplePosition = 9007199254740992.0;

// A stream time as a sample position, or nothing when the stream cannot place it.
std::optional<std::int64_t> samplePosition(double time, double sampleRate) {
  const double position = time * sampleRate;
  if (!std::isfinite(position) || std::fabs(position) > maxSamplePosition) return std::nullopt;
  return std::llround(position);
}

}  // namespace

AudioStreamError::AudioStreamError(Kind kind)
    : ErrorFamily(kind, "The operation couldn’t be completed. (Vocastrand.AudioStreamError error " +
                            std::to_string(static_cast<int>(kind)) + ".)") {}

std::string AudioStreamError::textForm() const { return caseName(kind()); }

// Checks every duration as a whole number of samples before filling any state. At 16000 Hz, a
// chunk of 1 s and a skip of 0.5 s give sizes 16000 and 8000 and a default capacity of 24000.
AudioStream::AudioStream(double chunkDuration, std::optional<double> chunkSkip, double streamStartTime,
                         AudioStreamChunkingStrategy chunkingStrategy, AudioStreamStartupStrategy startupStrategy,
                         double sampleRate, std::optional<double> bufferCapacitySeconds)
    : sampleRate_(sampleRate),
      chunkDuration_(chunkDuration),
      chunkSkip_(chunkSkip.value_or(chunkDuration)),
      chunkingStrategy_(chunkingStrategy),
      converter_(sampleRate) {
  const auto chunk = samplesOf(chunkDuration_ * sampleRate_);
  if (!chunk || *chunk < 1) throw AudioStreamError(AudioStreamErrorKind::invalidChunkDuration);
  const auto skip = samplesOf(chunkSkip_ * sampleRate_);
  // A skip longer than the chunk would leave samples that no chunk contains.
  if (!skip || *skip < 1 || *skip > *chunk) throw AudioStreamError(AudioStreamErrorKind::invalidChunkSkip);
  const auto capacity = samplesOf(sampleRate_ * bufferCapacitySeconds.value_or(chunkDuration_ + chunkSkip_));
  if (!capacity || *capacity < *chunk) throw AudioStreamError(AudioStreamErrorKind::bufferTooSmall);
  if (!samplePosition(streamStartTime, sampleRate_)) throw AudioStreamError(AudioStreamErrorKind::invalidStreamTime);
  chunkSize_ = *chunk;
  skipSize_ = *skip;
  buffer_.assign(static_cast<std::size_t>(*capacity), 0.0f);
  switch (startupStrategy) {
    case AudioStreamStartupStrategy::startSilent:
      // Treats the overlap as silence already received: with sizes 16000 and 8000, the first chunk
      // is ready after 8000 real samples and starts 0.5 s before the stream does.
      writeIndex_ = chunkSize_ - skipSize_;
      temporaryChunkSize_ = chunkSize_;
      bufferStartTime_ = streamStartTime - (chunkDuration_ - chunkSkip_);
      break;
    case AudioStreamStartupStrategy::rampUpChunkSize:
      // The first chunk holds one skip's worth of samples, and takeChunkLocked then enlarges it
      // step by step.
      temporaryChunkSize_ = skipSize_;
      bufferStartTime_ = streamStartTime;
      break;
    case AudioStreamStartupStrategy::waitForFullChunk:
      temporaryChunkSize_ = chunkSize_;
      bufferStartTime_ = streamStartTime;
      break;
  }
}

// The answer can be out of date once the lock is released; readChunkIfAvailable repeats the test
// itself.
bool AudioStream::hasNewChunk() const {
  std::shared_lock lock(mutex_);
  return writeIndex_ >= temporaryChunkSize_;
}

// A delivery in progress holds its own reference to the previous callback, so replacing it here
// does not destroy it in mid-call.
void AudioStream::bind(ChunkCallback callback) {
  auto shared = std::make_shared<const ChunkCallback>(std::move(callback));
  std::unique_lock lock(mutex_);
  callback_ = std::move(shared);
}

// Each chunk gets its own detached thread, so calls may overlap or finish out of order, and the
// consumer, which they all share, must allow for that.
void AudioStream::bindAsync(TaskPriority, std::function<void(std::vector<float>, double)> callback) {
  auto consumer = std::make_shared<const std::function<void(std::vector<float>, double)>>(std::move(callback));
  bind(ChunkCallback([consumer](std::vector<float> chunk, double time) {
    std::thread([consumer, chunk = std::move(chunk), time]() mutable {
      // An exception that left the thread's function would end the process.
      try {
        (*consumer)(std::move(chunk), time);
      } catch (...) {
        AppLogger("AudioStream").fault("Asynchronous chunk consumer failed: " +
                                       platform::describe(std::current_exception()));
      }
    }).detach();
  }));
}

// A call already under way may still be running when this returns; the delivery loop in write()
// stops before its next chunk.
void AudioStream::unbind() {
  std::unique_lock lock(mutex_);
  callback_.reset();
}

std::shared_ptr<const AudioStream::ChunkCallback> AudioStream::currentCallback() const {
  std::shared_lock lock(mutex_);
  return callback_;
}

void AudioStream::write(const platform::audio::AudioPCMBuffer& buffer, std::optional<double> time) {
  const auto samples = converter_.resampleBuffer(buffer);
  write(std::span<const float>(samples), time);
}

void AudioStream::write(const platform::audio::SampleBuffer& sampleBuffer, std::optional<double> time) {
  const auto samples = converter_.resampleSampleBuffer(sampleBuffer);
  write(std::span<const float>(samples), time);
}

void AudioStream::write(std::span<const float> samples, std::optional<double> time) {
  const auto n = static_cast<std::int64_t>(samples.size());
  // time marks the end of the samples, not their start. It is checked before any state changes,
  // even for an empty write.
  const auto requestedEnd = time ? samplePosition(*time, sampleRate_) : std::nullopt;
  if (time && !requestedEnd) throw AudioStreamError(AudioStreamErrorKind::invalidStreamTime);
  if (n == 0) return;
  {
    std::unique_lock lock(mutex_);
    if (time) {
      // At 16000 Hz with a buffer start of 0, 8000 samples held and 1600 arriving, the expected
      // end is 9600. A time of 0.7 s means 11200, so 1600 zeros are inserted; 0.5 s means 8000, so
      // the newest 1600 samples are overwritten.
      const std::int64_t expectedEnd = std::llround(bufferStartTime_ * sampleRate_) + writeIndex_ + n;
      const std::int64_t gap = *requestedEnd - expectedEnd;
      if (gap > 0) {
        appendZeros(gap, n);
      } else if (gap < 0) {
        writeIndex_ += gap;
        // The new samples start before everything held, so the buffer is emptied and its start
        // moved back: 1000 held and a gap of -1600 leave -600, which is 0.0375 s earlier at 16000
        // Hz.
        if (writeIndex_ < 0) {
          bufferStartTime_ += static_cast<double>(writeIndex_) / sampleRate_;
          writeIndex_ = 0;
        }
      }
    }
    append(samples.data(), n);
  }
  // Delivery, outside the lock.
  auto callback = currentCallback();
  // Runs without the lock so that the callback can call back into the stream. It is fetched again
  // after each chunk, so an unbind or a new binding takes effect before the next one.
  while (callback) {
    std::optional<Chunk> chunk;
    {
      std::unique_lock lock(mutex_);
      chunk = takeChunkLocked();
    }
    if (!chunk) break;
    (*callback)(std::move(chunk->chunk), chunk->chunkStartTime);
    callback = currentCallback();
  }
}

std::optional<AudioStream::Chunk> AudioStream::readChunkIfAvailable() {
  std::unique_lock lock(mutex_);
  return takeChunkLocked();
}

// How full the buffer is left after an overflow: a fixed skip keeps as much as fits, the other
// strategy just enough for the next chunk.
std::int64_t AudioStream::shiftTarget() const noexcept {
  return chunkingStrategy_ == AudioStreamChunkingStrategy::useFixedSkip ? bufferCapacity() : temporaryChunkSize_;
}

// Leaves room for the beforeAdding samples that follow. With capacity 24000, a fixed skip, 20000
// held, 5000 zeros and 1600 to come, 2600 old samples go and the index ends at 22400.
void AudioStream::appendZeros(std::int64_t count, std::int64_t beforeAdding) {
  const std::int64_t added =
      prepareToAppendAndReturnNumAdded(count, bufferCapacity() - beforeAdding, shiftTarget() - beforeAdding);
  if (added > 0) {
    std::fill_n(buffer_.begin() + writeIndex_, added, 0.0f);
    writeIndex_ += added;
  }
}

void AudioStream::append(const float* samples, std::int64_t count) {
  const std::int64_t added = prepareToAppendAndReturnNumAdded(count, bufferCapacity(), shiftTarget());
  if (added > 0) {
    // When not all samples fit, the newest are kept: 30000 samples into an empty buffer of 24000
    // skip the first 6000.
    std::memcpy(buffer_.data() + writeIndex_, samples + (count - added), static_cast<std::size_t>(added) * sizeof(float));
    writeIndex_ += added;
  }
}

// Makes room and returns how many of the count samples, taken from their end, the caller must
// store at writeIndex_ and then add to it. Only past the cap are old samples dropped.
std::int64_t AudioStream::prepareToAppendAndReturnNumAdded(std::int64_t count, std::int64_t cappingWriteIndexAt,
                                                           std::int64_t shiftWriteIndexTo) {
  std::int64_t end = writeIndex_ + count;
  if (end > cappingWriteIndexAt) {
    forgetOldest(end - shiftWriteIndexTo);
    end = shiftWriteIndexTo;
  }
  if (end <= 0) {
    // All of these samples fall before the buffer's start. The negative index records how many
    // more must be skipped, and the append that follows in write() uses it up.
    writeIndex_ = end;
    return 0;
  }
  if (writeIndex_ >= 0) return count;
  // The first -writeIndex samples would fall before buffer[0]: only the rest lands.
  const std::int64_t added = count + writeIndex_;
  writeIndex_ = 0;
  return added;
}

// count may exceed the samples held; nothing is moved then and writeIndex_ turns negative, while
// the start time still advances by the full count.
void AudioStream::forgetOldest(std::int64_t count) {
  if (count < writeIndex_) {
    std::memmove(buffer_.data(), buffer_.data() + count, static_cast<std::size_t>(writeIndex_ - count) * sizeof(float));
  }
  writeIndex_ -= count;
  bufferStartTime_ += static_cast<double>(count) / sampleRate_;
}

// The caller must hold the exclusive lock, since taking a chunk changes the buffer.
std::optional<AudioStream::Chunk> AudioStream::takeChunkLocked() {
  if (writeIndex_ < temporaryChunkSize_) return std::nullopt;
  Chunk chunk;
  const bool full = temporaryChunkSize_ == chunkSize_;
  if (chunkingStrategy_ == AudioStreamChunkingStrategy::useFixedSkip) {
    chunk.chunk.assign(buffer_.begin(), buffer_.begin() + temporaryChunkSize_);
    chunk.chunkStartTime = bufferStartTime_;
    // Leaves the overlap of chunk size minus skip size at the front. A ramp-up chunk drops
    // nothing, so the next, longer one starts at the same time.
    if (full) forgetOldest(skipSize_);
  } else {
    // Takes the newest samples: with 20000 held and a chunk of 16000, it starts at sample 4000,
    // and a skip of 8000 then leaves the last 8000 in the buffer.
    const std::int64_t start = writeIndex_ - temporaryChunkSize_;
    chunk.chunk.assign(buffer_.begin() + start, buffer_.begin() + writeIndex_);
    chunk.chunkStartTime = bufferStartTime_ + static_cast<double>(start) / sampleRate_;
    if (full) forgetOldest(writeIndex_ - (chunkSize_ - skipSize_));
  }
  // Grows to the full size: chunk 16000 and skip 6000 give 6000, 12000, then 16000.
  if (!full) temporaryChunkSize_ = std::min(chunkSize_, temporaryChunkSize_ + skipSize_);
  return chunk;
}

}  // namespace vocastrand
