#pragma once
// A short sound effect loaded whole from a file and played on the default PulseAudio sink, one
// playing at a time: play() stops what is still playing and starts from the beginning. Each
// playing has a thread of its own that writes the samples in steps of 20 ms, so stop() returns
// within a step. Without a sound server the sound plays nothing. Any thread.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform::audio {

class SystemSound {
 public:
  // The sound of `file`; none when the file is missing or holds no audio libsndfile can decode.
  static std::optional<SystemSound> load(const std::filesystem::path& file, std::string name = "corvane");

  SystemSound(std::vector<float> interleaved, double sampleRate, std::uint32_t channels, std::string name);
  SystemSound(SystemSound&&) noexcept;
  SystemSound& operator=(SystemSound&&) noexcept;
  ~SystemSound();

  void play();
  void stop();

  double sampleRate() const { return sampleRate_; }
  std::uint32_t channels() const { return channels_; }
  std::int64_t frames() const;
  // How many times a playing reached the sound server and started (tests and diagnostics).
  int playingsStarted() const;

 private:
  std::vector<float> samples_;
  double sampleRate_;
  std::uint32_t channels_;
  std::string name_;
  std::shared_ptr<std::atomic<int>> started_ = std::make_shared<std::atomic<int>>(0);
  std::jthread player_;
};

}  // namespace platform::audio
