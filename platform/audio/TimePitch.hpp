#pragma once
// The time-pitch unit: changes the playback rate without changing the pitch, over Rubber Band in
// real-time mode. The rate is clamped to [1/32, 32]; at rate 1 the unit passes audio through
// untouched.
//
// The stretcher's start is compensated (silent start pad, start delay discarded), so output frame
// n comes from input frame n × rate: the engine's heard clock maps back through it exactly.
//
// The library is loaded (through its C interface) the first time a unit starts at a rate other
// than 1, not with the program: a player at rate 1 never maps or relocates it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/AudioGraph.hpp"

struct RubberBandState_;

namespace platform::audio {

// The Rubber Band calls the unit makes, from the shared library `file` (loaded once for the
// process and never unloaded). Throws AudioEngineError naming the file and why it could not be
// loaded or lacks a call.
struct RubberBandCalls {
  RubberBandState_* (*create)(unsigned sampleRate, unsigned channels, int options, double timeRatio, double pitchScale);
  void (*destroy)(RubberBandState_*);
  void (*setMaxProcessSize)(RubberBandState_*, unsigned samples);
  unsigned (*samplesRequired)(RubberBandState_*);
  unsigned (*preferredStartPad)(RubberBandState_*);
  unsigned (*startDelay)(RubberBandState_*);
  void (*process)(RubberBandState_*, const float* const* input, unsigned samples, int final);
  int (*available)(RubberBandState_*);
  unsigned (*retrieve)(RubberBandState_*, float* const* output, unsigned samples);
};
RubberBandCalls loadRubberBand(const std::string& file);
// The installed library's file name (its ABI version), as loadRubberBand takes it.
std::string rubberBandLibrary();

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
  struct Stretcher;
  std::unique_ptr<Stretcher> stretcher_;
  std::size_t toDiscard_ = 0;
  std::uint32_t pullSize_ = 0;
  std::vector<std::vector<float>> scratch_;
  std::vector<float*> scratchPlanes_;
  std::vector<float*> outputPlanes_;  // the caller's planes, advanced past what was retrieved
};

}  // namespace platform::audio
