#pragma once
// The LS-EEND front end: audio in, one model window at a time out. Incoming audio is resampled to
// the model's rate and queued; every complete audio block becomes log10 mel frames (periodic
// Hann window, no pre-emphasis, floor 1e-10 clamped) normalised by the running mean of each band
// over the whole stream; the frames are cut into model windows with left and right context, and
// each window is loaded with its decoder mask (the stream's first convDelay output frames are
// warm-up frames) into the single reusable LSEENDInput that also holds the recurrent state.
//
// Every public operation takes the provider's lock. emitNextChunk() hands back the same input
// object each time: finish the prediction on one chunk before asking for the next.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "speech/diarization/LSEENDMetadata.hpp"
#include "speech/diarization/LSEENDModel.hpp"
#include "speech/foundation/AudioConverter.hpp"
#include "speech/foundation/AudioMelSpectrogram.hpp"

namespace vocastrand::diarization {

// A float queue with a read position that hands out overlapping windows of whole time steps:
// each window holds a chunk plus left and right context, and the read position moves by one chunk.
// Consumed floats stay in place until an append would outgrow the buffer's room.
class StreamingChunkQueue {
 public:
  // Lengths in time steps of `stride` floats; the queue starts with the left context as zeros.
  StreamingChunkQueue(std::int64_t chunkLength, std::int64_t leftContext, std::int64_t rightContext,
                      std::int64_t stride);

  void append(std::span<const float> floats);
  void appendRepeated(float value, std::int64_t count);
  // The next window, or nothing when fewer than paddedChunkFloats are unread. The span is valid
  // until the next append or reset.
  std::optional<std::span<const float>> popNextChunk();
  // Every whole window at once (n chunks plus the context), or nothing.
  std::optional<std::span<const float>> popAllChunks();
  void reset();

  std::int64_t readyChunks() const noexcept;
  std::int64_t unreadFloats() const noexcept { return static_cast<std::int64_t>(buffer_.size()) - head_; }
  bool hasChunk() const noexcept { return unreadFloats() >= paddedChunkFloats_; }
  bool isEmpty() const noexcept { return buffer_.empty(); }
  std::int64_t stride() const noexcept { return stride_; }
  std::int64_t contextFloats() const noexcept { return contextFloats_; }
  std::int64_t chunkFloats() const noexcept { return chunkFloats_; }
  std::int64_t paddedChunkFloats() const noexcept { return paddedChunkFloats_; }
  std::int64_t head() const noexcept { return head_; }
  std::size_t capacity() const noexcept { return buffer_.capacity(); }

 private:
  void makeRoom(std::int64_t count);

  std::int64_t stride_;
  std::int64_t contextFloats_;
  std::int64_t chunkFloats_;
  std::int64_t paddedChunkFloats_;
  std::int64_t leftContextFloats_;
  std::int64_t head_ = 0;
  std::vector<float> buffer_;
};

class LSEENDFeatureProvider {
 public:
  // Everything the provider holds, with an independent copy of the recurrent state. Move-only.
  struct Snapshot {
    LSEENDState state;
    StreamingChunkQueue melQueue;
    StreamingChunkQueue audioQueue;
    std::vector<float> cmnMean;
    std::int64_t cmnCount = 0;
    std::int64_t decoderMaskEnd = 0;

    Snapshot(LSEENDState state, StreamingChunkQueue melQueue, StreamingChunkQueue audioQueue,
             std::vector<float> cmnMean, std::int64_t cmnCount, std::int64_t decoderMaskEnd);
    Snapshot(Snapshot&&) = default;
    Snapshot& operator=(Snapshot&&) = default;
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;
  };

  // Consumes `snapshot` when given (its state becomes the live state). Throws when the metadata
  // is unusable (LSEENDError::initializationFailed).
  explicit LSEENDFeatureProvider(const LSEENDMetadata& metadata, std::optional<Snapshot> snapshot = std::nullopt);

  // Appends audio: at the model rate when no rate is given, otherwise resampled from `sampleRate`
  // (a resampling error leaves the queues unchanged). Eager preprocessing runs the mel step.
  void enqueueAudio(std::span<const float> samples, std::optional<double> sampleRate, bool eagerPreprocessing);
  // Reads and converts a whole file, appends it and runs the mel step; returns the samples added.
  std::int64_t enqueueAudioFile(const std::filesystem::path& url);
  // Appends the silence that pushes the stream's tail through the model, rounded up to whole chunks.
  void drainRightContextWithSilence(bool flush);
  // The next window loaded into the input, or nullptr when none is ready.
  LSEENDInput* emitNextChunk();

  std::int64_t readyChunks() const;
  Snapshot takeSnapshot() const;
  void rollback(Snapshot snapshot, bool keepingState);
  void reset();

  std::int64_t flushSampleCount() const noexcept { return flushSampleCount_; }
  std::int64_t chunkFrames() const noexcept { return chunkFrames_; }
  std::int64_t nMels() const noexcept { return nMels_; }
  // The one model input (for tests and callers that read the state between chunks).
  const LSEENDInput& input() const noexcept { return *input_; }

 private:
  void runMelStep();

  LSEENDMetadata metadata_;
  std::unique_ptr<AudioMelSpectrogram> melSpectrogram_;
  AudioConverter converter_;
  std::unique_ptr<LSEENDInput> input_;
  StreamingChunkQueue melQueue_;
  StreamingChunkQueue audioQueue_;
  std::vector<float> cmnMean_;
  std::int64_t cmnCount_ = 0;
  std::int64_t decoderMaskEnd_ = 0;
  mutable std::mutex lock_;
  float log10Scale_ = 0.43429446F;
  std::vector<float> decoderMask_;
  std::int64_t flushSampleCount_ = 0;
  std::int64_t chunkFrames_ = 0;
  std::int64_t nMels_ = 0;
};

}  // namespace vocastrand::diarization
