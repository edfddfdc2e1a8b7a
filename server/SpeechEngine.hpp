#pragma once
// What the speech server needs of its speech engine: preparation once at start-up, then text in,
// 24000 Hz mono samples out, a chunk at a time. Speech requests run on several threads at once; an
// engine serialises its own work where it must, and lets requests take turns between chunks.

#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace corvane::server {

// Receives the samples of one chunk of speech, in order, on the thread that called
// synthesizeChunks; the span is valid during the call only.
using SampleSink = std::function<void(std::span<const float>)>;

class SpeechEngine {
 public:
  virtual ~SpeechEngine() = default;
  // Fetches and loads everything the engine needs (downloads on first use). Throws the engine's
  // error when it cannot.
  virtual void prepare() = 0;
  // `text` spoken by `voice` (none: the engine's default voice) at speed 1.0, handed to `sink` a
  // chunk at a time as each is made, so that what a request holds does not grow with its text
  // beyond its samples. Once `stop` is requested, no further chunk is begun and
  // platform::CancellationError is thrown. Throws the engine's error. May be called from several
  // threads at once.
  virtual void synthesizeChunks(const std::string& text, const std::optional<std::string>& voice,
                                const SampleSink& sink, std::stop_token stop = {}) = 0;
  // Called once the server listens: work the engine does in the background so that the first
  // requests do not pay for what a process does once. A request that comes meanwhile waits for
  // no more than a moment of it. Default: nothing.
  virtual void warmUpInBackground() {}

  // Every chunk's samples end to end (the warm-up, tests).
  std::vector<float> synthesize(const std::string& text, const std::optional<std::string>& voice) {
    std::vector<float> samples;
    synthesizeChunks(text, voice, [&samples](std::span<const float> chunk) {
      samples.insert(samples.end(), chunk.begin(), chunk.end());
    });
    return samples;
  }
};

}  // namespace corvane::server
