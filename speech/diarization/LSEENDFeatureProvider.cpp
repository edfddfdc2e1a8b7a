/*
 * Turns a stream of audio into model windows through two queues of the same kind. Audio waits in
 * the first until a whole block is there; the mel step turns blocks into normalised frames for the
 * second, and emitNextChunk() cuts one window from that and loads it with its slice of the decoder
 * mask. The queues, the running mean, the mask position and the recurrent state together are the
 * stream's position, so snapshot, rollback and reset must treat them together.
 */
#include "speech/diarization/LSEENDFeatureProvider.hpp"

#include <algorithm>
#include <utility>

#include "speech/diarization/LSEENDError.hpp"

namespace vocastrand::diarization {

// MARK: - StreamingChunkQueue

StreamingChunkQueue::StreamingChunkQueue(std::int64_t chunkLength, std::int64_t leftContext, std::int64_t rightContext,
                                         std::int64_t stride)
    : stride_(stride),
      contextFloats_(stride * (leftContext + rightContext)),
      chunkFloats_(chunkLength * stride),
      paddedChunkFloats_(chunkLength * stride + stride * (leftContext + rightContext)),
      leftContextFloats_(leftContext * stride) {
  // Room for two windows lets consumed floats pile up for a while before makeRoom() has to move
  // anything.
  buffer_.reserve(static_cast<std::size_t>(2 * paddedChunkFloats_));
  buffer_.assign(static_cast<std::size_t>(leftContextFloats_), 0.0F);
}

// Erasing shifts the unread floats to the front, which costs a move and invalidates spans handed
// out earlier, so it happens only when the append would not fit and there is something consumed to
// drop.
void StreamingChunkQueue::makeRoom(std::int64_t count) {
  if (buffer_.size() + static_cast<std::size_t>(count) > buffer_.capacity() && head_ > 0) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + head_);
    head_ = 0;
  }
}

void StreamingChunkQueue::append(std::span<const float> floats) {
  makeRoom(static_cast<std::int64_t>(floats.size()));
  buffer_.insert(buffer_.end(), floats.begin(), floats.end());
}

void StreamingChunkQueue::appendRepeated(float value, std::int64_t count) {
  if (count <= 0) return;
  makeRoom(count);
  buffer_.resize(buffer_.size() + static_cast<std::size_t>(count), value);
}

std::optional<std::span<const float>> StreamingChunkQueue::popNextChunk() {
  if (unreadFloats() < paddedChunkFloats_) return std::nullopt;
  const std::span<const float> window(buffer_.data() + head_, static_cast<std::size_t>(paddedChunkFloats_));
  // Moves by the chunk only, so the context floats at the window's end are read again as the start
  // of the next one. With a chunk of 40 and a context of 12, windows of 52 start at 0, 40, 80.
  head_ += chunkFloats_;
  return window;
}

std::optional<std::span<const float>> StreamingChunkQueue::popAllChunks() {
  if (unreadFloats() < paddedChunkFloats_) return std::nullopt;
  // The context is shared by all chunks of the block and so is subtracted once. With 140 unread, a
  // chunk of 40 and a context of 12, that gives 3 chunks and a window of 132; the head moves 120
  // and 20 floats stay unread.
  const std::int64_t chunks = (unreadFloats() - contextFloats_) / chunkFloats_;
  const std::span<const float> window(buffer_.data() + head_,
                                      static_cast<std::size_t>(chunks * chunkFloats_ + contextFloats_));
  head_ += chunks * chunkFloats_;
  return window;
}

void StreamingChunkQueue::reset() {
  head_ = 0;
  buffer_.clear();
  // The zeros stand in for the missing past, so the first chunk again begins at the first appended
  // float.
  buffer_.resize(static_cast<std::size_t>(leftContextFloats_), 0.0F);
}

std::int64_t StreamingChunkQueue::readyChunks() const noexcept {
  // The difference is negative while less than the context is unread; max keeps the count at zero.
  return std::max<std::int64_t>(0, (unreadFloats() - contextFloats_) / chunkFloats_);
}

// MARK: - Provider

LSEENDFeatureProvider::Snapshot::Snapshot(LSEENDState state, StreamingChunkQueue melQueue,
                                          StreamingChunkQueue audioQueue, std::vector<float> cmnMean,
                                          std::int64_t cmnCount, std::int64_t decoderMaskEnd)
    : state(std::move(state)),
      melQueue(std::move(melQueue)),
      audioQueue(std::move(audioQueue)),
      cmnMean(std::move(cmnMean)),
      cmnCount(cmnCount),
      decoderMaskEnd(decoderMaskEnd) {}

