#include "player/Player.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "player/PositionFile.hpp"

namespace corvane::player {

namespace audio = platform::audio;

namespace {

std::shared_ptr<audio::EffectUnit> apple(std::string_view subtype) {
  audio::ComponentDescription description;
  description.componentType = audio::fourCharCode("aufx");
  description.componentSubType = audio::fourCharCode(subtype);
  description.componentManufacturer = audio::fourCharCode("appl");
  auto unit = audio::EffectUnit::make(description);
  if (!unit) throw audio::AudioEngineError("no effect unit for this description");
  return unit;
}

std::int64_t saturatingPosition(std::int64_t at, std::int64_t frames) {
  std::int64_t bytes = 0;
  std::int64_t sum = 0;
  if (__builtin_mul_overflow(frames, 2, &bytes) || __builtin_add_overflow(at, bytes, &sum)) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return sum;
}

// The sum of the squares of `n` samples in double precision (each square is exact), summed in
// four lanes and then across them: one sum in order waits on the previous addition at every
// sample, the lanes on it every four samples. The order differs from a single running sum only in
// the last bits of the double, far below what the level (a float) can show.
[[gnu::always_inline]] inline double sumOfSquares(const float* samples, std::uint32_t n) {
  using Quad = double __attribute__((vector_size(32)));
  using FloatQuad = float __attribute__((vector_size(16)));
  Quad lanes = {0, 0, 0, 0};
  std::uint32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    FloatQuad x;
    std::memcpy(&x, samples + i, sizeof x);
    const Quad wide = __builtin_convertvector(x, Quad);
    lanes += wide * wide;
  }
  double sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
  for (; i < n; ++i) sum += double(samples[i]) * samples[i];
  return sum;
}

}  // namespace

Player::Player(const Options& options, const audio::AudioFormat& format, Exit exit)
    : options_(options), format_(format), exit_(std::move(exit)) {
  player_ = std::make_shared<audio::PlayerNode>();
  pitch_ = std::make_shared<audio::TimePitch>();
  highPass_ = std::make_shared<audio::EqualizerNode>(1);
  comp_ = apple("dcmp");
  limiter_ = apple("lmtr");

  const std::shared_ptr<audio::AudioNode> chain[] = {player_, pitch_, highPass_, comp_, limiter_};
  for (const auto& node : chain) engine_.attach(node);
  engine_.connect(*player_, *pitch_, format_);
  engine_.connect(*pitch_, *highPass_, format_);
  engine_.connect(*highPass_, *comp_, format_);
  engine_.connect(*comp_, *limiter_, format_);
  engine_.connect(*limiter_, engine_.mainMixerNode(), format_);

  pitch_->setRate(options_.speed);
  auto& band = highPass_->band(0);
  band.setFilterType(audio::FilterType::highPass);
  band.setFrequency(80);
  band.setBypass(false);
  using Dynamics = audio::DynamicsProcessor;
  comp_->setParameter(Dynamics::threshold, -28);
  comp_->setParameter(Dynamics::headRoom, 6);
  comp_->setParameter(Dynamics::expansionThreshold, -45);
  comp_->setParameter(Dynamics::expansionRatio, 3);
  comp_->setParameter(Dynamics::attackTime, 0.01f);
  comp_->setParameter(Dynamics::releaseTime, 0.1f);
  comp_->setParameter(Dynamics::overallGain,
                      20.0f * std::log10(std::max(options_.volume, 0.01f) / 3.0f) + 15.5f);
  limiter_->setParameter(audio::PeakLimiter::attackTime, 0.002f);
  limiter_->setParameter(audio::PeakLimiter::decayTime, 0.02f);
  engine_.mainMixerNode().setOutputVolume(options_.volume <= 0 ? 0.0f : 0.84f);
}

Player::~Player() = default;

void Player::start() {
  lead_ = static_cast<std::int64_t>(format_.sampleRate * std::chrono::duration<double>(leadIn).count());
  {
    std::lock_guard guard(lock_);
    pending_ = 0;
    eof_ = false;
    queued_ = 0;
    waited_ = 0;
  }
  announced_ = false;
  level_ = 0;
  lastGain_ = 0;
  faded_ = 0;
  std::shared_ptr<audio::AudioPCMBuffer> silence = audio::makeBuffer(format_, static_cast<std::uint64_t>(lead_));
  if (!silence) throw audio::AudioEngineError("cannot make the lead-in buffer");
  silence->setFrameLength(silence->frameCapacity());  // new buffers are zero-filled
  // The player plays from the output's first block and the lead-in waits in its queue before
  // the output starts: the device's first request is the lead-in itself, not a block of silence
  // rendered ahead of it that would hold the first sound back by its length.
  player_->play();
  schedule(silence);
  engine_.start();
}

void Player::play(std::shared_ptr<audio::AudioPCMBuffer> buffer) {
  loudness(*buffer);
  fadeIn(*buffer);
  const bool audio = buffer->frameLength() > 0;
  schedule(std::move(buffer));
  if (audio && !std::exchange(announced_, true) && audioQueued_) audioQueued_();
}

