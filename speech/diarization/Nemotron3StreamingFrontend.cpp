/*
 * Turns appended samples into overlapping mel windows by way of two trimmed buffers, one of audio
 * and one of frames. All positions are absolute since the last reset, and audioStart_ and
 * melCacheStart_ map them to buffer indices. Each nextChunk call first computes the frames that
 * have become possible, then cuts at most one window, so callers repeat it until it returns
 * nothing. Pass final only when all audio has been appended, because frames computed with a zero
 * tail are not computed again.
 */
#include "speech/diarization/Nemotron3StreamingFrontend.hpp"

#include <algorithm>

namespace vocastrand::diarization {

namespace {
constexpr std::int64_t half = 256;
constexpr std::int64_t hop = 160;
constexpr std::int64_t win = 400;

std::unique_ptr<AudioMelSpectrogram> makeMel() {
  return std::make_unique<AudioMelSpectrogram>(16000, 128, 512, hop, win, 0.0F, 1, AudioMelSpectrogram::defaultLogFloor,
                                               AudioMelSpectrogram::LogFloorMode::additive, false);
}
}  // namespace

Nemotron3StreamingFrontend::Nemotron3StreamingFrontend(const Nemotron3Config& config)
    : config_(config), mel_(makeMel()) {}

// The mel object is held by a unique_ptr and is built anew, while scratch_ is left out because
// computeMel refills it before use. Declaring the copy operations also suppresses implicit moves,
// so mel_ is never left null.
Nemotron3StreamingFrontend::Nemotron3StreamingFrontend(const Nemotron3StreamingFrontend& other)
    : config_(other.config_),
      mel_(makeMel()),
      preemph_(other.preemph_),
      audio_(other.audio_),
      audioStart_(other.audioStart_),
      samplesReceived_(other.samplesReceived_),
      melCache_(other.melCache_),
      melCacheStart_(other.melCacheStart_),
      melFramesComputed_(other.melFramesComputed_),
      nextCoreMel_(other.nextCoreMel_) {}

Nemotron3StreamingFrontend& Nemotron3StreamingFrontend::operator=(const Nemotron3StreamingFrontend& other) {
  if (this != &other) {
    config_ = other.config_;
    preemph_ = other.preemph_;
    audio_ = other.audio_;
    audioStart_ = other.audioStart_;
    samplesReceived_ = other.samplesReceived_;
    melCache_ = other.melCache_;
    melCacheStart_ = other.melCacheStart_;
    melFramesComputed_ = other.melFramesComputed_;
    nextCoreMel_ = other.nextCoreMel_;
  }
  return *this;
}

void Nemotron3StreamingFrontend::append(std::span<const float> samples) {
  audio_.insert(audio_.end(), samples.begin(), samples.end());
  samplesReceived_ += static_cast<std::int64_t>(samples.size());
}

void Nemotron3StreamingFrontend::reset() {
  audio_.clear();
  melCache_.clear();
  audioStart_ = samplesReceived_ = melCacheStart_ = melFramesComputed_ = nextCoreMel_ = 0;
}

void Nemotron3StreamingFrontend::computeMel(bool final) {
  const std::int64_t n = samplesReceived_;
  std::int64_t target = 0;
  // Without final, a frame needs 256 real samples after its centre; with final, zeros fill the
  // gap. For 16000 samples that gives 99 frames, or 101 when final.
  if (final && n >= 1) target = (n + 2 * half - win) / hop + 1;
  else if (!final && n >= half) target = (n - half) / hop + 1;
  if (melFramesComputed_ >= target) return;
  const std::int64_t first = melFramesComputed_;
  const std::int64_t begin = hop * first - half;
  const std::int64_t end = hop * (target - 1) + half;
  scratch_.assign(static_cast<std::size_t>(end - begin), 0.0F);
  const std::int64_t from = std::max<std::int64_t>(begin, 0);
  const std::int64_t to = std::min(end, n);
  const auto sample = [&](std::int64_t k) { return audio_[static_cast<std::size_t>(k - audioStart_)]; };
  for (std::int64_t k = from; k < to; ++k) {
    // Pre-emphasis reads the sample before the current one, so a batch needs one sample more than
    // its first frame spans. Positions outside the recording keep the zeros from assign.
    scratch_[static_cast<std::size_t>(k - begin)] = k == 0 ? sample(0) : sample(k) - preemph_ * sample(k - 1);
  }
  const auto frames = mel_->computeFlatTransposed(scratch_, 0.0F, AudioMelSpectrogram::PaddingMode::prePadded,
                                                  target - first);
  const auto values = static_cast<std::size_t>((target - first) * config_.melFeatures());
  melCache_.insert(melCache_.end(), frames.mel.begin(), frames.mel.begin() + static_cast<std::ptrdiff_t>(values));
  melFramesComputed_ = target;
  // The next batch starts at hop * target − half and needs the sample before that. A final call
  // can put this past the end: 48 samples give 2 frames and 320 − 257 = 63, so the minimum with n
  // keeps the erase within the buffer.
  const std::int64_t keep = std::min(n, std::max<std::int64_t>(hop * target - half - 1, 0));
  if (audioStart_ < keep) {
    audio_.erase(audio_.begin(), audio_.begin() + (keep - audioStart_));
    audioStart_ = keep;
  }
}

std::optional<Nemotron3StreamingFrontend::Window> Nemotron3StreamingFrontend::nextChunk(bool final) {
  computeMel(final);
  const std::int64_t sub = config_.subsamplingFactor();
  const std::int64_t lcMel = sub * config_.chunkLeftContext;
  const std::int64_t coreMel = sub * config_.chunkLen;
  const std::int64_t rcMel = sub * config_.chunkRightContext;
  const std::int64_t capacity = config_.chunkMelFrames();
  const std::int64_t bands = config_.melFeatures();
  const std::int64_t m = melFramesComputed_;
  const std::int64_t c = nextCoreMel_;
  // With core 48, left 8 and right 56 mel frames, the first window waits for 104 frames and has no
  // left context; the second waits for 152 and starts at frame 40. When final, a single remaining
  // core frame is enough.
  if (final ? c >= m : m < c + coreMel + rcMel) return std::nullopt;
  const std::int64_t coreEnd = std::min(c + coreMel, m);
  Window window;
  window.rightOffset = std::min(m - coreEnd, rcMel);
  window.leftOffset = std::min(c, lcMel);
  const std::int64_t start = c - window.leftOffset;
  window.length = coreEnd + window.rightOffset - start;
  window.features.assign(static_cast<std::size_t>(capacity * bands), 0.0F);
  const auto source = melCache_.begin() + static_cast<std::ptrdiff_t>((start - melCacheStart_) * bands);
  std::copy_n(source, window.length * bands, window.features.begin());
  nextCoreMel_ = coreEnd;
  // The next core starts at coreEnd, so its left context is the oldest data still needed. Dropping
  // more would put the next window's start before the cache.
  const std::int64_t dropTo = coreEnd - lcMel;
  if (dropTo > melCacheStart_) {
    melCache_.erase(melCache_.begin(), melCache_.begin() + static_cast<std::ptrdiff_t>((dropTo - melCacheStart_) * bands));
    melCacheStart_ = dropTo;
  }
  return window;
}

}  // namespace vocastrand::diarization
