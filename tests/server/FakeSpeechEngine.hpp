#pragma once
// A speech engine for the server's tests: records every call, answers with samples the test can
// predict (or what the test's `speak` function returns, once or in several chunks), can fail, can
// hold calls until the test releases them, and tells when a call's stop was requested.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/DomainError.hpp"
#include "server/SpeechEngine.hpp"

namespace corvane::server::testing {

// The default answer: the four samples 0.5, -1, 1, 0 once per byte of the text, which the server
// must write as FF 3F 01 80 FF 7F 00 00 each.
inline std::vector<float> patternFor(const std::string& text) {
  std::vector<float> samples;
  for (std::size_t i = 0; i < text.size(); ++i) samples.insert(samples.end(), {0.5f, -1.0f, 1.0f, 0.0f});
  return samples;
}

inline std::string patternBytesFor(const std::string& text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) bytes += std::string("\xFF\x3F\x01\x80\xFF\x7F\x00\x00", 8);
  return bytes;
}

class FakeSpeechEngine final : public SpeechEngine {
 public:
  using Call = std::pair<std::string, std::optional<std::string>>;

  std::function<std::vector<float>(const std::string&, const std::optional<std::string>&)> speak = [](
      const std::string& text, const std::optional<std::string>&) { return patternFor(text); };
  std::function<void()> prepareAction;
  // How many times each call hands `speak`'s samples to its sink.
  int chunks = 1;

  void prepare() override {
    {
      std::lock_guard lock(mutex_);
      ++prepared_;
    }
    if (prepareAction) prepareAction();
  }

  // Records the call, waits while held, then hands `speak`'s samples to the sink `chunks` times,
  // stopping (CancellationError) before a chunk once `stop` is requested.
  void synthesizeChunks(const std::string& text, const std::optional<std::string>& voice, const SampleSink& sink,
                        std::stop_token stop) override {
    const std::stop_callback wake(stop, [this] {
      std::lock_guard lock(mutex_);
      ++stopsRequested_;
      changed_.notify_all();
    });
    {
      std::unique_lock lock(mutex_);
      calls_.emplace_back(text, voice);
      ++running_;
      maxRunning_ = std::max(maxRunning_, running_);
      changed_.notify_all();
      changed_.wait(lock, [&] { return !holding_; });
    }
    struct Leave {
      FakeSpeechEngine& engine;
      ~Leave() {
        std::lock_guard lock(engine.mutex_);
        --engine.running_;
        engine.changed_.notify_all();
      }
    } leave{*this};
    const std::vector<float> samples = speak(text, voice);
    for (int chunk = 0; chunk < chunks; ++chunk) {
      if (stop.stop_requested()) {
        std::lock_guard lock(mutex_);
        ++cancelled_;
        throw platform::CancellationError();
      }
      sink(samples);
      std::lock_guard lock(mutex_);
      ++chunksHanded_[text];
      changed_.notify_all();
    }
  }

  void warmUpInBackground() override {
    std::lock_guard lock(mutex_);
    backgroundWarmUps_.push_back(calls_.size());
  }

  // Calls wait inside synthesize until release().
  void hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    holding_ = false;
    changed_.notify_all();
  }
  // Waits until `count` calls are inside synthesize at once; false after 10 seconds.
  bool waitForRunning(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return running_ >= count; });
  }

  // Waits until the stop of `count` calls has been requested; false after 10 seconds.
  bool waitForStops(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return stopsRequested_ >= count; });
  }
  // Calls that ended because their stop was requested.
  int cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }

  // How many chunks the calls for `text` have handed to their sinks (counted once the sink returns).
  int chunksHanded(const std::string& text) const {
    std::lock_guard lock(mutex_);
    const auto found = chunksHanded_.find(text);
    return found == chunksHanded_.end() ? 0 : found->second;
  }
  // Waits until the calls for `text` have handed `count` chunks; false after `limit`.
  bool waitForChunks(const std::string& text, int count, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return chunksHanded_[text] >= count; });
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // For each call of warmUpInBackground, how many synthesize calls had come before it.
  std::vector<std::size_t> backgroundWarmUps() const {
    std::lock_guard lock(mutex_);
    return backgroundWarmUps_;
  }
  int prepared() const {
    std::lock_guard lock(mutex_);
    return prepared_;
  }
  int maxRunning() const {
    std::lock_guard lock(mutex_);
    return maxRunning_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
  std::vector<std::size_t> backgroundWarmUps_;
  std::map<std::string, int> chunksHanded_;
  int prepared_ = 0;
  int running_ = 0;
  int maxRunning_ = 0;
  int stopsRequested_ = 0;
  int cancelled_ = 0;
  bool holding_ = false;
};

}  // namespace corvane::server::testing
