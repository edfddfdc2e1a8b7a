#include "platform/audio/TimePitch.hpp"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform::audio {

namespace {
// Input is pulled from upstream in blocks of this size (or what the stretcher asks for).
constexpr std::uint32_t defaultPullSize = 256;
}  // namespace

TimePitch::TimePitch() = default;
TimePitch::~TimePitch() = default;

void TimePitch::setRate(float rate) noexcept {
  if (!std::isfinite(rate)) rate = 1.0f;
  rate_ = std::clamp(rate, minimumRate, maximumRate);
}

void TimePitch::prepare(const AudioFormat& format, std::uint32_t maximumFrames) {
  AudioEffectNode::prepare(format, maximumFrames);
  activeRate_ = rate_;
  stretcher_.reset();
  toDiscard_ = 0;
  if (activeRate_ == 1.0f) return;

  using RubberBand::RubberBandStretcher;
  // R3 ("finer") engine with its short window: clear speech at a modest CPU cost and delay.
  const RubberBandStretcher::Options options = RubberBandStretcher::OptionProcessRealTime |
                                               RubberBandStretcher::OptionEngineFiner |
                                               RubberBandStretcher::OptionWindowShort;
  stretcher_ = std::make_unique<RubberBandStretcher>(static_cast<std::size_t>(format.sampleRate),
                                                     format.channelCount, options, 1.0 / activeRate_, 1.0);
  pullSize_ = std::max<std::uint32_t>(defaultPullSize, 1);
  stretcher_->setMaxProcessSize(std::max<std::size_t>(pullSize_, stretcher_->getSamplesRequired()));
  scratch_.assign(format.channelCount, std::vector<float>(std::max<std::size_t>(
                                           {pullSize_, maximumFrames, stretcher_->getSamplesRequired()})));
  scratchPlanes_.clear();
  for (auto& plane : scratch_) scratchPlanes_.push_back(plane.data());
  outputPlanes_.assign(format.channelCount, nullptr);

  // Align output with input: feed the preferred silent pad, then drop the start delay.
  std::size_t pad = stretcher_->getPreferredStartPad();
  toDiscard_ = stretcher_->getStartDelay();
  for (auto& plane : scratch_) std::fill(plane.begin(), plane.end(), 0.0f);
  while (pad > 0) {
    const std::size_t block = std::min(pad, scratch_.front().size());
    stretcher_->process(scratchPlanes_.data(), block, false);
    pad -= block;
  }
}

void TimePitch::discard(std::size_t frames) {
  while (frames > 0) {
    const std::size_t block = std::min(frames, scratch_.front().size());
    const std::size_t got = stretcher_->retrieve(scratchPlanes_.data(), block);
    if (got == 0) break;
    frames -= got;
    toDiscard_ -= got;
  }
}

void TimePitch::render(std::uint32_t frames, float* const* channels) {
  if (!stretcher_ || bypass()) {
    renderInput(frames, channels);
    return;
  }
  for (;;) {
    const int available = stretcher_->available();
    if (toDiscard_ > 0 && available > 0) {
      discard(std::min<std::size_t>(toDiscard_, static_cast<std::size_t>(available)));
      continue;
    }
    if (toDiscard_ == 0 && available >= static_cast<int>(frames)) break;
    std::size_t required = stretcher_->getSamplesRequired();
    const auto pull = static_cast<std::uint32_t>(
        std::min<std::size_t>(std::max<std::size_t>(required, pullSize_), scratch_.front().size()));
    renderInput(pull, scratchPlanes_.data());
    stretcher_->process(scratchPlanes_.data(), pull, false);
  }
  std::size_t got = 0;
  while (got < frames) {
    for (std::uint32_t c = 0; c < format_.channelCount; ++c) outputPlanes_[c] = channels[c] + got;
    const std::size_t n = stretcher_->retrieve(outputPlanes_.data(), frames - got);
    if (n == 0) break;
    got += n;
  }
  for (std::uint32_t c = 0; c < format_.channelCount; ++c) std::memset(channels[c] + got, 0, sizeof(float) * (frames - got));
}

double TimePitch::outputFrameFor(double inputFrame) const {
  if (!stretcher_ || bypass()) return inputFrame;
  return inputFrame / activeRate_;
}

double TimePitch::inputFrameFor(double outputFrame) const {
  if (!stretcher_ || bypass()) return outputFrame;
  return outputFrame * activeRate_;
}

}  // namespace platform::audio