namespace {

// The metadata, validated, so that every size below is sound before anything is built from it.
const LSEENDMetadata& checked(const LSEENDMetadata& metadata) {
  // Runs while the first member is initialised, so bad metadata throws before any queue or buffer
  // is sized from it.
  metadata.validate();
  return metadata;
}

StreamingChunkQueue audioQueueFor(const LSEENDMetadata& m) {
  const std::int64_t n = m.nFFT();
  // The context totals n minus one hop, which leaves exactly chunkSize * subsampling FFT positions
  // in a window. With n 256, hop 80 and 10 frames: 800 + 176 = 976 samples, and (976 - 256) / 80 +
  // 1 = 10.
  return StreamingChunkQueue(m.chunkSize * m.subsampling * m.hopLength, n / 2, n / 2 - m.hopLength, 1);
}

StreamingChunkQueue melQueueFor(const LSEENDMetadata& m) {
  // Chunk and contexts add up to melFrames(). validate() demands contextSize of at least
  // subsampling - 1, which keeps the right context from going negative.
  return StreamingChunkQueue(m.chunkSize * m.subsampling, m.contextSize, m.contextSize - m.subsampling + 1, m.nMels);
}

}  // namespace

LSEENDFeatureProvider::LSEENDFeatureProvider(const LSEENDMetadata& metadata, std::optional<Snapshot> snapshot)
    : metadata_(checked(metadata)),
      melSpectrogram_(std::make_unique<AudioMelSpectrogram>(
          metadata.sampleRate, metadata.nMels, metadata.nFFT(), metadata.hopLength, metadata.winLength, 0.0F, 1,
          1e-10F, AudioMelSpectrogram::LogFloorMode::clamped, true)),
      converter_(static_cast<double>(metadata.sampleRate)),
      melQueue_(snapshot ? std::move(snapshot->melQueue) : melQueueFor(metadata)),
      audioQueue_(snapshot ? std::move(snapshot->audioQueue) : audioQueueFor(metadata)),
      cmnMean_(snapshot ? std::move(snapshot->cmnMean) : std::vector<float>(static_cast<std::size_t>(metadata.nMels))),
      cmnCount_(snapshot ? snapshot->cmnCount : 0),
      decoderMaskEnd_(snapshot ? snapshot->decoderMaskEnd : 0),
      chunkFrames_(metadata.chunkSize),
      nMels_(metadata.nMels) {
  const std::int64_t c = metadata.chunkSize;
  const std::int64_t d = metadata.convDelay;
  // convDelay zeros, then chunkSize ones. emitNextChunk() slides a chunk-long view over this until
  // it rests on the ones.
  decoderMask_.assign(static_cast<std::size_t>(d), 0.0F);
  decoderMask_.resize(static_cast<std::size_t>(c + d), 1.0F);
  // Covers the mel right context, convDelay output frames of subsampling mel frames each, and half
  // an FFT window. With hop 80, context 9, delay 3, subsampling 10 and an FFT of 256: 80 * 39 +
  // 128 = 3248 samples.
  flushSampleCount_ = metadata.hopLength * (metadata.contextSize + d * metadata.subsampling) + metadata.nFFT() / 2;
  input_ = std::make_unique<LSEENDInput>(metadata, snapshot ? std::optional<LSEENDState>(std::move(snapshot->state))
                                                            : std::nullopt);
}

// Takes no lock: callers already hold lock_, and std::mutex can't be locked twice by one thread.
// It uses up every whole block, so calling it again without new audio does nothing.
void LSEENDFeatureProvider::runMelStep() {
  const auto block = audioQueue_.popAllChunks();
  if (!block) return;
  auto mel = melSpectrogram_->computeFlatTransposed(*block, 0.0F, AudioMelSpectrogram::PaddingMode::prePadded);
  const std::size_t bands = static_cast<std::size_t>(nMels_);
  const auto frames = static_cast<std::size_t>(mel.melLength);
  float* values = mel.mel.data();
  for (std::size_t frame = 0; frame < frames; ++frame) {
    float* row = values + frame * bands;
    ++cmnCount_;
    const float weight = 1.0F / static_cast<float>(cmnCount_);
    for (std::size_t band = 0; band < bands; ++band) {
      const float value = row[band] * log10Scale_;
      // The mean takes in the frame before it is subtracted, so a stream's first frame always
      // becomes zero. Band values 2 then 4 give means 2 and 3 and outputs 0 and 1. Frames must
      // pass here once and in order.
      cmnMean_[band] += weight * (value - cmnMean_[band]);
      row[band] = value - cmnMean_[band];
    }
  }
  melQueue_.append(std::span<const float>(values, frames * bands));
}

