#pragma once
// A parametric equaliser node with a fixed number of bands, each a second-order (biquad) filter.
// A band's filter type, frequency, bandwidth and bypass may be changed at any time; the render
// thread picks the change up at its next block.

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/audio/AudioGraph.hpp"

namespace platform::audio {

enum class FilterType {
  // Second-order Butterworth filters (Q = 1/sqrt 2); the band's bandwidth is not used.
  highPass,
  lowPass,
};

// A second-order filter in double precision, one state per channel (the last two inputs and
// outputs). Samples are worked out four at a time: the feed-forward part of four outputs is
// independent of the feedback, and each of the four follows from it and the two outputs before
// the four (the recursion unrolled into fixed weights), so the chain from one output to the next
// is a few operations per four samples instead of several per sample.
class Biquad {
 public:
  // Coefficients of a Butterworth high- or low-pass at `frequency` Hz.
  void design(FilterType type, double frequency, double sampleRate);
  void reset(std::uint32_t channels);
  void process(std::uint32_t channel, float* samples, std::uint32_t frames);
  // The filter's magnitude response at `frequency` Hz (linear).
  double magnitudeAt(double frequency, double sampleRate) const;

 private:
  double b0_ = 1, b1_ = 0, b2_ = 0, a1_ = 0, a2_ = 0;
  // Output k of four from the feed-forward terms f0..f3 and the outputs y1, y2 before the four:
  // y_k = sum over j <= k of response_[k - j] f_j + fromLast_[k] y1 + fromBeforeLast_[k] y2.
  double response_[4] = {1, 0, 0, 0};
  double fromLast_[4] = {}, fromBeforeLast_[4] = {};
  struct State {
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;  // the last input and output, and the ones before
  };
  std::vector<State> state_;
};

class EqualizerNode final : public AudioEffectNode {
 public:
  class Band {
   public:
    void setFilterType(FilterType type) noexcept { type_ = type; bump(); }
    FilterType filterType() const noexcept { return type_; }
    void setFrequency(float hertz) noexcept { frequency_ = hertz; bump(); }
    float frequency() const noexcept { return frequency_; }
    void setBypass(bool bypass) noexcept { bypass_ = bypass; bump(); }
    bool bypass() const noexcept { return bypass_; }

   private:
    friend class EqualizerNode;
    void bump() noexcept { version_.fetch_add(1, std::memory_order_release); }
    std::atomic<FilterType> type_{FilterType::highPass};
    std::atomic<float> frequency_{80.0f};
    // New bands are bypassed until configured, like the platform's.
    std::atomic<bool> bypass_{true};
    std::atomic<std::uint64_t> version_{1};
  };

  explicit EqualizerNode(std::uint32_t numberOfBands);
  Band& band(std::uint32_t index) { return bands_.at(index); }
  std::uint32_t numberOfBands() const noexcept { return static_cast<std::uint32_t>(bands_.size()); }

 protected:
  void prepare(const AudioFormat& format, std::uint32_t maximumFrames) override;
  void process(std::uint32_t frames, float* const* channels) override;

 private:
  void refresh(std::uint32_t index);

  std::vector<Band> bands_;
  std::vector<Biquad> filters_;
  std::vector<std::uint64_t> seen_;  // band version each filter was designed from
  std::vector<bool> active_;
};

}  // namespace platform::audio