// Built with AVX as well (eight floats or four doubles to an instruction; no fused multiply-add,
// so the same rounding), chosen when the program loads.
__attribute__((target_clones("avx", "default"))) void Player::loudness(audio::AudioPCMBuffer& buffer) {
  const std::uint32_t n = buffer.frameLength();
  if (n == 0) return;
  const auto rms = static_cast<float>(std::sqrt(sumOfSquares(channelData(buffer, 0), n) / n));
  if (rms > 0.002f) {
    // 48000 is a frame count whatever the sample rate: the ride's smoothing is per frames seen.
    level_ = level_ == 0 ? rms : level_ + std::min(float(n) / 48000.0f, 1.0f) * (rms - level_);
  }
  if (level_ <= 0) return;
  const float target = std::min(0.06f / level_, 30.0f);
  const float from = lastGain_ == 0 ? target : lastGain_;
  for (std::uint32_t c = 0; c < buffer.format().channelCount; ++c) {
    float* samples = channelData(buffer, c);
    for (std::uint32_t j = 0; j < n; ++j) samples[j] *= from + (target - from) * float(j) / float(n);
  }
  lastGain_ = target;
}

void Player::fadeIn(audio::AudioPCMBuffer& buffer) {
  const auto span = static_cast<std::int64_t>(buffer.format().sampleRate / 10);
  const std::int64_t k = std::min<std::int64_t>(std::max<std::int64_t>(span - faded_, 0), buffer.frameLength());
  for (std::uint32_t c = 0; c < buffer.format().channelCount; ++c) {
    float* samples = channelData(buffer, c);
    for (std::int64_t j = 0; j < k; ++j) samples[j] *= float(faded_ + j) / float(span);
  }
  faded_ += k;
}

void Player::schedule(std::shared_ptr<const audio::AudioPCMBuffer> buffer) {
  {
    std::lock_guard guard(lock_);
    pending_ += 1;
    const std::int64_t t = player_->renderPlayhead();
    if (queued_ < t) {
      // The player ran past everything scheduled: that stretch was silence, not audio.
      gaps_.push_back(Gap{queued_, t - queued_});
      waited_ += t - queued_;
      queued_ = t;
    }
    queued_ += buffer->frameLength();
  }
  player_->scheduleBuffer(std::move(buffer), [this] { completed(); });
}

void Player::completed() {
  bool done = false;
  {
    std::lock_guard guard(lock_);
    pending_ -= 1;
    done = eof_ && pending_ == 0;
  }
  if (done) finish(0);
}

void Player::endOfInput() {
  bool done = false;
  {
    std::lock_guard guard(lock_);
    eof_ = true;
    done = pending_ == 0;
  }
  if (done) finish(0);
}

bool Player::inputEnded() {
  std::lock_guard guard(lock_);
  return eof_;
}

std::optional<std::int64_t> Player::soundEnd() {
  std::int64_t end = 0;
  {
    std::lock_guard guard(lock_);
    if (!eof_) return std::nullopt;
    end = queued_;
  }
  const std::optional<std::int64_t> frame = player_->outputFrameOf(end);
  if (!frame) return std::nullopt;
  const auto ringing = static_cast<std::int64_t>(format_.sampleRate / 20);
  return static_cast<std::int64_t>(std::ceil(engine_.outputFrameFor(*player_, double(*frame)))) + ringing;
}

void Player::finish(int status) {
  std::call_once(exited_, [&] {
    if (exit_) exit_(status);
  });
}

std::int64_t Player::framesHeard() {
  std::lock_guard guard(lock_);
  // Positions follow what is heard: the heard playhead, capped at the end of the audio received
  // (during an underrun), less the starved stretches heard so far and the lead-in.
  const std::int64_t heard = player_->heardPlayhead();
  while (!gaps_.empty() && gaps_.front().start + gaps_.front().length <= heard) {
    heardGaps_ += gaps_.front().length;
    gaps_.pop_front();
  }
  std::int64_t starved = heardGaps_;
  for (const Gap& gap : gaps_) starved += std::clamp<std::int64_t>(heard - gap.start, 0, gap.length);
  return std::min(queued_, heard) - starved - lead_;
}

void Player::tick() {
  if (!options_.posFile) return;
  engine_.updateHeard();  // the device clock now, not as last sampled for a completion
  const std::int64_t frames = framesHeard();
  if (frames < 1) return;
  // A position already published stands in the file: while it does not move (an underrun, the
  // final drain) the file is not replaced again. A failed write is tried again at the next tick.
  const std::int64_t position = saturatingPosition(options_.at, frames);
  if (published_ == position) return;
  if (writePositionFile(*options_.posFile, position)) published_ = position;
}

std::int64_t Player::pending() {
  std::lock_guard guard(lock_);
  return pending_;
}

std::int64_t Player::framesToRender() {
  std::lock_guard guard(lock_);
  return std::max<std::int64_t>(0, queued_ - player_->renderPlayhead());
}

std::int64_t Player::waited() {
  std::lock_guard guard(lock_);
  return waited_;
}

}  // namespace corvane::player