void LSEENDFeatureProvider::enqueueAudio(std::span<const float> samples, std::optional<double> sampleRate,
                                         bool eagerPreprocessing) {
  std::lock_guard guard(lock_);
  if (!sampleRate || samples.empty() || *sampleRate == static_cast<double>(metadata_.sampleRate)) {
    audioQueue_.append(samples);
  } else {
    const auto converted = converter_.resample(samples, *sampleRate);
    audioQueue_.append(converted);
  }
  if (eagerPreprocessing) runMelStep();
}

std::int64_t LSEENDFeatureProvider::enqueueAudioFile(const std::filesystem::path& url) {
  // Reading and resampling happen before the lock is taken, so a long file doesn't hold up other
  // callers.
  const auto samples = converter_.resampleAudioFile(url);
  std::lock_guard guard(lock_);
  audioQueue_.append(samples);
  runMelStep();
  return static_cast<std::int64_t>(samples.size());
}

void LSEENDFeatureProvider::drainRightContextWithSilence(bool flush) {
  std::lock_guard guard(lock_);
  audioQueue_.appendRepeated(0.0F, flushSampleCount_);
  // Rounds up so that no tail is stuck in a partial block. With a context of 176, a chunk of 800
  // and 4000 unread, the remainder is 3824 % 800 = 624, and 176 more zeros make exactly 5 blocks.
  const std::int64_t remainder =
      std::max<std::int64_t>(0, audioQueue_.unreadFloats() - audioQueue_.contextFloats()) % audioQueue_.chunkFloats();
  if (remainder > 0) audioQueue_.appendRepeated(0.0F, audioQueue_.chunkFloats() - remainder);
  if (flush) runMelStep();
}

LSEENDInput* LSEENDFeatureProvider::emitNextChunk() {
  std::lock_guard guard(lock_);
  // Picks up audio that was queued without eager preprocessing or drained without flush.
  runMelStep();
  const auto window = melQueue_.popNextChunk();
  if (!window) return nullptr;
  const std::int64_t c = chunkFrames_;
  // The view's end stops at the mask's end. With delay 3 and chunk 4 the mask is 0001111: the
  // first chunk gets 0001 with warmup 3, and later ones get 1111 with warmup 0.
  const std::int64_t end = std::min<std::int64_t>(static_cast<std::int64_t>(decoderMask_.size()), decoderMaskEnd_ + c);
  decoderMaskEnd_ = end;
  const std::int64_t start = end - c;
  const std::int64_t warmup = std::min<std::int64_t>(c, static_cast<std::int64_t>(decoderMask_.size()) - end);  // zeros copied
  input_->loadInputs(*window, std::span<const float>(decoderMask_).subspan(static_cast<std::size_t>(start),
                                                                           static_cast<std::size_t>(c)),
                     warmup);
  return input_.get();
}

std::int64_t LSEENDFeatureProvider::readyChunks() const {
  std::lock_guard guard(lock_);
  return melQueue_.readyChunks();
}

LSEENDFeatureProvider::Snapshot LSEENDFeatureProvider::takeSnapshot() const {
  std::lock_guard guard(lock_);
  return Snapshot(input_->state().copy(), melQueue_, audioQueue_, cmnMean_, cmnCount_, decoderMaskEnd_);
}

// With keepingState the queues, mean and mask position go back but the recurrent state stays as it
// is now, keeping what the model took in since the snapshot.
void LSEENDFeatureProvider::rollback(Snapshot snapshot, bool keepingState) {
  std::lock_guard guard(lock_);
  melQueue_ = std::move(snapshot.melQueue);
  audioQueue_ = std::move(snapshot.audioQueue);
  cmnMean_ = std::move(snapshot.cmnMean);
  cmnCount_ = snapshot.cmnCount;
  decoderMaskEnd_ = snapshot.decoderMaskEnd;
  if (!keepingState) input_->setState(std::move(snapshot.state));
}

void LSEENDFeatureProvider::reset() {
  std::lock_guard guard(lock_);
  std::fill(cmnMean_.begin(), cmnMean_.end(), 0.0F);
  // A zero count gives the next frame weight 1, so the mean starts afresh from it.
  cmnCount_ = 0;
  decoderMaskEnd_ = 0;
  melQueue_.reset();
  audioQueue_.reset();
  input_->resetState();
}

}  // namespace vocastrand::diarization
