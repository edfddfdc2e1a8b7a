#pragma once
// The time-pitch unit: changes the playback rate without changing the pitch, over Rubber Band in
// real-time mode. The rate is clamped to [1/32, 32]; at rate 1 the unit passes audio through
// untouched.
//
// The stretcher's start is compensated (silent start pad, start delay discarded), so output frame
// n comes from input frame n × rate: the engine's heard clock maps back through it exactly.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/audio/AudioGraph.hpp"

namespace RubberBand {
class RubberBandStretcher;
}

namespace platform::audio {

class TimePitch final : public AudioEffectNode {
 public:
  static constexpr float minimumRate = 1.0f / 32.0f;
  static constexpr float maximumRate = 32.0f;

  TimePitch();
  ~TimePitch() override;

  // Takes effect when the engine starts. Non-finite values count as 1.
  void setRate(float rate) noexcept;
  float rate() const noexcept { return rate_; }

 protected:
  void prepare(const AudioFormat& format, std::uint32_t maximumFrames) override;
  void render(std::uint32_t frames, float* const* channels) override;
  void process(std::uint32_t, float* const*) override {}
  double inputFrameFor(double outputFrame) const override;
  double outputFrameFor(double inputFrame) const override;

 private:
  void discard(std::size_t frames);

  float rate_ = 1.0f;
  float activeRate_ = 1.0f;  // the rate the running stretcher was prepared with
  std::unique_ptr<RubberBand::RubberBandStretcher> stretcher_;
  std::size_t toDiscard_ = 0;
  std::uint32_t pullSize_ = 0;
  std::vector<std::vector<float>> scratch_;
  std::vector<float*> scratchPlanes_;
  std::vector<float*> outputPlanes_;  // the caller's planes, advanced past what was retrieved
};

}  // namespace platform::audio
