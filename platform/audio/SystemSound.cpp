#include "platform/audio/SystemSound.hpp"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "platform/audio/AudioFile.hpp"

namespace platform::audio {

namespace {

constexpr double stepSeconds = 0.02;

// Writes the samples to a fresh stream, then waits until they are heard; a stop request drops
// what the server still holds.
void playOut(std::stop_token stop, const std::vector<float>& samples, double rate, std::uint32_t channels,
             const std::string& name, const std::shared_ptr<std::atomic<int>>& started) {
  pa_sample_spec spec{};
  spec.format = PA_SAMPLE_FLOAT32LE;
  spec.rate = static_cast<std::uint32_t>(rate);
  spec.channels = static_cast<std::uint8_t>(channels);
  const std::size_t step = static_cast<std::size_t>(rate * stepSeconds) * channels;
  // A short target buffer keeps the writes in step with what is heard, so a stop is quick.
  pa_buffer_attr buffer{};
  buffer.maxlength = static_cast<std::uint32_t>(-1);
  buffer.tlength = static_cast<std::uint32_t>(step * 4 * sizeof(float));
  // No pre-buffering: the stream starts with the first write and never pauses on an underrun. With
  // the default (a whole target buffer), a writer that fell behind once on a busy machine left the
  // stream paused until a full buffer came again, so the last part of a sound was never heard and
  // the stream never ended.
  buffer.prebuf = 0;
  buffer.minreq = static_cast<std::uint32_t>(-1);
  buffer.fragsize = static_cast<std::uint32_t>(-1);
  int error = 0;
  pa_simple* stream =
      pa_simple_new(nullptr, name.c_str(), PA_STREAM_PLAYBACK, nullptr, "sound effect", &spec, nullptr, &buffer, &error);
  if (stream == nullptr) return;  // no sound server: silent
  ++*started;
  bool broken = false;
  for (std::size_t at = 0; at < samples.size() && !stop.stop_requested(); at += step) {
    const std::size_t count = std::min(step, samples.size() - at);
    if (pa_simple_write(stream, samples.data() + at, count * sizeof(float), &error) < 0) {
      broken = true;
      break;
    }
  }
  if (!broken && !stop.stop_requested()) {
    // pa_simple_drain cannot be interrupted; wait in steps for the latency to run out instead,
    // for no longer than a server that stopped taking audio deserves.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!stop.stop_requested() && std::chrono::steady_clock::now() < giveUp) {
      const pa_usec_t latency = pa_simple_get_latency(stream, &error);
      if (latency == static_cast<pa_usec_t>(-1) || latency == 0) break;
      std::this_thread::sleep_for(std::chrono::microseconds(std::min<pa_usec_t>(latency, 20000)));
    }
  }
  if (stop.stop_requested()) pa_simple_flush(stream, &error);
  pa_simple_free(stream);
}

}  // namespace

std::optional<SystemSound> SystemSound::load(const std::filesystem::path& file, std::string name) {
  std::error_code missing;
  if (!std::filesystem::is_regular_file(file, missing)) return std::nullopt;
  try {
    AudioFileReader reader(file);
    std::vector<float> samples;
    std::vector<float> block(4096 * reader.channelCount());
    while (true) {
      const std::int64_t got = reader.readInterleaved(block.data(), 4096);
      if (got <= 0) break;
      samples.insert(samples.end(), block.begin(), block.begin() + got * reader.channelCount());
    }
    if (samples.empty()) return std::nullopt;
    return SystemSound(std::move(samples), reader.sampleRate(), reader.channelCount(), std::move(name));
  } catch (const DomainError&) {
    return std::nullopt;
  }
}

SystemSound::SystemSound(std::vector<float> interleaved, double sampleRate, std::uint32_t channels, std::string name)
    : samples_(std::move(interleaved)), sampleRate_(sampleRate), channels_(channels), name_(std::move(name)) {}

// A playing reads the samples through the object that started it, so a move stops it first.
SystemSound::SystemSound(SystemSound&& other) noexcept
    : sampleRate_(other.sampleRate_), channels_(other.channels_) {
  other.stop();
  samples_ = std::move(other.samples_);
  name_ = std::move(other.name_);
  started_ = std::move(other.started_);
}

SystemSound& SystemSound::operator=(SystemSound&& other) noexcept {
  if (this != &other) {
    stop();
    other.stop();
    samples_ = std::move(other.samples_);
    sampleRate_ = other.sampleRate_;
    channels_ = other.channels_;
    name_ = std::move(other.name_);
    started_ = std::move(other.started_);
  }
  return *this;
}

SystemSound::~SystemSound() { stop(); }

void SystemSound::stop() {
  if (player_.joinable()) {
    player_.request_stop();
    player_.join();
  }
}

void SystemSound::play() {
  stop();
  // The thread reads the samples through this object, which outlives it (stop() joins first).
  player_ = std::jthread([this](std::stop_token token) {
    playOut(token, samples_, sampleRate_, channels_, name_, started_);
  });
}

std::int64_t SystemSound::frames() const {
  return channels_ == 0 ? 0 : static_cast<std::int64_t>(samples_.size() / channels_);
}

int SystemSound::playingsStarted() const { return started_ ? started_->load() : 0; }

}  // namespace platform::audio
