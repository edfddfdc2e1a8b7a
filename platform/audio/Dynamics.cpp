#include "platform/audio/Dynamics.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <stdexcept>
#include <string>

namespace platform::audio {

namespace {

float decibelsToGain(double decibels) { return static_cast<float>(std::pow(10.0, decibels / 20.0)); }
double gainToDecibels(double gain) { return 20.0 * std::log10(std::max(gain, 1e-12)); }
// One-pole smoothing coefficient for a time constant in seconds.
double smoothing(double seconds, double sampleRate) {
  return seconds > 0 ? std::exp(-1.0 / (seconds * sampleRate)) : 0.0;
}

}  // namespace

std::shared_ptr<EffectUnit> EffectUnit::make(const ComponentDescription& description) {
  if (description.componentType != fourCharCode("aufx") || description.componentManufacturer != fourCharCode("appl")) {
    return nullptr;
  }
  if (description.componentSubType == fourCharCode("dcmp")) return std::make_shared<DynamicsProcessor>();
  if (description.componentSubType == fourCharCode("lmtr")) return std::make_shared<PeakLimiter>();
  return nullptr;
}

EffectUnit::EffectUnit(std::vector<ParameterInfo> parameters, std::vector<std::uint32_t> readOnly)
    : parameters_(std::move(parameters)),
      values_(parameters_.size()),
      meterIds_(std::move(readOnly)),
      meters_(meterIds_.size()) {
  for (std::size_t i = 0; i < parameters_.size(); ++i) values_[i] = parameters_[i].defaultValue;
  for (auto& meter : meters_) meter = 0.0f;
}

void EffectUnit::setParameter(std::uint32_t id, float value, std::uint32_t scope, std::uint32_t element) {
  if (scope != 0 || element != 0) throw std::invalid_argument("effect parameters live in the global scope, element 0");
  for (std::size_t i = 0; i < parameters_.size(); ++i) {
    if (parameters_[i].id != id) continue;
    if (std::isnan(value)) throw std::invalid_argument("parameter " + std::to_string(id) + ": not a number");
    values_[i].store(std::clamp(value, parameters_[i].minimum, parameters_[i].maximum), std::memory_order_relaxed);
    return;
  }
  throw std::invalid_argument("no writable parameter " + std::to_string(id));
}

float EffectUnit::parameter(std::uint32_t id) const {
  for (std::size_t i = 0; i < parameters_.size(); ++i) {
    if (parameters_[i].id == id) return value(i);
  }
  for (std::size_t i = 0; i < meterIds_.size(); ++i) {
    if (meterIds_[i] == id) return meters_[i].load(std::memory_order_relaxed);
  }
  throw std::invalid_argument("no parameter " + std::to_string(id));
}

void EffectUnit::setMeter(std::uint32_t id, float value) noexcept {
  for (std::size_t i = 0; i < meterIds_.size(); ++i) {
    if (meterIds_[i] == id) meters_[i].store(value, std::memory_order_relaxed);
  }
}

// Dynamics processor -----------------------------------------------------------------------------

DynamicsProcessor::DynamicsProcessor()
    : EffectUnit(
          {
              {threshold, -40.0f, 20.0f, -20.0f},
              {headRoom, 0.1f, 40.0f, 5.0f},
              {expansionRatio, 1.0f, 50.0f, 2.0f},
              {expansionThreshold, -120.0f, 0.0f, -100.0f},
              {attackTime, 0.0001f, 0.2f, 0.001f},
              {releaseTime, 0.01f, 3.0f, 0.05f},
              {overallGain, -40.0f, 40.0f, 0.0f},
          },
          {compressionAmount, inputAmplitude, outputAmplitude}) {}

namespace {

// The static curve on one level in dB: soft knee above the threshold toward threshold + head
// room, downward expansion below the expansion threshold, unity between.
struct Curve {
  float threshold, headRoom, ratio, expansionAt;
  float operator()(float inputDb) const {
    if (inputDb > threshold) return threshold + headRoom * (1.0f - std::exp(-(inputDb - threshold) / headRoom));
    if (inputDb < expansionAt) return expansionAt + (inputDb - expansionAt) * ratio;
    return inputDb;
  }
};

}  // namespace

float DynamicsProcessor::staticOutputLevel(float inputDb) const {
  return Curve{value(0), value(1), value(2), value(3)}(inputDb);
}

void DynamicsProcessor::prepare(const AudioFormat& format, std::uint32_t maximumFrames) {
  EffectUnit::prepare(format, maximumFrames);
  envelope_ = 0;
}

namespace {

// Four lanes of single precision, as the compiler's vector extension (SSE on x86-64, NEON on Arm).
using Lanes = float __attribute__((vector_size(16)));
using IntLanes = std::int32_t __attribute__((vector_size(16)));

// The helpers below take and give lanes by value; the eight-lane ones are only ever inlined into
// the AVX2 functions, so the warning that passing them would change the calling convention does
// not apply (their instances are made at the end of the file, so it stays off from here on).
#pragma GCC diagnostic ignored "-Wpsabi"

// Every lane `value`, for lanes of any width.
template <class L>
[[gnu::always_inline]] inline L splatOf(float value) {
  return L{} + value;
}
template <class I, class L>
[[gnu::always_inline]] inline I bitsOf(L x) {
  I bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}
template <class L, class I>
[[gnu::always_inline]] inline L floatsOf(I bits) {
  L x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

// log2 of positive normal numbers, relative error about 1e-7: the exponent from the bits, the
// mantissa folded into [0.71, 1.41) and log2(m) = 2/ln 2 · atanh((m - 1)/(m + 1)) by its series.
template <class L, class I>
[[gnu::always_inline]] inline L log2Lanes(L x) {
  const I bits = bitsOf<I>(x);
  I exponent = ((bits >> 23) & 0xff) - 127;
  L m = floatsOf<L>((bits & 0x7fffff) | 0x3f800000);
  const I high = m > splatOf<L>(1.41421356f);  // all ones where true
  m = high ? m * 0.5f : m;
  exponent -= high;
  const L s = (m - 1.0f) / (m + 1.0f);
  const L s2 = s * s;
  const L series = s * (1.0f + s2 * (1.0f / 3 + s2 * (1.0f / 5 + s2 * (1.0f / 7 + s2 * (1.0f / 9)))));
  return __builtin_convertvector(exponent, L) + 2.8853900817779268f * series;  // 2 / ln 2
}

// 2^y for y in [-126, 126] (clamped), relative error about 1e-7: 2^round(y) from the bits times
// e^(f ln 2) for f = y - round(y) in [-0.5, 0.5] by its Taylor series to the sixth power.
template <class L, class I>
[[gnu::always_inline]] inline L exp2Lanes(L y) {
  y = y < -126.0f ? splatOf<L>(-126.0f) : y;
  y = y > 126.0f ? splatOf<L>(126.0f) : y;
  const L half = y < 0.0f ? splatOf<L>(-0.5f) : splatOf<L>(0.5f);
  const I whole = __builtin_convertvector(y + half, I);  // rounds half away from zero
  const L x = (y - __builtin_convertvector(whole, L)) * 0.69314718f;
  const L fraction =
      1.0f + x * (1.0f + x * (1.0f / 2 + x * (1.0f / 6 + x * (1.0f / 24 + x * (1.0f / 120 + x * (1.0f / 720))))));
  return floatsOf<L>((whole + 127) << 23) * fraction;
}

// The compressor's curve and overall gain, as the gain stage needs them.
struct GainCurve {
  float threshold, headRoom, ratio, expansionAt, overall;
};

// The gains of `count` detector levels (a multiple of the lanes' width): level in dB, the curve,
// the gain back from dB, in single precision with log2/exp2 accurate to about 1e-7 (a millionth
// of a decibel, far inside what the ear or the tests tell apart). Every lane does the same
// operations whatever the lanes' width, so the gains do not depend on it.
template <class L, class I>
[[gnu::always_inline]] inline void curveGains(const float* envelopes, float* gains, std::uint32_t count,
                                              const GainCurve& curve) {
  constexpr float decibelsPerLog2 = 6.0205999f;     // 20 log10(2)
  constexpr float log2PerDecibel = 0.16609640474f;  // log2(10) / 20
  constexpr float log2OfE = 1.44269504f;
  constexpr std::uint32_t width = sizeof(L) / sizeof(float);
  const L threshold = splatOf<L>(curve.threshold), headRoom = splatOf<L>(curve.headRoom);
  const L ratio = splatOf<L>(curve.ratio), expansionAt = splatOf<L>(curve.expansionAt);
  const L kneeScale = splatOf<L>(-log2OfE / curve.headRoom);
  for (std::uint32_t i = 0; i < count; i += width) {
    L envelope;
    std::memcpy(&envelope, envelopes + i, sizeof envelope);
    const L level = decibelsPerLog2 * log2Lanes<L, I>(envelope);
    const L above = threshold + headRoom * (1.0f - exp2Lanes<L, I>((level - threshold) * kneeScale));
    const L below = expansionAt + (level - expansionAt) * ratio;
    const L out = level > threshold ? above : (level < expansionAt ? below : level);
    // The curve's gain change, floored so that silence is not pushed toward minus infinity.
    L change = out - level;
    change = change < -120.0f ? splatOf<L>(-120.0f) : change;
    const L gain = exp2Lanes<L, I>((change + curve.overall) * log2PerDecibel);
    std::memcpy(gains + i, &gain, sizeof gain);
  }
}

// Applies `count` gains to samples in place (whole groups of the lanes' width only; returns how
// many were done), raising `peak` to the largest magnitude of the results (a sample that is no
// number never raises it).
template <class L, class I>
[[gnu::always_inline]] inline std::uint32_t applyGains(float* samples, const float* gains, std::uint32_t count,
                                                       float& peak) {
  constexpr std::uint32_t width = sizeof(L) / sizeof(float);
  L peaks = splatOf<L>(0.0f);
  std::uint32_t i = 0;
  for (; i + width <= count; i += width) {
    L x, gain;
    std::memcpy(&x, samples + i, sizeof x);
    std::memcpy(&gain, gains + i, sizeof gain);
    x *= gain;
    std::memcpy(samples + i, &x, sizeof x);
    const L magnitude = floatsOf<L>(bitsOf<I>(x) & 0x7fffffff);
    peaks = peaks < magnitude ? magnitude : peaks;
  }
  for (std::uint32_t lane = 0; lane < width; ++lane) peak = std::max(peak, peaks[lane]);
  return i;
}

#if defined(__x86_64__)
// Eight lanes where the processor has AVX2: half the instructions for the same results (no fused
// multiply-add comes with it, so every operation rounds as in four lanes).
using WideLanes = float __attribute__((vector_size(32)));
using WideIntLanes = std::int32_t __attribute__((vector_size(32)));
#endif

// Whether any lane of a comparison's mask is set (a comparison sets all of a lane's bits or none):
// on x86-64 the lanes' sign bits gathered in one register.
[[gnu::always_inline]] inline bool anyLane(IntLanes mask) {
#if defined(__x86_64__)
  return _mm_movemask_ps(reinterpret_cast<__m128>(mask)) != 0;
#else
  return (mask[0] | mask[1] | mask[2] | mask[3]) != 0;
#endif
}
#if defined(__x86_64__)
[[gnu::always_inline]] inline bool anyLane(WideIntLanes mask) {
  IntLanes low, high;
  std::memcpy(&low, &mask, sizeof low);
  std::memcpy(&high, reinterpret_cast<const char*>(&mask) + sizeof low, sizeof high);
  return anyLane(low | high);
}
#endif

// From `end`, the first group of the lanes' width up to `frames` that holds a sample over the
// ceiling after the pre-gain (a sample that is no number never is); the rest is left to the caller.
template <class L, class I>
[[gnu::always_inline]] inline std::uint32_t unityGroups(const float* samples, std::uint32_t end, std::uint32_t frames,
                                                        float pre) {
  constexpr std::uint32_t width = sizeof(L) / sizeof(float);
  const L gain = splatOf<L>(pre), limit = splatOf<L>(PeakLimiter::ceiling);
  for (; end + width <= frames; end += width) {
    L x;
    std::memcpy(&x, samples + end, sizeof x);
    if (anyLane(floatsOf<L>(bitsOf<I>(x * gain) & 0x7fffffff) > limit)) break;
  }
  return end;
}

// The loops above in lanes of one width, as the units call them.
struct LaneFunctions {
  void (*curveGains)(const float* envelopes, float* gains, std::uint32_t count, const GainCurve& curve);
  std::uint32_t (*applyGains)(float* samples, const float* gains, std::uint32_t count, float& peak);
  std::uint32_t (*unityGroups)(const float* samples, std::uint32_t end, std::uint32_t frames, float pre);
};

void curveGainsInFourLanes(const float* envelopes, float* gains, std::uint32_t count, const GainCurve& curve) {
  curveGains<Lanes, IntLanes>(envelopes, gains, count, curve);
}
std::uint32_t applyGainsInFourLanes(float* samples, const float* gains, std::uint32_t count, float& peak) {
  return applyGains<Lanes, IntLanes>(samples, gains, count, peak);
}
std::uint32_t unityInFourLanes(const float* samples, std::uint32_t end, std::uint32_t frames, float pre) {
  return unityGroups<Lanes, IntLanes>(samples, end, frames, pre);
}

#if defined(__x86_64__)
[[gnu::target("avx2")]] void curveGainsInEightLanes(const float* envelopes, float* gains, std::uint32_t count,
                                                    const GainCurve& curve) {
  curveGains<WideLanes, WideIntLanes>(envelopes, gains, count, curve);
}
[[gnu::target("avx2")]] std::uint32_t applyGainsInEightLanes(float* samples, const float* gains, std::uint32_t count,
                                                             float& peak) {
  return applyGains<WideLanes, WideIntLanes>(samples, gains, count, peak);
}
[[gnu::target("avx2")]] std::uint32_t unityInEightLanes(const float* samples, std::uint32_t end, std::uint32_t frames,
                                                        float pre) {
  return unityGroups<WideLanes, WideIntLanes>(samples, end, frames, pre);
}
#endif

// The widest lanes this processor has, chosen once.
const LaneFunctions& widestLanes() {
  static const LaneFunctions lanes = [] {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) {
      return LaneFunctions{curveGainsInEightLanes, applyGainsInEightLanes, unityInEightLanes};
    }
#endif
    return LaneFunctions{curveGainsInFourLanes, applyGainsInFourLanes, unityInFourLanes};
  }();
  return lanes;
}

// Levels are worked out in blocks padded to this many (the widest lanes').
constexpr std::uint32_t gainBlock = 8;

}  // namespace

void DynamicsProcessor::process(std::uint32_t frames, float* const* channels) {
  const double rate = format_.sampleRate;
  const double attack = smoothing(value(4), rate);
  const double release = smoothing(value(5), rate);
  const Curve curve{value(0), value(1), value(2), value(3)};
  const float overall = value(6);
  // The detector runs sample by sample; the gains of a stretch of detector levels are then worked
  // out in SIMD lanes (curveGains).
  constexpr std::uint32_t stretch = 256;
  alignas(32) float envelopes[stretch];
  alignas(32) float gains[stretch];
  const LaneFunctions& lanes = widestLanes();
  const GainCurve gainCurve{curve.threshold, curve.headRoom, curve.ratio, curve.expansionAt, overall};
  float peakOut = 0;
  // The detector: a peak follower, attacking or releasing by whether the peak is above it. It is
  // kept in a local so that the loop runs in registers (a member would be stored at every sample).
  const std::uint32_t channelCount = format_.channelCount;
  const double keptOnAttack = 1.0 - attack, keptOnRelease = 1.0 - release;
  double envelope = envelope_;
  const auto follow = [&](float peak) {
    envelope = peak > envelope ? attack * envelope + keptOnAttack * peak : release * envelope + keptOnRelease * peak;
    return std::max(static_cast<float>(envelope), 1e-12f);
  };
  for (std::uint32_t done = 0; done < frames;) {
    const std::uint32_t n = std::min(frames - done, stretch);
    if (channelCount == 1) {
      const float* samples = channels[0] + done;
      for (std::uint32_t i = 0; i < n; ++i) envelopes[i] = follow(std::max(0.0f, std::abs(samples[i])));
    } else {
      for (std::uint32_t i = 0; i < n; ++i) {
        float peak = 0;
        for (std::uint32_t c = 0; c < channelCount; ++c) peak = std::max(peak, std::abs(channels[c][done + i]));
        envelopes[i] = follow(peak);
      }
    }
    const std::uint32_t padded = (n + gainBlock - 1) / gainBlock * gainBlock;
    std::fill(envelopes + n, envelopes + padded, envelopes[n - 1]);
    lanes.curveGains(envelopes, gains, padded, gainCurve);
    for (std::uint32_t c = 0; c < channelCount; ++c) {
      float* samples = channels[c] + done;
      // As many at a time as the widest lanes hold, the output peak kept per lane, then one at a time.
      std::uint32_t i = lanes.applyGains(samples, gains, n, peakOut);
      for (; i < n; ++i) {
        samples[i] *= gains[i];
        peakOut = std::max(peakOut, std::abs(samples[i]));
      }
    }
    done += n;
  }
  envelope_ = envelope;
  // The meters from the last detector level, in full precision.
  const float level = static_cast<float>(gainToDecibels(envelope_));
  setMeter(compressionAmount, std::max(curve(level) - level, -120.0f));
  setMeter(inputAmplitude, level);
  setMeter(outputAmplitude, static_cast<float>(gainToDecibels(peakOut)));
}

// Peak limiter -----------------------------------------------------------------------------------

PeakLimiter::PeakLimiter()
    : EffectUnit({
          {attackTime, 0.001f, 0.03f, 0.012f},
          {decayTime, 0.001f, 0.06f, 0.024f},
          {preGain, -40.0f, 40.0f, 0.0f},
      }) {}

void PeakLimiter::prepare(const AudioFormat& format, std::uint32_t maximumFrames) {
  EffectUnit::prepare(format, maximumFrames);
  lookahead_ = static_cast<std::uint32_t>(std::lround(value(0) * format.sampleRate));
  const std::size_t ring = lookahead_ + 1;
  delay_.assign(format.channelCount, std::vector<float>(ring, 0.0f));
  required_.assign(ring, 1.0f);
  envelopes_.assign(ring, 1.0);
  envelopeSum_ = static_cast<double>(ring);
  envelope_ = 1.0;
  position_ = 0;
  minimum_.clear();
  index_ = 0;
  unity_ = 0;
}

std::uint32_t PeakLimiter::unityRun(const float* const* channels, std::uint32_t from, std::uint32_t frames,
                                    float pre) const {
  // A sample needs a reduction where a channel's level after the pre-gain is above the ceiling
  // (a sample that is no number never is: it raises no peak).
  std::uint32_t end = from;
  if (format_.channelCount == 1) {
    // As many at a time as the widest lanes hold up to the group holding the first such sample,
    // then one at a time.
    const float* samples = channels[0];
    end = widestLanes().unityGroups(samples, end, frames, pre);
    while (end < frames && !(std::abs(samples[end] * pre) > ceiling)) ++end;
    return end - from;
  }
  for (; end < frames; ++end) {
    for (std::uint32_t c = 0; c < format_.channelCount; ++c) {
      if (std::abs(channels[c][end] * pre) > ceiling) return end - from;
    }
  }
  return end - from;
}

// Built with AVX2 as well (eight samples to an instruction in the copy loops; the product with the
// pre-gain rounds as in four lanes), chosen when the program loads.
__attribute__((target_clones("avx2", "default"))) void PeakLimiter::delayRun(float* const* channels, std::uint32_t from,
                                                                            std::uint32_t run, float pre) {
  // Each sample goes into the ring at the write position and the one written a look-ahead
  // earlier, now the oldest, comes out in its place.
  const std::size_t ring = lookahead_ + 1;
  std::size_t position = position_;
  for (std::uint32_t c = 0; c < format_.channelCount; ++c) {
    float* samples = channels[c] + from;
    float* delayed = delay_[c].data();
    position = position_;
    for (std::uint32_t i = 0; i < run;) {
      if (position + 1 == ring) {
        // The step that wraps: the oldest is at the ring's start (or is this sample, in a ring of one).
        delayed[position] = samples[i] * pre;
        position = 0;
        samples[i++] = delayed[0];
        continue;
      }
      // Up to the ring's end the oldest is always one ahead of the write position: a stretch of
      // plain copies (each read comes before the write that reuses its place).
      const auto stretch = static_cast<std::uint32_t>(std::min<std::size_t>(run - i, ring - 1 - position));
      float* write = delayed + position;
      const float* oldest = write + 1;
      float* out = samples + i;
      for (std::uint32_t k = 0; k < stretch; ++k) {
        const float x = out[k] * pre;
        out[k] = oldest[k];
        write[k] = x;
      }
      i += stretch;
      position += stretch;
    }
  }
  position_ = position;
}

void PeakLimiter::process(std::uint32_t frames, float* const* channels) {
  // Gain design (D = look-ahead): required[n] = ceiling / peak[n] (at most 1); hold[n] = minimum
  // of required over [n-D, n]; the envelope follows hold down at once and recovers with the decay
  // time; the applied gain is the mean of the envelope over [n-D, n], used on sample n-D. Every
  // envelope value in that window is at most required[n-D], so the output stays under the ceiling.
  const std::size_t ring = lookahead_ + 1;
  const float pre = decibelsToGain(value(2));
  const double recovery = smoothing(value(1), format_.sampleRate);
  const std::uint32_t channelCount = format_.channelCount;
  for (std::uint32_t i = 0; i < frames; ++i, ++index_) {
    if (unity_ >= ring && envelopeSum_ == double(ring)) {
      // A whole window at unity: the hold, the envelope and every value averaged are exactly 1,
      // as is required_ everywhere in the ring, so the full computation below would apply a gain
      // of exactly 1 to each delayed sample for as long as no sample needs a reduction: the run
      // of such samples from here passes as a plain delay. The queue is left as it is: it holds
      // one entry of 1, which the sample that ends the run (one needing a reduction) removes at
      // once, as the entries of 1 it would hold otherwise.
      const std::uint32_t run = unityRun(channels, i, frames, pre);
      if (run > 0) {
        delayRun(channels, i, run, pre);
        i += run - 1;
        index_ += run - 1;
        unity_ += run;
        continue;
      }
    }
    float peak = 0;
    for (std::uint32_t c = 0; c < channelCount; ++c) {
      const float x = channels[c][i] * pre;
      delay_[c][position_] = x;
      peak = std::max(peak, std::abs(x));
    }
    const float required = peak > ceiling ? ceiling / peak : 1.0f;
    required_[position_] = required;

    while (!minimum_.empty() && minimum_.back().second >= required) minimum_.pop_back();
    minimum_.emplace_back(index_, required);
    while (minimum_.front().first + lookahead_ < index_) minimum_.pop_front();
    const double hold = minimum_.front().second;

    // The envelope recovers toward 1 by the decay; a step that no longer moves it (the distance
    // left is below what the subtraction can resolve) would leave it a hair under 1 for good, and
    // the short way through stretches at unity closed: from there it is 1.
    const double recovered = 1.0 - (1.0 - envelope_) * recovery;
    envelope_ = std::min(hold, recovered == envelope_ ? 1.0 : recovered);
    envelopeSum_ += envelope_ - envelopes_[position_];
    envelopes_[position_] = envelope_;
    unity_ = required == 1.0f && envelope_ == 1.0 ? unity_ + 1 : 0;

    const std::size_t oldest = (position_ + 1) % ring;  // sample n - D
    const float gain = std::min(static_cast<float>(envelopeSum_ / double(ring)), required_[oldest]);
    for (std::uint32_t c = 0; c < channelCount; ++c) channels[c][i] = delay_[c][oldest] * gain;

    position_ = oldest;
    if (position_ == 0) {
      // Re-sum now and then so rounding in the running sum cannot build up.
      envelopeSum_ = 0;
      for (double value : envelopes_) envelopeSum_ += value;
    }
  }
}

}  // namespace platform::audio
