#pragma once
// Effect units addressed by component description and numeric parameters: a dynamics processor
// (compressor with downward expander) and a look-ahead peak limiter, reproducing the parameter
// meanings, ranges and defaults of the platform units callers configure.
//
// Parameters are set from any thread (global scope, element 0); the render thread reads them at
// the start of each block.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/audio/AudioGraph.hpp"

namespace platform::audio {

// Four-character code, as in component descriptions ("aufx", "dcmp", "appl").
constexpr std::uint32_t fourCharCode(std::string_view code) {
  return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16) |
         (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

struct ComponentDescription {
  std::uint32_t componentType = 0;
  std::uint32_t componentSubType = 0;
  std::uint32_t componentManufacturer = 0;
  std::uint32_t componentFlags = 0;
  std::uint32_t componentFlagsMask = 0;
};

struct ParameterInfo {
  std::uint32_t id;
  float minimum;
  float maximum;
  float defaultValue;
};

class EffectUnit : public AudioEffectNode {
 public:
  // The unit for `description`: type "aufx", manufacturer "appl" and subtype "dcmp" (dynamics
  // processor) or "lmtr" (peak limiter); nullptr for any other description.
  static std::shared_ptr<EffectUnit> make(const ComponentDescription& description);

  // Sets a parameter, clamped to its range. Throws std::invalid_argument for an unknown
  // identifier, a read-only parameter or a scope/element other than global/0.
  void setParameter(std::uint32_t id, float value, std::uint32_t scope = 0, std::uint32_t element = 0);
  float parameter(std::uint32_t id) const;

 protected:
  explicit EffectUnit(std::vector<ParameterInfo> parameters, std::vector<std::uint32_t> readOnly = {});
  // The current value of a writable parameter, by its position in the table given.
  float value(std::size_t index) const noexcept { return values_[index].load(std::memory_order_relaxed); }
  void setMeter(std::uint32_t id, float value) noexcept;

 private:
  std::vector<ParameterInfo> parameters_;
  std::vector<std::atomic<float>> values_;
  std::vector<std::uint32_t> meterIds_;
  std::vector<std::atomic<float>> meters_;
};

// Compressor above `threshold` toward a ceiling `headroom` dB above it (a smooth curve that never
// exceeds threshold + headroom), unity between the thresholds, downward expansion by
// `expansionRatio` below `expansionThreshold`; the gain follows a level detector with the attack
// and release times, then the overall gain is added.
class DynamicsProcessor final : public EffectUnit {
 public:
  enum Parameter : std::uint32_t {
    threshold = 0,           // dB, -40 ... 20, default -20
    headRoom = 1,            // dB, 0.1 ... 40, default 5
    expansionRatio = 2,      // 1 ... 50, default 2
    expansionThreshold = 3,  // dB, -120 ... 0, default -100
    attackTime = 4,          // s, 0.0001 ... 0.2, default 0.001
    releaseTime = 5,         // s, 0.01 ... 3, default 0.05
    overallGain = 6,         // dB, -40 ... 40, default 0
    compressionAmount = 1000,  // read only: dB of gain change of the last block (≤ 0 compresses)
    inputAmplitude = 2000,     // read only: detector level of the last block, dB
    outputAmplitude = 3000,    // read only: peak output of the last block, dB
  };

  DynamicsProcessor();

  // The static curve: output level (dB) for a steady input level (dB).
  float staticOutputLevel(float inputDb) const;

 protected:
  void prepare(const AudioFormat& format, std::uint32_t maximumFrames) override;
  void process(std::uint32_t frames, float* const* channels) override;

 private:
  double envelope_ = 0;
};

// Look-ahead peak limiter: the output never exceeds the ceiling (full scale). The attack time is
// the look-ahead (the unit delays audio by it, fixed when the engine starts) over which gain
// reductions ramp in; the decay time is the recovery time constant. Pre-gain is applied first.
class PeakLimiter final : public EffectUnit {
 public:
  enum Parameter : std::uint32_t {
    attackTime = 0,  // s, 0.001 ... 0.03, default 0.012
    decayTime = 1,   // s, 0.001 ... 0.06, default 0.024
    preGain = 2,     // dB, -40 ... 40, default 0
  };
  static constexpr float ceiling = 1.0f;

  PeakLimiter();

 protected:
  void prepare(const AudioFormat& format, std::uint32_t maximumFrames) override;
  void process(std::uint32_t frames, float* const* channels) override;
  std::uint32_t latencyFrames() const override { return lookahead_; }

 private:
  // The samples from `from` on, at most to `frames`, that need no gain reduction.
  std::uint32_t unityRun(const float* const* channels, std::uint32_t from, std::uint32_t frames, float pre) const;
  // Passes `run` samples from `from` through the look-ahead delay unchanged otherwise.
  void delayRun(float* const* channels, std::uint32_t from, std::uint32_t run, float pre);

  std::uint32_t lookahead_ = 0;
  // Ring buffers of length lookahead_ + 1: delayed samples per channel, required gains, and the
  // smoothed envelope values averaged into the applied gain.
  std::vector<std::vector<float>> delay_;
  std::vector<float> required_;
  std::vector<double> envelopes_;
  std::size_t position_ = 0;
  double envelopeSum_ = 0;
  double envelope_ = 1;
  // Monotonic queue of (index, required gain) for the sliding minimum.
  std::deque<std::pair<std::uint64_t, float>> minimum_;
  std::uint64_t index_ = 0;
  // Samples in a row that needed no gain reduction and left the envelope at exactly 1. Once a
  // whole window of them has passed (and the running sum is exact), the gain is exactly 1 and the
  // unit is a plain delay until a sample needs reduction: most of speech takes that short way.
  std::uint64_t unity_ = 0;
};

}  // namespace platform::audio
